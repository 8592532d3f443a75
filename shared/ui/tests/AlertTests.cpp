/*
 * Checks what TWAlert calls return, show and log by driving real alerts with no person present. A
 * test installs a presentation observer before it asks; when the alert appears, the observer notes
 * what it sees and often queues a click, which runs while the asking call waits. The result is the
 * pressed button's code (1, 0 or -1), while -1 also comes back when the call does not wait or
 * refuses to ask. Questions from a worker thread need the main thread to keep processing events
 * meanwhile.
 */
#include "Alert.h"
#include "MainThread.h"
#include "SystemLog.h"
#include "TWAlert.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// What a test saw of the alert that appeared.
struct Seen
{
    // Counts every alert recorded, so that none or two can be told from one; the other fields
    // describe the latest alert only.
    int count = 0;
    QString message;
    QString informative;
    // sheetParent is null both before any alert and for an alert without a parent; this flag is
    // true only in the second case.
    bool standalone = false;
    QWidget *sheetParent = nullptr;
    QStringList buttons;
};

// Gives the tests one pattern: answerWith before the question, seen after it.
class AlertTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The observer and the sink outlast a test but refer to its fixture or locals, so leaving
        // them installed would let the next test's alert call into destroyed objects.
        platform::Alert::setPresentationObserverForTesting({});
        platform::SystemLog::setSinkForTesting({});
    }

    // Each alert that appears is recorded and, when a code is given, answered by clicking that button.
    void answerWith(std::optional<int> code, std::function<void(platform::Alert &)> before = {})
    {
        // code and before are captured by value because the observer runs after answerWith has
        // returned.
        platform::Alert::setPresentationObserverForTesting([this, code, before](platform::Alert &alert) {
            ++seen.count;
            // The labels are found by object name, so renaming messageText or informativeText in
            // the alert breaks every test that records through here.
            seen.message = alert.window()->findChild<QLabel *>(QStringLiteral("messageText"))->text();
            seen.informative = alert.window()->findChild<QLabel *>(QStringLiteral("informativeText"))->text();
            seen.sheetParent = alert.sheetParent();
            seen.standalone = alert.sheetParent() == nullptr;
            // Without this, a second alert in the same test would add its titles to those of the
            // first.
            seen.buttons.clear();
            // Asking by code in a fixed order makes the list independent of where the buttons sit
            // on screen. Codes without a button are skipped, so a one-button alert gives a list of
            // one.
            for (int c : {1, 0, -1}) {
                if (QAbstractButton *b = alert.buttonWithReturnCode(c))
                    seen.buttons << b->text();
            }
            // Runs before the click is queued, which lets a test change the alert first, for
            // example tick its suppression box.
            if (before)
                before(alert);
            // Without a code the alert is only recorded and stays up; the test has to end it
            // itself.
            if (!code)
                return;
            // The button is pressed once the alert is up and the caller waits, as a person would.
            QPointer<QAbstractButton> button = alert.buttonWithReturnCode(*code);
            // The pointer becomes null if the button is destroyed within these 20 ms, and then
            // nothing is clicked.
            QTimer::singleShot(20, [button] {
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
            });
        });
    }

    Seen seen;
};

// One parameter set: the button to press, whose code is also the expected answer, and whether a
// worker thread asks.
struct ButtonCase
{
    int code;
    bool fromWorker;
};

class AlertButtonTest : public AlertTest, public ::testing::WithParamInterface<ButtonCase>
{
};

