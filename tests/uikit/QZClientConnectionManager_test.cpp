// The client connection manager against the test site: the interactive connect with its progress window
// and Cancel, the choice of internal or external addresses, the counters stored also on failure, the
// descriptions in the settings store, the connect operations by ID, name and login dialog, and the
// connection of every site of the domain tree.
#include "uikit/QZClientConnectionManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <set>
#include <thread>

#include "comm/QZConfigStorage.h"
#include "comm/QZConnection.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZKeys.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "uikit/QZSiteConnectionDescDialog.h"
#include "uikit/QZSiteConnectionDescItemDialog.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "uikit/QZWorkingForm.h"
#include "tests/uikit/WhenShown.h"

namespace QZClientConnectionManager_test {
namespace {

// Records the site changes in the order they come. A kind and its site ID are added under the same
// lock, so they share an index, and the lock allows a notice from another thread than the test's.
// All returns a copy, which later notices do not change.
struct SiteChanges {
    void OnChange(const TGUID& siteID, uint8_t kind) {
        std::lock_guard<std::mutex> guard(Lock);
        Kinds.push_back(kind);
        SiteIDs.push_back(siteID);
    }
    std::vector<uint8_t> All() {
        std::lock_guard<std::mutex> guard(Lock);
        return Kinds;
    }
    std::mutex Lock;
    std::vector<uint8_t> Kinds;
    std::vector<TGUID> SiteIDs;
};

// Gives a test its own folder, settings store, running site and client. The manager is left to
// Create, so a test can first prepare the store or replace the site that the manager will meet.
class ClientConnectionManagerTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the group, so the keys are ready by the time a store is
    // written or read.
    static void SetUpTestSuite() {
        Init_Cipherbox();
        ConvertKeys(); // the settings store is written encrypted
    }
    void SetUp() override {
        RegisterSiteComponents();
        // The test name and the process ID in the folder name keep tests and parallel runs apart.
        // Anything an earlier run left under the same name is removed first.
        m_dir = std::filesystem::path(::testing::TempDir()) /
                ("qzccm-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_store =
            TQZConfig::CreateEmpty("LocalConfig", (m_dir / "LocalConfig.qze").string(), "Test", nullptr);
        m_site = std::make_unique<TQZTestSite>(m_options);
        m_site->Start();
        m_client = std::make_unique<TQZCommunicationSystem>();
    }
    // Takes things down against the order they were built. The manager works on the store and the
    // client through plain pointers, so it has to go before both, and the folder goes last, when
    // the store is closed.
    void TearDown() override {
        Destroy();
        m_client.reset();
        m_site.reset();
        m_store.reset();
        std::filesystem::remove_all(m_dir);
    }
    void Create() {
        m_owner = CreateClientConnectionManager(m_store.get(), m_client.get());
        // The owner hands the manager out under a more general type. The cast gives a second
        // reference to the same object, through which the tests reach the methods of the class
        // itself.
        m_manager = std::dynamic_pointer_cast<TQZClientConnectionManager>(m_owner->Manager());
        m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&m_changes, &SiteChanges::OnChange));
    }
    // The test's own reference goes first, so that it does not keep the manager alive past its
    // owner. Calling this twice does no harm, which matters because a test may call it before
    // TearDown does.
    void Destroy() {
        m_manager.reset();
        m_owner.reset();
    }
    IQZSiteConnectionDescPtr AddDesc(const std::string& name, TQZNetworkAddressArray addresses,
                                     const std::string& login = "", const std::string& password = "") {
        return AddTestDesc(*m_manager, name, addresses, login, password);
    }
    // The stored form of a description as the settings store holds it now.
    IQZDataPtr StoredDesc(const TGUID& id) {
        TQZStorageAccess section(*m_store, "ClientConnectionManager", TQZStorageAccess::Read);
        return section->GetAsQZData("ConnectionDescs")->GetAsQZData(GUIDToName(id));
    }
    std::string Digest() { return QZPasswordDigest(kQZTestServerDefaultPassword); }

    TQZTestSiteOptions m_options;
    std::filesystem::path m_dir;
    std::unique_ptr<TQZConfig> m_store;
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::unique_ptr<TQZConnectionManagerOwner> m_owner;
    std::shared_ptr<TQZClientConnectionManager> m_manager;
    SiteChanges m_changes;
};

