// The dialog "Configure sequence of views" offscreen, driven with QTest and scripted message and input
// boxes: sequences added, refused and renamed, views chosen in the placeholder row, waiting times edited,
// "Add All", row moves and drops, the first close request ending an edit, and what "Ok" and "Cancel" hand
// to the tour manager. Writes a PNG of the dialog under test-output/shell.
#include <optional>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <filesystem>

#include "shell/views/QZConfigureDisplayTourFrm.h"
#include "tests/shell/TourTimerDouble.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "tests/QZTestOutput.h"
#include "tests/main/QZTestApp.h"

namespace QZConfigureDisplayTourFrm_test {
namespace {

void SavePng(QWidget& widget, const std::string& name) {
    const std::filesystem::path folder = TestOutputDir() / "shell";
    std::filesystem::create_directories(folder);
    widget.grab().toImage().save(QString::fromStdString((folder / (name + ".png")).string()));
}

class TourDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_site = std::make_shared<TestSiteConnection>(nullptr);
        m_views = std::make_shared<TQZClientViewMgr>(m_site, nullptr);
        for (const char* name : {"Lobby", "Gate", "Yard"}) {
            auto view = std::make_shared<TQZDisplayViewList>(1, kViewTypeLocal, name);
            m_views->AddView(kViewTypeLocal, view);
            m_ids.push_back(view->ViewID);
        }
        m_tours =
            std::make_unique<TQZDisplayViewTourMgr>(nullptr, std::make_unique<TManualTourTimer>(m_clock));
        TQZDisplayTour set;
        set.Add("Morning")->Presets = {{m_ids[0], 5}};
        m_tours->SetTours(set);
        m_previousBoxes.emplace([this](const TQZMessageBoxRequest& request) {
            m_boxes.push_back(request.Text);
            return mrYes;
        });
        m_previousInputs.emplace([this](const TQZInputBoxRequest& request, std::string& value) {
            m_prompts.push_back(request.Caption + "|" + request.Prompt + "|" + request.Value);
            if (m_inputs.empty()) return false;
            value = m_inputs.front();
            m_inputs.pop_front();
            return true;
        });
    }
    void TearDown() override {}
    // Runs the dialog; act gets it once it is shown modally.
    bool RunDialog(const std::function<void(TQZConfigureDisplayTourForm&)>& act) {
        bool acted = false;
        QTimer::singleShot(0, [&] {
            auto* form = dynamic_cast<TQZConfigureDisplayTourForm*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, form);
            acted = true;
            act(*form);
        });
        const bool result = ExecuteConfigureDisplayTour(*m_tours, m_views, false);
        EXPECT_TRUE(acted);
        return result;
    }
    static std::vector<std::string> Column(TQZConfigureDisplayTourForm& form, int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < form.PresetsVST->topLevelItemCount(); ++i)
            texts.push_back(form.PresetsVST->topLevelItem(i)->text(column).toStdString());
        return texts;
    }
    static void ChooseView(TQZConfigureDisplayTourForm& form, const std::string& name) {
        ASSERT_NE(nullptr, form.ViewEditor());
        form.ViewEditor()->setCurrentIndex(form.ViewEditor()->findText(QString::fromStdString(name)));
        QTest::keyClick(form.ViewEditor(), Qt::Key_Return);
    }
    static void TypeSeconds(TQZConfigureDisplayTourForm& form, int32_t row, const std::string& text) {
        form.EditCell(row, 2);
        ASSERT_NE(nullptr, form.SecondsEditor());
        form.SecondsEditor()->setText(QString::fromStdString(text));
        QTest::keyClick(form.SecondsEditor(), Qt::Key_Return);
    }

    TManualTourTimer::TState m_clock;
    std::shared_ptr<TestSiteConnection> m_site;
    std::shared_ptr<TQZClientViewMgr> m_views;
    std::vector<TGUID> m_ids;
    std::unique_ptr<TQZDisplayViewTourMgr> m_tours;
    std::optional<TQZScopedMessageBoxProc> m_previousBoxes;
    std::optional<TQZScopedInputBoxProc> m_previousInputs;
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_prompts;
    std::deque<std::string> m_inputs;
};

} // namespace

