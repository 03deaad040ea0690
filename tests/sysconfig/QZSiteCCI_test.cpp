// The Site page against the test site: it loads the name, description and time synchronization, stays
// read-only without the modify right, and Save sends "ModifySite" whose answer renames the site (also the
// site's node in the control centre's tree).
#include "sysconfig/sites/QZSiteCCI.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZControlCenterPages.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZSiteCCI_test {
namespace {

class SitePageTest : public SitePageFixture {};

TEST_F(SitePageTest, LoadsTheSiteAndSaveSendsModifySiteWhoseAnswerBecomesTheSiteInformation) {
    ConnectAs();
    auto* frame = CreateControlFrame<TQZSiteFrame>(nullptr, "Site");
    // The frame is created without a parent, so this pointer is its only owner; the raw one beside
    // it is just for access.
    std::unique_ptr<TQZSiteFrame> owner(frame);
    Wire(frame);
    // Rights and site data are both read here, as the load error test below shows by getting its
    // box from this call alone.
    frame->RefreshRights();
    frame->DoShow();
    EXPECT_EQ(frame->SiteNameEdit->text(), "Test site");
    EXPECT_EQ(frame->SiteDescriptionEdit->text(), "Site of the test server");
    EXPECT_FALSE(frame->TimeSynchronizationCheckBox->isChecked());
    EXPECT_FALSE(frame->SiteNameEdit->isReadOnly());
    EXPECT_FALSE(frame->SiteDescriptionEdit->isReadOnly());
    EXPECT_FALSE(frame->SaveAction->isEnabled()) << "nothing changed yet";

    int renamed = 0;
    // Counts the notifications of a changed site. The check below asks for at least one, so it
    // does not depend on how often a single save notifies.
    Manager()->SetOnSiteInfoChange([&](const TGUID&) { ++renamed; });
    // Real key presses append to the loaded text, so "Test site" becomes "Test site North", and
    // the page sees the edit the way it sees an operator's typing.
    QTest::keyClicks(frame->SiteNameEdit, " North");
    frame->TimeSynchronizationCheckBox->click();
    EXPECT_TRUE(frame->SaveAction->isEnabled());
    EXPECT_TRUE(frame->SaveButton->isEnabled());
    frame->resize(520, 240);
    SaveWidgetPng(frame, "site-page");
    frame->SaveButton->click();

    const auto requests = m_testSite->SiteManagerRequests("ModifySite");
    // Exactly one request shows that a click on Save does not send twice, and makes requests[0]
    // valid below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetNames(),
              (std::vector<std::string>{"SiteID", "DisplayName", "Description", "TimeSynchronization"}));
    EXPECT_EQ(requests[0]->GetGUIDOrNull("SiteID"), m_testSite->SiteID());
    EXPECT_EQ(requests[0]->GetString("DisplayName", ""), "Test site North");
    EXPECT_TRUE(requests[0]->GetBoolean("TimeSynchronization", false));
    // The manager is asked rather than the page's fields, which would show the typed name even if
    // the answer had been ignored.
    EXPECT_EQ(Manager()->GetDisplayName(), "Test site North");
    EXPECT_TRUE(Manager()->GetTimeSynchronization());
    EXPECT_GE(renamed, 1);
    EXPECT_FALSE(frame->SaveAction->isEnabled()) << "saved";
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

TEST_F(SitePageTest, WithoutTheModifyRightThePageIsReadOnly) {
    // Only the view right is granted, so the page may load the site but must not offer to change
    // it.
    const std::vector<std::string> rights{"AllAccess/SiteMgr/Site/View"};
    ConnectAs(&rights);
    std::unique_ptr<TQZSiteFrame> frame(CreateControlFrame<TQZSiteFrame>(nullptr, "Site"));
    Wire(frame.get());
    frame->RefreshRights();
    frame->DoShow();
    EXPECT_EQ(frame->SiteNameEdit->text(), "Test site");
    EXPECT_TRUE(frame->SiteNameEdit->isReadOnly());
    EXPECT_TRUE(frame->SiteDescriptionEdit->isReadOnly());
    // A check box has no read-only mode as a line edit has, so the page disables it instead.
    EXPECT_FALSE(frame->TimeSynchronizationCheckBox->isEnabled());
    EXPECT_FALSE(frame->SaveAction->isEnabled());
}

TEST_F(SitePageTest, ALoadErrorIsShownAndLeavesTheFieldsReadOnly) {
    ConnectAs();
    std::unique_ptr<TQZSiteFrame> frame(CreateControlFrame<TQZSiteFrame>(nullptr, "Site"));
    Wire(frame.get());
    // Replaces the site's answer before the first RefreshRights, so the page never had a
    // successful load whose state could hide the failure.
    m_testSite->RegisterProcedure("SiteManager", "GetSiteInfo", [](const IQZDataPtr&) -> IQZDataPtr {
        throw EQZCommunication("Site information not available.");
    });
    frame->RefreshRights();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    // Searches for the server's sentence instead of comparing the whole text, so wording around it
    // does not matter.
    EXPECT_NE(m_boxes.Boxes[0].Text.find("Site information not available."), std::string::npos);
    EXPECT_TRUE(frame->SiteNameEdit->isReadOnly());
    EXPECT_TRUE(frame->SiteDescriptionEdit->isReadOnly());

    // And without any connection the page says so.
    frame->SiteConnectionSource = nullptr;
    // Emptied so that the count below covers only the second load.
    m_boxes.Boxes.clear();
    frame->RefreshRights();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Invalid SiteConnection in TQZSiteFrame");
}

} // namespace

} // namespace QZSiteCCI_test
