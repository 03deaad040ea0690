// "Replace device" from the Devices page on the test site: the candidates are the unregistered devices of
// the same class, sorted by name and re-sorted by header clicks (the first click sorts down); the checks and
// answers of "Replace" (no candidate, Cancel, success, a refusal); a nil device. PNG of the dialog.
#include "sysconfig/devices/QZReplaceDeviceForm.h"

#include <QHeaderView>
#include <QPushButton>

#include "comm/QZDeviceAddress.h"
#include "tests/sysconfig/DeviceSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZReplaceDeviceForm_test {
namespace {

class ReplaceDevice : public DeviceSiteFixture {
  protected:
    // The names the candidate rows show ("?" for a device without MAC, as on the page).
    std::vector<std::string> Candidates(TQZReplaceDeviceForm& form) {
        std::vector<std::string> names;
        for (int i = 0; i < form.CandidateList->topLevelItemCount(); ++i)
            names.push_back(form.CandidateList->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    void SelectCandidate(TQZReplaceDeviceForm& form, const QString& name) {
        for (int i = 0; i < form.CandidateList->topLevelItemCount(); ++i)
            if (form.CandidateList->topLevelItem(i)->text(0) == name)
                form.CandidateList->topLevelItem(i)->setSelected(true);
    }
};

} // namespace

TEST_F(ReplaceDevice, CandidatesAreTheUnregisteredDevicesOfTheClassSortedByTheClickedColumn) {
    Activate();
    const TQZBaseClientDevicePtr yard = DeviceNamed("Yard camera");
    ASSERT_NE(nullptr, yard);
    TQZReplaceDeviceForm form(*m_item, yard, m_site);
    ASSERT_EQ(1, form.DeviceList->topLevelItemCount());
    EXPECT_EQ(8, form.DeviceList->columnCount());
    EXPECT_EQ(6, form.CandidateList->columnCount());
    EXPECT_EQ("Yard camera", form.DeviceList->topLevelItem(0)->text(0).toStdString());
    EXPECT_EQ(QString::fromStdString(DeviceMACText(yard->MAC)), form.DeviceList->topLevelItem(0)->text(4));
    // The Axis device and the multicast stream are of other classes; "Spare encoder" has no MAC yet.
    using Names = std::vector<std::string>;
    EXPECT_EQ(Names({"?", "Lobby camera", "Twin camera"}), Candidates(form));
    EXPECT_EQ(-1, form.SortMarkImage(0));

    struct Step {
        int column;
        Names order;
        int image; // of the clicked column
    };
    const Step steps[] = {
        {0, {"Twin camera", "Lobby camera", "?"}, 0}, // the first click sorts down
        {0, {"?", "Lobby camera", "Twin camera"}, 1},
        {4,
         {"Lobby camera", "Twin camera", "?"},
         1}, // another column keeps the direction (MACs ...-01, ...-03, "?")
        {4, {"?", "Twin camera", "Lobby camera"}, 0},
    };
    for (const Step& step : steps) {
        emit form.CandidateList->header()->sectionClicked(step.column);
        EXPECT_EQ(step.order, Candidates(form)) << step.column;
        EXPECT_EQ(step.image, form.SortMarkImage(step.column));
        EXPECT_EQ(-1, form.SortMarkImage(4 - step.column)); // the old mark is cleared
    }
    // Byte-wise and case-sensitive: lower case sorts after upper case.
    DeviceNamed("Twin camera")->Name = "lobby";
    emit form.CandidateList->header()->sectionClicked(0); // another column: keeps descending
    EXPECT_EQ(Names({"lobby", "Lobby camera", "?"}), Candidates(form));
    SaveWidgetPng(&form, "ReplaceDevice");

    EXPECT_THROW(ExecuteReplaceDeviceDialog(*m_item, nullptr, m_site), std::exception);
    try {
        ExecuteReplaceDeviceDialog(*m_item, nullptr, m_site);
    } catch (const std::exception& e) {
        EXPECT_STREQ("There is no device to replace.", e.what());
    }
}

TEST_F(ReplaceDevice, ReplaceAsksSendsAndReportsAndCancelSendsNothing) {
    Activate();
    m_frame->ShowTab(0);
    const TQZBaseClientDevicePtr yard = DeviceNamed("Yard camera");
    const TQZBaseClientDevicePtr lobby = DeviceNamed("Lobby camera");
    ASSERT_TRUE(yard && lobby);
    const std::string question = "Are you sure to replace device " + MACAddressToString(yard->MAC) +
                                 "\rwith " + MACAddressToString(lobby->MAC) + "?";
    struct Case {
        const char* what;
        bool select;
        TModalResult answer;
        bool failing;
        std::vector<std::string> boxes;
        int result;
        size_t sent;
    };
    const Case cases[] = {
        {"no candidate selected", false, mrOk, false, {"Please select a device to replace with."}, -1, 0},
        {"Cancel on the question", true, mrCancel, false, {question}, QDialog::Rejected, 0},
        {"a refusal",
         true,
         mrYes,
         true,
         {question, "Replacing device failed. Reason: "},
         QDialog::Accepted,
         1},
        {"Yes", true, mrYes, false, {question, "Replacing device succeeded."}, QDialog::Accepted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_devices->ClearRequests();
        m_devices->SetFailing(c.failing ? std::set<std::string>{"ReplaceDevice"} : std::set<std::string>{});
        MessageBoxScript boxes;
        boxes.Answers.push_back(c.answer);
        int result = -1;
        WhenShown<TQZReplaceDeviceForm>([&](TQZReplaceDeviceForm* form) {
            if (c.select) SelectCandidate(*form, "Lobby camera");
            form->ReplaceButton->click();
            if (form->isVisible()) {
                result = -1;
                form->reject(); // still open after the refusal: closed by the test
            }
        });
        m_frame->Dialogs.Replace = [&](TQZDeviceManagerControlCenterItem& item,
                                       const TQZBaseClientDevicePtr& device,
                                       const IQZSiteConnectionPtr& site) {
            const int modal = ExecuteReplaceDeviceDialog(item, device, site);
            if (c.result != -1) result = modal;
        };
        SelectNamed({"Yard camera"});
        m_frame->ReplaceWithAction->trigger();
        EXPECT_EQ(c.result, result);
        ASSERT_EQ(c.boxes.size(), boxes.Boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            EXPECT_EQ(0u, boxes.Boxes[i].Text.find(c.boxes[i])) << boxes.Boxes[i].Text;
        if (c.failing) {
            EXPECT_NE(std::string::npos, boxes.Boxes[1].Text.find("refused ReplaceDevice"));
            EXPECT_EQ(mtError, boxes.Boxes[1].Type);
        }
        ASSERT_EQ(c.sent, m_devices->RequestCount("ReplaceDevice"));
        if (c.sent) {
            const IQZDataPtr request = m_devices->Requests("ReplaceDevice")[0];
            EXPECT_EQ(yard->DeviceID, request->GetGUID("DeviceID", GUID_NULL));
            EXPECT_EQ(lobby->DeviceID, request->GetGUID("ReplacerDeviceID", GUID_NULL));
        }
    }
    // The page does not reload by itself; a refresh shows the swap the site made.
    EXPECT_GE(RowNamed("Yard camera"), 0);
    m_frame->RefreshButtonAction->trigger();
    EXPECT_LT(RowNamed("Yard camera"), 0);
    EXPECT_GE(RowNamed("Lobby camera"), 0);
}

} // namespace QZReplaceDeviceForm_test
