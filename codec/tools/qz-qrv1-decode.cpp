// qz-qrv1-decode: plays a "QRV1" AVI through the codec driver as a host does and writes one PNG per frame.
//
//   qz-qrv1-decode [--driver LIBRARY] [--no-label] [--software] INPUT.avi OUTPUT-FOLDER
//
// The file is demuxed with libavformat; the driver (by default libQuorvaneVideoCodec.so beside the program)
// is loaded with dlopen and driven through DriverProc: DRV_LOAD, DRV_ENABLE, DRV_OPEN for decompression,
// ICM_DECOMPRESS_BEGIN, one ICM_DECOMPRESS per chunk into a bottom-up 32-bit buffer, then the closing
// messages. --no-label and --software need the driver's test-hooks build (QZCodecSetRenderDefaultsForTest).
// Frame n is written as OUTPUT-FOLDER/frame-NNNNN.png.
extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <QImage>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/QZVfw.h"

namespace {

using TDriverProc = intptr_t (*)(uintptr_t, void*, uint32_t, intptr_t, intptr_t);
using TSetRenderDefaults = void (*)(int32_t showLabel, int32_t forceSoftware);

int Fail(const std::string& text) {
    std::fprintf(stderr, "qz-qrv1-decode: %s\n", text.c_str());
    return 1;
}

std::string DefaultDriver(const char* argv0) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = argv0;
    return (self.parent_path() / "libQuorvaneVideoCodec.so").string();
}

} // namespace

int main(int argc, char** argv) {
    std::string driverPath = DefaultDriver(argv[0]);
    bool noLabel = false, software = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--driver" && i + 1 < argc)
            driverPath = argv[++i];
        else if (arg == "--no-label")
            noLabel = true;
        else if (arg == "--software")
            software = true;
        else if (arg.rfind("--", 0) == 0)
            return Fail("unknown option " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2)
        return Fail(
            "usage: qz-qrv1-decode [--driver LIBRARY] [--no-label] [--software] INPUT.avi OUTPUT-FOLDER");
    const std::filesystem::path outFolder = positional[1];
    std::error_code error;
    std::filesystem::create_directories(outFolder, error);
    if (error) return Fail("cannot create " + outFolder.string());

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, positional[0].c_str(), nullptr, nullptr) < 0)
        return Fail("cannot open " + positional[0]);
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams == 0 ||
        format->streams[0]->codecpar->codec_tag != kQRV1) {
        avformat_close_input(&format);
        return Fail("the first stream is no QRV1 video");
    }
    const int32_t width = format->streams[0]->codecpar->width;
    const int32_t height = format->streams[0]->codecpar->height;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        avformat_close_input(&format);
        return Fail("bad frame size");
    }

    void* library = dlopen(driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        avformat_close_input(&format);
        return Fail(std::string("cannot load the driver: ") + dlerror());
    }
    auto driverProc = reinterpret_cast<TDriverProc>(dlsym(library, "DriverProc"));
    auto setDefaults =
        reinterpret_cast<TSetRenderDefaults>(dlsym(library, "QZCodecSetRenderDefaultsForTest"));
    if (!driverProc) return Fail("the library has no DriverProc");
    if ((noLabel || software) && !setDefaults)
        return Fail("--no-label and --software need the driver's test-hooks build");
    if (setDefaults) setDefaults(noLabel ? 0 : 1, software ? 1 : 0);

    int result = 0;
    driverProc(0, nullptr, DRV_LOAD, 0, 0);
    driverProc(0, nullptr, DRV_ENABLE, 0, 0);
    ICOPEN open;
    open.fccType = ICTYPE_VIDEO;
    open.fccHandler = kQRV1;
    open.dwFlags = ICMODE_DECOMPRESS;
    const auto id = uintptr_t(driverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
    BITMAPINFOHEADER input;
    input.biSize = 40;
    input.biWidth = width;
    input.biHeight = height;
    input.biPlanes = 1;
    input.biBitCount = 32;
    input.biCompression = kQRV1;
    BITMAPINFOHEADER output = input;
    output.biCompression = BI_RGB;
    output.biSizeImage = uint32_t(width) * uint32_t(height) * 4;
    std::vector<uint8_t> buffer(output.biSizeImage, 0);
    if (id <= 1 || driverProc(id, nullptr, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                              reinterpret_cast<intptr_t>(&output)) != ICERR_OK) {
        result = Fail("the driver refused to decompress");
    } else {
        AVPacket* packet = av_packet_alloc();
        int frameNumber = 0;
        // Decodes one chunk (nullptr, 0: a zero-length frame) into buffer.
        const auto decompress = [&](const uint8_t* data, int32_t size) {
            BITMAPINFOHEADER chunk = input;
            chunk.biSizeImage = uint32_t(size);
            ICDECOMPRESS params;
            params.dwFlags = 0;
            params.lpbiInput = &chunk;
            params.lpInput = const_cast<uint8_t*>(data);
            params.lpbiOutput = &output;
            params.lpOutput = buffer.data();
            const intptr_t answer =
                driverProc(id, nullptr, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), sizeof(params));
            if (answer != ICERR_OK)
                std::fprintf(stderr, "frame %d: ICM_DECOMPRESS answered %ld\n", frameNumber, long(answer));
        };
        const auto save = [&] {
            // Bottom-up rows: the last buffer row is the picture's top.
            QImage picture(width, height, QImage::Format_RGB32);
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(picture.scanLine(y), buffer.data() + size_t(height - 1 - y) * size_t(width) * 4,
                            size_t(width) * 4);
            char name[32];
            std::snprintf(name, sizeof(name), "frame-%05d.png", frameNumber++);
            if (!picture.save(QString::fromStdString((outFolder / name).string()), "PNG"))
                result = Fail(std::string("cannot write ") + name);
        };
        while (packet && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == 0) {
                decompress(packet->data, packet->size);
                save();
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // At the file's end, zero-length frames let out the pictures a decoder with delay still holds, one
        // each, until one repeats the picture before it (nothing held); at most kMaxHeldPictures.
        constexpr int kMaxHeldPictures = 16;
        for (int held = 0; frameNumber > 0 && held < kMaxHeldPictures; ++held) {
            const std::vector<uint8_t> before = buffer;
            decompress(nullptr, 0);
            if (buffer == before) break;
            save();
        }
        driverProc(id, nullptr, ICM_DECOMPRESS_END, 0, 0);
    }
    if (id > 1) driverProc(id, nullptr, DRV_CLOSE, 0, 0);
    driverProc(0, nullptr, DRV_DISABLE, 0, 0);
    driverProc(0, nullptr, DRV_FREE, 0, 0);
    avformat_close_input(&format);
    return result;
}