// Asks one question per case and expects the pressed button's code back, with the alert shown as a
// sheet of the window. The cases pair each of the three codes with both threads.
TEST_P(AlertButtonTest, AnswersTheCodeOfThePressedButton)
{
    const ButtonCase c = GetParam();
    answerWith(c.code);
    QMainWindow window;
    window.resize(500, 300);
    window.show();
    auto ask = [&] {
        return TWAlert::alertSheetWithMessageText(QStringLiteral("Replace the file?"),
                                                  QStringLiteral("Replace"),
                                                  QStringLiteral("Cancel"),
                                                  QStringLiteral("Keep Both"),
                                                  QStringLiteral("It exists."),
                                                  &window,
                                                  false); // does not matter: the call waits
    };
    // No button has the code 99, so an answer that was never written fails the comparison below.
    long answer = 99;
    if (c.fromWorker) {
        // Set after answer is written. The main thread reads answer only after join(), so answer
        // itself need not be atomic.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            answer = ask();
            done = true;
        });
        // Widgets and the click belong to the main thread, so it must process events here; joining
        // at once would leave the worker waiting for an alert that could never be answered.
        EXPECT_TRUE(platform::MainThread::runUntil([&] { return done.load(); }, 10, 20000));
        worker.join();
    } else {
        answer = ask();
    }
    EXPECT_EQ(answer, c.code);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.sheetParent, &window);
    EXPECT_EQ(seen.buttons,
              (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel"), QStringLiteral("Keep Both")}));
}

INSTANTIATE_TEST_SUITE_P(EveryButton,
                         AlertButtonTest,
                         ::testing::Values(ButtonCase{1, false},
                                           ButtonCase{0, false},
                                           ButtonCase{-1, false},
                                           ButtonCase{1, true},
                                           ButtonCase{0, true},
                                           ButtonCase{-1, true}));

TEST_F(AlertTest, TextsAreShownLiterallyAndNullTextsAsEmpty)
{
    answerWith(1);
    // If the texts went through a formatting step, "%@" and "%d" would be replaced or consumed,
    // and the comparisons below would fail.
    EXPECT_EQ(
        TWAlert::alertSheetWithMessageText(QStringLiteral("Done %@"), QStringLiteral("100% %d %@ <b>x</b>"), nullptr),
        1);
    EXPECT_EQ(seen.message, QStringLiteral("Done %@"));
    EXPECT_EQ(seen.informative, QStringLiteral("100% %d %@ <b>x</b>"));
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(seen.standalone);

    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QString(), QString(), QString(), QString(), QString(), nullptr, true),
              1);
    EXPECT_EQ(seen.message, QString());
    EXPECT_EQ(seen.informative, QString());
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")}); // a null default title gives the OK title

    // A button title's "&" is shown as it stands, not taken as a keyboard mnemonic.
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Abort?"),
                                                 QStringLiteral("Confirm"),
                                                 QStringLiteral("Cancel"),
                                                 QStringLiteral("Confirm & Remove"),
                                                 QString(),
                                                 nullptr,
                                                 true),
              1);
    ASSERT_EQ(seen.buttons.size(), 3);
    // The title may hold "&&", Qt's way of writing a literal ampersand: "Confirm && Remove" has no
    // mnemonic, and halving the pair gives back the title passed in. value(0) gives an empty
    // string if no title matches, so the last check fails instead of reading past the list.
    const QString shown = seen.buttons.filter(QStringLiteral("Remove")).value(0);
    EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();
    EXPECT_EQ(QString(shown).replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Confirm & Remove"));
}

// A 10 ms timer runs while the alert stays up for 300 ms. If the call blocked the event loop,
// neither the ticks nor the click would come; about 30 ticks fit in, and asking for 5 leaves room
// for a slow machine.
TEST_F(AlertTest, WaitingOnTheMainThreadKeepsTheInterfaceWorking)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Set directly instead of through answerWith, whose 20 ms delay would leave time for only
    // about two ticks.
    platform::Alert::setPresentationObserverForTesting([](platform::Alert &alert) {
        QPointer<QAbstractButton> button = alert.buttonWithReturnCode(1);
        QTimer::singleShot(300, [button] {
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
        });
    });
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Wait"), QString(), nullptr), 1);
    EXPECT_GE(ticks, 5);
}

