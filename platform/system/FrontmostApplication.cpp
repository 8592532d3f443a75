// The active window's program, asked of the X server (xcb); kept apart from the rest of the workspace so that only
// this file meets xcb's names.
#include <xcb/xcb.h>

#include "Workspace.h"

#include "Bundle.h"

#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Guards the name set for testing, which may be set and read from different threads.
std::mutex g_testingMutex;
// Unset means the X server is asked; an empty string counts as set and is returned as it is.
std::optional<QString> g_testingName;

struct ConnectionDeleter
{
    // xcb_connect returns an object even when connecting failed, and that object has to be
    // released this way too.
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The argument 1 asks only for an existing atom, so a name unknown to the server gives
    // XCB_ATOM_NONE instead of being created. Replies are allocated by xcb with malloc, hence free
    // as the deleter.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(strlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A 32-bit property of a window (a window id or a cardinal), 0 when missing.
uint32_t cardinal(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (property == XCB_ATOM_NONE)
        return 0;
    // Asks for one 32-bit unit from offset 0. A property of another type comes back without a
    // value, which the length check below turns into 0.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
        &free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

// Finds the process id in two lookups: the root window names the active window, and that window
// names its process. Each missing piece, from the display to the property, gives 0.
qint64 activeWindowProcess()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return 0;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return 0;
    // The display's name selects the screen, ":0.1" for instance screen 1, and the iterator has to
    // be stepped there. If it runs out first, there is no root window to ask.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return 0;
    const xcb_window_t root = screens.data->root;
    const xcb_window_t active
        = cardinal(connection.get(), root, atom(connection.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active == XCB_WINDOW_NONE)
        return 0;
    // The id is what the window's program wrote into the property; a window without it gives 0.
    return cardinal(connection.get(), active, atom(connection.get(), "_NET_WM_PID"), XCB_ATOM_CARDINAL);
}

} // namespace

QString Workspace::frontmostApplicationName()
{
    {
        // The lock covers only this block, so it is not held during the round trips to the X
        // server.
        const std::lock_guard lock(g_testingMutex);
        if (g_testingName)
            return *g_testingName;
    }
    const qint64 pid = activeWindowProcess();
    if (pid <= 0)
        return {};
    // The link's target is empty when the process has ended or its link may not be read.
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (executable.isEmpty())
        return {};
    // A program inside a bundle goes by its CFBundleName; without a bundle or such a name, the
    // executable's file name is used.
    const QString bundlePath = Bundle::bundlePathForExecutable(executable);
    if (!bundlePath.isEmpty()) {
        const QString name = Bundle(bundlePath).objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
        if (!name.isEmpty())
            return name;
    }
    return QFileInfo(executable).fileName();
}

// Passing no value brings back the answer from the X server.
void Workspace::setFrontmostApplicationNameForTesting(std::optional<QString> name)
{
    const std::lock_guard lock(g_testingMutex);
    g_testingName = std::move(name);
}

} // namespace platform
