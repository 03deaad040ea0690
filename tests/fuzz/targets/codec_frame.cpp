// Stored frames of a QRV1 video, decompressed as a player hands them to the driver. Byte 0 holds the
// switches: bit 0 the chunks are the compressor's input (the records in plain, stored here through
// ICM_COMPRESS as the export stores them) rather than stored frames as they lie in the file; bit 1 key frames
// only; bits 2 and 3 the decompress scale; bit 4 an output of bottom-up rows; bit 5 the label. Bytes 1 and
// 2 give the picture's size (1 to 256 pixels a side). Then chunks, at most kChunks: u32 length, u32 flags
// (the top five bits are the decompress call's flags, the rest the compressor's chunk flags), the bytes.
#include "codec/QZCodecSettings.h"
#include "codec/QZInstanceMgr.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/codec/CodecFuzz.h"

using namespace qzfuzz;

namespace {

constexpr int kChunks = 16;
constexpr uint32_t kDecompressFlags = 0xF8000000u;

// Closes the instances and puts the switches back whatever happens.
struct TPlayer {
    uintptr_t Decompressor = 0, Compressor = 0;
    ~TPlayer() {
        if (Decompressor) CodecSend(Decompressor, DRV_CLOSE);
        if (Compressor) CodecSend(Compressor, DRV_CLOSE);
        SetDecompressKeyFrameOnly(false);
        SetDecompressScale(0);
    }
};

// The chunk stored as ICM_COMPRESS stores it; empty when the compressor refuses it.
std::vector<uint8_t> Stored(uintptr_t compressor, const std::vector<uint8_t>& chunk,
                            const BITMAPINFOHEADER& format) {
    BITMAPINFOHEADER input = format, output = format;
    input.biSizeImage = uint32_t(chunk.size());
    output.biSizeImage = uint32_t(chunk.size());
    std::vector<uint8_t> stored(chunk.size());
    uint32_t ckid = 0, flags = 0;
    ICCOMPRESS params;
    params.lpbiInput = &input;
    params.lpInput = chunk.data();
    params.lpbiOutput = &output;
    params.lpOutput = stored.data();
    params.lpckid = &ckid;
    params.lpdwFlags = &flags;
    if (CodecSend(compressor, ICM_COMPRESS, Param(&params), sizeof(params)) != ICERR_OK) return {};
    stored.resize(output.biSizeImage);
    return stored;
}

} // namespace

void FuzzCodecFrame(const uint8_t* data, size_t size) {
    TFuzzReader in(data, size);
    const uint8_t switches = in.U8();
    const int32_t width = 1 + in.U8(), height = 1 + in.U8();
    const bool plain = switches & 1;
    SetDecompressKeyFrameOnly(switches & 2);
    SetDecompressScale((switches >> 2) & 3);

    TPlayer player;
    player.Decompressor = CodecOpen(ICMODE_DECOMPRESS);
    if (player.Decompressor <= 1) return;
    if (plain) player.Compressor = CodecOpen(ICMODE_COMPRESS);
    if (TQZInstanceMgr* instanceMgr = GetInstanceMgr())
        if (TQZCodecInstancePtr instance = instanceMgr->FindInstance(player.Decompressor))
            instance->SetShowLabel(switches & 0x20);
    BITMAPINFOHEADER input = CodecFormat(width, height, true);
    BITMAPINFOHEADER output = CodecFormat(width, switches & 0x10 ? height : -height, false);
    CodecSend(player.Decompressor, ICM_DECOMPRESS_BEGIN, Param(&input), Param(&output));
    std::vector<uint8_t> picture(CodecOutputBytes(output));
    for (int n = 0; n < kChunks && !in.Empty(); ++n) {
        const uint32_t length = in.U32();
        const uint32_t flags = in.U32();
        std::vector<uint8_t> bytes = in.Bytes(length);
        if (plain) {
            std::vector<uint8_t> chunk(8 + bytes.size());
            for (int i = 0; i < 4; ++i) {
                chunk[size_t(i)] = uint8_t(bytes.size() >> (8 * i));
                chunk[size_t(4 + i)] = uint8_t((flags & ~kDecompressFlags) >> (8 * i));
            }
            std::copy(bytes.begin(), bytes.end(), chunk.begin() + 8);
            bytes = Stored(player.Compressor, chunk, input);
        }
        input.biSizeImage = uint32_t(bytes.size());
        ICDECOMPRESS params;
        params.dwFlags = flags & kDecompressFlags;
        params.lpbiInput = &input;
        params.lpInput = bytes.empty() ? nullptr : bytes.data();
        params.lpbiOutput = &output;
        params.lpOutput = picture.data();
        CodecSend(player.Decompressor, ICM_DECOMPRESS, Param(&params), sizeof(params));
    }
    CodecSend(player.Decompressor, ICM_DECOMPRESS_END);
}