TEST_F(ClientConnectionManagerTest, ProgressReportsShowTheirTextsFromCopiesOfTheValues) {
    Create();
    // Opens the working window without a connect, so that the reports can be fed to the manager
    // one by one and in a known order.
    StartWorking("Connecting to Site", "", true);
    TQZWorkingForm* form = WorkingForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->WorkingLabel->text(), "Working...");
    struct Row {
        TQZConnectProgress Progress;
        const char* Status;
        const char* Caption;
    };
    TQZConnectProgress p1, p2, p3, p101, p102, p103;
    p1.Code = 1, p1.IP = "10.1.2.3", p1.TCPPort = 53540;
    p2.Code = 2, p2.LoginName = "admin";
    p3.Code = 3;
    p101.Code = 101;
    p102.Code = 102, p102.Pass = 2;
    p103.Code = 103, p103.Message = "Connection refused", p103.Seconds = 4;
    // The order of the rows matters, as the caption carries over. The report with code 102 sets
    // "[attempt 2]" from its Pass, and the one with code 103 after it has no Pass of its own but
    // must leave that caption standing.
    const Row rows[] = {
        {p1, "Establishing connection to 10.1.2.3:53540...", "Connecting to Site"},
        {p2, "Logging in as admin...", "Connecting to Site"},
        {p3, "Retrieving site information...", "Connecting to Site"},
        {p101, "Preparing connection", "Connecting to Site"},
        {p102, "Preparing connection", "Connecting to Site [attempt 2]"},
        {p103, "Connection refused\r\n4 seconds till reconnecting...", "Connecting to Site [attempt 2]"},
    };
    for (const Row& row : rows) {
        // The report is passed by hand, the way it arrives during a connect, and must change the
        // label and the title at once.
        m_manager->HandleWorkingMessage(kConnectProgressMessage, row.Progress);
        EXPECT_EQ(form->WorkingLabel->text().toStdString(), row.Status) << "code " << row.Progress.Code;
        EXPECT_EQ(form->windowTitle().toStdString(), row.Caption) << "code " << row.Progress.Code;
    }
    SaveWidgetPng(form, "ConnectProgress");
    // Cancel is switched off by hand so that its return can be seen. The report with code 100
    // switches it on again, but only under the right message number: one number higher leaves it
    // off.
    form->CancelButton->setEnabled(false);
    TQZConnectProgress p100;
    p100.Code = 100;
    m_manager->HandleWorkingMessage(kConnectProgressMessage + 1, p100);
    EXPECT_FALSE(form->CancelButton->isEnabled()) << "another message number is ignored";
    m_manager->HandleWorkingMessage(kConnectProgressMessage, p100);
    EXPECT_TRUE(form->CancelButton->isEnabled());
    EndWorking();
}

TEST_F(ClientConnectionManagerTest, ConnectReportsKindsStoresCountersAndRefusesASecondConnect) {
    Create();
    MessageBoxScript boxes;
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    EXPECT_TRUE(m_manager->Connect(desc, "admin", Digest()));
    EXPECT_TRUE(boxes.Boxes.empty());
    ASSERT_NE(m_manager->GetPrimarySiteConnection(), nullptr);
    EXPECT_EQ(m_manager->GetPrimarySiteConnection()->GetSiteID(), m_site->SiteID());
    EXPECT_EQ(m_manager->GetConnectedSiteConnectionDescID(), IDOf(desc));
    EXPECT_FALSE(m_manager->GetPrimarySiteConnection()->GetUseExternalAddresses())
        << "reached through the internal address";
    const std::vector<uint8_t> kinds = m_changes.All();
    // The first two notices are checked below in detail. What follows them is left open apart from
    // there being at least one more.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], sckConnecting);
    // The site's ID is not known before the client has reached it, so the connecting notice
    // carries the null ID and the connected one the real ID.
    EXPECT_EQ(m_changes.SiteIDs[0], GUID_NULL);
    EXPECT_EQ(kinds[1], sckConnected);
    EXPECT_EQ(m_changes.SiteIDs[1], m_site->SiteID());
    // The default of -1 tells a counter that was never stored from one stored as 0, so the fail
    // count of 0 below must really be in the store.
    EXPECT_EQ(StoredDesc(IDOf(desc))->GetInteger("ConnectCount", -1), 1);
    EXPECT_EQ(StoredDesc(IDOf(desc))->GetInteger("ConnectFailCount", -1), 0);
    EXPECT_EQ(WorkingForm(), nullptr) << "the window is closed";

    // While a site is connected a further connect is refused by an exception, not by a false
    // result or a message box.
    EXPECT_EQ(ErrorTextOf([&] { m_manager->Connect(desc, "admin", Digest()); }), "Already connected.");
    EXPECT_EQ(ErrorTextOf([&] { m_manager->ConnectWithLoginDialog(); }), "Already connected.");
    // The missing description is reported although a connection exists, so that check comes before
    // the one for being connected.
    EXPECT_EQ(ErrorTextOf([&] { m_manager->ConnectDesc(nullptr); }), "Cannot connect, invalid connection.");
}

