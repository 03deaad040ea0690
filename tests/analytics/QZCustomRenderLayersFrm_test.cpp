// The selection dialog of the debug frame drawing, offscreen: the list shown in its order, "Select All",
// "Deselect All", "Ok" writing 1 and 0 in list order, and closing without "Ok" leaving the list alone.
#include "analytics/QZCustomRenderLayersFrm.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZCustomRenderLayersFrm_test {
namespace {

// Runs body on the dialog once it is shown modally.
void WhenShown(std::function<void(TQZCustomRenderLayersForm*)> body) {
    // A zero timer fires once an event loop runs, here the dialog's own. WhenShown must therefore
    // be called before the dialog is executed, and body has to close the dialog or the call never
    // returns. body is captured by copy, as the parameter is gone by then.
    QTimer::singleShot(0, [body] {
        auto* form = qobject_cast<TQZCustomRenderLayersForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        body(form);
    });
}

void Fill(TQZStringIntegerList& list, std::initializer_list<std::pair<const char*, int32_t>> entries) {
    for (auto [name, value] : entries)
        list.Add(name, value);
}

// Copies the list into plain pairs, so that names, values and order are compared in one step.
std::vector<std::pair<std::string, int32_t>> Entries(const TQZStringIntegerList& list) {
    std::vector<std::pair<std::string, int32_t>> entries;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        entries.emplace_back(list.GetKey(i), list.GetValue(i));
    return entries;
}

using TEntries = std::vector<std::pair<std::string, int32_t>>;

TEST(CustomRenderLayersFormTest, OkWritesTheChecksInListOrder) {
    TQZStringIntegerList list;
    // The names are out of alphabetical order to reveal sorting, and 5 is a value that is neither
    // 0 nor 1.
    Fill(list, {{"Zeta", 1}, {"Alpha", 0}, {"Mid", 5}});
    WhenShown([](TQZCustomRenderLayersForm* form) {
        EXPECT_EQ(form->windowTitle().toStdString(), "Layers");
        QListWidget* box = form->LayersCheckListBox;
        ASSERT_EQ(box->count(), 3);
        EXPECT_EQ(box->item(0)->text().toStdString(), "Zeta");
        EXPECT_EQ(box->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(box->item(1)->checkState(), Qt::Unchecked);
        EXPECT_EQ(box->item(2)->checkState(), Qt::Unchecked) << "only 1 is shown checked";
        SaveWidgetPng(form, "CustomRenderLayersForm");
        box->item(1)->setCheckState(Qt::Checked);
        form->OkButton->click();
    });
    EXPECT_TRUE(ExecuteCustomRenderLayersFrm("Layers", list));
    // "Alpha" was checked in the dialog. "Mid" was shown unchecked, so "Ok" turns its 5 into 0.
    EXPECT_EQ(Entries(list), (TEntries{{"Zeta", 1}, {"Alpha", 1}, {"Mid", 0}}));
}

TEST(CustomRenderLayersFormTest, SelectAllAndDeselectAll) {
    struct Row {
        const char* button;
        int32_t value;
    } rows[] = {{"Select All", 1}, {"Deselect All", 0}};
    for (const Row& row : rows) {
        TQZStringIntegerList list;
        // The values are mixed, so each button has to change at least one entry and leave one as
        // it was.
        Fill(list, {{"A", 0}, {"B", 1}, {"C", 0}});
        // row can be captured by reference, because the dialog runs and closes within the same
        // pass of the loop.
        WhenShown([&row](TQZCustomRenderLayersForm* form) {
            QPushButton* button = row.value ? form->SelectAllButtom : form->DeselectAllButton;
            EXPECT_EQ(button->text().toStdString(), row.button);
            button->click();
            form->OkButton->click();
        });
        EXPECT_TRUE(ExecuteCustomRenderLayersFrm("OSDs", list));
        EXPECT_EQ(Entries(list), (TEntries{{"A", row.value}, {"B", row.value}, {"C", row.value}}))
            << row.button;
    }
}

TEST(CustomRenderLayersFormTest, ClosingWithoutOkChangesNothing) {
    TQZStringIntegerList list;
    Fill(list, {{"A", 0}, {"B", 1}});
    WhenShown([](TQZCustomRenderLayersForm* form) {
        // The checks are really changed before closing. The untouched list then shows that they
        // stay in the dialog until "Ok", and the false result tells the caller so.
        form->SelectAllButtom->click();
        form->close(); // the system menu's close
    });
    EXPECT_FALSE(ExecuteCustomRenderLayersFrm("Layers", list));
    EXPECT_EQ(Entries(list), (TEntries{{"A", 0}, {"B", 1}}));
}

} // namespace

} // namespace QZCustomRenderLayersFrm_test
