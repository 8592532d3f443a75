// Ombrel's window over its controller: the report's blocks as drawn, drops on a movie view, the linked views and
// a timecode field being typed into, the link box, the Save items and files opened together.
#include "Colors.h"
#include "MovieFixtures.h"
#include "OmbrelAppDelegate.h"
#include "OmbrelController.h"
#include "OmbrelFixtures.h"
#include "OmbrelMovieView.h"
#include "OmbrelWindow.h"
#include "Responder.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ombrel;
using platform::MovieTime;

namespace {

// Joins a real window to a real controller, so the tests can drive widgets and read results from
// either end.
class OmbrelWindowTest : public testing::Test
{
protected:
    void SetUp() override { window.setController(&controller); }

    // An ASSERT in a helper returns only from the helper, so a failed load is reported here while
    // the calling test goes on.
    void load(const QString &source, const QString &dest)
    {
        ASSERT_TRUE(controller.loadQTMovieWithPath(source, Side::Source));
        ASSERT_TRUE(controller.loadQTMovieWithPath(dest, Side::Dest));
        controller.applicationDidFinishLaunching();
    }

    void showAndFocus(QWidget *widget)
    {
        window.show();
        window.activateWindow();
        // A widget has keyboard focus only while its window is active, so activation is waited for
        // before the focus is checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }));
    }

    // The window has to come first: the controller is constructed from it, and reverse destruction
    // ends the controller before the window.
    OmbrelWindow window;
    OmbrelController controller{window};
};

// The character format at the start of a line of the report.
QTextCharFormat formatOfLine(const QTextEdit &view, const QString &line)
{
    // Compares whole lines and takes the first match; the format is read from the first fragment,
    // so the line must have text. With no match the test is marked failed but goes on with a
    // default format.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        if (block.text() == line)
            return block.begin().fragment().charFormat();
    ADD_FAILURE() << "no line " << line.toStdString();
    return {};
}

} // namespace

TEST_F(OmbrelWindowTest, ReportBlocksAsDrawn)
{
    controller.outputText(QStringLiteral("Checking files..."));
    controller.outputBoldText(QStringLiteral("Source and destination gamma metadata match."));
    controller.outputBoldErrorText(QStringLiteral("Gamma shift: 1.20 (darker)"));
    // The line feed inside this text makes a second text block, which lets the table below check
    // that the error colour reaches "two lines" as well.
    controller.outputErrorText(QStringLiteral("Recommendation:\ntwo lines"));
    // Blocks are parted by one blank line, with nothing before the first or after the last.
    EXPECT_EQ(window.resultsView()->toPlainText(),
              QStringLiteral("Checking files...\n\nSource and destination gamma metadata match.\n\nGamma shift: 1.20 "
                             "(darker)\n\nRecommendation:\ntwo lines"));
    struct Case
    {
        const char *line;
        bool bold;
        bool red;
    };
    const Case cases[] = {{"Checking files...", false, false},
                          {"Source and destination gamma metadata match.", true, false},
                          {"Gamma shift: 1.20 (darker)", true, true},
                          {"two lines", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const QTextCharFormat format = formatOfLine(*window.resultsView(), QString::fromLatin1(c.line));
        EXPECT_EQ(format.font().pointSize(), 12);
        EXPECT_EQ(format.font().bold(), c.bold);
        EXPECT_EQ(format.foreground().color(), c.red ? QColor(Qt::red) : QColor(Qt::black));
    }
    EXPECT_TRUE(window.resultsView()->isReadOnly());
    // After clearing, the next text counts as the first again and gets no leading blank line.
    window.clearTextView();
    controller.outputText(QStringLiteral("again"));
    EXPECT_EQ(window.resultsView()->toPlainText(), QStringLiteral("again"));
}

// Drops three files on the destination while both sides hold the same movie, so a change on the
// wrong side would show. Only the first path may be opened, and the source path must stay as it
// was.
TEST_F(OmbrelWindowTest, DroppedFilesOpenTheFirstOnThatSide)
{
    const QString source = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString dropped = ombrelfixtures::movie(QStringLiteral("dst_h264_g12"));
    load(source, source);
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(dropped),
                   QUrl::fromLocalFile(ombrelfixtures::movie(QStringLiteral("src_prores"))),
                   QUrl::fromLocalFile(source)});
    TWMovieView *view = window.movieView(Side::Dest);
    window.show();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Qt offers a drag to a widget before dropping, so the enter event goes first and has to be
    // accepted, although the drop itself is later refused.
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The notification is handled within sendEvent, so the controller's state can be checked at
    // once.
    QApplication::sendEvent(view, &drop);
    EXPECT_FALSE(drop.isAccepted()) << "the view itself takes no drop";
    EXPECT_EQ(controller.destQTMov()->filePath().toStdString(), dropped.toStdString());
    EXPECT_EQ(window.filenameField(Side::Dest)->text().toStdString(), dropped.toStdString());
    EXPECT_EQ(controller.sourceQTMov()->filePath().toStdString(), source.toStdString());
    EXPECT_TRUE(view->hasMovie());
    // The events only borrow the mime data, so the test frees it.
    delete mime;
}

