#pragma once

// The channel to outside desktop applications that the suite drives but does not ship (an editor, a scripting
// host): whether one runs, where it is installed, opening files with it, starting it, and Apple events sent to it.
//
// One channel serves the whole process. The production channel answers for this system: no application here
// answers Apple events, so none counts as running, every event fails with AEError::processNotFound and nothing can
// be opened with one; installed bundles are still found in the Applications folders. Tests and demos install a
// double that speaks the same events (setCurrent), and put the production channel back with setCurrent(nullptr).
//
// Threads: any thread may use the channel; a channel's methods may be called from several threads at once. Sending
// blocks the calling thread until the reply or the time-out.

#include "AppleEvent.h"

#include <QString>

#include <memory>

namespace platform {

class AppleEventChannel
{
public:
    virtual ~AppleEventChannel() = default;

    // The bundle of the running application with that identifier; empty when none runs.
    virtual QString runningApplicationPath(const QString &bundleIdentifier) = 0;
    bool isRunning(const QString &bundleIdentifier) { return !runningApplicationPath(bundleIdentifier).isEmpty(); }
    // The installed application's bundle (a running copy first); empty when none is known.
    virtual QString applicationPath(const QString &bundleIdentifier) = 0;
    // Asks the application to open a file, starting it when it does not run; activate brings it to the front.
    // Answers whether the request was delivered, not whether the file opened.
    virtual bool openFile(const QString &path, const QString &bundleIdentifier, bool activate) = 0;
    // Starts the application bundle at the path (activating it); whether it was started.
    virtual bool launchApplication(const QString &bundlePath) = 0;
    // Sends the event to the running application whose signature is its target and waits for the reply up to the
    // time-out in ticks (kAEDefaultTimeoutTicks: about a minute). AEError::noErr when the event was delivered and
    // answered; the reply may still carry the application's own error.
    virtual int sendEvent(const AppleEvent &event, AppleEvent *reply, long timeoutTicks) = 0;

    static std::shared_ptr<AppleEventChannel> current();
    // Installs a channel for the process; nullptr puts the production channel back.
    static void setCurrent(std::shared_ptr<AppleEventChannel> channel);
    static std::shared_ptr<AppleEventChannel> production();
};

} // namespace platform
