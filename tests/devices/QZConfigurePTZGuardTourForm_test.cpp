// "Configure Guard Tour" against PTZ cameras of a test site: tours made, renamed and deleted by name (letter
// case counts), the step grid with its trailing row, its editors and its actions, "Ok" writing the camera's
// tours and sending them once, "Cancel" and read-only sending nothing. Offscreen, with a PNG of the dialog.
#include "devices/QZConfigurePTZGuardTourForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZConfigurePTZGuardTourForm_test {
namespace {

using TSteps = std::vector<std::pair<std::string, int32_t>>;
const int kName = TQZConfigurePTZGuardTourForm::kColumnName;
const int kInterval = TQZConfigurePTZGuardTourForm::kColumnInterval;

// Lets closed editors go (they are deleted later), so only the open one is found.
template <class T> T* OpenEditor(QWidget* grid) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (T* editor : grid->findChildren<T*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

// The step row becomes the only selected one, as a click makes it.
void SelectStep(TQZConfigurePTZGuardTourForm& form, int row) {
    form.PresetsVST->clearSelection();
    form.PresetsVST->setCurrentItem(form.PresetsVST->topLevelItem(row));
    form.PresetsVST->topLevelItem(row)->setSelected(true);
}

class GuardTourTest : public PTZSiteFixture {
  protected:
    std::unique_ptr<TQZConfigurePTZGuardTourForm> Open(int32_t camera, bool readOnly = false) {
        auto form = std::make_unique<TQZConfigurePTZGuardTourForm>(Camera(camera).get(), readOnly);
        form->show();
        return form;
    }
    static TSteps Steps(const TQZConfigurePTZGuardTourForm& form, int tour) {
        return form.Tours().at(size_t(tour)).Steps;
    }
    // Types into the open line editor of the grid and presses a key.
    static void TypeInterval(TQZConfigurePTZGuardTourForm& form, const QString& text,
                             Qt::Key key = Qt::Key_Return, Qt::KeyboardModifiers modifiers = {}) {
        auto* edit = OpenEditor<QLineEdit>(form.PresetsVST);
        ASSERT_TRUE(edit);
        edit->setText(text);
        QTest::keyClick(edit, key, modifiers);
    }
    std::vector<std::string> StoredTourNames(int32_t camera) {
        std::vector<std::string> names;
        TQZPTZGuardTour& tours = Camera(camera)->GetGuardTour();
        for (int32_t i = 0; i < tours.Tours().GetCount(); ++i)
            names.push_back(tours.Tours().GetKey(i));
        return names;
    }

    PTZServicesDouble m_services;
    MessageBoxScript m_boxes;
};

} // namespace

TEST_F(GuardTourTest, ACameraWithoutToursOffersOnlyANewTour) {
    const auto form = Open(2);
    EXPECT_EQ(1u, m_ptz->Requests("GetPTZGuardTour").size()); // read from the server on opening
    EXPECT_EQ(0, form->ToursVST->topLevelItemCount());
    EXPECT_EQ(0, form->PresetsVST->topLevelItemCount());
    EXPECT_TRUE(form->NewTourButton->isEnabled());
    for (QPushButton* button :
         {form->RenameTourButton, form->DeleteTourButton, form->AddAllButton, form->InsertButton,
          form->DeleteButton, form->MoveUpButton, form->MoveDownButton, form->ClearButton})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
}

TEST_F(GuardTourTest, TourNamesAreUniqueWithLetterCaseAndSurviveOkAndAReload) {
    const auto form = Open(2);
    m_services.Answers = {"A"};
    form->NewTour();
    form->ChooseName(0, "Left");
    const TSteps shown = {{"Left", 10}, {"", 10}};
    EXPECT_EQ(shown, form->GridRows());
    m_services.Answers = {"A"};
    form->NewTour();
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ("Tour name already exsist!", m_boxes.Boxes[0].Text);
    EXPECT_EQ(shown, form->GridRows()); // the grid is left as it was
    EXPECT_EQ(1u, form->Tours().size());
    m_services.Answers = {"a", "B"};
    form->NewTour();
    form->NewTour();
    EXPECT_EQ(3u, form->Tours().size());
    EXPECT_EQ(TSteps({{"Left", 10}}), Steps(*form, 0)); // stored when the next tour came
    m_services.Answers = {"A"};
    form->RenameTour(); // "B" to "A": refused
    EXPECT_EQ("B", form->Tours()[2].Name);
    EXPECT_EQ(2u, m_boxes.Boxes.size());
    m_services.Answers = {"C"};
    form->RenameTour();
    EXPECT_EQ("C", form->ToursVST->topLevelItem(2)->text(0).toStdString());

    form->Ok();
    EXPECT_EQ((std::vector<std::string>{"A", "a", "C"}), StoredTourNames(2));
    Camera(2)->SetPTZGuardTour(); // what the entry point does after "Ok"
    Camera(2)->GetGuardTour().LoadFromQZData(*CreateQZData());
    const auto again = Open(2);
    ASSERT_EQ(3u, again->Tours().size());
    EXPECT_EQ("a", again->Tours()[1].Name);
    EXPECT_EQ(TSteps({{"Left", 10}}), Steps(*again, 0));
}

TEST_F(GuardTourTest, TheTrailingRowAddsStepsAndIsNeverStored) {
    const auto form = Open(1);
    SaveWidgetPng(form.get(), "GuardTourEmpty");
    form->SelectTour(0);
    ASSERT_EQ(TSteps({{"Door", 10}, {"Gate", 20}, {"", 10}}), form->GridRows());
    EXPECT_EQ("Click here to add preset", form->CellText(2, kName));
    EXPECT_EQ("-", form->CellText(2, kInterval));
    EXPECT_EQ("20 sec", form->CellText(1, kInterval));
    EXPECT_TRUE(form->PresetsVST->topLevelItem(2)->font(kName).bold());
    EXPECT_FALSE(form->PresetsVST->topLevelItem(1)->font(kName).bold());
    EXPECT_TRUE(form->AddAllButton->isEnabled());
    EXPECT_TRUE(form->RenameTourButton->isEnabled());

    // Choosing in the trailing row: a new step with 10 seconds and a new trailing row, its editor open.
    form->ClickCell(2, kName);
    auto* combo = OpenEditor<QComboBox>(form->PresetsVST);
    ASSERT_TRUE(combo);
    EXPECT_EQ(2, combo->count());
    EXPECT_FALSE(combo->isEditable());
    form->ChooseName(2, "Gate");
    EXPECT_EQ(TSteps({{"Door", 10}, {"Gate", 20}, {"Gate", 10}, {"", 10}}), form->GridRows());
    form->EndEdit();

    // Intervals: a number is stored as typed, anything else as 10.
    struct Row {
        const char* text;
        int32_t stored;
    } rows[] = {{"abc", 10}, {"-5", -5}, {"42", 42}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        form->ClickCell(0, kInterval);
        TypeInterval(*form, row.text);
        EXPECT_EQ(row.stored, form->GridRows()[0].second);
    }
    form->ClickCell(3, kInterval); // the trailing row's interval does not open
    EXPECT_FALSE(OpenEditor<QLineEdit>(form->PresetsVST));

    form->Ok();
    TQZPTZGuardTour& tours = Camera(1)->GetGuardTour();
    ASSERT_EQ(1, tours.Tours().GetCount());
    EXPECT_EQ(3, tours.Tours().GetValue(0)->Presets->GetCount());
    EXPECT_EQ(42, tours.Tours().GetValue(0)->Presets->GetValue(0));
}

TEST_F(GuardTourTest, EnterAndDownGoToTheNextRowUnlessAModifierIsHeld) {
    const auto form = Open(1);
    form->SelectTour(0);
    form->ClickCell(0, kInterval);
    TypeInterval(*form, "11", Qt::Key_Down);
    EXPECT_EQ(1, form->PresetsVST->indexOfTopLevelItem(form->PresetsVST->currentItem()));
    EXPECT_EQ(11, form->GridRows()[0].second);
    form->ClickCell(1, kInterval);
    TypeInterval(*form, "12", Qt::Key_Up);
    EXPECT_EQ(0, form->PresetsVST->indexOfTopLevelItem(form->PresetsVST->currentItem()));
    form->ClickCell(0, kInterval);
    TypeInterval(*form, "13", Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(0, form->PresetsVST->indexOfTopLevelItem(form->PresetsVST->currentItem()));
    EXPECT_TRUE(OpenEditor<QLineEdit>(form->PresetsVST)); // still editing
    form->EndEdit();
}

TEST_F(GuardTourTest, GridActionsKeepTheTrailingRowLast) {
    const auto form = Open(1);
    form->SelectTour(0);
    // Add All with 15 after two steps.
    m_services.Answers = {"x", "15"};
    form->AddAll();
    EXPECT_EQ("Invalid Waiting Interval!", m_boxes.Boxes.at(0).Text);
    form->AddAll();
    EXPECT_EQ("Please specify the default waiting interval:|Interval:|10", m_services.Queries.at(1));
    EXPECT_EQ(TSteps({{"Door", 10}, {"Gate", 20}, {"Door", 15}, {"Gate", 15}, {"", 10}}), form->GridRows());

    // A dragged row never lands below the trailing row.
    form->DropRow(0, 4);
    EXPECT_EQ(TSteps({{"Gate", 20}, {"Door", 15}, {"Gate", 15}, {"Door", 10}, {"", 10}}), form->GridRows());
    form->DropRow(3, 1); // onto a row above: before it
    EXPECT_EQ(TSteps({{"Gate", 20}, {"Door", 10}, {"Door", 15}, {"Gate", 15}, {"", 10}}), form->GridRows());
    form->DropRow(0, -1); // onto empty space
    EXPECT_EQ("Gate", form->GridRows()[3].first);
    EXPECT_EQ("", form->GridRows()[4].first);
    form->DropRow(4, 0); // the trailing row itself does not move
    EXPECT_EQ("", form->GridRows()[4].first);

    // Insert leaves an empty step that is stored with an empty name and 10 seconds; Move Down stops above the
    // trailing row; Delete asks.
    SelectStep(*form, 1);
    form->InsertStep();
    form->EndEdit();
    EXPECT_EQ(TSteps::value_type("", 10), form->GridRows()[1]);
    EXPECT_EQ("Click here to add preset", form->CellText(1, kName));
    SelectStep(*form, 4);
    form->MoveStep(1);
    form->MoveStep(1);
    EXPECT_EQ("", form->GridRows().back().first);
    EXPECT_EQ(6u, form->GridRows().size());
    m_boxes.Answers = {mrNo, mrYes};
    SelectStep(*form, 0);
    form->DeleteStep();
    EXPECT_EQ(6u, form->GridRows().size());
    SelectStep(*form, 0);
    form->DeleteStep();
    EXPECT_EQ(5u, form->GridRows().size());
    m_boxes.Answers = {mrYes};
    form->ClearSteps();
    EXPECT_EQ(TSteps({{"", 10}}), form->GridRows());
    form->Ok();
    // A grid of only the trailing row leaves the tour's steps as they were.
    EXPECT_EQ(2, Camera(1)->GetGuardTour().Tours().GetValue(0)->Presets->GetCount());
}

TEST_F(GuardTourTest, OkSendsAllToursOnceKeepingRandomOrderAndCancelSendsNothing) {
    IQZDataPtr tours = CreateQZData();
    const IQZDataPtr random = tours->SetNewQZData("Tours")->SetNewQZData("Random");
    random->SetBoolean("RandomOrder", true);
    random->SetNewQZData("Presets");
    m_ptz->SetGuardTours(1, tours);
    TQZTestInstalls installs;
    installs.Add(InstallClientDeviceKinds());
    const auto run = [&](bool ok) {
        QTimer::singleShot(0, [&, ok] {
            auto* form = dynamic_cast<TQZConfigurePTZGuardTourForm*>(QApplication::activeModalWidget());
            if (!form) return;
            SaveWidgetPng(form, "GuardTour");
            form->SelectTour(0);
            form->ClickCell(0, kName);
            form->ChooseName(0, "Door");
            QTest::mouseClick(ok ? form->OkButton : form->CancelButton, Qt::LeftButton);
        });
        IQZDataPtr result;
        Camera(1)->ShowSettingDialog(kQZDialogGuardTours, m_site, result);
    };
    run(false);
    EXPECT_TRUE(m_ptz->Requests("SetPTZGuardTour").empty());
    run(true);
    const auto sent = m_ptz->Requests("SetPTZGuardTour");
    ASSERT_EQ(1u, sent.size());
    const IQZDataPtr stored = m_ptz->GuardTours(1);
    const IQZDataPtr tour = FindQZData(*FindQZData(*stored, "Tours"), "Random");
    ASSERT_TRUE(tour);
    EXPECT_TRUE(tour->GetBoolean("RandomOrder", false));
    EXPECT_EQ(1, FindQZData(*tour, "Presets")->GetCount());
}

TEST_F(GuardTourTest, ReadOnlyDisablesEditingAndAFailedReadShowsTheHeldTours) {
    m_ptz->SetGuardTours(1, nullptr);
    m_ptz->SetFailGetGuardTour(true);
    const auto form = Open(1, true); // the camera still holds "Night" from its record
    SaveWidgetPng(form.get(), "GuardTourReadOnly");
    ASSERT_EQ(1u, form->Tours().size());
    EXPECT_EQ("Night", form->Tours()[0].Name);
    form->SelectTour(0);
    EXPECT_FALSE(form->PresetsVST->isEnabled());
    for (QPushButton* button :
         {form->OkButton, form->NewTourButton, form->RenameTourButton, form->DeleteTourButton,
          form->AddAllButton, form->ClearButton, form->InsertButton})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(QAbstractItemView::NoDragDrop, form->PresetsVST->dragDropMode());
    form->Ok();
    EXPECT_TRUE(m_ptz->Requests("SetPTZGuardTour").empty());
}

TEST_F(GuardTourTest, DeletingATourShowsTheOneAbove) {
    const auto form = Open(2);
    m_services.Answers = {"A", "B", "C"};
    form->NewTour();
    form->NewTour();
    form->NewTour();
    form->SelectTour(1);
    m_boxes.Answers = {mrYes};
    form->DeleteTour();
    EXPECT_EQ(0, form->CurrentTour());
    EXPECT_EQ("A", form->Tours()[size_t(form->CurrentTour())].Name);
    EXPECT_EQ(2, form->ToursVST->topLevelItemCount());
}

} // namespace QZConfigurePTZGuardTourForm_test
