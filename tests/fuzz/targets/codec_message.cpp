// A host's conversation with the codec driver, read from the input as steps (at most kSteps): opens in any
// mode and closes of open, closed and made-up driver ids; every message the driver knows and some it does
// not, with numbers, missing records and format records of any content; compress and decompress calls whose
// buffers are exactly as long as their records say; the information record; the settings exports; the
// driver freed and loaded again under open instances. Whatever the input, every open instance is closed and
// the switches are put back at its end, so each input starts from the same driver.
#include <array>
#include <cstring>

#include "codec/QZCodecSettings.h"
#include "codec/QZCompress.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/codec/CodecFuzz.h"

using namespace qzfuzz;

namespace {

constexpr int kSteps = 64;
// Sides of the pictures behind compress and decompress calls: their buffers stay small.
constexpr int32_t kMaxSide = 96;
// A record of any 40 bytes may announce a picture no host would allocate: it is given this many bytes.
constexpr size_t kMaxBuffer = size_t(1) << 20;

// The byte after a restart step that really frees and loads the driver.
constexpr uint8_t kRestart = 0x5A;
// Messages whose parameters are numbers (or records the driver must not read): any value goes.
constexpr std::array<uint32_t, 40> kNumberMessages{DRV_ENABLE,
                                                   DRV_DISABLE,
                                                   DRV_CONFIGURE,
                                                   DRV_QUERYCONFIGURE,
                                                   DRV_INSTALL,
                                                   DRV_REMOVE,
                                                   DRV_USER,
                                                   0,
                                                   11,
                                                   0x3FFF,
                                                   ICM_GETSTATE,
                                                   ICM_SETSTATE,
                                                   ICM_CONFIGURE,
                                                   ICM_GETDEFAULTQUALITY,
                                                   ICM_GETQUALITY,
                                                   ICM_SETQUALITY,
                                                   ICM_GETDEFAULTKEYFRAMERATE,
                                                   ICM_COMPRESS_FRAMES_INFO,
                                                   ICM_DECOMPRESS_SET_PALETTE,
                                                   ICM_DECOMPRESS_GET_PALETTE,
                                                   ICM_DRAW_BEGIN,
                                                   ICM_DRAW_START,
                                                   ICM_DRAW_STOP,
                                                   ICM_DRAW_END,
                                                   ICM_DRAW_QUERY,
                                                   ICM_DRAW,
                                                   ICM_DRAW_WINDOW,
                                                   ICM_DRAW_SUGGESTFORMAT,
                                                   ICM_GETBUFFERSWANTED,
                                                   ICM_DECOMPRESSEX_BEGIN,
                                                   ICM_DECOMPRESSEX,
                                                   ICM_DECOMPRESSEX_END,
                                                   ICM_SET_STATUS_PROC,
                                                   ICM_COMPRESS_END,
                                                   ICM_DECOMPRESS_END,
                                                   ICM_COMPRESS_BEGIN,
                                                   ICM_USER + 99,
                                                   ICM_RESERVED + 99,
                                                   0xFFFFFFFF,
                                                   0x80000000};
// Messages that take up to two format records.
constexpr std::array<uint32_t, 9> kFormatMessages{
    ICM_COMPRESS_GET_FORMAT, ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_QUERY,
    ICM_COMPRESS_BEGIN,      ICM_COMPRESS_END,      ICM_DECOMPRESS_GET_FORMAT,
    ICM_DECOMPRESS_QUERY,    ICM_DECOMPRESS_BEGIN,  ICM_DECOMPRESS_END};

struct TConversation {
    explicit TConversation(TFuzzReader& in) : In(in) {}
    TFuzzReader& In;
    std::vector<uintptr_t> Open; // ids of open instances
    std::vector<uintptr_t> Ever; // every id DRV_OPEN answered (closed ones stay)
    bool Loaded = true;

