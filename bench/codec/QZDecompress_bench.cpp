// ICM_DECOMPRESS through DriverProc (the driver loaded in-process, one decompression instance, the render
// step's hook doing nothing) beside the ceiling an engineer would reach for to get the same 32-bit pictures:
// for H.264 at 1080p (a key frame and 29 difference frames behind the own header, format 6) libavcodec's
// decoder on one thread plus libswscale's conversion to BGRA, straight into the host's bottom-up bitmap as
// the driver must write it, the decoder opened once and flushed after each turn; for own MJPEG at CIF (25 key
// frames, format 3) the support library's decoder straight to 32-bit RGB. Neither ceiling deciphers, parses,
// keeps a frame record or hands over to a runner thread. A turn of each goes first, untimed, and checks that
// the H.264 ceiling gives the driver's pixels above the label. Each iteration plays the whole stream through
// both, in turns, on the process's CPU clock (every thread: the driver's work on its runner thread counts,
// the waiting of a busy machine does not). Counters: "decompress_frames/s", "plain_frames/s" and their ratio
// "vs_plain" (goal at least 0.85); "caller_share", the part of the driver's CPU time spent on the calling
// thread (the rest is on its runner and other threads); "decompress_faults/frame" and "plain_faults/frame",
// the process's page faults a frame in each turn.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/QZBenchPlainH264.h"
#include "bench/QZBenchTimes.h"
#include "bench/foundation/RatioReporter.h"
#include "codec/QZCodecDriver.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZVfw.h"
#include "testserver/QZTestVideoEncoder.h"
#include "testserver/QZTestPaneFrames.h"
#include "video/core/QZVideoDecoder.h"