TEST_F(TourDialogTest, BuildingASequenceAndHandingItOver) {
    const bool ok = RunDialog([this](TQZConfigureDisplayTourForm& form) {
        // The first sequence is shown, its presets and the bold placeholder row.
        EXPECT_EQ(0, form.ToursVST->currentRow());
        EXPECT_EQ((std::vector<std::string>{"Lobby", "Click here to add view"}), Column(form, 1));
        EXPECT_EQ((std::vector<std::string>{"5 sec", "-"}), Column(form, 2));
        EXPECT_TRUE(form.PresetsVST->topLevelItem(1)->font(1).bold());

        // Names already taken, also in another case, are refused.
        m_inputs = {"Morning", "MORNING", "Evening"};
        form.NewSequenceAction->trigger();
        form.NewSequenceAction->trigger();
        EXPECT_EQ(
            (std::vector<std::string>{"Sequence name already exists.", "Sequence name already exists."}),
            m_boxes);
        EXPECT_EQ("New sequence|Sequence name:|New sequence name", m_prompts[0]);
        form.NewSequenceAction->trigger();
        EXPECT_EQ(1, form.ToursVST->currentRow());
        EXPECT_EQ((std::vector<std::string>{"Click here to add view"}), Column(form, 1));
        // The placeholder's view cell is under edit; a chosen view makes a preset and a new placeholder.
        ChooseView(form, "Gate");
        EXPECT_EQ((std::vector<std::string>{"Gate", "Click here to add view"}), Column(form, 1));
        EXPECT_TRUE(form.IsEditing());
        QTest::keyClick(form.ViewEditor(), Qt::Key_Return); // nothing chosen: the edit just ends
        EXPECT_FALSE(form.IsEditing());
        EXPECT_EQ(2u, form.Rows().size());

        // "Add All": a bad interval changes nothing; a good one appends every view.
        m_boxes.clear();
        m_inputs = {"abc"};
        form.AddAllAction->trigger();
        EXPECT_EQ((std::vector<std::string>{"Invalid Waiting Interval."}), m_boxes);
        EXPECT_EQ(2u, form.Rows().size());
        m_inputs = {"7"};
        form.AddAllAction->trigger();
        EXPECT_EQ((std::vector<std::string>{"Gate", "Lobby", "Gate", "Yard", "Click here to add view"}),
                  Column(form, 1));

        // Seconds that are no number become 10.
        TypeSeconds(form, 1, "x");
        TypeSeconds(form, 2, "30");
        EXPECT_EQ((std::vector<std::string>{"10 sec", "10 sec", "30 sec", "7 sec", "-"}), Column(form, 2));
        EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), Column(form, 0));
        SavePng(form, "configure-sequence-dialog");
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(2, m_tours->GetTourCount());
    EXPECT_EQ("Evening", m_tours->GetTourName(1));
    TQZDisplayTour copy;
    m_tours->CopyTours(copy);
    const std::vector<std::pair<TGUID, int32_t>> expected{
        {m_ids[1], 10}, {m_ids[0], 10}, {m_ids[1], 30}, {m_ids[2], 7}};
    EXPECT_EQ(expected, copy.Find("Evening")->Presets);
    EXPECT_EQ((std::vector<std::pair<TGUID, int32_t>>{{m_ids[0], 5}}), copy.Find("Morning")->Presets);
}

TEST_F(TourDialogTest, RowsMoveButThePlaceholderStaysLast) {
    const bool ok = RunDialog([this](TQZConfigureDisplayTourForm& form) {
        m_inputs = {"1"};
        form.AddAllAction->trigger(); // Lobby 5, Lobby 1, Gate 1, Yard 1, placeholder
        auto names = [&] { return Column(form, 1); };
        form.SelectRow(3);
        form.MoveDownAction->trigger(); // never below the placeholder
        EXPECT_EQ("Yard", names()[3]);
        form.MoveUpAction->trigger();
        EXPECT_EQ((std::vector<std::string>{"Lobby", "Lobby", "Yard", "Gate", "Click here to add view"}),
                  names());
        // Drops: onto an earlier row goes above it, onto a later row below it, onto the placeholder or past
        // the end just above the placeholder.
        form.DropRow(3, 0);
        EXPECT_EQ((std::vector<std::string>{"Gate", "Lobby", "Lobby", "Yard", "Click here to add view"}),
                  names());
        form.DropRow(0, 2);
        EXPECT_EQ((std::vector<std::string>{"Lobby", "Lobby", "Gate", "Yard", "Click here to add view"}),
                  names());
        form.DropRow(0, 4);
        EXPECT_EQ((std::vector<std::string>{"Lobby", "Gate", "Yard", "Lobby", "Click here to add view"}),
                  names());
        form.DropRow(4, 0); // the placeholder does not move
        EXPECT_EQ("Click here to add view", names().back());
        // Insert edits the new row's view with the first view preselected.
        form.SelectRow(1);
        form.InsertAction->trigger();
        ASSERT_TRUE(form.IsEditing());
        EXPECT_EQ("Lobby", form.ViewEditor()->currentText().toStdString());
        // The first close request only ends the edit.
        form.reject();
        EXPECT_FALSE(form.IsEditing());
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ("Lobby", names()[1]);
        // Delete and Clear ask first.
        m_boxes.clear();
        form.SelectRow(0);
        form.DeleteAction->trigger();
        form.ClearAction->trigger();
        EXPECT_EQ((std::vector<std::string>{"Are you sure to remove the selected view from the sequence?",
                                            "Are you sure to clear the sequence?"}),
                  m_boxes);
        EXPECT_EQ(1u, form.Rows().size());
        EXPECT_FALSE(form.DeleteAction->isEnabled());
        form.reject();
    });
    EXPECT_FALSE(ok);
    TQZDisplayTour copy;
    m_tours->CopyTours(copy);
    EXPECT_EQ(1u, copy.Find("Morning")->Presets.size()); // Cancel changed nothing
}

TEST_F(TourDialogTest, RenameAndDeleteSequences) {
    TQZDisplayTour set;
    set.Add("Morning");
    set.Add("Noon");
    set.Add("Night");
    m_tours->SetTours(set);
    const bool ok = RunDialog([this](TQZConfigureDisplayTourForm& form) {
        form.ToursVST->setCurrentRow(1);
        m_inputs = {"night", "Midday"};
        form.RenameSequenceAction->trigger();
        EXPECT_EQ((std::vector<std::string>{"Sequence name already exists."}), m_boxes);
        form.RenameSequenceAction->trigger();
        EXPECT_EQ("Rename sequence|Enter a new name:|Noon", m_prompts[1]);
        EXPECT_EQ("Midday", form.ToursVST->item(1)->text().toStdString());
        // Deleting selects the sequence above, else the one below.
        form.DeleteSequenceAction->trigger();
        EXPECT_EQ(0, form.ToursVST->currentRow());
        form.DeleteSequenceAction->trigger();
        EXPECT_EQ(0, form.ToursVST->currentRow());
        EXPECT_EQ("Night", form.ToursVST->item(0)->text().toStdString());
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(1, m_tours->GetTourCount());
    EXPECT_EQ("Night", m_tours->GetTourName(0));
}

QZ_TEST_APPLICATION(QApplication, qz::test::kWidgetsTestApp)

} // namespace QZConfigureDisplayTourFrm_test
