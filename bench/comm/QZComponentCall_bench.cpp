// A component call of a small tree to the test server's echo procedure over loopback, beside a bare TCP
// ping-pong of the same request and answer sizes on sockets with the same options (TCP_NODELAY). The call's
// mean round trip should stay within twice the bare one.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "comm/QZClientComponent.h"
#include "comm/QZServerConnection.h"
#include "testserver/QZTestServer.h"

namespace {

IQZDataPtr SmallTree() {
    IQZDataPtr data = CreateQZData();
    data->SetString("CameraName", "Entrance");
    data->SetInteger("Index", 3);
    data->SetGUID("CameraID", CreateNewGUID());
    return data;
}

size_t g_requestBytes = 200;
size_t g_answerBytes = 120;

void BM_ComponentCall(benchmark::State& state) {
    TQZTestServerOptions options;
    options.Port = 0;
    TQZTestServer server(options);
    server.Start();
    TQZCommunicationSystem client;
    TQZServerConnection connection(NetworkAddress("127.0.0.1", server.Port()), &client);
    connection.Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
    const IQZDataPtr data = SmallTree();
    g_answerBytes = data->SaveToBytes().size() + 10;
    g_requestBytes = CreateCallRegProcRequestData("SiteManager", "Echo", data, 300)->SaveToBytes().size() + 80;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SendComponentRequest("CallRegisteredProc", connection.GetSession(), "SiteManager", "Echo", data, 300));
}

void BM_BarePingPong(benchmark::State& state) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    a->SetNoDelay(true);
    b->SetNoDelay(true);
    std::atomic<bool> stop{false};
    std::thread echo([&, b = b] {
        std::vector<uint8_t> in(g_requestBytes), out(g_answerBytes, 2);
        try {
            while (!stop) {
                b->ReadBytes(in.data(), in.size());
                b->Write(out);
            }
        } catch (const ESocketError&) {
        }
    });
    std::vector<uint8_t> request(g_requestBytes, 1), answer(g_answerBytes);
    for (auto _ : state) {
        a->Write(request);
        a->ReadBytes(answer.data(), answer.size());
    }
    stop = true;
    a->Disconnect();
    echo.join();
}

} // namespace

BENCHMARK(BM_ComponentCall)->UseRealTime();
BENCHMARK(BM_BarePingPong)->UseRealTime();