TEST_F(ClientConnectionManagerTest, AFailedConnectShowsTheErrorOnceAndStoresTheFailCount) {
    Create();
    MessageBoxScript boxes;
    // The servers can be reached but turn the login down, so the failure comes after the
    // connection itself was made.
    m_site->SetRefuseLogin(true);
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    EXPECT_FALSE(m_manager->Connect(desc, "admin", Digest()));
    // The description holds all addresses of the site, yet the user gets a single box for the
    // whole attempt.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Cannot login with username: admin.");
    // The list is compared as a whole: no connected notice may come between the start and the
    // failure.
    EXPECT_EQ(m_changes.All(), (std::vector<uint8_t>{sckConnecting, sckConnectFailed}));
    EXPECT_FALSE(m_manager->GetConnected());
    EXPECT_EQ(StoredDesc(IDOf(desc))->GetInteger("ConnectFailCount", -1), 1);
    EXPECT_EQ(StoredDesc(IDOf(desc))->GetInteger("ConnectCount", -1), 0);
}

TEST_F(ClientConnectionManagerTest, CancelInTheWorkingWindowStopsTheConnect) {
    Create();
    MessageBoxScript boxes;
    // The late answers keep the connect waiting, so the timer, which looks every 20 ms, finds the
    // window open and its button visible.
    m_site->Server(0).SetAnswerDelayMs(400);
    m_site->Server(1).SetAnswerDelayMs(400);
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    bool clicked = false;
    QTimer timer;
    timer.setInterval(20);
    // Connect does not return until it is done, so the click has to come from a timer that fires
    // while it waits. The flag keeps it to one click, as the window may still be there at the next
    // tick.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (clicked || !WorkingForm() || !WorkingForm()->CancelButton->isVisible()) return;
        EXPECT_EQ(WorkingForm()->windowTitle(), "Connecting to Site");
        SaveWidgetPng(WorkingForm(), "ConnectWorking");
        clicked = true;
        WorkingForm()->CancelButton->click();
    });
    timer.start();
    EXPECT_FALSE(m_manager->Connect(desc, "admin", Digest()));
    timer.stop();
    // Without this a connect that failed for another reason could pass for a cancelled one.
    EXPECT_TRUE(clicked);
    ASSERT_EQ(boxes.Boxes.size(), 1u) << "shown once";
    EXPECT_EQ(boxes.Boxes[0].Text, "Connecting cancelled by user.");
    EXPECT_FALSE(m_manager->IsConnected());
    EXPECT_EQ(WorkingForm(), nullptr);
    m_site->Server(0).SetAnswerDelayMs(0);
    m_site->Server(1).SetAnswerDelayMs(0);
    // A cancel must not stick: the same manager and description connect as soon as the servers
    // answer in time.
    EXPECT_TRUE(m_manager->Connect(desc, "admin", Digest())) << "the next attempt connects";
}

// What the camera registry does when a site has connected: it loads the site's camera list on the
// notifying thread (the UI thread, inside the connect).
struct CameraListLoader {
    // Reacts to the connected notice alone. The site has to be found through the manager already
    // while the notice runs, and the call then holds up the connect until it is answered or fails.
    // Calls is counted first, so it equals the answers and errors together once the call has
    // ended.
    void OnChange(const TGUID& siteID, uint8_t kind) {
        if (kind != sckConnected || !Manager) return;
        const IQZSiteConnectionPtr site = Manager->GetSiteConnection(siteID);
        if (!site) return;
        ++Calls;
        try {
            site->CallComponentProcCompressed("CameraManager", "GetCameraList", CreateQZData(), 300);
            ++Answers;
        } catch (const std::exception& e) {
            Errors.push_back(e.what());
        }
    }
    TQZClientConnectionManager* Manager = nullptr;
    int Calls = 0;
    int Answers = 0;
    std::vector<std::string> Errors;
};

