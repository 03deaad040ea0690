// A component call of a small tree to the test server's echo procedure over loopback, beside a raw TCP
// ping-pong of the same request and answer sizes (blocking send and recv on plain sockets with TCP_NODELAY,
// one thread a side): the ceiling. The call's mean round trip should stay within twice the raw one.
//
// BM_ComponentCallVsPingPong runs both in turns of kTurn round trips in the same run, so a busy machine
// slows both alike; counters: call_us and pingpong_us (mean round trips), their CPU (every thread of the
// process), ratio (of the sums) and ratio_median (the median of the turns' ratios). BM_ComponentCall and
// BM_RawPingPong run each alone.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "comm/QZClientComponent.h"
#include "comm/QZServerConnection.h"
#include "testserver/QZTestServer.h"

namespace {

constexpr int kTurn = 200;

IQZDataPtr SmallTree() {
    IQZDataPtr data = CreateQZData();
    data->SetString("CameraName", "Entrance");
    data->SetInteger("Index", 3);
    data->SetGUID("CameraID", CreateNewGUID());
    return data;
}

// A logged-in session to an in-process test server, and the wire sizes of one echo call.
struct TCallRig {
    TQZTestServerOptions Options = [] {
        TQZTestServerOptions options;
        options.Port = 0;
        return options;
    }();
    TQZTestServer Server{Options};
    TQZCommunicationSystem Client;
    std::unique_ptr<TQZServerConnection> Connection;
    IQZDataPtr Data = SmallTree();
    size_t RequestBytes = 0;
    size_t AnswerBytes = 0;

    TCallRig() {
        Server.Start();
        Connection =
            std::make_unique<TQZServerConnection>(NetworkAddress("127.0.0.1", Server.Port()), &Client);
        Connection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
        // Framing, kind, message ID and the session's envelope around the tree, as the call writes them.
        AnswerBytes = Data->SaveToBytes().size() + 10;
        RequestBytes =
            CreateCallRegProcRequestData("SiteManager", "Echo", Data, 300)->SaveToBytes().size() + 80;
    }
    void Call() {
        benchmark::DoNotOptimize(SendComponentRequest("CallRegisteredProc", Connection->GetSession(),
                                                      "SiteManager", "Echo", Data, 300));
    }
};

// Exact blocking I/O on a plain descriptor: what a raw ping-pong does and no more.
bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Two sockets on 127.0.0.1 with TCP_NODELAY and an echo thread on the far one.
struct TPingPongRig {
    std::pair<TQZTCPSocketPtr, TQZTCPSocketPtr> Pair = TQZTCPSocket::CreateLoopbackPair();
    std::vector<uint8_t> Request, Answer;
    std::thread Echo;

    TPingPongRig(size_t requestBytes, size_t answerBytes) : Request(requestBytes, 1), Answer(answerBytes) {
        Pair.first->SetNoDelay(true);
        Pair.second->SetNoDelay(true);
        Echo = std::thread([fd = Pair.second->Handle(), requestBytes, answerBytes] {
            std::vector<uint8_t> in(requestBytes), out(answerBytes, 2);
            while (RecvAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
            }
        });
    }
    ~TPingPongRig() {
        Pair.first->Disconnect();
        Echo.join();
    }
    void RoundTrip() {
        const int fd = Pair.first->Handle();
        if (!SendAll(fd, Request.data(), Request.size()) || !RecvAll(fd, Answer.data(), Answer.size()))
            throw ESocketError("ping-pong ended");
    }
};

void BM_ComponentCall(benchmark::State& state) {
    TCallRig rig;
    for (auto _ : state)
        rig.Call();
}

void BM_RawPingPong(benchmark::State& state) {
    TCallRig sizes; // the same byte counts as the call
    TPingPongRig rig(sizes.RequestBytes, sizes.AnswerBytes);
    for (auto _ : state)
        rig.RoundTrip();
}

void BM_ComponentCallVsPingPong(benchmark::State& state) {
    TCallRig call;
    TPingPongRig raw(call.RequestBytes, call.AnswerBytes);
    TTimes callTimes, rawTimes;
    std::vector<double> ratios;
    int64_t turns = 0;
    for (auto _ : state) {
        TTimes callTurn, rawTurn;
        {
            TStretch stretch(rawTurn);
            for (int i = 0; i < kTurn; ++i)
                raw.RoundTrip();
        }
        {
            TStretch stretch(callTurn);
            for (int i = 0; i < kTurn; ++i)
                call.Call();
        }
        callTimes.Wall += callTurn.Wall;
        callTimes.Cpu += callTurn.Cpu;
        rawTimes.Wall += rawTurn.Wall;
        rawTimes.Cpu += rawTurn.Cpu;
        ratios.push_back(callTurn.Wall / rawTurn.Wall);
        ++turns;
    }
    std::sort(ratios.begin(), ratios.end());
    const double trips = double(turns) * kTurn;
    state.counters["call_us"] = callTimes.Wall / trips * 1e6;
    state.counters["pingpong_us"] = rawTimes.Wall / trips * 1e6;
    // CPU of every thread of the process (client, server and echo threads) per round trip.
    state.counters["call_cpu_us"] = callTimes.Cpu / trips * 1e6;
    state.counters["pingpong_cpu_us"] = rawTimes.Cpu / trips * 1e6;
    state.counters["ratio"] = callTimes.Wall / rawTimes.Wall;
    state.counters["ratio_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["request_bytes"] = double(call.RequestBytes);
    state.counters["answer_bytes"] = double(call.AnswerBytes);
}

} // namespace

BENCHMARK(BM_ComponentCall)->UseRealTime();
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_ComponentCallVsPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);
