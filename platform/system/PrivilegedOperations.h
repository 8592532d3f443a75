#pragma once

// The fixed operations done with administrator rights: by the privileged helper for a program that holds
// the right, and in the program itself when it already runs as root. Plain C++ without Qt, so that the
// helper links nothing of the suite.
//
// A request is a list of fields, its first the operation:
//   remove  <path> [guard <folder>...]          the item and everything it holds
//   move    <from> <to> [guard <folder>...]     never replacing; the guard applies to <from>
//   copy    <from> <to> [keep]                  never replacing; "keep" keeps owner and group too
//   mkdir   <path>                              with every missing folder above it
//   chmod   <octal mode> <path>
//   chown   <user>[:<group>] <path>             names or numbers
//   touch   <path> [create]                     dates set to now; "create" makes a missing file
//   install <source> <destination> <octal mode> a new file owned by root with the source's bytes takes
//                                               the destination's place (a file of at most 1 MiB)
//   tool    wait|start <name> <argument>...     one of the allowed tools: "killall" (its arguments are
//                                               process names), "ditto" (the suite's tool program),
//                                               "brenmoor" (the maker's repair tool: its executable
//                                               "<bundle>.app/Contents/MacOS/Brenmoor", then "-fix"; the
//                                               file and its bundle's folders owned by root and writable by
//                                               nobody else)
//   opendevice <mount point>                    opens, read-only, the block device of the volume mounted
//                                               there, directly under a volume root, and hands the
//                                               descriptor over (for an image of a card only root may read);
//                                               the device is checked on the open descriptor: a block
//                                               device whose number is the mount's own
//
// Every path must be absolute and canonical (no empty, "." or ".." component, no trailing "/"); relative
// paths are refused. Paths are resolved by walking from "/" without following any link, so a link planted
// or swapped in on the way makes the operation fail (ELOOP) instead of acting elsewhere; the operation then
// acts on what it resolved, through the opened folder (unlinkat, renameat2 without replacing, fchmodat,
// fchownat, utimensat, each without following a link at the last step).
//
// With "guard", the object itself is refused (EPERM) when its real place is "/", a folder directly under
// "/", inside one of the system trees (but not below the suite's local domain), or one of the named folders
// (compared by identity, so another name for the same folder is refused too).

#include <string>
#include <vector>

namespace platform::privileged {

struct Context
{
    // The suite's local domain; the system trees' rule spares what lies below it.
    std::string localRoot;
    // The folder of the suite's tool program "tw_systool".
    std::string toolFolder;
    // The folders whose direct sub-folders are removable volumes' mount points; empty: the fixed rule of the
    // helper, any folder directly in "/media" or "/run/media" (the users' volume roots).
    std::vector<std::string> volumeRoots;
};

// Performs one request: 0, or an errno value (EINVAL for a malformed request or an operation that does
// not exist, EPERM for a guarded object). An operation that opens something puts the descriptor in
// *descriptor (the caller owns it); without a place for it, such an operation is refused.
int perform(const std::vector<std::string> &request, const Context &context, int *descriptor = nullptr);

} // namespace platform::privileged
