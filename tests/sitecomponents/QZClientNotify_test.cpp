// The client notifier: which handlers a datagram reaches (repeated names, first handler only, other commands,
// raising handlers), and the "ClientNotifyMgr" session on the primary site's logged-on server carrying the
// test server's "Notify" datagrams to the handlers.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QZBaseException.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestClientNotify.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZClientNotify_test {
namespace {

// A subscriber whose handlers write what ran into one journal.
struct Subscriber {
    std::mutex Lock;
    std::vector<std::string> Journal;
    void Note(const std::string& what) {
        std::lock_guard guard(Lock);
        Journal.push_back(what);
    }
    void OnCameras() { Note("cameras"); }
    void OnAlarms() { Note("alarms"); }
    void OnSecond() { Note("second"); }
    void OnRaise() {
        Note("raise");
        throw EConvertError("bad value");
    }
    std::vector<std::string> Taken() {
        std::lock_guard guard(Lock);
        return Journal;
    }
};

IQZDataPtr Names(const std::vector<std::string>& names) {
    IQZDataPtr data = CreateQZData();
    for (const std::string& name : names)
        data->AddString(name);
    return data;
}

} // namespace

TEST(ClientNotify, DatagramsReachTheFirstHandlerOfEachListedNameInOrder) {
    DebugLogCapture log;
    Subscriber subscriber;
    TQZClientNotify notify;
    notify.AddHandler("CameraManager", ClientNotifyHandler(&subscriber, &Subscriber::OnCameras));
    notify.AddHandler("CameraManager", ClientNotifyHandler(&subscriber, &Subscriber::OnSecond));
    notify.AddHandler("AlarmManager", ClientNotifyHandler(&subscriber, &Subscriber::OnAlarms));
    notify.AddHandler("Broken", ClientNotifyHandler(&subscriber, &Subscriber::OnRaise));

    // A name listed twice runs twice; names compare exactly; names without handler are skipped.
    notify.HandleDatagram(
        "Notify", Names({"CameraManager", "cameramanager", "Unknown", "AlarmManager", "CameraManager"}));
    EXPECT_EQ((std::vector<std::string>{"cameras", "alarms", "cameras"}), subscriber.Taken());

    // A raising handler is logged and the next name still runs.
    subscriber.Journal.clear();
    notify.HandleDatagram("Notify", Names({"Broken", "AlarmManager"}));
    EXPECT_EQ((std::vector<std::string>{"raise", "alarms"}), subscriber.Taken());
    EXPECT_TRUE(log.Contains("ClientNotify.OnDatagram: Error occured during Broken event processing: "
                             "EConvertError: bad value"))
        << log.Text();

    // Another command is only logged.
    subscriber.Journal.clear();
    notify.HandleDatagram("Refresh", Names({"CameraManager"}));
    EXPECT_TRUE(subscriber.Taken().empty());
    EXPECT_TRUE(log.Contains("On Client Notify. Command = Refresh"));

    // Removing takes the first entry of the name: the second handler now answers.
    notify.RemoveHandler("CameraManager");
    notify.HandleDatagram("Notify", Names({"CameraManager"}));
    EXPECT_EQ((std::vector<std::string>{"second"}), subscriber.Taken());
}

namespace {

class ClientNotifySessionTest : public ConnectedManagerFixture {
  protected:
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_servers.push_back(std::make_unique<TQZTestClientNotify>(m_testSite->Server(i)));
    }
    void TearDown() override {
        m_notify.reset();
        m_servers.clear();
        ConnectedManagerFixture::TearDown();
    }

    std::vector<std::unique_ptr<TQZTestClientNotify>> m_servers;
    TQZClientNotifyPtr m_notify = std::make_shared<TQZClientNotify>();
};

} // namespace

TEST_F(ClientNotifySessionTest, TheSessionOnTheLoggedOnServerCarriesNotifyDatagrams) {
    Subscriber subscriber;
    m_notify->AddHandler("CameraManager", ClientNotifyHandler(&subscriber, &Subscriber::OnCameras));
    m_notify->OpenSession();
    ASSERT_TRUE(m_notify->GetSession());

    const int32_t logged = m_testSite->IndexOf(m_site->GetServerID());
    ASSERT_GE(logged, 0);
    ASSERT_TRUE(m_servers[size_t(logged)]->WaitForSessions(1, qztest::kHangGuardMs));
    for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
        if (i == logged) continue;
        EXPECT_EQ(0, m_servers[size_t(i)]->SessionCount()) << "server " << i;
    }

    EXPECT_EQ(1, m_servers[size_t(logged)]->SendNotify({"CameraManager", "CameraManager"}));
    ASSERT_TRUE(qztest::WaitUntil([&] { return subscriber.Taken().size() == 2; }));

    // Closing releases the session: the server sees it go.
    m_notify->CloseSession();
    EXPECT_FALSE(m_notify->GetSession());
    EXPECT_TRUE(qztest::WaitUntil([&] { return m_servers[size_t(logged)]->SessionCount() == 0; }));
}

TEST_F(ClientNotifySessionTest, NoPrimarySiteOpensNothing) {
    m_manager->SetPrimarySiteConnection(nullptr);
    m_notify->OpenSession();
    EXPECT_FALSE(m_notify->GetSession());
}

TEST(ClientNotify, TheProcessWideNotifierLivesFromInitToDone) {
    EXPECT_FALSE(ClientNotify());
    InitClientNotify();
    ASSERT_TRUE(ClientNotify());
    DoneClientNotify();
    EXPECT_FALSE(ClientNotify());
}

} // namespace QZClientNotify_test
