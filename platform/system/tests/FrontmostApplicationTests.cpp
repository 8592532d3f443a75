// The active window's program as the X server tells it, on a private Xvfb display.
#include <xcb/xcb.h>

#include "Workspace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cstring>

#include <unistd.h>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

} // namespace

TEST(FrontmostApplication, TheActiveWindowsProgramUnderX11)
{
    if (!testsupport::haveTool(QStringLiteral("Xvfb")))
        GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb picks a free display itself and writes its number once it accepts connections (its socket file
    // appears before that). It must not reset when its last client leaves: a connection made during a reset
    // is refused, and this test and the code under test each connect and leave.
    QProcess xvfb;
    QString display;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"),
                QStringLiteral("1"),
                QStringLiteral("-noreset"),
                QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (xvfb.waitForStarted()) {
        QByteArray number;
        while (!number.contains('\n') && xvfb.waitForReadyRead(20000))
            number += xvfb.readAllStandardOutput();
        if (number.contains('\n'))
            display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ASSERT_FALSE(display.isEmpty()) << "no Xvfb display could be started";
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.toUtf8());

    EXPECT_EQ(platform::Workspace::frontmostApplicationName(), QString()); // no window is active

    // A window of this program that a window manager names active.
    xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection,
                      XCB_COPY_FROM_PARENT,
                      window,
                      screen->root,
                      0,
                      0,
                      100,
                      100,
                      0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      0,
                      nullptr);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection,
                        XCB_PROP_MODE_REPLACE,
                        window,
                        internAtom(connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL,
                        32,
                        1,
                        &pid);
    xcb_change_property(connection,
                        XCB_PROP_MODE_REPLACE,
                        screen->root,
                        internAtom(connection, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW,
                        32,
                        1,
                        &window);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // the server has it all
    EXPECT_EQ(platform::Workspace::frontmostApplicationName(),
              QFileInfo(QCoreApplication::applicationFilePath()).fileName());

    platform::Workspace::setFrontmostApplicationNameForTesting(QStringLiteral("Final Cut Pro"));
    EXPECT_EQ(platform::Workspace::frontmostApplicationName(), QStringLiteral("Final Cut Pro"));
    platform::Workspace::setFrontmostApplicationNameForTesting(std::nullopt);
    xcb_disconnect(connection);

    qunsetenv("DISPLAY");
    EXPECT_EQ(platform::Workspace::frontmostApplicationName(), QString()); // no display: none
    if (!previous.isEmpty())
        qputenv("DISPLAY", previous);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}