// This form, without the trailing alert and key arguments, waits even though its last flag is
// false: the answer is the return value, and the delegate hears nothing.
TEST_F(AlertTest, DelegateFormWaitsAndNeverCallsTheDelegate)
{
    class Caller : public TWAlertDelegate
    {
    public:
        Caller()
        {
            // Registers exactly the selector passed below, so a count of zero cannot come from a
            // mismatch in the name.
            addDidEndSelector(QStringLiteral("sheetDidEnd:returnCode:contextInfo:"),
                              [this](platform::Alert *, long, void *) { ++calls; });
        }
        int calls = 0;
    } caller;
    answerWith(0);
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Q"),
                                                 QStringLiteral("Yes"),
                                                 QStringLiteral("No"),
                                                 QString(),
                                                 QString(),
                                                 nullptr,
                                                 &caller,
                                                 QStringLiteral("sheetDidEnd:returnCode:contextInfo:"),
                                                 false),
              0);
    EXPECT_EQ(caller.calls, 0);
}

// A delegate that lacks the named selector makes the call give up: it returns -1, shows no alert
// and logs one line. The observer is installed all the same, so that an alert shown by mistake
// would be counted.
TEST_F(AlertTest, WorkerRefusesADelegateWithoutTheSelector)
{
    class Empty : public TWAlertDelegate
    {
    } empty;
    QStringList lines;
    platform::SystemLog::setSinkForTesting([&](const QString &line) { lines << line; });
    answerWith(1);
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Q"),
                                                 QStringLiteral("Yes"),
                                                 QString(),
                                                 QString(),
                                                 QString(),
                                                 nullptr,
                                                 &empty,
                                                 QStringLiteral("missing:"),
                                                 true,
                                                 nullptr,
                                                 QString()),
              -1);
    // Needed beside the return value, because -1 is also the code of a third button.
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(lines, QStringList{QStringLiteral("Alert error: delegate does not respond to selector missing:")});
}

// With the wait flag false, the call returns -1 while the alert is still on screen. Pressing "No"
// afterwards brings code 0 to the delegate.
TEST_F(AlertTest, WorkerWithoutBlockReturnsAtOnceAndTheDelegateHearsTheEnd)
{
    class Caller : public TWAlertDelegate
    {
    public:
        Caller()
        {
            addDidEndSelector(QStringLiteral("ended:"),
                              [this](platform::Alert *, long code, void *) { codes << code; });
        }
        QList<long> codes;
    } caller;
    // Becomes null if the dialog is destroyed, so the assertion below can test it. The observer
    // only stores it and queues no click, which keeps the alert up.
    QPointer<QDialog> shown;
    platform::Alert::setPresentationObserverForTesting([&](platform::Alert &alert) { shown = alert.window(); });
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Later"),
                                                 QStringLiteral("Yes"),
                                                 QStringLiteral("No"),
                                                 QString(),
                                                 QString(),
                                                 nullptr,
                                                 &caller,
                                                 QStringLiteral("ended:"),
                                                 false,
                                                 nullptr,
                                                 QString()),
              -1);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(caller.codes.isEmpty());
    const auto buttons = shown->findChildren<QAbstractButton *>();
    // Only the dialog was kept, not the alert, so the button is found by its title instead of its
    // code.
    for (QAbstractButton *b : buttons) {
        if (b->text() == QLatin1String("No"))
            QTest::mouseClick(b, Qt::LeftButton);
    }
    // The test processes no further events itself, so the delegate must have been told by the time
    // the click returns.
    EXPECT_EQ(caller.codes, QList<long>{0});
}

