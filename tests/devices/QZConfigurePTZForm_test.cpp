// "Configure PTZ" against PTZ cameras of a test site: preset positions and names are checked as the operator
// types them, renames, deletions, additions and the order are collected and sent as one ptzPresetChanges per
// "Apply" or "Ok", read-only changes nothing. Offscreen, with a PNG of the dialog.
#include "devices/QZConfigurePTZForm.h"

#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "tests/devices/PTZTestDoubles.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZConfigurePTZForm_test {
namespace {

// Checks the PTZ preset dialog by calling its methods directly and reading the commands that reach
// the test controller. Prompts take their replies from m_services.Answers and message boxes from
// m_boxes.Answers, so a test queues replies before the call that consumes them. Edits gather in
// the form until Apply() or Ok() sends them as one command, which LastChanges() fetches for
// checking. Exceptions reported through the client's hooks land in m_errors, and m_changed counts
// the form's change callbacks.
class ConfigurePTZTest : public PTZSiteFixture {
  protected:
    void SetUp() override {
        PTZSiteFixture::SetUp();
        TQZClientCameraUIHooks hooks;
        hooks.ShowException = [this](const std::exception& e) { m_errors.push_back(e.what()); };
        m_installs.Set(&SetClientCameraUIHooks, hooks);
    }
    // The form is shown without a modal loop, so the test keeps control and can call its methods
    // one after another. The caller owns the form.
    std::unique_ptr<TQZConfigurePTZForm> Open(int32_t camera, bool readOnly = false) {
        auto form = std::make_unique<TQZConfigurePTZForm>(*Camera(camera), readOnly, [this] { ++m_changed; });
        form->show();
        return form;
    }
    // Makes the row both current and selected, so the form finds it whichever of the two it asks
    // for. The row must exist.
    static void Select(TQZConfigurePTZForm& form, int row) {
        QTreeWidgetItem* item = form.PresetsListView->topLevelItem(row);
        form.PresetsListView->setCurrentItem(item);
        item->setSelected(true);
    }
    // The last ptzPresetChanges command.
    IQZDataPtr LastChanges() {
        // Nil means nothing has been sent yet; back() must not be called on an empty list.
        const auto changes = m_ptz->Commands("ptzPresetChanges");
        return changes.empty() ? nullptr : changes.back();
    }
    static std::vector<std::string> Strings(const IQZDataPtr& data, const char* name) {
        return FindQZData(*data, name)->GetStrings();
    }

    PTZServicesDouble m_services;
    MessageBoxScript m_boxes;
    std::vector<std::string> m_errors;
    int m_changed = 0;
    // Declared last and so destroyed first: m_errors, which the hook installed through it writes
    // to, is still alive at that moment.
    TQZTestInstalls m_installs;
};

} // namespace

TEST_F(ConfigurePTZTest, PresetPositionsAreCheckedAsTyped) {
    const auto form = Open(1);
    SaveWidgetPng(form.get(), "ConfigurePTZ");
    ASSERT_TRUE(form->AddPositionButton->isVisible());
    // The rejected and accepted values together set the limits: 0 and 100 are refused, 1 and 99
    // pass. Rows build on each other, since position 1 is refused the second time only because an
    // earlier row added it. In the last row the 32-character name brings a new prompt without a
    // box, "Door" brings the one box expected, and "Ninety-nine" is taken.
    struct Row {
        std::vector<std::string> answers; // the position, then the names tried
        std::string error;                // "" when added
    } rows[] = {
        {{"0"}, "Invalid preset position."},
        {{"100"}, "Invalid preset position."},
        {{"x"}, "Invalid preset position."},
        {{"5"}, "Preset position 5 is already in use."}, // a loaded row's
        {{"1", "One"}, ""},
        {{"1"}, "Preset position 1 is already in use."}, // an added preset's
        {{"99", std::string(32, 'n'), "Door", "Ninety-nine"}, "Preset name already exists."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answers[0]);
        // Boxes are cleared for each row, so the count below belongs to this attempt alone.
        m_boxes.Boxes.clear();
        m_services.Answers.assign(row.answers.begin(), row.answers.end());
        form->AddPresetPosition();
        if (row.error.empty()) {
            EXPECT_TRUE(m_boxes.Boxes.empty());
        } else {
            ASSERT_EQ(1u, m_boxes.Boxes.size());
            EXPECT_EQ(row.error, m_boxes.Boxes[0].Text);
        }
        // An empty queue shows that each queued reply was asked for: one prompt for a refused
        // position, four for the last row.
        EXPECT_TRUE(m_services.Answers.empty());
    }
    // The name box names the position and shows the previous attempt (the long name asked again silently).
    EXPECT_EQ("Add existing preset position|Enter preset name for position 99:|" + std::string(32, 'n'),
              m_services.Queries[m_services.Queries.size() - 2]);
    EXPECT_EQ((std::vector<std::string>{"Door", "Gate", "One", "Ninety-nine"}), form->ShownNames());
    form->Apply();
    const IQZDataPtr changes = LastChanges();
    ASSERT_TRUE(changes);
    const IQZDataPtr added = FindQZData(*changes, "Added");
    // Only the two accepted presets are sent, in the order they were added, so "One" is at index 0
    // and "Ninety-nine" at index 1.
    ASSERT_EQ(2, added->GetCount());
    EXPECT_EQ("Ninety-nine", added->GetQZDataByIndex(1)->GetString("Name", ""));
    EXPECT_EQ(99, added->GetQZDataByIndex(1)->GetInteger("Position", 0));
}

