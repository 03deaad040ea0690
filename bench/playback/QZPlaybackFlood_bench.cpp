// The windowed client's memory while a playback stop waits for servers that never end their preload step and
// one of them floods datagrams. An in-process test site (both servers record one camera and never say
// "Last"; server 0 floods datagrams of eight frame records and a padding of QZ_BENCH_FLOOD_BYTES, default
// 4096) and the playback manager with its sessions, as the client has them: a widgets application (offscreen
// unless QT_QPA_PLATFORM says otherwise), the program's server waiter installed, a window repainted by a
// 15 ms timer, and the manager's dispatcher owned by the UI thread, where the stop waits. Run as shipped,
// then with the former reading (a manager whose BuildsEveryDatagram says so: every datagram's tree built
// before it is dropped), then both again without the client readers' trimming (SetReaderTrimInterval(0) on
// the client's registry). Once the flood runs the stop starts; a one-second timer on the UI thread (it runs
// inside the wait) samples the resident size and mallinfo2's in-use bytes, and after QZ_BENCH_SECONDS
// (default 60) presses the working window's Cancel. Growth figures: the least-squares slope of the samples
// from the end of the first fifth on (the queues and the allocator's caches have filled by then), times ten
// minutes.
//   Ceiling: the raw channel read rate, measured in the same run: the same datagram's bytes written over a
// loopback connection as fast as they go and read back as framed messages (no tree), for 5 s.
//   Counters: datagrams_per_s (flood datagrams the server sent during the stop, which the client read),
// ceiling_per_s, ratio, resident_MB_start / _end / _peak, resident_MB_growth_10min,
// in_use_MB_growth_10min, queued_MB_end (datagram bytes the server items held for the UI thread at the end),
// trees_built_per_s (datagram trees the channel built during the stop).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/QZBenchMemory.h"
#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "playback/engine/QZClientPlaybackMgrBase.h"
#include "playback/engine/QZPlaybackSessions.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestServer.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace {

const TUTCTime T0 = FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, 10, 0, 0));
const TGUID kSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "playback_QZPlaybackFlood_bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at the process's exit Qt's own statics may already be gone.
    new QApplication(argc, argv);
}

// Megabytes per ten minutes: the least-squares slope of one sample a second.
double GrowthPerTenMinutes(const std::vector<double>& samples, size_t from) {
    const size_t n = samples.size() - from;
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i), y = samples[from + i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
    return slope * 600.0;
}

class TFloodManager : public TQZClientPlaybackManagerBase {
  public:
    // buildEveryDatagram: the former reading, every datagram's tree built before it is dropped.
    TFloodManager(bool buildEveryDatagram, int32_t eventListSize, int32_t keyGroupLimit)
        : TQZClientPlaybackManagerBase(eventListSize, keyGroupLimit),
          m_buildEveryDatagram(buildEveryDatagram) {}
    ~TFloodManager() override { Shutdown(); }
    void Bind() { SetViewBound(true); }
    bool BuildsEveryDatagram() override { return m_buildEveryDatagram; }

  private:
    const bool m_buildEveryDatagram;
};

class TCanvas : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {}
};

// The flood datagram as the test server makes it, framed as the channel carries it.
std::vector<uint8_t> FloodMessage(TQZTestPlayback& playback, const TGUID& camera, int32_t paddingBytes) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr items = data->SetNewQZData("Items");
    const std::vector<TQZTestRecordedFrame> frames = playback.Frames(0, camera);
    for (size_t i = 0; i < 8 && i < frames.size(); ++i)
        items->AddQZData(playback.FrameRecord(0, camera, frames[i]));
    data->SetUTCTime("Time", T0);
    const std::vector<uint8_t> padding(size_t(paddingBytes), 0x33);
    data->SetRawDataFromBuffer("Padding", padding.data(), paddingBytes);
    IQZDataPtr body = CreateQZData();
    body->SetGUID("UserID", TGUID{});
    body->SetQZData("Data", data);
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Command", "PlaybackData");
    tree->SetQZData("Body", body);
    std::vector<uint8_t> message = {4};
    const TBytes bytes = tree->SaveToBytes();
    message.insert(message.end(), bytes.begin(), bytes.end());
    return message;
}

// Framed messages read per second over loopback, nothing built of them.
double RawReadRate(const std::vector<uint8_t>& message, int seconds) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    auto sender = std::make_shared<TQZTCPConnection>(a, nullptr);
    auto receiver = std::make_shared<TQZTCPConnection>(b, nullptr);
    std::atomic<bool> sending{true}, done{false};
    std::thread flood([&] {
        try {
            while (sending)
                sender->Send(message);
        } catch (const std::exception&) {
        }
        done = true;
    });
    int64_t read = 0;
    std::vector<uint8_t> in;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        receiver->ReadDataPacket(true, 5, in);
        ++read;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sender may sit in a full socket buffer, holding its connection: reading on lets it finish.
    sending = false;
    while (!done) {
        try {
            receiver->ReadDataPacket(true, 1, in);
        } catch (const std::exception&) {
            break;
        }
    }
    flood.join();
    sender->Disconnect(true);
    receiver->Disconnect(true);
    return double(read) / elapsed;
}