// Nothing here presses a button: the observer merely keeps the dialog. The call has to return the
// default button's code 1 by itself once its time of 1 second is over.
TEST_F(AlertTest, TimedAlertAnswersItselfWithTheDefaultButton)
{
    QPointer<QDialog> shown;
    platform::Alert::setPresentationObserverForTesting([&](platform::Alert &alert) { shown = alert.window(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(TWAlert::timedAlertSheetWithMessageText(QStringLiteral("Sleep now?"),
                                                      QStringLiteral("Sleep"),
                                                      QStringLiteral("Cancel"),
                                                      QString(),
                                                      QString(),
                                                      nullptr,
                                                      1),
              1);
    // The 100 ms below a full second allow for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 900);
    // Both a destroyed dialog and one that is only hidden count as gone.
    EXPECT_TRUE(!shown || !shown->isVisible());
}

// The click comes about 20 ms after the alert appears. Code 0 differs from the default button's 1,
// and finishing in under 4 seconds shows that the limit of 5 was not sat out.
TEST_F(AlertTest, TimedAlertAnsweredFirstReturnsTheAnswerAtOnce)
{
    answerWith(0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(TWAlert::timedAlertSheetWithMessageText(QStringLiteral("Sleep now?"),
                                                      QStringLiteral("Sleep"),
                                                      QStringLiteral("Cancel"),
                                                      QString(),
                                                      QString(),
                                                      nullptr,
                                                      5),
              0);
    EXPECT_LT(clock.elapsed(), 4000);
}

// Ticks the suppression box, then presses each of two buttons in turn; the default under the key
// must end up true both times.
TEST_F(AlertTest, SuppressionBoxWritesTheUserDefaultWhateverTheButton)
{
    const QString key = QStringLiteral("suppressFlattenQuestion");
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(key);
    for (int code : {0, 1}) {
        // Reset in each round, or the true left by the first round would let the second pass
        // without any write.
        platform::UserDefaults::standardUserDefaults().setBool(false, key);
        answerWith(code, [](platform::Alert &alert) {
            // A failed ASSERT leaves only this lambda. answerWith still queues its click
            // afterwards, so the worker is not left waiting for an answer.
            ASSERT_TRUE(alert.showsSuppressionButton());
            // The click toggles the box, so it has to start unticked for the click to turn it on.
            EXPECT_FALSE(alert.suppressionButton()->isChecked());
            QTest::mouseClick(alert.suppressionButton(), Qt::LeftButton);
        });
        // 99 also marks "not answered yet". The main thread polls this value while the worker is
        // running, so here the answer itself must be atomic.
        std::atomic<long> answer{99};
        std::thread worker([&] {
            answer = TWAlert::alertSheetWithMessageText(QStringLiteral("Flatten?"),
                                                        QStringLiteral("Flatten"),
                                                        QStringLiteral("Don't Flatten"),
                                                        QString(),
                                                        QString(),
                                                        nullptr,
                                                        nullptr,
                                                        QString(),
                                                        true,
                                                        nullptr,
                                                        key);
        });
        platform::MainThread::runUntil([&] { return answer.load() != 99; }, 10, 20000);
        worker.join();
        EXPECT_EQ(answer.load(), code);
        platform::UserDefaults::standardUserDefaults().synchronize();
        EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().boolForKey(key));
    }
}

// Asks twice for the same window while the first alert is still open. The first becomes the
// window's sheet; the second must appear without a sheet parent although it was given the window.
TEST_F(AlertTest, AWindowNeverCarriesTwoSheets)
{
    QMainWindow window;
    window.resize(400, 300);
    window.show();
    // The first alert stays up (no wait) as the window's sheet; the second stands alone.
    answerWith(std::nullopt);
    // Created here and passed in, so that the test can later press the first alert's button and
    // read its result; the call itself gives back just -1.
    std::shared_ptr<TWAlert> first = TWAlert::create();
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("First"),
                                                 QString(),
                                                 QString(),
                                                 QString(),
                                                 QString(),
                                                 &window,
                                                 nullptr,
                                                 QString(),
                                                 false,
                                                 first,
                                                 QString()),
              -1);
    EXPECT_EQ(seen.sheetParent, &window);
    // Replaces the recording-only observer. The second alert is therefore clicked, and seen
    // describes that one from here on.
    answerWith(1);
    EXPECT_EQ(TWAlert::alertSheetWithMessageText(QStringLiteral("Second"), QString(), &window), 1);
    EXPECT_TRUE(seen.standalone);
    // End the first one.
    QTest::mouseClick(first->alert()->buttonWithReturnCode(1), Qt::LeftButton);
    EXPECT_TRUE(first->alertEnded());
    // The real answer is kept in the TWAlert object, since the call that showed the alert returned
    // before there was one.
    EXPECT_EQ(first->returnCode(), 1);
}

} // namespace
