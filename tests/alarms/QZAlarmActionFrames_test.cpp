// The action kind pages: what each shows of a stored configuration (defaults, unknown identifiers, interval
// choices, unlisted drivers, the server's status keys), the configuration it builds (keys, sub-records, key
// order, nothing of the server's status), where its passwords go, the go-to-preset page's camera and preset
// lists over the site's PTZ cameras, and the editor saving each kind to the test server. Offscreen; one PNG
// per page.
#include "alarms/QZAlarmActionFrames.h"

#include <optional>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <memory>

#include "alarms/QZAlarmAddDialogs.h"
#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmModifyDialog.h"
#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestPTZ.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZAlarmActionFrames_test {
namespace {

// Item texts of a combo, in order.
std::vector<std::string> Items(QComboBox* combo) {
    // Walks the rows by index, so a comparison with a literal list checks the order of the choices
    // as well as their texts. An empty combo gives an empty vector, which makes a list that was
    // not filled fail plainly.
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Reads the names by index, so comparing with a literal list fails on a missing key, an extra key
// and a changed order alike. A sub-record counts as one name here; its own keys need a second
// call, as the tests do for "Message", "SMTP" and "FTP".
std::vector<std::string> Names(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// An action definition of the class with the stored configuration (none: no "Config").
IQZDataPtr ActionDefinition(const IQZDataPtr& config) {
    // The ActionID is the same for each page, whatever its kind; the tests vary only "Config". A
    // null argument leaves the key out altogether, which is a different input from an empty
    // record, and both are used below.
    IQZDataPtr definition = CreateQZData();
    definition->SetGUID("ActionID", kQZTestKindSQLActionID);
    if (config) definition->SetQZData("Config", config);
    return definition;
}

// The pages that need no site, each on a parent widget of its own.
class ActionPageTest : public ::testing::Test {
  protected:
    // Each call replaces the page held in m_page, so a pointer from an earlier call dangles
    // afterwards; tests that make several pages assign the new pointer before going on. The
    // static_cast holds because the object was created as a Page one line earlier.
    template <class Page> Page* Make(const IQZDataPtr& config) {
        TQZAlarmSettingsFrameArgs args;
        args.Parent = &m_parent;
        args.DefinitionData = ActionDefinition(config);
        // The counter runs on over all the pages a test makes; no later call of Make sets it back
        // to zero.
        args.ChangeCallback = [this](TQZAlarmBaseSettingsFrame*) { ++m_changes; };
        m_page.reset(new Page(args));
        return static_cast<Page*>(m_page.get());
    }
    // Declared before m_page on purpose of destruction order: members go in reverse, so the page
    // is deleted first and leaves its parent's child list. The other way round the parent would
    // delete the page as its child and the unique_ptr would delete it again.
    QWidget m_parent;
    std::unique_ptr<TQZAlarmBaseSettingsFrame> m_page;
    int m_changes = 0;
};

} // namespace

TEST_F(ActionPageTest, EmailShowsPort25WithoutSMTPAndWritesBothSubRecords) {
    // With nullptr the definition has no "Config" at all, so what the page shows here are its own
    // defaults and nothing that was stored.
    auto* page = Make<TQZAlarmActionSendEmailSettingsFrame>(nullptr);
    EXPECT_EQ(25, page->PortEdit->value());
    EXPECT_EQ(1, page->PortEdit->minimum());
    EXPECT_EQ(65535, page->PortEdit->maximum());
    EXPECT_EQ(QLineEdit::Password, page->PasswordEdit->echoMode());
    // The page has not been touched, yet both sub-records are expected with their full set of
    // keys. A reader of the saved configuration therefore finds each key, even where the user
    // filled in nothing.
    IQZDataPtr config = page->GetEditedConfig();
    EXPECT_EQ((std::vector<std::string>{"Message", "SMTP"}), Names(config));
    EXPECT_EQ((std::vector<std::string>{"From", "To", "BCC", "Subject", "BodyEncodeUTF8"}),
              Names(config->GetQZData("Message")));
    EXPECT_EQ((std::vector<std::string>{"Host", "Port", "UseTLS", "UserName", "Password"}),
              Names(config->GetQZData("SMTP")));
    EXPECT_EQ(25, config->GetQZData("SMTP")->GetInteger("Port", 0));

    // A full configuration comes back as stored; an edit is told to the editor.
    IQZDataPtr stored = CreateQZData();
    IQZDataPtr message = stored->SetNewQZData("Message");
    message->SetString("From", "a@example.com");
    message->SetString("To", "b@example.com");
    message->SetString("BCC", "c@example.com");
    message->SetString("Subject", "Alarm at the gate");
    message->SetBoolean("BodyEncodeUTF8", true);
    IQZDataPtr smtp = stored->SetNewQZData("SMTP");
    smtp->SetString("Host", "mail.example.com");
    smtp->SetInteger("Port", 587);
    smtp->SetBoolean("UseTLS", true);
    smtp->SetString("UserName", "alarms");
    smtp->SetString("Password", "mail-secret");
    page = Make<TQZAlarmActionSendEmailSettingsFrame>(stored);
    // The comparison covers the serialised bytes, so it takes in values and keys at once. The
    // stored record is filled above in the same key order as the names checked earlier, because
    // the same keys in another order could serialise differently.
    EXPECT_EQ(stored->SaveToBytes(), page->GetEditedConfig()->SaveToBytes());
    // 2525 differs from the 587 on show, so the spin box really emits its change signal. Qt emits
    // nothing when a value is set that is already there, and the callback would then have no
    // reason to run.
    page->PortEdit->setValue(2525);
    EXPECT_GT(m_changes, 0);
    // The password goes to the server in the configuration only, never into the page's saved state.
    IQZDataPtr state = page->SaveStateToQZData();
    // A null state is accepted, since it can hold no password. Otherwise the whole state is
    // searched as raw bytes and not key by key, so the password would be found as plain text under
    // whatever name it was stored.
    if (state) {
        const TBytes bytes = state->SaveToBytes();
        EXPECT_EQ(std::string::npos, std::string(bytes.begin(), bytes.end()).find("mail-secret"));
    }
    SaveWidgetPng(page, "action_send_email");
}

TEST_F(ActionPageTest, LaunchModeLoadsUnknownIdentifiersAsDefault) {
    // An identifier the page does not know is not kept: "pltExplore" selects row 0, and
    // GetEditedConfig then gives "pltDefault", so saving the page replaces the stored text. Row 1,
    // "Open", is not in this table; the test that creates new actions covers it.
    struct Case {
        const char* Stored; // nullptr: absent
        int Index;
        const char* Saved;
    } cases[] = {{nullptr, 0, "pltDefault"},
                 {"pltEdit", 2, "pltEdit"},
                 {"pltPrint", 3, "pltPrint"},
                 {"pltExplore", 0, "pltDefault"},
                 {"", 0, "pltDefault"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored ? c.Stored : "(absent)");
        IQZDataPtr stored = CreateQZData();
        stored->SetString("FileName", "/opt/siren/bin/siren");
        stored->SetString("FileParameters", "--loud; rm -rf /");
        // A null Stored leaves the key out, while the last case stores an empty text. The two are
        // separate inputs that must both end at "pltDefault".
        if (c.Stored) stored->SetString("FileLaunchType", c.Stored);
        auto* page = Make<TQZAlarmActionLaunchProgramOnServerSettingsFrame>(stored);
        EXPECT_EQ((std::vector<std::string>{"Default", "Open", "Edit", "Print"}),
                  Items(page->LaunchTypeCombo));
        EXPECT_EQ(c.Index, page->LaunchTypeCombo->currentIndex());
        IQZDataPtr config = page->GetEditedConfig();
        EXPECT_EQ((std::vector<std::string>{"FileName", "FileParameters", "FileWorkingDir", "FileLaunchType",
                                            "HiddenLaunch"}),
                  Names(config));
        EXPECT_EQ(c.Saved, config->GetString("FileLaunchType", ""));
        // The client stores the texts as typed: running them is the server's job.
        EXPECT_EQ("--loud; rm -rf /", config->GetString("FileParameters", ""));
    }
    // The loop's own pointer is out of scope here, but m_page still owns the last page made, the
    // one for the empty identifier.
    SaveWidgetPng(m_page.get(), "action_launch_program");
}

TEST_F(ActionPageTest, LogEventsIntervalChoicesAndTransferType) {
    // The intervals are milliseconds: 1 hour is 3600000, 24 hours are 86400000. A value that
    // matches no choice is not rounded to the nearest one: 5000000 is about 1.4 hours and closest
    // to "1 hour", yet it selects row 4 and is saved as 86400000. Zero and a missing key end there
    // too.
    struct Case {
        int64_t Stored; // < 0: absent
        int Index;
        int32_t Saved;
    } cases[] = {{3600000, 0, 3600000},   {10800000, 1, 10800000}, {21600000, 2, 21600000},
                 {43200000, 3, 43200000}, {86400000, 4, 86400000}, {5000000, 4, 86400000},
                 {0, 4, 86400000},        {-1, 4, 86400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored);
        IQZDataPtr stored = CreateQZData();
        // The -1 is only the table's mark for a missing key and is not written to the record. The
        // cast to int32_t loses nothing, as the largest value, 86400000, lies well below
        // 2147483647.
        if (c.Stored >= 0) stored->SetInteger("FileCreateIntervalInMS", int32_t(c.Stored));
        auto* page = Make<TQZAlarmActionLogEventsSettingsFrame>(stored);
        EXPECT_EQ((std::vector<std::string>{"1 hour", "3 hours", "6 hours", "12 hours", "24 hours"}),
                  Items(page->IntervalCombo));
        EXPECT_EQ(c.Index, page->IntervalCombo->currentIndex());
        EXPECT_EQ(c.Saved, page->GetEditedConfig()->GetInteger("FileCreateIntervalInMS", 0));
    }

    // Without "FTP": the upload unticked, "Binary", saved as "ftBinary".
    auto* page = Make<TQZAlarmActionLogEventsSettingsFrame>(CreateQZData());
    // The record is empty but present here, so the group box and the transfer type show what the
    // page makes of a missing "FTP" sub-record. The sub-record is written all the same, with the
    // upload's state in "Enabled".
    EXPECT_FALSE(page->FTPGroup->isChecked());
    EXPECT_EQ("Binary", page->TransferTypeCombo->currentText().toStdString());
    IQZDataPtr config = page->GetEditedConfig();
    EXPECT_EQ((std::vector<std::string>{"LogDir", "FileCreateIntervalInMS", "NewFolderEveryDay", "EncodeUTF8",
                                        "FTP"}),
              Names(config));
    EXPECT_EQ((std::vector<std::string>{"Enabled", "HostName", "LoginName", "Password", "RemoteDir",
                                        "Passive", "TransferType"}),
              Names(config->GetQZData("FTP")));
    EXPECT_EQ("ftBinary", config->GetQZData("FTP")->GetString("TransferType", ""));
    // Nothing selected: no "TransferType" at all.
    page->TransferTypeCombo->setCurrentIndex(-1);
    // IndexOfName is negative for a missing name. That tells a key left out from a key with an
    // empty text, which GetString with a default of "" could not do.
    EXPECT_LT(page->GetEditedConfig()->GetQZData("FTP")->IndexOfName("TransferType"), 0);

    // An unknown transfer type is handled differently from no selection: "ftEBCDIC" shows "Binary"
    // and is saved as "ftBinary", while the index of -1 above leaves the key out.
    struct TypeCase {
        const char* Stored;
        const char* Shown;
        const char* Saved;
    } types[] = {{"ftASCII", "ASCII", "ftASCII"},
                 {"ftBinary", "Binary", "ftBinary"},
                 {"ftEBCDIC", "Binary", "ftBinary"}};
    for (const TypeCase& t : types) {
        SCOPED_TRACE(t.Stored);
        IQZDataPtr stored = CreateQZData();
        IQZDataPtr ftp = stored->SetNewQZData("FTP");
        ftp->SetBoolean("Enabled", true);
        ftp->SetString("Password", "ftp-secret");
        ftp->SetString("TransferType", t.Stored);
        // Goes into the outer variable because Make has just deleted the page it pointed to, and
        // the picture after the loop needs the last page made.
        page = Make<TQZAlarmActionLogEventsSettingsFrame>(stored);
        EXPECT_TRUE(page->FTPGroup->isChecked());
        EXPECT_EQ(QLineEdit::Password, page->FTPPasswordEdit->echoMode());
        EXPECT_EQ(t.Shown, page->TransferTypeCombo->currentText().toStdString());
        IQZDataPtr saved = page->GetEditedConfig()->GetQZData("FTP");
        EXPECT_EQ(t.Saved, saved->GetString("TransferType", ""));
        EXPECT_EQ("ftp-secret", saved->GetString("Password", ""));
    }
    SaveWidgetPng(page, "action_log_events");
}

TEST_F(ActionPageTest, SQLShowsTheServerStatusAndWritesOnlyTheEditableKeys) {
    // Takes the last record of KindActions as the SQL action, so the order of that list matters: a
    // record appended behind it would hand this page the configuration of another kind.
    IQZDataPtr stored = TQZTestAlarms::KindActions(TGUID{}, TGUID{}).back()->GetQZData("Config");
    auto* page = Make<TQZAlarmActionSQLSettingsFrame>(stored);
    EXPECT_EQ((std::vector<std::string>{"MySQL", "PostgreSQL", "SQLite"}), Items(page->DriverCombo));
    // "Oracle" is not listed: nothing selected, the combo's (empty) text saved.
    EXPECT_EQ(-1, page->DriverCombo->currentIndex());
    EXPECT_EQ(QLineEdit::Password, page->PasswordEdit->echoMode());
    // These values come from the same stored configuration as the editable fields, but they go one
    // way only. The page displays them, and the key list further down shows that GetEditedConfig
    // returns none of them.
    EXPECT_EQ("Connected", page->StatusValue->text().toStdString());
    EXPECT_EQ("12", page->QueueValue->text().toStdString());
    EXPECT_EQ("3", page->DroppedValue->text().toStdString());
    // The expected text is made with UTCTimeToStr as well, so the check is about the time shown
    // and does not fix a date format.
    EXPECT_EQ(UTCTimeToStr(13409473600000), page->CountingSinceValue->text().toStdString());
    EXPECT_FALSE(page->CountingSinceLabel->isHidden());
    SaveWidgetPng(page, "action_sql");
    IQZDataPtr config = page->GetEditedConfig();
    EXPECT_EQ(
        (std::vector<std::string>{"Host", "UserName", "Password", "DatabaseDriver", "Database", "Table"}),
        Names(config));
    // The default of "?" separates two results that look alike: a key written with an empty text
    // gives "", a key that was left out would give "?". Saving the page unchanged thus replaces
    // the unlisted "Oracle" by an empty text.
    EXPECT_EQ("", config->GetString("DatabaseDriver", "?"));
    EXPECT_EQ("sql-secret", config->GetString("Password", ""));
    // The quotes inside the name come back as they were stored. Escaping belongs to the place
    // where the SQL text is built, which the last test in this namespace covers.
    EXPECT_EQ("alarm \"events\"", config->GetString("Table", ""));

    // A listed driver is selected by its exact text.
    stored->SetString("DatabaseDriver", "PostgreSQL");
    page = Make<TQZAlarmActionSQLSettingsFrame>(stored);
    EXPECT_EQ("PostgreSQL", page->GetEditedConfig()->GetString("DatabaseDriver", ""));
    // The same driver in lower case selects nothing, so the match is case-sensitive. The stored
    // record is changed in place and a new page is made from it, because the text is taken over
    // when the page is built.
    stored->SetString("DatabaseDriver", "postgresql");
    page = Make<TQZAlarmActionSQLSettingsFrame>(stored);
    EXPECT_EQ(-1, page->DriverCombo->currentIndex());

    // Without status keys: "Not Connected", zero counts; a "CountingSince" that is no time hides its row.
    page = Make<TQZAlarmActionSQLSettingsFrame>(CreateQZData());
    EXPECT_EQ("Not Connected", page->StatusValue->text().toStdString());
    EXPECT_EQ("0", page->QueueValue->text().toStdString());
    // A missing "CountingSince" is not treated like an unreadable one: without the key the row
    // stays visible, and only the two bad values below hide it.
    EXPECT_FALSE(page->CountingSinceLabel->isHidden());
    // The bad values are of two sorts: a text where a number is expected, and a number far beyond
    // any date that can be shown. They need different setters, so the table holds functions. Both
    // entries are spelled out as std::function because two lambdas have different types and the
    // braced list must deduce a single one.
    for (auto bad :
         {std::function<void(IQZData&)>([](IQZData& c) { c.SetString("CountingSince", "yesterday"); }),
          std::function<void(IQZData&)>(
              [](IQZData& c) { c.SetInt64("CountingSince", std::numeric_limits<int64_t>::max()); })}) {
        // A fresh record for each round, so that the first bad value cannot influence the second.
        IQZDataPtr badConfig = CreateQZData();
        bad(*badConfig);
        page = Make<TQZAlarmActionSQLSettingsFrame>(badConfig);
        EXPECT_TRUE(page->CountingSinceLabel->isHidden());
        EXPECT_TRUE(page->CountingSinceValue->isHidden());
    }
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site: PTZ cameras, the alarm manager with the kind actions, the camera registry.

namespace {

// SetUp follows a fixed order: messages and communication manager, then the test site, then the
// procedures its servers answer, then the camera registry, and only then the connection. The
// registry has to see the site connect, and the alarm manager can load its records only from
// servers that already have them. TearDown takes the parts down in the reverse direction.
class ActionSiteTest : public ConnectedManagerFixture {
  protected:
    // Held as optionals so that they can be filled in SetUp, where the objects they hand out can
    // be made, and not when the fixture is constructed.
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    std::optional<TQZScopedCameraDialogRegistrySource> m_scopedCameraDialogRegistrySource;
    // Stops the base SetUp from connecting. The test servers have no PTZ or alarm procedures at
    // that point and the camera registry does not exist, so SetUp calls ConnectPrimary itself once
    // they are there.
    ActionSiteTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        // Loads the messages only when the table is empty, so a later test in the same process
        // does not load them a second time.
        if (GetMessageCount() == 0) InitMessages();
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        // Needs the base SetUp to have run, as that is where m_testSite comes from. Both sets of
        // procedures are then registered on each server of the site, so a call finds its answer
        // whichever server it goes to.
        m_ptz = std::make_unique<TQZTestPTZCameras>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            m_ptz->Register(m_testSite->Server(i));
            m_alarms.Register(m_testSite->Server(i));
        }
        // "Dome" holds presets; "Lobby" has no PTZ at all.
        m_alarms.AddKindActions(TQZTestPTZCameras::CameraID(1), TQZTestPTZCameras::CameraID(3));
        // The source hands out a null pointer, since these tests need no live video.
        m_scopedClientCameraVideoMonitoringSource.emplace([] { return IQZVideoMonitoringPtr(); });
        // Must be created before ConnectPrimary. A registry made after the site has connected
        // holds no data for it, and the go-to-preset page then fails with "Invalid SiteID", as a
        // test below shows.
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        m_scopedCameraDialogRegistrySource.emplace([this] { return m_registry; });
        RegisterAlarmFrames();
        ConnectPrimary();
        GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager")->LoadDetectors(false);
    }
    void TearDown() override {
        // The registry goes first, while the manager it was created with still exists. The
        // communication manager goes last, because SetUp created it before everything that
        // connects through it.
        m_registry.reset();
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }
    // Builds the page straight from the test server's record, without the editor around it. Unlike
    // the other kinds this page takes the site as a second argument, as it lists the site's
    // cameras. Each call deletes the page of the call before.
    TQZAlarmActionGoToPresetSettingsFrame* MakePreset(const TGUID& actionID) {
        TQZAlarmSettingsFrameArgs args;
        args.Parent = &m_parent;
        args.DefinitionData = m_alarms.Record("ActionID", actionID);
        m_page.reset(new TQZAlarmActionGoToPresetSettingsFrame(args, m_site));
        return static_cast<TQZAlarmActionGoToPresetSettingsFrame*>(m_page.get());
    }
    static std::string Selected(QComboBox* combo) { return combo->currentText().toStdString(); }

    TQZTestAlarms m_alarms;
    std::unique_ptr<TQZTestPTZCameras> m_ptz;
    TQZClientCameraMgrPtr m_registry;
    // Takes the message boxes opened during a test and keeps their texts, so a refusal can be
    // checked without a box waiting for a user.
    MessageBoxScript m_boxes;
    QWidget m_parent;
    std::unique_ptr<TQZAlarmBaseSettingsFrame> m_page;
};

} // namespace

TEST_F(ActionSiteTest, GoToPresetListsTheStoredCameraAndCamerasWithPresets) {
    auto* page = MakePreset(kQZTestKindPresetActionID);
    // "Lobby" has no presets and is not the stored camera.
    EXPECT_EQ((std::vector<std::string>{"Dome", "Bullet"}), Items(page->CameraCombo));
    // The row's item data holds the camera's ID in the text form GUIDToName gives, next to the
    // name the user sees.
    EXPECT_EQ(QString::fromStdString(GUIDToName(TQZTestPTZCameras::CameraID(1))),
              page->CameraCombo->currentData().toString());
    EXPECT_EQ((std::vector<std::string>{"Door", "Gate"}), Items(page->PresetCombo));
    // "Gate" is the second row, so this shows that the stored preset was looked up by name. A page
    // that merely took the first row would show "Door".
    EXPECT_EQ("Gate", Selected(page->PresetCombo));
    SaveWidgetPng(page, "action_go_to_preset");
    IQZDataPtr config = page->GetEditedConfig();
    EXPECT_EQ((std::vector<std::string>{"CameraID", "PresetName"}), Names(config));
    EXPECT_EQ(TQZTestPTZCameras::CameraID(1), config->GetGUIDOrNull("CameraID"));
    EXPECT_EQ("Gate", config->GetString("PresetName", ""));

    // Another camera: its presets, the first selected.
    page->CameraCombo->setCurrentIndex(1);
    // Called directly after the index is set, so the test does not depend on which combo signal
    // the page listens to. Qt's activated, for one, is not emitted for a change made in code. This
    // call is what refills the preset list.
    page->CameraChanged();
    EXPECT_EQ((std::vector<std::string>{"Left", "Right"}), Items(page->PresetCombo));
    EXPECT_EQ("Left", Selected(page->PresetCombo));
    EXPECT_EQ(TQZTestPTZCameras::CameraID(2), page->GetEditedConfig()->GetGUIDOrNull("CameraID"));

    // The stored camera without presets is still listed, with an empty preset list.
    page = MakePreset(kQZTestKindNoPresetActionID);
    EXPECT_EQ((std::vector<std::string>{"Dome", "Bullet", "Lobby"}), Items(page->CameraCombo));
    EXPECT_EQ("Lobby", Selected(page->CameraCombo));
    EXPECT_EQ(0, page->PresetCombo->count());
    config = page->GetEditedConfig();
    EXPECT_EQ(TQZTestPTZCameras::CameraID(3), config->GetGUIDOrNull("CameraID"));
    // The "?" default shows that "PresetName" is written with an empty text and not left out when
    // the camera has no presets.
    EXPECT_EQ("", config->GetString("PresetName", "?"));
    SaveWidgetPng(page, "action_go_to_preset_no_presets");

    // A camera the site does not hold: nothing selected, the null GUID saved.
    IQZDataPtr definition = CreateQZData();
    definition->SetNewQZData("Config")->SetGUID("CameraID", kQZTestMissingKindCameraID);
    TQZAlarmSettingsFrameArgs args;
    args.Parent = &m_parent;
    args.DefinitionData = definition;
    m_page.reset(new TQZAlarmActionGoToPresetSettingsFrame(args, m_site));
    page = static_cast<TQZAlarmActionGoToPresetSettingsFrame*>(m_page.get());
    EXPECT_EQ(-1, page->CameraCombo->currentIndex());
    EXPECT_EQ(TGUID{}, page->GetEditedConfig()->GetGUIDOrNull("CameraID"));
}

TEST_F(ActionSiteTest, GoToPresetNeedsTheSiteAndItsCameraData) {
    TQZAlarmSettingsFrameArgs args;
    args.Parent = &m_parent;
    args.DefinitionData = m_alarms.Record("ActionID", kQZTestKindPresetActionID);
    // Without the second argument the page has no site and throws from its constructor.
    // ErrorTextOf turns the exception into its text, and as construction did not finish, no page
    // is left behind on m_parent.
    EXPECT_EQ("Invalid SiteConnection in TQZAlarmActionGoToPresetSettingsFrame",
              ErrorTextOf([&] { TQZAlarmActionGoToPresetSettingsFrame page(args); }));
    // A registry made after the site connected holds no data for it.
    TQZClientCameraMgrPtr late =
        TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
    // While this second source exists the page asks the late registry and not the fixture's own,
    // which is why the same record that opens in the test above now fails.
    std::optional<TQZScopedCameraDialogRegistrySource> lateRegistry;
    lateRegistry.emplace([late] { return late; });
    EXPECT_EQ("Invalid SiteID",
              ErrorTextOf([&] { TQZAlarmActionGoToPresetSettingsFrame page(args, m_site); }));

    // The editor does not open.
    bool shown = false;
    TQZAlarmModifyDialog dialog;
    // Guards against a hang. Execute should throw before any dialog appears, but if it did open,
    // its modal loop would wait for ever; after two seconds the timer notes that and rejects it.
    // With the dialog as context, the timer is dropped when the dialog is destroyed first.
    QTimer::singleShot(2000, &dialog, [&] {
        if (!dialog.isVisible()) return;
        shown = true;
        dialog.reject();
    });
    // The page's own "Invalid SiteID" arrives at the end of a longer text that names the page
    // class and the exception class, so the cause stays readable after passing through the editor.
    const std::string error =
        ErrorTextOf([&] { dialog.Execute(m_site, aokAction, false, false, kQZTestKindPresetActionID); });
    EXPECT_EQ(
        "Cannot create TQZAlarmActionGoToPresetSettingsFrame settings frame: EQZAlarmActionSettingsFrame: "
        "Invalid SiteID",
        error);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(m_alarms.CallsOf("ModifyAction").empty());
}

TEST_F(ActionSiteTest, TheEditorSavesEveryKindAsThePageBuildsIt) {
    // FrameClass is the page the editor has to choose for the record. A null Edit saves the page
    // exactly as it was loaded, so Check then shows what loading and rebuilding alone do to the
    // stored values. Check looks at the record the server keeps, not at the request.
    struct Case {
        TGUID ID;
        const char* FrameClass;
        std::function<void(TQZAlarmBaseSettingsFrame*)> Edit;
        std::function<void(IQZData& config)> Check;
    } cases[] = {
        {kQZTestKindMailActionID, "TQZAlarmActionSendEmailSettingsFrame",
         [](TQZAlarmBaseSettingsFrame* f) {
             auto* page = static_cast<TQZAlarmActionSendEmailSettingsFrame*>(f);
             page->PasswordEdit->setText("mail-secret");
         },
         [](IQZData& c) {
             // 587 comes from the stored record. If the "SMTP" sub-record were lost while loading,
             // the page's default of 25 would turn up here.
             EXPECT_EQ(587, c.GetQZData("SMTP")->GetInteger("Port", 0));
             EXPECT_EQ("smtp.example.com", c.GetQZData("SMTP")->GetString("Host", ""));
             EXPECT_EQ("mail-secret", c.GetQZData("SMTP")->GetString("Password", ""));
             EXPECT_EQ("guards@example.com", c.GetQZData("Message")->GetString("To", ""));
         }},
        {kQZTestKindLaunchActionID, "TQZAlarmActionLaunchProgramOnServerSettingsFrame", nullptr,
         [](IQZData& c) {
             EXPECT_EQ("pltDefault", c.GetString("FileLaunchType", ""));
             EXPECT_TRUE(c.GetBoolean("HiddenLaunch", false));
         }},
        {kQZTestKindLogActionID, "TQZAlarmActionLogEventsSettingsFrame", nullptr,
         [](IQZData& c) {
             // 21600000 is the 6-hour choice, not the 24 hours an unknown interval falls back to,
             // so the stored value went through the combo and back.
             EXPECT_EQ(21600000, c.GetInteger("FileCreateIntervalInMS", 0));
             EXPECT_FALSE(c.GetQZData("FTP")->GetBoolean("Enabled", true));
             EXPECT_EQ("ftBinary", c.GetQZData("FTP")->GetString("TransferType", ""));
         }},
        {kQZTestKindFTPLogActionID, "TQZAlarmActionLogEventsSettingsFrame", nullptr,
         [](IQZData& c) {
             EXPECT_EQ(86400000, c.GetInteger("FileCreateIntervalInMS", 0));
             // "ftASCII" is not the default of the page, so this shows that the stored "FTP"
             // sub-record was read and written back.
             EXPECT_EQ("ftASCII", c.GetQZData("FTP")->GetString("TransferType", ""));
             EXPECT_EQ("ftp-secret", c.GetQZData("FTP")->GetString("Password", ""));
         }},
        {kQZTestKindNoPresetActionID, "TQZAlarmActionGoToPresetSettingsFrame", nullptr,
         [](IQZData& c) {
             EXPECT_EQ(TQZTestPTZCameras::CameraID(3), c.GetGUIDOrNull("CameraID"));
             EXPECT_EQ("", c.GetString("PresetName", "?"));
         }},
        {kQZTestKindSQLActionID, "TQZAlarmActionSQLSettingsFrame",
         [](TQZAlarmBaseSettingsFrame* f) {
             // Row 2 is "SQLite" in the driver list. The stored driver is not listed, so without
             // this choice an empty text would be saved.
             static_cast<TQZAlarmActionSQLSettingsFrame*>(f)->DriverCombo->setCurrentIndex(2);
         },
         [](IQZData& c) {
             EXPECT_EQ("SQLite", c.GetString("DatabaseDriver", ""));
             EXPECT_EQ("sql-secret", c.GetString("Password", ""));
             // The server keeps its status; the client sent none of it.
             EXPECT_TRUE(c.GetBoolean("Connected", false));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FrameClass);
        TQZAlarmModifyDialog dialog;
        // Load and WriteDefinition take the editor through loading and saving without a modal
        // loop, so no timer or callback has to operate it.
        dialog.Load(m_site, aokAction, false, false, c.ID);
        ASSERT_TRUE(dialog.SettingsFrame);
        EXPECT_EQ(c.FrameClass, dialog.SettingsFrame->ClassName());
        if (c.Edit) c.Edit(dialog.SettingsFrame);
        dialog.WriteDefinition();
        // This is the configuration as the client sent it, whereas the record read further down is
        // what the server holds after the call. The status keys must be missing from the first,
        // while "Connected" is still found in the second for the SQL action.
        IQZDataPtr sent = m_alarms.CallsOf("ModifyAction").back()->GetQZData("Config");
        for (const char* key :
             {"SupportedDrivers", "Connected", "EventsQueueLength", "DroppedEvents", "CountingSince"})
            EXPECT_LT(sent->IndexOfName(key), 0) << key;
        IQZDataPtr record = m_alarms.Record("ActionID", c.ID);
        c.Check(*record->GetQZData("Config"));
        // The server bookkeeping survives the edit.
        EXPECT_GE(record->IndexOfName("ServerBookkeeping"), 0);
    }
    // The test server's log of the calls carries no password.
    const std::vector<std::string> log = m_alarms.ActionLog();
    // One log line per case means each save reached the server exactly once. It also keeps the
    // search below from passing on an empty log.
    ASSERT_EQ(std::size(cases), log.size());
    for (const std::string& line : log) {
        // The passwords used in this test, "mail-secret", "ftp-secret" and "sql-secret", share one
        // word, so a single search covers them all.
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
}

TEST_F(ActionSiteTest, ANewActionOfEachKindIsCreatedEditedAndSaved) {
    struct Case {
        const char* Class;
        std::function<void(TQZAlarmBaseSettingsFrame*)> Edit;
        std::function<void(IQZData& config)> Check;
    } cases[] = {
        {"SendEmail",
         [](TQZAlarmBaseSettingsFrame* f) {
             auto* page = static_cast<TQZAlarmActionSendEmailSettingsFrame*>(f);
             page->HostEdit->setText("mail.example.com");
             page->BCCEdit->setText("night@example.com");
         },
         [](IQZData& c) {
             EXPECT_EQ("night@example.com", c.GetQZData("Message")->GetString("BCC", ""));
             EXPECT_EQ("mail.example.com", c.GetQZData("SMTP")->GetString("Host", ""));
             // The test does not touch the port, so 25 is the page's default for a configuration
             // without "SMTP", now saved on the server.
             EXPECT_EQ(25, c.GetQZData("SMTP")->GetInteger("Port", 0));
         }},
        {"LaunchProgramOnServer",
         [](TQZAlarmBaseSettingsFrame* f) {
             auto* page = static_cast<TQZAlarmActionLaunchProgramOnServerSettingsFrame*>(f);
             page->FileNameEdit->setText("/usr/bin/siren");
             // The enum value serves as the row number, so the enum and the combo must keep the
             // same order: "Default", "Open", "Edit", "Print" are rows 0 to 3, and pltOpen has to
             // be 1.
             page->LaunchTypeCombo->setCurrentIndex(pltOpen);
         },
         [](IQZData& c) {
             EXPECT_EQ("/usr/bin/siren", c.GetString("FileName", ""));
             EXPECT_EQ("pltOpen", c.GetString("FileLaunchType", ""));
         }},
        {"LogEvents",
         [](TQZAlarmBaseSettingsFrame* f) {
             // Row 1 is "3 hours", which the check expects as 3 x 3600000 = 10800000 milliseconds.
             static_cast<TQZAlarmActionLogEventsSettingsFrame*>(f)->IntervalCombo->setCurrentIndex(1);
         },
         [](IQZData& c) { EXPECT_EQ(10800000, c.GetInteger("FileCreateIntervalInMS", 0)); }},
        {"GoToPreset",
         [](TQZAlarmBaseSettingsFrame* f) {
             auto* page = static_cast<TQZAlarmActionGoToPresetSettingsFrame*>(f);
             // A new action names no camera, so nothing is selected at first. Row 0 is "Dome";
             // CameraChanged then fills in its presets and selects the first of them, which is why
             // the check expects "Door".
             EXPECT_EQ(-1, page->CameraCombo->currentIndex());
             page->CameraCombo->setCurrentIndex(0);
             page->CameraChanged();
         },
         [](IQZData& c) {
             EXPECT_EQ(TQZTestPTZCameras::CameraID(1), c.GetGUIDOrNull("CameraID"));
             EXPECT_EQ("Door", c.GetString("PresetName", ""));
         }},
        {"SQL",
         [](TQZAlarmBaseSettingsFrame* f) {
             static_cast<TQZAlarmActionSQLSettingsFrame*>(f)->TableEdit->setText("events");
         },
         [](IQZData& c) {
             EXPECT_EQ("events", c.GetString("Table", ""));
             EXPECT_EQ("", c.GetString("DatabaseDriver", "?"));
         }},
    };
    auto manager = GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Class);
        TGUID newID;
        WhenShown<TQZAlarmAddActionDialog>([&](TQZAlarmAddActionDialog* d) {
            // An ASSERT in this callback leaves only the callback, not the test, and Execute would
            // go on waiting in its modal loop. After ten seconds the timer records a failure and
            // closes the dialog, so the run goes on.
            QTimer::singleShot(10000, d, [d] {
                if (!d->isVisible()) return;
                ADD_FAILURE() << "the dialog was left open";
                d->reject();
            });
            ASSERT_TRUE(d->ClassRow(c.Class));
            EXPECT_TRUE(d->ClassRow(c.Class)->flags() & Qt::ItemIsEnabled);
            d->ClassRow(c.Class)->setSelected(true);
            d->OKButton->click();
        });
        // Blocks until the callback above has clicked OK, which is why the callback has to be set
        // up first. On success newID holds the ID of the created action, and the editor is then
        // loaded with it.
        ASSERT_TRUE(TQZAlarmAddActionDialog::Execute(manager, newID));
        TQZAlarmModifyDialog dialog;
        dialog.Load(m_site, aokAction, false, true, newID);
        ASSERT_TRUE(dialog.SettingsFrame);
        c.Edit(dialog.SettingsFrame);
        dialog.WriteDefinition();
        c.Check(*m_alarms.Record("ActionID", newID)->GetQZData("Config"));
    }
}

TEST_F(ActionSiteTest, AnEMailWithoutRecipientOrMailServerIsRefusedAndNothingIsSaved) {
    auto manager = GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager");
    const TGUID id = CreateNewGUID();
    // Creates the action through the manager with an ID chosen here, so the test knows which
    // record to watch without going through the add dialog.
    CreateAlarmObject(*manager, aokAction, CreateActionRequest(id, "SendEmail", "Mail", ""));
    const IQZDataPtr created = m_alarms.Record("ActionID", id);
    // Fetches the record anew at each call, so every comparison sees the server's present state,
    // while `before` is a byte copy that later changes cannot reach.
    const auto stored = [&] { return m_alarms.Record("ActionID", id)->SaveToBytes(); };
    const std::vector<uint8_t> before = created->SaveToBytes();

    TQZAlarmModifyDialog dialog;
    WhenShown<TQZAlarmModifyDialog>([&](TQZAlarmModifyDialog* d) {
        QTimer::singleShot(10000, d, [d] {
            if (!d->isVisible()) return;
            ADD_FAILURE() << "the dialog was left open";
            d->reject();
        });
        auto* page = dynamic_cast<TQZAlarmActionSendEmailSettingsFrame*>(d->SettingsFrame);
        ASSERT_TRUE(page);
        // The name is changed before the first refusal, although it is valid by itself. The
        // unchanged bytes checked in the loop then show that a refused save keeps back the whole
        // definition and not just the page's part.
        d->NameEdit->setText("Mail the night shift");
        // Every field empty: OK and Apply are refused with the field to fill in, shown and focused.
        struct Step {
            std::function<void()> Edit;
            QPushButton* Button;
            const char* Box;
            QLineEdit* Field;
        } steps[] = {
            {nullptr, d->OKButton, "The e-mail has no recipient: fill in \"To:\" (or \"BCC:\").",
             page->ToEdit},
            {nullptr, d->ApplyButton, "The e-mail has no recipient: fill in \"To:\" (or \"BCC:\").",
             page->ToEdit},
            {[&] { page->ToEdit->setText("   "); }, d->OKButton,
             "The e-mail has no recipient: fill in \"To:\" (or \"BCC:\").", page->ToEdit},
            {[&] { page->ToEdit->setText("night@example.com"); }, d->OKButton,
             "The e-mail has no mail server: fill in \"Host:\" under \"SMTP Settings\".", page->HostEdit},
        };
        // The steps build on each other, as the fields keep their texts. In the first three both
        // recipient and server are missing, yet only the recipient is reported, so it is checked
        // first; three blanks count as empty. Once "To:" is filled in, the check moves on to
        // "Host:".
        for (const Step& step : steps) {
            SCOPED_TRACE(step.Box);
            // Goes back to the first tab each time, so that finding KindTab on top afterwards
            // proves the refusal itself switched to it.
            d->PageControl->setCurrentIndex(0);
            if (step.Edit) step.Edit();
            // Emptied before the click, so the count of one below belongs to this step alone.
            m_boxes.Boxes.clear();
            step.Button->click();
            ASSERT_EQ(1u, m_boxes.Boxes.size());
            EXPECT_EQ(step.Box, m_boxes.Boxes.back().Text);
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->KindTab, d->PageControl->currentWidget());
            // Asks the dialog for its focus widget and not the application, because offscreen the
            // window need not be the active one.
            EXPECT_EQ(step.Field, d->focusWidget());
            EXPECT_TRUE(m_alarms.CallsOf("ModifyAction").empty());
            EXPECT_EQ(before, stored());
        }
        SaveWidgetPng(d, "alarm_action_mail_refused");
        // With a mail server it is saved and the dialog closes.
        page->HostEdit->setText("mail.example.com");
        d->OKButton->click();
    });
    EXPECT_TRUE(dialog.Execute(m_site, aokAction, false, true, id));
    // Exactly one call: the four refused clicks sent nothing, and the last one saved once.
    ASSERT_EQ(1u, m_alarms.CallsOf("ModifyAction").size());
    IQZDataPtr record = m_alarms.Record("ActionID", id);
    EXPECT_EQ("Mail the night shift", record->GetString("DisplayName", ""));
    EXPECT_EQ("night@example.com", record->GetQZData("Config")->GetQZData("Message")->GetString("To", ""));
    EXPECT_EQ("mail.example.com", record->GetQZData("Config")->GetQZData("SMTP")->GetString("Host", ""));
}

TEST(TestServerSQL, TheTableIsQuotedAsAnIdentifier) {
    // A double quote inside a quoted SQL identifier is written twice, so ev"ents becomes ev""ents
    // and the quoted name does not end there. The semicolon and the dashes thereby stay part of
    // the table name. The values are not in the text at all: four columns, four question marks.
    IQZDataPtr config = CreateQZData();
    config->SetString("Table", "ev\"ents; DROP TABLE x; --");
    EXPECT_EQ("INSERT INTO \"ev\"\"ents; DROP TABLE x; --\" (\"EventTime\", \"DetectorID\", \"EventCode\", "
              "\"Message\") VALUES (?, ?, ?, ?)",
              TQZTestAlarms::SQLInsertText(config));
}

} // namespace QZAlarmActionFrames_test