    uintptr_t PickId() {
        const uint8_t pick = In.U8();
        switch (pick % 5) {
        case 0:
            return pick / 5 % 2; // 0 or 1: no instance
        case 1:
        case 2:
            return Open.empty() ? 0 : Open[pick / 5 % Open.size()];
        case 3:
            return Ever.empty() ? 0 : Ever[pick / 5 % Ever.size()];
        default:
            return uintptr_t(In.U32()) * 8; // a made-up id
        }
    }
    intptr_t Number() {
        const uint8_t pick = In.U8();
        switch (pick % 4) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return intptr_t(int32_t(In.U32()));
        default:
            return pick / 4;
        }
    }
    // A format record: the driver's or 32-bit rows with a side or two changed, or any 40 bytes.
    BITMAPINFOHEADER Format(int32_t maxSide) {
        const uint8_t pick = In.U8();
        if (pick % 8 == 7) {
            BITMAPINFOHEADER format;
            const std::vector<uint8_t> raw = In.Bytes(sizeof(format));
            if (!raw.empty()) std::memcpy(&format, raw.data(), raw.size());
            return format;
        }
        auto side = [&] {
            const int32_t value = int32_t(int8_t(In.U8()));
            return maxSide > 0 ? value % (maxSide + 1) : value;
        };
        BITMAPINFOHEADER format = CodecFormat(side(), side(), pick % 2 == 0);
        if (pick & 0x08) format.biBitCount = uint16_t(In.U8());
        if (pick & 0x10) format.biPlanes = uint16_t(In.U8());
        if (pick & 0x20) format.biCompression = In.U32();
        if (pick & 0x40) format.biSizeImage = In.U32();
        return format;
    }