TEST_F(ClientConnectionManagerTest, CancelWhileTheSiteNoticeWaitsForTheCameraListCancelsTheConnect) {
    Create();
    CameraListLoader loader;
    loader.Manager = m_manager.get();
    m_manager->SubscribeSiteChangeEvent(SiteChangeHandler(&loader, &CameraListLoader::OnChange));
    MessageBoxScript boxes;
    // The servers leave this one call without an answer, so the loader would wait for the full 300
    // s if nothing ended it. All servers get the setting, since the call may go to any of them.
    for (int32_t i = 0; i < m_site->ServerCount(); ++i)
        m_site->Server(i).SetDropProcedures({"GetCameraList"});
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    {
        // The probe lives in a block of its own, so it is gone before the second connect, which
        // must run undisturbed.
        serverwaitprobe::ServerWaitProbe probe;
        EXPECT_FALSE(m_manager->Connect(desc, "admin", Digest()));
        ASSERT_TRUE(probe.Pressed);
        EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not its 300 s";
        EXPECT_GE(probe.PaintsDuringWait(), 2) << "the window painted while the connect waited";
        EXPECT_EQ(probe.Status, "Waiting for the camera list...");
    }
    // The cancel ends the loader's call with an exception that the loader itself catches. The
    // connect therefore cannot learn of it from there and still has to come out as cancelled.
    EXPECT_EQ(loader.Errors, (std::vector<std::string>{"User cancelled."}));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Connecting cancelled by user.");
    EXPECT_FALSE(m_manager->IsConnected()) << "a cancelled connect leaves nothing connected";
    EXPECT_EQ(WorkingForm(), nullptr);

    for (int32_t i = 0; i < m_site->ServerCount(); ++i)
        m_site->Server(i).SetDropProcedures({});
    EXPECT_TRUE(m_manager->Connect(desc, "admin", Digest())) << "the client connects again afterwards";
    EXPECT_EQ(loader.Calls, 2);
    // How the second call ends is left open. It has to end either with an answer or with an error,
    // and together with the first error that makes two.
    EXPECT_EQ(loader.Errors.size() + size_t(loader.Answers), 2u);
    // The loader is a local object while the manager lives on until TearDown, so the subscription
    // has to end before the loader goes.
    m_manager->UnsubscribeSiteChangeEvent(SiteChangeHandler(&loader, &CameraListLoader::OnChange));
}

TEST_F(ClientConnectionManagerTest, TheAttemptsReportsReachTheWindowFromThePoolThread) {
    Create();
    MessageBoxScript boxes;
    // Slows the attempt down enough for a timer of 5 ms to read the texts while they are shown.
    m_site->Server(0).SetAnswerDelayMs(300);
    const TQZNetworkAddress address = m_site->Address(0);
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", {address});
    // Collects the different texts seen. Which of them is up at a tick depends on timing, so one
    // of the two expected ones is enough.
    std::set<std::string> statuses;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (WorkingForm()) statuses.insert(WorkingForm()->WorkingLabel->text().toStdString());
    });
    timer.start();
    EXPECT_TRUE(m_manager->Connect(desc, "admin", Digest()));
    timer.stop();
    EXPECT_TRUE(statuses.count(Format("Establishing connection to 127.0.0.1:%d...", {address.TCPPort})) ||
                statuses.count("Logging in as admin..."))
        << "the reports of the attempt's thread are shown (their records are gone by now)";
    m_site->Server(0).SetAnswerDelayMs(0);
}

