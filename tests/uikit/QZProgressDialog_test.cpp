/*
 * Tests a progress dialog that stays up while a callback does the work, and closes when the
 * callback returns. Cancelling only sets a flag, which the work has to look at between its steps.
 */
#include "uikit/QZProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZProgressDialog_test {
namespace {

TEST(ProgressDialogTest, ClosesWhenTheWorkReturnsAndSeesCancel) {
    TQZProgressDialog dialog("Exporting");
    std::vector<int> steps;
    dialog.Execute([&](TQZProgressDialog* d) {
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->Cancelled);
        d->ProgressBar->setRange(0, 5);
        for (int i = 1; i <= 5 && !d->Cancelled; ++i) {
            d->ProgressBar->setValue(i);
            d->ProgressLabel->setText(QString("Clip %1 of 5").arg(i));
            if (i == 2) {
                SaveWidgetPng(d, "ProgressDialog");
                // The flag is set in the middle of step 2, which still finishes and is recorded;
                // the loop condition then stops before step 3, leaving 1 and 2.
                d->OKButton->click(); // the operator presses Cancel
            }
            QCoreApplication::processEvents();
            steps.push_back(i);
        }
    });
    EXPECT_FALSE(dialog.isVisible()) << "closed as soon as the work returned";
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(dialog.Cancelled);
    EXPECT_EQ(dialog.OKButton->text(), "Cancel");

    // The same dialog runs again, with Cancelled still set from the first run until Execute resets
    // it.
    int runs = 0;
    dialog.Execute([&](TQZProgressDialog* d) {
        ++runs;
        EXPECT_FALSE(d->Cancelled) << "every run starts uncancelled";
    });
    EXPECT_EQ(runs, 1);
}

} // namespace

} // namespace QZProgressDialog_test
