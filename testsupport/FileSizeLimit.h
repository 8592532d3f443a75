#pragma once

#include <QtGlobal>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace testsupport {

// Runs fn while files may not grow beyond maxBytes (the file-size limit, which holds for root as well; writes past
// it fail with EFBIG instead of ending the process). False when the limit could not be set.
inline bool withFileSizeLimit(qint64 maxBytes, const std::function<void()> &fn)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction = {};
    if (::sigaction(SIGXFSZ, &ignore, &previousAction) != 0)
        return false;
    struct rlimit previousLimit = {};
    if (::getrlimit(RLIMIT_FSIZE, &previousLimit) != 0) {
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
        return false;
    }
    struct rlimit small = previousLimit;
    small.rlim_cur = static_cast<rlim_t>(maxBytes);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
        return false;
    }
    fn();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    return true;
}

} // namespace testsupport