TEST_F(ClientConnectionManagerTest, ExternalAddressesAreUsedOnlyWhenTheServerWasReachedThroughOne) {
    // Internal addresses on a closed port: the client reaches the servers through their external ones.
    m_options.InternalUnreachable = true;
    // The site from SetUp was made with the former options, so a new one takes its place before
    // the manager is created.
    m_site = std::make_unique<TQZTestSite>(m_options);
    m_site->Start();
    Create();
    MessageBoxScript boxes;
    IQZSiteConnectionDescPtr external = AddDesc("External", {m_site->Address(0)});
    ASSERT_TRUE(m_manager->Connect(external, "admin", Digest()));
    EXPECT_TRUE(m_manager->GetPrimarySiteConnection()->GetUseExternalAddresses());
    m_manager->DisconnectAll();
}

TEST_F(ClientConnectionManagerTest, AHostNameStandingForTheInternalAddressIsNotExternal) {
    Create();
    MessageBoxScript boxes;
    IQZSiteConnectionDescPtr byName =
        AddDesc("By name", {NetworkAddress("localhost", m_site->Address(0).TCPPort)});
    ASSERT_TRUE(m_manager->Connect(byName, "admin", Digest()));
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(m_manager->GetPrimarySiteConnection()->GetConnectedAddress().IP, "localhost");
    EXPECT_FALSE(m_manager->GetPrimarySiteConnection()->GetUseExternalAddresses());
    EXPECT_EQ(WorkingForm(), nullptr);
}