    void OpenStep() {
        const uint8_t pick = In.U8();
        if (pick & 0x80) {
            CodecSend(PickId(), DRV_OPEN, 0, 0); // an open for configuration only
            return;
        }
        const uintptr_t id = CodecOpen(pick % 6, pick & 0x40 ? mmioFOURCC('a', 'u', 'd', 's') : ICTYPE_VIDEO);
        if (id > 1) Open.push_back(id), Ever.push_back(id);
    }
    void CloseStep() {
        const uintptr_t id = PickId();
        CodecSend(id, DRV_CLOSE);
        std::erase(Open, id);
    }
    void FormatStep() {
        const uint32_t message = kFormatMessages[In.U8() % kFormatMessages.size()];
        const uint8_t which = In.U8();
        BITMAPINFOHEADER input = Format(0), output = Format(0);
        CodecSend(PickId(), message, which & 1 ? Param(&input) : 0, which & 2 ? Param(&output) : 0);
    }
    void CompressStep() {
        const uintptr_t id = PickId();
        const uint8_t which = In.U8();
        BITMAPINFOHEADER inputFormat = Format(kMaxSide), outputFormat = Format(kMaxSide);
        // The chunk (u32 length, u32 flags, the record's bytes), as long as the input record says.
        std::vector<uint8_t> input = In.Bytes(In.U16() % 4096);
        inputFormat.biSizeImage = uint32_t(input.size());
        // The output holds what its record says, or what GET_SIZE announces when that is 0.
        outputFormat.biSizeImage = which & 4 ? 0 : In.U16() % 4096;
        if (outputFormat.biSizeImage == 0 && CompressedFrameCapacity(inputFormat) > kMaxBuffer)
            outputFormat.biSizeImage = uint32_t(kMaxBuffer);
        std::vector<uint8_t> output(outputFormat.biSizeImage ? outputFormat.biSizeImage
                                                             : CompressedFrameCapacity(inputFormat));
        uint32_t ckid = 0, flags = 0;
        ICCOMPRESS params;
        params.lpbiInput = which & 8 ? nullptr : &inputFormat;
        params.lpInput = which & 16 ? nullptr : input.data();
        params.lpbiOutput = &outputFormat;
        params.lpOutput = output.data();
        params.lpckid = which & 32 ? nullptr : &ckid;
        params.lpdwFlags = which & 64 ? nullptr : &flags;
        CodecSend(id, ICM_COMPRESS, which & 128 ? 0 : Param(&params), sizeof(params));
    }
    void DecompressStep() {
        const uintptr_t id = PickId();
        const uint8_t which = In.U8();
        BITMAPINFOHEADER inputFormat = Format(kMaxSide);
        BITMAPINFOHEADER outputFormat =
            which & 1 ? Format(kMaxSide) : CodecFormat(inputFormat.biWidth, inputFormat.biHeight, false);
        // Negated as the host would write a top-down height; the lowest height stays itself.
        if (which & 2) outputFormat.biHeight = int32_t(0u - uint32_t(outputFormat.biHeight));
        if (CodecOutputBytes(outputFormat) > kMaxBuffer) outputFormat.biWidth = outputFormat.biHeight = 1;
        std::vector<uint8_t> input = In.Bytes(In.U16() % 8192);
        inputFormat.biSizeImage = uint32_t(input.size());
        std::vector<uint8_t> output(CodecOutputBytes(outputFormat));
        ICDECOMPRESS params;
        params.dwFlags = (In.U32() & 0xF8000000u) | (which & 4 ? In.U8() : 0u);
        params.lpbiInput = which & 8 ? nullptr : &inputFormat;
        params.lpInput = which & 16 ? nullptr : input.data();
        params.lpbiOutput = which & 32 ? nullptr : &outputFormat;
        params.lpOutput = which & 64 ? nullptr : output.data();
        CodecSend(id, ICM_DECOMPRESS, which & 128 ? 0 : Param(&params), sizeof(params));
    }
    void InformationStep() {
        const uint8_t pick = In.U8();
        ICINFO info;
        switch (pick % 3) {
        case 0:
            CodecSend(PickId(), ICM_GETINFO, pick & 8 ? 0 : Param(&info), sizeof(info));
            break;
        // The about box's query only: the box itself waits for a user.
        case 1:
            CodecSend(PickId(), ICM_ABOUT, -1);
            break;
        default:
            CodecSend(PickId(), kNumberMessages[In.U8() % kNumberMessages.size()], Number(), Number());
        }
    }
    void SettingsStep() {
        const uint8_t pick = In.U8();
        switch (pick % 6) {
        case 0:
            SetDecompressKeyFrameOnly(pick & 8);
            break;
        case 1:
            SetDecompressScale(int32_t(In.U32()));
            break;
        case 2:
            SetCreateTrayIconOnLoad(pick & 8);
            break;
        case 3:
            SaveInstancesMotionInfo();
            break;
        case 4:
            LoadInstancesMotionInfo();
            break;
        default:
            ShowInstancePopup(int32_t(int8_t(In.U8())), int32_t(int16_t(In.U16())),
                              int32_t(int16_t(In.U16())));
        }
    }
    void RestartStep() {
        // A host freeing the driver under its open instances, then loading it again. The driver's Qt ends and
        // starts again (a second or more under the sanitizers): only a step that names it does so.
        if (In.U8() != kRestart) return;
        CodecSend(0, DRV_FREE);
        Loaded = false;
        if (In.U8() & 1) {
            CodecSend(0, DRV_LOAD);
            Loaded = true;
        }
    }

    void End() {
        for (uintptr_t id : Open)
            CodecSend(id, DRV_CLOSE);
        SetDecompressKeyFrameOnly(false);
        SetDecompressScale(0);
        SetCreateTrayIconOnLoad(false);
        if (!Loaded) CodecSend(0, DRV_LOAD);
    }
};

} // namespace

void FuzzCodecMessage(const uint8_t* data, size_t size) {
    TFuzzReader in(data, size);
    TConversation host(in);
    for (int step = 0; step < kSteps && !in.Empty(); ++step) {
        switch (in.U8() % 10) {
        case 0:
        case 1:
            host.OpenStep();
            break;
        case 2:
            host.CloseStep();
            break;
        case 3:
            host.FormatStep();
            break;
        case 4:
            host.CompressStep();
            break;
        case 5:
        case 6:
            host.DecompressStep();
            break;
        case 7:
            host.InformationStep();
            break;
        case 8:
            host.SettingsStep();
            break;
        default:
            host.RestartStep();
        }
    }
    host.End();
}