TEST_F(ConfigurePTZTest, RenamesDeletionsAndTheOrderGoOutInOneBatch) {
    const auto form = Open(1);
    // Row buttons wait for a press on a row.
    EXPECT_FALSE(form->RenameButton->isEnabled());
    const QRect firstRow = form->PresetsListView->visualItemRect(form->PresetsListView->topLevelItem(0));
    // visualItemRect gives viewport coordinates, so the press has to go to the viewport and not to
    // the list itself.
    QTest::mousePress(form->PresetsListView->viewport(), Qt::LeftButton, {}, firstRow.center());
    EXPECT_TRUE(form->RenameButton->isEnabled());
    // This point is meant to lie below the rows; a press on empty space has to disable the row
    // buttons again.
    QTest::mousePress(form->PresetsListView->viewport(), Qt::LeftButton, {}, {5, 300});
    EXPECT_FALSE(form->RenameButton->isEnabled());

    // Door -> Porch -> Yard: one rename from the loaded name to the latest.
    Select(*form, 0);
    // One reply per RenamePreset() call, in order: accepted, refused as Gate's name, refused at 32
    // characters, accepted at 31, accepted.
    m_services.Answers = {"Porch", "Gate", std::string(32, 'y'), std::string(31, 'y'), "Yard"};
    form->RenamePreset();
    form->RenamePreset(); // another row's name
    form->RenamePreset(); // 32 characters
    EXPECT_EQ(
        (std::vector<std::string>{"Preset name already exists.", "The preset name's maximum length is 31."}),
        std::vector<std::string>({m_boxes.Boxes.at(0).Text, m_boxes.Boxes.at(1).Text}));
    form->RenamePreset(); // 31 characters pass
    form->RenamePreset();
    // Index 1 is the prompt of the second call. It already offers "Porch", so a rename shows in
    // the form before anything is sent.
    EXPECT_EQ("Rename Porch preset to:|New preset name:|Porch", m_services.Queries[1]);
    // A preset added and deleted in this run is not sent at all.
    m_services.Answers = {"3", "Three"};
    form->AddPresetPosition();
    // The added preset was appended after the two loaded ones, which puts it in row 2.
    Select(*form, 2);
    // The first reply refuses the deletion, so the row count must still be 3; the second one
    // confirms it.
    m_boxes.Answers = {mrNo, mrYes};
    form->DeletePreset(); // answered No
    EXPECT_EQ(3, form->PresetsListView->topLevelItemCount());
    form->DeletePreset();
    // Gate goes up.
    Select(*form, 1);
    form->MovePreset(-1);
    // The selection has to travel with Gate. If it stayed on row 1, this second call would lift
    // Yard and undo the first move.
    form->MovePreset(-1); // at the top already
    EXPECT_EQ((std::vector<std::string>{"Gate", "Yard"}), form->ShownNames());

    form->Apply();
    EXPECT_EQ(1, m_changed);
    const IQZDataPtr first = LastChanges();
    ASSERT_TRUE(first);
    EXPECT_TRUE(Strings(first, "Deleted").empty());
    EXPECT_EQ(0, FindQZData(*first, "Added")->GetCount());
    const IQZDataPtr renamed = FindQZData(*first, "Renamed");
    ASSERT_EQ(1, renamed->GetCount());
    // A rename is stored with the loaded name as the key and the final name as the value. Porch
    // and the 31-character name in between are not sent.
    EXPECT_EQ("Door", renamed->GetName(0));
    EXPECT_EQ("Yard", renamed->GetStringByIndex(0));
    // The order lists the presets by their new names, so it says Yard where the rename entry is
    // keyed by Door.
    EXPECT_EQ((std::vector<std::string>{"Gate", "Yard"}), Strings(first, "PresetOrder"));

    // Apply reloaded the list from the controller; Ok without changes sends empty lists and the same order.
    EXPECT_FALSE(form->RenameButton->isEnabled());
    // The reload has replaced the edited list, and the test controller still reports Door in the
    // first row; that is why the deletion below names Door and not Yard.
    Select(*form, 0);
    m_boxes.Answers = {mrYes};
    form->DeletePreset();
    form->Ok();
    EXPECT_EQ(2, m_changed);
    EXPECT_EQ(QDialog::Accepted, form->result());
    const IQZDataPtr second = LastChanges();
    EXPECT_EQ(std::vector<std::string>{"Door"}, Strings(second, "Deleted")); // by its loaded name
    EXPECT_EQ(0, FindQZData(*second, "Renamed")->GetCount());
    EXPECT_EQ(2u, m_ptz->Commands("ptzPresetChanges").size());
}

