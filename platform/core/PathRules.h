#pragma once

// The parts of the machine that privileged removes, trashes and moves never touch, as text rules on a path
// whose links and "." / ".." are already resolved. Plain C++ without Qt, so that the privileged helper
// applies the very rules the programs apply before they ask it.

#include <array>
#include <string_view>

namespace platform::pathrules {

// The system's own trees. A plain prefix test on the text, as the old system's guard made it: "/various"
// counts like "/var/x".
inline constexpr std::array<std::string_view, 10> kSystemTrees
    = {"/usr", "/bin", "/sbin", "/lib", "/etc", "/var", "/boot", "/proc", "/sys", "/dev"};

inline bool isStrictlyBelow(std::string_view path, std::string_view folder)
{
    return !folder.empty() && path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder
           && path[folder.size()] == '/';
}

// "/", a path of fewer than three characters, or a folder directly under "/".
inline bool isRootOrTopLevel(std::string_view path)
{
    if (path.size() < 3 || path == "/")
        return true;
    return path.front() == '/' && path.find('/', 1) == std::string_view::npos;
}

// Inside one of the system trees, unless strictly below the suite's local domain (which may itself lie in
// one of them, as "/usr/local/lib/tarnwell" does).
inline bool isInSystemTree(std::string_view path, std::string_view localRoot)
{
    if (isStrictlyBelow(path, localRoot))
        return false;
    for (const std::string_view tree : kSystemTrees) {
        if (path.substr(0, tree.size()) == tree)
            return true;
    }
    return false;
}

} // namespace platform::pathrules
