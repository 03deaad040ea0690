// 1 MB data packets through TQZTCPConnection::Send / ReadDataPacket on loopback, beside the same bytes moved
// by bare sockets with the same options (TCP_NODELAY, one gathered write per packet, exact reads). The
// framing should keep at least half the bare rate.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "comm/QZTCPConnection.h"

namespace {

constexpr size_t kPacket = 1 << 20;

void BM_BareSockets(benchmark::State& state) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    a->SetNoDelay(true);
    b->SetNoDelay(true);
    const std::vector<uint8_t> payload(kPacket, 0x11);
    std::vector<uint8_t> in(kPacket);
    uint8_t header[5] = {0xA0, 0, 0, 0x10, 0};
    for (auto _ : state) {
        std::thread writer([&] {
            const std::span<const uint8_t> pieces[2] = {std::span<const uint8_t>(header, 5), payload};
            a->WriteV(pieces);
        });
        uint8_t h[5];
        b->ReadBytes(h, 5);
        b->ReadBytes(in.data(), kPacket);
        writer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacket));
}

void BM_PacketFraming(benchmark::State& state) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    auto sender = std::make_shared<TQZTCPConnection>(a, nullptr);
    auto receiver = std::make_shared<TQZTCPConnection>(b, nullptr);
    const std::vector<uint8_t> payload(kPacket, 0x11);
    std::vector<uint8_t> in;
    for (auto _ : state) {
        std::thread writer([&] { sender->Send(payload); });
        receiver->ReadDataPacket(true, kQZNoTimeLimit, in);
        writer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacket));
    std::thread closer([&] { sender->Disconnect(true); });
    receiver->ReadDataPacket(false, kQZNoTimeLimit, in);
    closer.join();
}

} // namespace

BENCHMARK(BM_BareSockets)->UseRealTime();
BENCHMARK(BM_PacketFraming)->UseRealTime();