TEST_F(ConfigurePTZTest, ApplyThenOkWithoutChangesSendsEmptyListsAndTheSameOrder) {
    const auto form = Open(1);
    form->Apply();
    form->Ok();
    const auto batches = m_ptz->Commands("ptzPresetChanges");
    ASSERT_EQ(2u, batches.size());
    // Both batches must carry the full order even though nothing was edited, and the three change
    // lists must be present but empty.
    for (const IQZDataPtr& batch : batches) {
        EXPECT_TRUE(Strings(batch, "Deleted").empty());
        EXPECT_EQ(0, FindQZData(*batch, "Renamed")->GetCount());
        EXPECT_EQ(0, FindQZData(*batch, "Added")->GetCount());
        EXPECT_EQ((std::vector<std::string>{"Door", "Gate"}), Strings(batch, "PresetOrder"));
    }
}

TEST_F(ConfigurePTZTest, OkIsTrueWhateverTheControllerReportedAndTheCallbackRuns) {
    // Makes the controller report that Door could not be removed, which leads to the error checked
    // at the end.
    m_ptz->SetPresetChangesAnswer({"Door"}, {});
    bool changed = false;
    // ConfigurePTZExecute does not return until the dialog closes, so the clicks are queued
    // beforehand and run once its event loop starts.
    QTimer::singleShot(0, [&] {
        if (auto* form = dynamic_cast<TQZConfigurePTZForm*>(QApplication::activeModalWidget())) {
            Select(*form, 0);
            m_boxes.Answers = {mrYes};
            form->DeletePreset();
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
        }
    });
    EXPECT_TRUE(ConfigurePTZExecute(*Camera(1), false, [&] { changed = true; }));
    EXPECT_TRUE(changed);
    // The failure reaches the operator through the ShowException hook, not through the return
    // value. Only the start of the message is compared.
    ASSERT_EQ(1u, m_errors.size());
    EXPECT_NE(std::string::npos, m_errors[0].find("Could not remove the following presets: "));
}

TEST_F(ConfigurePTZTest, WithoutPresetPositionsOneNameColumnAndNoAddButton) {
    const auto form = Open(2);
    // Camera 2 has no preset positions, so the position column is left out along with the button.
    EXPECT_EQ(1, form->PresetsListView->columnCount());
    EXPECT_FALSE(form->AddPositionButton->isVisible());
    EXPECT_EQ((std::vector<std::string>{"Left", "Right"}), form->ShownNames());
}

TEST_F(ConfigurePTZTest, ReadOnlyChangesAndSendsNothing) {
    const auto form = Open(1, true);
    SaveWidgetPng(form.get(), "ConfigurePTZReadOnly");
    const QRect firstRow = form->PresetsListView->visualItemRect(form->PresetsListView->topLevelItem(0));
    // In an editable form this press enables the row buttons; here they have to stay disabled.
    QTest::mousePress(form->PresetsListView->viewport(), Qt::LeftButton, {}, firstRow.center());
    for (QPushButton* button : {form->AddPositionButton, form->RenameButton, form->DeleteButton,
                                form->MoveUpButton, form->MoveDownButton, form->ApplyButton, form->OkButton})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(form->CancelButton->isEnabled());
    Select(*form, 0);
    m_services.Answers = {"Porch"};
    // Called directly, past the disabled buttons, so the methods themselves have to refuse the
    // change and the sending in read-only mode.
    form->RenamePreset();
    form->Ok();
    EXPECT_TRUE(m_ptz->Commands("ptzPresetChanges").empty());
    EXPECT_EQ(0, m_changed);
}

} // namespace QZConfigurePTZForm_test