void BM_StopWaitingWhileAServerFloods(benchmark::State& state) {
    EnsureApplication();
    const int seconds = std::max(10, EnvInt("QZ_BENCH_SECONDS", 60));
    const int32_t padding = std::max(0, EnvInt("QZ_BENCH_FLOOD_BYTES", 4096));
    // First argument 0: the former reading, every datagram's tree built before the server item decides.
    // Second argument 0: the readers do not give free memory back (as the client did before they did).
    const bool former = state.range(0) == 0;
    for (auto _ : state) {
        RegisterSiteComponents();
        auto site = std::make_unique<TQZTestClientSite>();
        site->Start();
        auto playback = std::make_unique<TQZTestPlayback>(site->Site());
        auto client = std::make_unique<TQZCommunicationSystem>();
        client->Registry()->SetReaderTrimInterval(state.range(1) ? kQZReaderTrimInterval : 0);
        auto connectionsOwner =
            std::make_unique<TQZConnectionManagerOwner>(std::make_shared<TQZConnectionManager>(client.get()));
        auto connections = connectionsOwner->Manager();
        connections->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        IQZSiteConnectionPtr primary = connections->ConnectToAddresses(site->Site().Addresses());
        connections->AddSiteConnection(primary);
        connections->SetPrimarySiteConnection(primary);
        connections->RefreshRootSite();
        GetCameraManager(primary)->LoadCameras();

        TQZTestRecording recording;
        recording.CameraID = TestCameraID(1);
        recording.Start = T0;
        recording.FrameCount = 250;
        recording.FrameStepMs = 40;
        playback->AddRecording(0, recording);
        playback->AddRecording(1, recording);
        const std::vector<uint8_t> message = FloodMessage(*playback, recording.CameraID, padding);

        auto manager = std::make_unique<TFloodManager>(former, 100, 3);
        manager->Bind();
        manager->AddCamera(
            kSiteID, recording.CameraID, [](const TGUID&, const TGUID&, const TQZPlaybackEvent&) {}, false);
        manager->GotoTime(false, true, T0);
        playback->SetNeverSendLast(true);
        manager->Play(psForward);
        const auto serveUntil = [&](const std::function<bool()>& condition) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            IEventPtr never = TQZInterfacedEvent::Create(true, false);
            while (!condition() && std::chrono::steady_clock::now() < until) {
                IEventPtr signalled;
                manager->GetDispatcher()->Wait({never}, 5, signalled);
            }
            return condition();
        };
        if (!serveUntil([&] { return manager->GetClock() != nullptr; })) {
            state.SkipWithError("the playback did not start");
            break;
        }
        playback->SetFlood(0, padding);
        serveUntil([&] { return playback->FloodDatagrams() > 20; });

        // The window as the client has it while the stop waits.
        TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
        TCanvas canvas;
        canvas.resize(320, 240);
        canvas.show();
        QTimer repaint;
        repaint.setInterval(15);
        QObject::connect(&repaint, &QTimer::timeout, [&] { canvas.update(); });
        repaint.start();
        std::vector<double> resident, inUse;
        int64_t sentAtStart = 0, sentAtEnd = 0, treesAtStart = 0, treesAtEnd = 0;
        double queuedAtEnd = 0;
        bool pressed = false;
        QTimer sampler;
        sampler.setInterval(1000);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (TQZServerWaitLoop::Depth() == 0 || pressed) return;
            if (resident.empty()) {
                sentAtStart = playback->FloodDatagrams();
                treesAtStart = QZDatagramTreesBuilt();
            }
            resident.push_back(BenchResidentMB());
            inUse.push_back(BenchInUseMB());
            if (int(resident.size()) <= seconds) return;
            TQZWorkingForm* form = WorkingForm();
            if (!form || !form->CancelButton->isVisible() || !form->CancelButton->isEnabled()) return;
            for (const auto& [siteID, siteItem] : manager->Sites())
                for (const auto& [serverID, server] : siteItem->Servers)
                    queuedAtEnd += double(server->QueuedDatagramBytes()) / 1048576.0;
            sentAtEnd = playback->FloodDatagrams();
            treesAtEnd = QZDatagramTreesBuilt();
            pressed = true;
            form->CancelButton->click();
        });
        sampler.start();
        manager->Stop();
        sampler.stop();
        repaint.stop();
        playback->SetFlood(0, 0);
        if (!pressed || resident.size() < 2) {
            state.SkipWithError("the stop ended before the run did");
            break;
        }
        const double measured = double(resident.size() - 1);
        const size_t from = resident.size() / 5;
        const double rate = double(sentAtEnd - sentAtStart) / measured;
        const double ceiling = RawReadRate(message, 5);
        state.counters["datagrams_per_s"] = rate;
        state.counters["ceiling_per_s"] = ceiling;
        state.counters["ratio"] = rate / ceiling;
        state.counters["datagram_KB"] = double(message.size()) / 1024.0;
        state.counters["queued_MB_end"] = queuedAtEnd;
        state.counters["trees_built_per_s"] = double(treesAtEnd - treesAtStart) / measured;
        state.counters["resident_MB_start"] = resident[from];
        state.counters["resident_MB_end"] = resident.back();
        state.counters["resident_MB_peak"] = *std::max_element(resident.begin(), resident.end());
        state.counters["resident_MB_growth_10min"] = GrowthPerTenMinutes(resident, from);
        state.counters["in_use_MB_growth_10min"] = GrowthPerTenMinutes(inUse, from);

        manager.reset();
        connectionsOwner.reset();
        connections.reset();
        playback.reset();
        site.reset();
        client.reset();
    }
}

} // namespace

// Reading (1 as shipped, 0 the former), trimming (1 as shipped, 0 none); as shipped first, on a fresh heap.
BENCHMARK(BM_StopWaitingWhileAServerFloods)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
