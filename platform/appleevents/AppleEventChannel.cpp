/*
 * Supplies the production channel and the process-wide choice of channel: a mutex guards the
 * installed pointer, and an empty pointer means production.
 */
#include "AppleEventChannel.h"

#include "Workspace.h"

#include <mutex>

namespace platform {

namespace {

class SystemChannel : public AppleEventChannel
{
public:
    QString runningApplicationPath(const QString &) override { return QString(); }
    QString applicationPath(const QString &bundleIdentifier) override
    {
        return Workspace::fullPathForApplication(bundleIdentifier);
    }
    bool openFile(const QString &, const QString &, bool) override { return false; }
    bool launchApplication(const QString &) override { return false; }
    int sendEvent(const AppleEvent &, AppleEvent *reply, long) override
    {
        // Cleared even on failure, so a reused reply object cannot show an earlier event's
        // parameters. The reply may be null.
        if (reply)
            *reply = AppleEvent();
        return AEError::processNotFound;
    }
};

std::mutex g_mutex;

std::shared_ptr<AppleEventChannel> &installed()
{
    static std::shared_ptr<AppleEventChannel> channel;
    return channel;
}

} // namespace

std::shared_ptr<AppleEventChannel> AppleEventChannel::production()
{
    static const std::shared_ptr<AppleEventChannel> channel = std::make_shared<SystemChannel>();
    return channel;
}

std::shared_ptr<AppleEventChannel> AppleEventChannel::current()
{
    std::lock_guard lock(g_mutex);
    // production() takes no lock itself, so calling it with g_mutex held cannot deadlock. The
    // returned shared pointer keeps the channel alive if another thread replaces it.
    return installed() ? installed() : production();
}

void AppleEventChannel::setCurrent(std::shared_ptr<AppleEventChannel> channel)
{
    std::lock_guard lock(g_mutex);
    installed() = std::move(channel);
}

} // namespace platform
