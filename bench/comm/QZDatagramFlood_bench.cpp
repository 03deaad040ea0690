// A flood of playback datagrams into a client whose window thread is held by a stop: the channel's reader
// builds every datagram's tree (1 to 120 frame records of 1-60 KB, a few kilobytes to a few megabytes), a
// bounded queue (64 datagrams, 8 MB) keeps the first ones for the held window thread and the reader drops the
// rest; every 3 s the window thread wakes, moves what was queued into a buffer of the last 32 datagrams (the
// older ones die on its thread) and is held again. Resident size and mallinfo2's in-use bytes are sampled
// each second; the figures are their growth from the end of the first fifth of the run to its end,
// extrapolated to ten minutes. The run with the readers' trimming (as shipped) comes first, then the same
// flood with it off, whose resident size and datagram rate are the ceiling. Knob: QZ_BENCH_SECONDS (default
// 60 a run).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/QZBenchMemory.h"
#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "foundation/QZData.h"

namespace {

// One datagram as the playback engine gets it: a list of frame records, each a dozen fields and its frame;
// frame sizes vary as a camera's do (a key frame of 40-60 KB every 25 frames, else 1-12 KB).
std::vector<uint8_t> DatagramMessage(int records, uint32_t seed) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr list = data->SetNewQZData("Records");
    for (int i = 0; i < records; ++i) {
        seed = seed * 1103515245u + 12345u;
        const bool key = (seed >> 8) % 25 == 0;
        const size_t frameBytes = key ? 40000 + (seed >> 4) % 20000 : 1000 + (seed >> 4) % 11000;
        const std::vector<uint8_t> frame(frameBytes, uint8_t(seed));
        IQZDataPtr record = CreateQZData();
        record->SetGUID("SubDeviceID", TGUID{uint32_t(i), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
        record->SetUTCTime("TimeStamp", 45000.5 + i);
        record->SetInteger("FrameType", key ? 0 : 1);
        record->SetInteger("VideoFormat", 7);
        record->SetInteger("Width", 1920);
        record->SetInteger("Height", 1080);
        record->SetInteger("Sequence", i);
        record->SetBoolean("Live", false);
        record->SetString("Source", "Camera 12");
        record->SetDouble("Speed", 1.0);
        record->SetRawDataFromBuffer("Frame", frame.data(), int32_t(frame.size()));
        list->AddQZData(record);
    }
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Command", "PlaybackData");
    tree->SetQZData("Data", data);
    std::vector<uint8_t> message = {4}; // a datagram
    const TBytes body = tree->SaveToBytes();
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// The client's side: a bound of 64 datagrams or 8 MB, as the playback engine keeps; the window thread is held
// for 3 s, then drains what was queued.
struct THeldClient {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<IQZDataPtr> Queue;
    std::deque<IQZDataPtr> Buffer; // the window thread's own
    size_t QueuedBytes = 0;
    std::atomic<int64_t> Received{0}, Dropped{0};
    bool Stop = false;

    void OnDatagram(const IQZTCPChannelDatagramPtr& datagram) {
        ++Received;
        const size_t bytes = size_t(datagram->GetMessageSize());
        std::lock_guard guard(Lock);
        if (Queue.size() >= 64 || (!Queue.empty() && QueuedBytes + bytes > 8u << 20)) {
            ++Dropped;
            return;
        }
        Queue.push_back(datagram->GetData());
        QueuedBytes += bytes;
    }
    void RunWindowThread() {
        std::unique_lock lock(Lock);
        while (!Stop) {
            Changed.wait_for(lock, std::chrono::seconds(3), [&] { return Stop; });
            std::deque<IQZDataPtr> taken;
            taken.swap(Queue);
            QueuedBytes = 0;
            lock.unlock();
            // The engine keeps what it took in its buffers for a while; the oldest die on this thread.
            for (IQZDataPtr& data : taken) {
                Buffer.push_back(std::move(data));
                if (Buffer.size() > 32) Buffer.pop_front();
            }
            taken.clear();
            lock.lock();
        }
    }
};

void BM_DatagramFloodWhileAStopWaits(benchmark::State& state) {
    const char* secondsText = std::getenv("QZ_BENCH_SECONDS");
    const int seconds = std::max(10, secondsText ? std::atoi(secondsText) : 60);
    // The channels' own registry, so that its interval and count are this run's alone.
    const TQZCommRegistryPtr registry = std::make_shared<TQZCommRegistry>();
    registry->SetReaderTrimInterval(state.range(0) ? kQZReaderTrimInterval : 0);
    std::vector<std::vector<uint8_t>> messages;
    // From one record to a playback burst of 120 (a few kilobytes to a few megabytes).
    for (uint32_t i = 0; i < 24; ++i)
        messages.push_back(DatagramMessage(int(1 + (i * 37) % 120), i + 1));

    for (auto _ : state) {
        THeldClient client;
        auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
        auto sender = std::make_shared<TQZTCPConnection>(a, nullptr);
        auto channel = std::make_shared<TQZTCPChannel>(
            std::make_shared<TQZTCPConnection>(b, nullptr), nullptr,
            [&client](const IQZTCPChannelDatagramPtr& d) { client.OnDatagram(d); }, registry);
        std::thread reader([channel] { channel->RunReader(); });
        std::thread window([&client] { client.RunWindowThread(); });
        std::atomic<bool> sending{true};
        std::thread flood([&] {
            for (size_t i = 0; sending; ++i)
                sender->Send(messages[i % messages.size()]);
        });

        std::vector<double> resident, inUse;
        for (int s = 0; s < seconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            resident.push_back(BenchResidentMB());
            inUse.push_back(BenchInUseMB());
        }
        sending = false;
        flood.join();
        sender->Disconnect(true);
        reader.join();
        {
            std::lock_guard guard(client.Lock);
            client.Stop = true;
        }
        client.Changed.notify_all();
        window.join();

        const size_t from = resident.size() / 5; // the buffers have filled by then
        const double minutes = double(resident.size() - 1 - from) / 60.0;
        const double residentGrowth = (resident.back() - resident[from]) / minutes * 10.0;
        const double inUseGrowth = (inUse.back() - inUse[from]) / minutes * 10.0;
        state.counters["datagrams_per_s"] = double(client.Received) / double(seconds);
        state.counters["dropped_share"] =
            double(client.Dropped) / double(std::max<int64_t>(1, client.Received));
        state.counters["resident_MB_start"] = resident[from];
        state.counters["resident_MB_end"] = resident.back();
        state.counters["resident_MB_growth_10min"] = residentGrowth;
        state.counters["in_use_MB_growth_10min"] = inUseGrowth;
        state.counters["trims"] = double(registry->ReaderTrimCount());
        state.counters["resident_MB_peak"] = *std::max_element(resident.begin(), resident.end());
    }
}

} // namespace

// Argument 1: the readers trim (as shipped); 0: they do not.
BENCHMARK(BM_DatagramFloodWhileAStopWaits)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