namespace {

constexpr int32_t kYUYV = 4;
constexpr int32_t kRGB32 = 2;
constexpr TUTCTime kStart = 133000000000000;
constexpr TUTCTime kStep =
    40; // milliseconds: 25 frames a second, so the label changes once a second as in playback

struct TStream {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<IQZMemPtr> Frames;            // what the plain decoder gets
    std::vector<std::vector<uint8_t>> Padded; // the same H.264 packets with libavcodec's padding
    std::vector<std::vector<uint8_t>> Stored; // the stored chunks
    bool H264 = false;
};

std::vector<uint8_t> Stored(const IQZDataPtr& record) {
    std::vector<uint8_t> bytes = record->SaveToBytes();
    ApplyFrameCipher(bytes.data(), bytes.size());
    return bytes;
}

void AddRecord(TStream& stream, const IQZMemPtr& frame, size_t index, bool key) {
    TQZTestExportFrame e;
    e.Frame = frame;
    e.ImageTime = kStart + TUTCTime(index) * kStep;
    e.KeyFrame = key;
    e.ReferenceFrameTime = key ? 0 : e.ImageTime - kStep;
    stream.Stored.push_back(Stored(MakeTestExportFrameRecord(e)));
}

bool WriteAll(int fd, const void* data, size_t size) {
    for (auto* p = static_cast<const char*>(data); size > 0;) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    for (auto* p = static_cast<char*>(data); size > 0;) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The packets encode() gives, made in a child process: x264 asks for transparent huge pages on its large
// buffers, and the heap ranges it left so marked would back whichever side's pictures later landed there,
// so the ratio would depend on where the allocator happened to put them.
std::vector<std::vector<uint8_t>>
EncodedApart(const std::function<std::vector<std::vector<uint8_t>>()>& encode) {
    int fds[2];
    if (pipe(fds) != 0) return encode();
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return encode();
    }
    if (child == 0) {
        close(fds[0]);
        bool written = true;
        for (const std::vector<uint8_t>& packet : encode()) {
            const uint64_t size = packet.size();
            written = written && WriteAll(fds[1], &size, sizeof(size)) &&
                      WriteAll(fds[1], packet.data(), packet.size());
        }
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::vector<std::vector<uint8_t>> packets;
    for (uint64_t size = 0; ReadAll(fds[0], &size, sizeof(size));) {
        std::vector<uint8_t> packet(size);
        if (!ReadAll(fds[0], packet.data(), packet.size())) break;
        packets.push_back(std::move(packet));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the encoding process failed");
    return packets;
}

TStream H264Stream() {
    using namespace qztest;
    TStream stream{1920, 1080, {}, {}, {}, true};
    const auto packets = EncodedApart([] {
        std::vector<TTestPicture> pictures;
        for (int i = 0; i < 30; ++i)
            pictures.push_back(TTestPicture(1920, 1080, kGrey).Fill(40 * i, 100, 40 * i + 240, 980, kRed));
        TEncoderOptions options = X264Options("23");
        options.GopSize = 250;
        return EncodeVideo("libx264", pictures, options);
    });
    stream.Padded = PaddedPackets(packets);
    for (size_t i = 0; i < packets.size(); ++i) {
        stream.Frames.push_back(MemOfBytes(packets[i]));
        AddRecord(stream, MakeTestOwnMPEGFrame(6, 1920, 1080, i == 0, packets[i].data(), packets[i].size()),
                  i, i == 0);
    }
    return stream;
}

TStream MJPEGStream() {
    TStream stream{352, 288, {}, {}, {}, false};
    for (int i = 0; i < 25; ++i) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(kYUYV, 352, 288);
        for (int32_t y = 0; y < 288; ++y) {
            uint8_t* row = image->GetPtrOfPixelRow(y);
            for (int32_t x = 0; x < 352; ++x) {
                row[2 * x] = (x >= 12 * i && x < 12 * i + 40) ? 220 : uint8_t(40 + (x + y) % 120);
                row[2 * x + 1] = uint8_t(100 + (y % 50));
            }
        }
        const IQZMemPtr frame = QuorvaneEncodeImage(image, 80);
        stream.Frames.push_back(frame);
        AddRecord(stream, frame, size_t(i), true);
    }
    return stream;
}

// Minor and major page faults of the process so far.
long BenchPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void RunAgainstPlain(benchmark::State& state, const TStream& stream) {
    ICOPEN open;
    open.fccType = ICTYPE_VIDEO;
    open.dwFlags = ICMODE_DECOMPRESS;
    const auto id = uintptr_t(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
    BITMAPINFOHEADER input{};
    input.biSize = 40;
    input.biWidth = stream.Width;
    input.biHeight = stream.Height;
    input.biPlanes = 1;
    input.biBitCount = 32;
    input.biCompression = kQRV1;
    BITMAPINFOHEADER output = input;
    output.biCompression = BI_RGB;
    std::vector<uint8_t> buffer(size_t(stream.Width) * size_t(stream.Height) * 4);
    if (DriverProc(id, nullptr, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                   reinterpret_cast<intptr_t>(&output)) != ICERR_OK)
        state.SkipWithError("ICM_DECOMPRESS_BEGIN failed");

    // One turn of the driver: the whole stream, each chunk as the host hands it in.
    auto decompressTurn = [&](uint8_t* into) {
        for (const auto& chunk : stream.Stored) {
            BITMAPINFOHEADER chunkFormat = input;
            chunkFormat.biSizeImage = uint32_t(chunk.size());
            ICDECOMPRESS params{};
            params.lpbiInput = &chunkFormat;
            params.lpInput = const_cast<uint8_t*>(chunk.data());
            params.lpbiOutput = &output;
            params.lpOutput = into;
            if (DriverProc(id, nullptr, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), 0) != ICERR_OK)
                return false;
        }
        return true;
    };
    // The H.264 ceiling writes what the driver must: the host's bitmap, bottom-up (a positive height), its
    // last row first in memory. Its decoder is opened once, as the driver keeps its own (a key frame's new
    // decoder takes the flushed context of the one before), and flushed at the end of each turn.
    const int32_t rowBytes = stream.Width * 4;
    std::optional<TBenchPlainH264> plainH264;
    if (stream.H264) plainH264.emplace(AV_PIX_FMT_BGRA, stream.Width, stream.Height);
    auto plainTurn = [&](uint8_t* into) {
        if (plainH264) {
            plainH264->SetOutput(into + size_t(stream.Height - 1) * size_t(rowBytes), -rowBytes);
            int frames = 0;
            for (const auto& packet : stream.Padded)
                frames += plainH264->Decode(packet.data(), PaddedSize(packet));
            frames += plainH264->Flush();
            return frames == int(stream.Padded.size());
        }
        const IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(stream.Frames.front(), 1);
        for (const IQZMemPtr& frame : stream.Frames)
            benchmark::DoNotOptimize(DecodeFirstImage(decoder, frame, kRGB32));
        return true;
    };
    // A turn of each first, untimed (the first label loads the font database): the ceiling gives every frame
    // and, above the label at the bottom, the same last picture as the driver.
    {
        std::vector<uint8_t> plainBuffer(buffer.size());
        if (!decompressTurn(buffer.data()) || !plainTurn(plainBuffer.data()))
            state.SkipWithError("the warm-up turn failed");
        else if (stream.H264 &&
                 !std::equal(buffer.end() - ptrdiff_t(rowBytes) * (stream.Height / 2), buffer.end(),
                             plainBuffer.end() - ptrdiff_t(rowBytes) * (stream.Height / 2)))
            state.SkipWithError("the ceiling's picture differs from the driver's");
    }

    double decompressSeconds = 0, callerSeconds = 0, plainSeconds = 0;
    long decompressFaults = 0, plainFaults = 0;
    for (auto _ : state) {
        {
            const long faults = BenchPageFaults();
            const double start = BenchCpuSeconds();
            const double callerStart = BenchThreadCpuSeconds();
            if (!decompressTurn(buffer.data())) state.SkipWithError("ICM_DECOMPRESS failed");
            decompressSeconds += BenchCpuSeconds() - start;
            callerSeconds += BenchThreadCpuSeconds() - callerStart;
            decompressFaults += BenchPageFaults() - faults;
        }
        {
            const long faults = BenchPageFaults();
            const double start = BenchCpuSeconds();
            if (!plainTurn(buffer.data())) state.SkipWithError("the ceiling lost frames");
            plainSeconds += BenchCpuSeconds() - start;
            plainFaults += BenchPageFaults() - faults;
        }
    }
    const double frames = double(stream.Frames.size()) * double(state.iterations());
    state.counters["decompress_frames/s"] = decompressSeconds > 0 ? frames / decompressSeconds : 0;
    state.counters["plain_frames/s"] = plainSeconds > 0 ? frames / plainSeconds : 0;
    state.counters["decompress_faults/frame"] = frames > 0 ? double(decompressFaults) / frames : 0;
    state.counters["plain_faults/frame"] = frames > 0 ? double(plainFaults) / frames : 0;
    state.counters["caller_share"] = decompressSeconds > 0 ? callerSeconds / decompressSeconds : 0;
    DriverProc(id, nullptr, ICM_DECOMPRESS_END, 0, 0);
    DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
}

void BM_DecompressH264_1080p(benchmark::State& state) {
    DriverProc(0, nullptr, DRV_LOAD, 0, 0);
    RunAgainstPlain(state, H264Stream());
    DriverProc(0, nullptr, DRV_FREE, 0, 0);
}
BENCHMARK(BM_DecompressH264_1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DecompressOwnMJPEG_CIF(benchmark::State& state) {
    DriverProc(0, nullptr, DRV_LOAD, 0, 0);
    RunAgainstPlain(state, MJPEGStream());
    DriverProc(0, nullptr, DRV_FREE, 0, 0);
}
BENCHMARK(BM_DecompressOwnMJPEG_CIF)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatio(argc, argv, "decompress_frames/s", "plain_frames/s", "vs_plain");
}