TEST_F(ClientConnectionManagerTest, ConnectByNameIDDefaultAndLogin) {
    Create();
    MessageBoxScript boxes;
    // The description is stored with login name and password digest, so it can be connected by ID
    // or by name without asking the user.
    IQZSiteConnectionDescPtr stored = AddDesc("Harbour Site", m_site->Addresses(), "admin", Digest());
    {
        DebugLogCapture log;
        // An unknown ID is no exception and no message box: it is written to the log and the call
        // returns false.
        EXPECT_FALSE(m_manager->ConnectByID(CreateNewGUID()));
        EXPECT_TRUE(log.Contains("Invalid SiteConnectionDescID"));
    }
    EXPECT_FALSE(m_manager->ConnectByName("Elsewhere"));
    EXPECT_TRUE(m_manager->ConnectByName("hARBOUR sITE")) << "names compare without regard to case";
    // Connect throws when a site is already connected, whereas connecting by name just returns
    // false.
    EXPECT_FALSE(m_manager->ConnectByName("Harbour Site")) << "already connected: logged, false";
    m_manager->DisconnectAll();

    m_manager->SetDefaultConnectionID(IDOf(stored));
    EXPECT_TRUE(m_manager->ConnectDefault());
    m_manager->DisconnectAll();
    EXPECT_TRUE(m_manager->ConnectWithLastLogin(IDOf(stored)));
    m_manager->DisconnectAll();
    EXPECT_FALSE(m_manager->ConnectWithLogin(IDOf(stored), "admin", QZPasswordDigest("wrong")));
    // The boxes are counted over the whole test. The single one belongs to the wrong password, so
    // the unknown ID, the unknown name and the second connect stayed without a box.
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

TEST_F(ClientConnectionManagerTest, TheLoginDialogIsAskedAgainAfterAFailureUntilCancelled) {
    Create();
    MessageBoxScript boxes;
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    std::vector<std::string> passwordsShown;
    int calls = 0;
    // Stands in for the login dialog: it fills in the description, the login name and the digest,
    // and its result says whether the user pressed OK. The first call gives a wrong password, so
    // the connect fails and the manager has to ask again.
    m_manager->SetLoginDialogProc([&](TGUID& id, std::string& login, std::string& digest) {
        passwordsShown.push_back(digest);
        ++calls;
        id = IDOf(desc);
        login = "admin";
        digest = QZPasswordDigest(calls == 1 ? "wrong" : kQZTestServerDefaultPassword);
        return true;
    });
    EXPECT_TRUE(m_manager->ConnectWithLoginDialog());
    EXPECT_EQ(calls, 2);
    // The digest handed in is empty the second time as well, so the password of the failed attempt
    // is not given back to the dialog.
    EXPECT_EQ(passwordsShown, (std::vector<std::string>{"", ""})) << "the password starts empty each time";
    EXPECT_EQ(m_manager->GetSelectedSiteConnectionDescID(), IDOf(desc));
    m_manager->DisconnectAll();

    // A result of false stands for Cancel and ends the asking. The login name of the earlier
    // connect is offered again, while the password is not looked at here.
    m_manager->SetLoginDialogProc([&](TGUID&, std::string& login, std::string&) {
        EXPECT_EQ(login, "admin") << "starts from the current login name";
        return false;
    });
    EXPECT_FALSE(m_manager->ConnectWithLoginDialog());
}

TEST_F(ClientConnectionManagerTest, AStaleDefaultIsCorrectedAndRestartsKeepDescriptionsAndCounters) {
    TGUID firstID, secondID;
    {
        // Writes the store before there is a manager, as an earlier run could have left it. The
        // block closes the section again before the manager reads it.
        IQZDataPtr empty = CreateQZData();
        auto first = CreateSiteConnectionDesc(*empty);
        auto second = CreateSiteConnectionDesc(*empty);
        first->GetID(firstID);
        second->GetID(secondID);
        first->Update("First", "", false, 0, 0, m_site->Addresses(), "admin", Digest(), false);
        TQZStorageAccess section(*m_store, "ClientConnectionManager", TQZStorageAccess::Write);
        // A new ID that belongs to neither description, which makes the stored default a stale
        // one.
        section->SetGUID("DefaultConnectionID", CreateNewGUID());
        IQZDataPtr descs = section->SetNewQZData("ConnectionDescs");
        IQZDataPtr stored;
        first->SaveToQZData(stored);
        // The key deliberately does not match the ID. The manager has to go by the ID inside the
        // entry, and the check further down finds the description filed under the name made from
        // that ID.
        descs->SetQZData("ignored name", stored);
        second->SaveToQZData(stored);
        descs->SetQZData(GUIDToName(secondID), stored);
    }
    Create();
    EXPECT_EQ(m_manager->GetSiteConnectionDescs().size(), 2u);
    EXPECT_EQ(m_manager->GetDefaultConnectionID(), firstID);
    EXPECT_EQ(m_manager->GetSelectedSiteConnectionDescID(), firstID);
    {
        TQZStorageAccess section(*m_store, "ClientConnectionManager", TQZStorageAccess::Read);
        EXPECT_EQ(section->GetGUID("DefaultConnectionID", GUID_NULL), firstID) << "written back at once";
        EXPECT_EQ(section->GetAsQZData("ConnectionDescs")->GetDataTypeByName(GUIDToName(firstID)), dtQZData)
            << "filed under its braced ID";
    }
    MessageBoxScript boxes;
    EXPECT_TRUE(m_manager->ConnectByID(firstID));
    // The manager goes before the store is saved and replaced, as it works on the store through a
    // plain pointer.
    Destroy();

    // The store goes to its file and comes back in a new process's manager.
    m_store->Save();
    // The name is copied because the store that knows it is destroyed on the next line.
    const std::string fileName = m_store->GetFileName();
    m_store.reset();
    m_store = TQZConfig::CreateFromFile(fileName, nullptr);
    Create();
    auto reloaded =
        std::dynamic_pointer_cast<TQZSiteConnectionDesc>(m_manager->GetSiteConnectionDesc(firstID));
    ASSERT_NE(reloaded, nullptr);
    // The single connect was counted by the first manager, so a 1 here has made the whole way
    // through the file into the second one.
    EXPECT_EQ(reloaded->GetConnectCount(), 1);
    EXPECT_EQ(m_manager->GetDefaultConnectionID(), firstID);
}

TEST_F(ClientConnectionManagerTest, ConnectToAllSitesConnectsTheChildSitesOfTheDomain) {
    TQZTestSiteOptions childOptions;
    // The child needs an ID of its own, as connections are looked up by site ID and the two sites
    // have to be told apart.
    childOptions.SiteID = TGUID{0x0D0A2001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    childOptions.Name = "Child site";
    TQZTestSite child(childOptions);
    child.Start();
    m_site->AddDomainSite(&child);
    Create();
    MessageBoxScript boxes;
    IQZSiteConnectionDescPtr desc = AddDesc("Harbour", m_site->Addresses());
    TQZNetworkAddressArray addresses;
    desc->GetAddresses(addresses);
    // The last argument switches on connecting to all sites. Update sets the whole description, so
    // the addresses are read back first and passed in again.
    desc->Update("Harbour", "", false, 0, 0, addresses, "", "", true);
    ASSERT_TRUE(m_manager->Connect(desc, "admin", Digest()));
    // The child sites are waited for separately, because their connections are not bound to be
    // there when Connect returns.
    m_manager->WaitForConnectAllSites();
    EXPECT_NE(m_manager->GetSiteConnection(childOptions.SiteID), nullptr);
    EXPECT_NE(m_manager->GetSiteConnection(m_site->SiteID()), nullptr);
    EXPECT_TRUE(boxes.Boxes.empty());
    // The child site is a local object that goes before TearDown runs, so the connections are
    // closed while both sites still exist.
    m_manager->DisconnectAll();
}

TEST_F(ClientConnectionManagerTest, ANewUserAddsTheTestServerCancelsOnceAndThenConnects) {
    ResetSiteConnectionDialogFlags();
    Create();
    MessageBoxScript boxes;
    int logins = 0;
    bool cancelled = false;
    // Nothing stored: the login dialog opens the list, which opens the editor.
    WhenShown<TQZSiteConnectionDescItemDialog>([&](TQZSiteConnectionDescItemDialog* editor) {
        EXPECT_EQ(editor->windowTitle(), "Add Site Connection");
        editor->ConnectionNameEdit->setText("Test site");
        editor->AddAddress(m_site->Address(0));
        editor->RetryCountEdit->setValue(0);
        editor->OKButton->click();
        // Asked for after the editor's OK, so this handler cannot meet the list while it is still
        // without the new description.
        WhenShown<TQZSiteConnectionDescDialog>([&](TQZSiteConnectionDescDialog* list) {
            EXPECT_EQ(list->SelectedItems().size(), 1u) << "the new description is selected";
            list->SelectButton->click();
        });
    });
    // Held in a std::function because it names itself: the first login asks for the same handler
    // to serve the second dialog. The number of logins decides whether the server answers late, to
    // be cancelled, or at once.
    std::function<void(TQZSiteConnectionLoginDialog*)> login = [&](TQZSiteConnectionLoginDialog* dialog) {
        ++logins;
        EXPECT_EQ(dialog->ConnectionCombo->currentText(), "Test site");
        EXPECT_TRUE(dialog->PasswordEdit->text().isEmpty());
        if (logins == 1) {
            m_site->Server(0).SetAnswerDelayMs(300);
            dialog->LoginNameEdit->setText("admin");
        } else {
            m_site->Server(0).SetAnswerDelayMs(0);
            EXPECT_EQ(dialog->LoginNameEdit->text(), "admin") << "the name of the last attempt";
        }
        dialog->PasswordEdit->setText(kQZTestServerDefaultPassword);
        dialog->OKButton->click();
        if (logins == 1) WhenShown<TQZSiteConnectionLoginDialog>(login);
    };
    // The login dialog shows first, then the list over it: wait for the list to be done.
    QTimer cancel;
    cancel.setInterval(10);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<TQZSiteConnectionLoginDialog*>(QApplication::activeModalWidget());
        // The login dialog is already there while the list lies over it. It is filled in once it
        // is the active window again and its box holds the new description, and the login count
        // keeps this to one start.
        if (logins == 0 && modal && modal->ConnectionCombo->count() == 1 && modal->isVisible()) login(modal);
        // Presses Cancel in the first attempt alone. The second must be left to connect.
        if (!cancelled && logins == 1 && WorkingForm() && WorkingForm()->CancelButton->isVisible()) {
            cancelled = true;
            WorkingForm()->CancelButton->click();
        }
    });
    cancel.start();
    // One call covers the whole way: adding the description, the cancelled attempt, the second
    // question and the connect.
    EXPECT_TRUE(m_manager->ConnectWithLoginDialog());
    cancel.stop();
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Connecting cancelled by user.");
    ASSERT_EQ(m_manager->GetSiteConnectionDescs().size(), 1u);
    const TGUID id = IDOf(m_manager->GetSiteConnectionDescs().front());
    // A cancelled attempt counts as a failed one, so each counter stands at 1 after one cancel and
    // one success.
    EXPECT_EQ(StoredDesc(id)->GetInteger("ConnectCount", -1), 1);
    EXPECT_EQ(StoredDesc(id)->GetInteger("ConnectFailCount", -1), 1);
    EXPECT_EQ(m_manager->GetPrimarySiteConnection()->GetSiteID(), m_site->SiteID());
}

} // namespace

} // namespace QZClientConnectionManager_test