TEST_F(OmbrelWindowTest, LinkedViewsAndATimecodeBeingTyped)
{
    load(ombrelfixtures::movie(QStringLiteral("src_h264")), ombrelfixtures::movie(QStringLiteral("dst_h264_g12")));
    EXPECT_TRUE(window.linkButton()->isEnabled());
    EXPECT_TRUE(window.linkButton()->isChecked());
    TWMovieView *source = window.movieView(Side::Source);
    TWMovieView *dest = window.movieView(Side::Dest);
    // One second on the source shows as 01:00:01:00 on the destination, so its timecode starts at
    // 01:00:00:00 and not at zero.
    source->setCurrentTime(MovieTime(1, 1));
    EXPECT_EQ(dest->currentTime(), MovieTime(1, 1));
    EXPECT_EQ(window.timecodeField(Side::Dest)->text(), QStringLiteral("01:00:01:00"));

    // Typing into the destination's field while the playheads move: the field keeps what is typed.
    QLineEdit *field = window.timecodeField(Side::Dest);
    showAndFocus(field);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("1:10"));
    // One frame forward takes the source from 01:00:01:00 to 01:00:01:01; the destination's field
    // has focus and so is not rewritten.
    source->stepForward();
    EXPECT_EQ(window.timecodeField(Side::Source)->text(), QStringLiteral("01:00:01:01"));
    EXPECT_EQ(field->text(), QStringLiteral("1:10"));
    // Return moves both playheads there and leaves the field for the view.
    QTest::keyClick(field, Qt::Key_Return);
    // 1:10 is one second and ten frames, counted from the start: at 25 frames a second that is 25
    // + 10 = 35 units of 1/25 second.
    EXPECT_EQ(dest->currentTime(), MovieTime(35, 25));
    EXPECT_EQ(source->currentTime(), MovieTime(35, 25));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("01:00:01:10"));
    // The arrows of a field being edited move its cursor; they do not step the movie.
    field->setFocus();
    field->setCursorPosition(3);
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(dest->currentTime(), MovieTime(35, 25));

    // Different durations: the box is off and cannot be switched on.
    ASSERT_TRUE(controller.loadQTMovieWithPath(moviefixtures::fixture(QStringLiteral("rate_25_d3")), Side::Dest));
    EXPECT_FALSE(window.linkButton()->isEnabled());
    EXPECT_FALSE(window.linkButton()->isChecked());
    EXPECT_EQ(window.linkLabel()->palette().color(QPalette::WindowText), platform::Colors::disabledControlTextColor());
}

// The items are told apart by their action strings, and the answer is read from enabled, not from
// the return value.
TEST(OmbrelAppDelegate, SaveItemsNeedADestinationFile)
{
    OmbrelAppDelegate delegate;
    platform::MenuItem save;
    save.action = QStringLiteral("saveDest");
    platform::MenuItem saveAs;
    saveAs.action = QStringLiteral("saveDestAs");
    delegate.controller()->applicationDidFinishLaunching();
    delegate.validateMenuItem(save);
    delegate.validateMenuItem(saveAs);
    EXPECT_FALSE(save.enabled);
    EXPECT_FALSE(saveAs.enabled);
    ASSERT_TRUE(
        delegate.controller()->loadQTMovieWithPath(ombrelfixtures::movie(QStringLiteral("src_h264")), Side::Dest));
    delegate.validateMenuItem(save);
    delegate.validateMenuItem(saveAs);
    EXPECT_TRUE(save.enabled);
    EXPECT_TRUE(saveAs.enabled);
    EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

// Two files handed over at once are the source and the destination, even when both sides already hold movies
// (the last files reopened at launch); one file goes to the source unless only the destination is empty.
TEST(OmbrelAppDelegate, TwoFilesOpenedTogetherAreSourceAndDestination)
{
    OmbrelAppDelegate delegate;
    delegate.controller()->applicationDidFinishLaunching();
    const QString h264 = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString prores = ombrelfixtures::movie(QStringLiteral("src_prores"));
    const QString graded = ombrelfixtures::movie(QStringLiteral("dst_h264_g12"));
    ASSERT_TRUE(delegate.controller()->loadQTMovieWithPath(h264, Side::Source));
    ASSERT_TRUE(delegate.controller()->loadQTMovieWithPath(h264, Side::Dest));
    // Calls through the base class, so the paths reach the delegate by virtual dispatch as they
    // would from the application.
    platform::ApplicationDelegate &asTheApplicationSeesIt = delegate;
    asTheApplicationSeesIt.openFiles({prores, graded});
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // The last-file settings show which path landed on which side; both sides held h264 before, so
    // swapped or unchanged sides would fail here.
    EXPECT_EQ(defaults.stringForKey(OmbrelController::kLastSourceFile), prores);
    EXPECT_EQ(defaults.stringForKey(OmbrelController::kLastDestFile), graded);
}
