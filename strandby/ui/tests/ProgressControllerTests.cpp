// The progress sheet's flag, its Cancel and its bar.
#include "MainThread.h"
#include "NotificationCenter.h"
#include "StrandbyPreferences.h"
#include "TWProgressController.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using strandby::TWProgressController;

TEST(ProgressControllerTest, ShowHideAndCancelKeepTheFlagAndOneSheet)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    TWProgressController progress([&] { return &window; });

    progress.show();
    EXPECT_FALSE(progress.isCancelled());
    QDialog *sheet = progress.sheet().window();
    // Set by hand so that the second show has a flag to clear.
    progress.setIsCancelled(true);
    progress.show(); // a second show: no second sheet, the flag cleared and Cancel enabled again
    EXPECT_EQ(progress.sheet().window(), sheet);
    EXPECT_FALSE(progress.isCancelled());
    EXPECT_TRUE(progress.sheet().cancelButton()->isEnabled());

    progress.hide();
    EXPECT_TRUE(progress.isCancelled()) << "a normal hide also stops a worker that checks the flag";
    EXPECT_FALSE(progress.sheet().isVisible());

    int posted = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        strandby::notifications::progressCancel, nullptr, [&](const auto &) { ++posted; });
    progress.show();
    // The click runs cancel before it returns, so flag and sheet can be checked at once. The
    // notification is only queued by then: the count stays 0 until runUntil lets the event loop
    // deliver it.
    progress.sheet().cancelButton()->click();
    EXPECT_TRUE(progress.isCancelled());
    EXPECT_FALSE(progress.sheet().isVisible());
    EXPECT_EQ(posted, 0) << "posted after the button's action has returned";
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return posted == 1; }, 5, 5000));
    // The observer holds a reference to the local counter, so it has to go before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(ProgressControllerTest, BarBecomesDeterminateAndFills)
{
    // No main window here: the sheet must also work without a parent.
    TWProgressController progress([] { return nullptr; });
    progress.show();
    EXPECT_TRUE(progress.sheet().isIndeterminate());
    progress.incrementProgress();
    EXPECT_FALSE(progress.sheet().isIndeterminate()) << "an increment makes the bar determinate";
    // Set after an increment, so that the reset to 0 has something to undo; the next two calls
    // then give 0 + 3 + 1 = 4.
    progress.setMaxProgress(10);
    EXPECT_EQ(progress.sheet().value(), 0.0) << "a new maximum starts again at 0";
    progress.incrementProgress(3);
    progress.incrementProgress();
    EXPECT_EQ(progress.sheet().value(), 4.0);
    progress.maxOutProgress();
    EXPECT_EQ(progress.sheet().value(), 10.0);
    // A bar that is already full can go back to indeterminate.
    progress.setIndeterminate();
    EXPECT_TRUE(progress.sheet().isIndeterminate());
    progress.hide();
}
