// Replays the codec driver's fuzz targets (FuzzTargets.h, codec_*) in every build, over seeds made by the
// driver's own writers and the export's: conversations of a host that compresses and decompresses frame
// records, stored frames of MJPEG and H.264 chains (stored by ICM_COMPRESS or enciphered as it stores them),
// and the settings files instances write. A program of its own: the driver's build of the foundation cannot
// share one with the client's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "codec/QZCodecSettings.h"
#include "codec/QZInstanceMgr.h"
#include "tests/codec/CodecFrames.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/codec/CodecFuzz.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qzfuzz;
using namespace codec_test;

constexpr TUTCTime kStart = 13350000000000LL;

void PutU16(Bytes& bytes, uint16_t value) {
    bytes.insert(bytes.end(), {uint8_t(value), uint8_t(value >> 8)});
}
void PutU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}
void Append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// The compressor's input chunk of a record: u32 length, u32 flags, the record.
Bytes Chunk(const IQZDataPtr& record, uint32_t flags) {
    const Bytes tree = record->SaveToBytes();
    Bytes chunk;
    PutU32(chunk, uint32_t(tree.size()));
    PutU32(chunk, flags);
    Append(chunk, tree);
    return chunk;
}

// Export records of an MJPEG difference chain (format 7) and of H.264 frames (format 6), each predicted from
// the one before; the first a key frame.
std::vector<IQZDataPtr> ExportRecords(bool h264, int32_t width, int32_t height, int32_t count) {
    std::vector<IQZMemPtr> frames;
    if (h264) {
        const auto packets = H264Packets(width, height, count);
        for (size_t i = 0; i < packets.size(); ++i)
            frames.push_back(OwnFrame(6, width, height, i == 0, packets[i]));
    } else {
        frames = MJPEGDiffFrames(width, height, count);
    }
    std::vector<IQZDataPtr> records;
    for (size_t i = 0; i < frames.size(); ++i) {
        TQZTestExportFrame e;
        e.Frame = frames[i];
        e.ImageTime = kStart + TUTCTime(i) * 400000;
        e.KeyFrame = i == 0;
        if (i > 0) e.ReferenceFrameTime = e.ImageTime - 400000;
        records.push_back(MakeTestExportFrameRecord(e));
    }
    return records;
}

// ---- Stored frames ----

std::vector<Bytes> FrameSeeds() {
    std::vector<Bytes> seeds;
    // Switches (bit 0: chunks in plain, through the compressor), the size less one, then the chunks.
    const struct {
        uint8_t switches;
        bool h264;
        int32_t width, height, count;
    } chains[] = {{0x21, false, 32, 16, 3}, {0x10, true, 64, 32, 3}, {0x07, false, 48, 32, 2}};
    for (const auto& c : chains) {
        Bytes seed{c.switches, uint8_t(c.width - 1), uint8_t(c.height - 1)};
        for (const IQZDataPtr& record : ExportRecords(c.h264, c.width, c.height, c.count)) {
            const bool key = record->GetBoolean("KeyFrame", false);
            if (c.switches & 1) {
                Append(seed, Chunk(record, key ? AVIIF_KEYFRAME : 0));
            } else {
                const Bytes stored = Stored(record);
                PutU32(seed, uint32_t(stored.size()));
                PutU32(seed, key ? 0 : ICDECOMPRESS_NOTKEYFRAME);
                Append(seed, stored);
            }
        }
        seeds.push_back(seed);
    }
    // A key frame carrying the frames it needs ("KeyFrameData", "FramesForDecode"), a time-only record, a
    // repeat, a frame with detector records.
    const auto chain = ExportRecords(false, 32, 16, 3);
    IQZDataPtr last = CreateQZDataFromBytes(chain[2]->SaveToBytes());
    last->SetQZData("KeyFrameData", chain[0]);
    last->SetNewQZData("FramesForDecode")->AddQZData(chain[1]);
    IQZDataPtr timeOnly = CreateQZData();
    timeOnly->AddUTCTime(kStart + 1);
    IQZDataPtr detectors = CreateQZDataFromBytes(chain[0]->SaveToBytes());
    IQZDataPtr infos = detectors->SetNewQZData("MotionInfos");
    IQZDataPtr cover = CreateQZData();
    cover->SetString("Class", "AlarmDetectorCover");
    cover->SetNewQZData("Data")->SetInteger("Version", 0x00020000);
    infos->SetQZData(GUIDToName(CodecFuzzDetectorID(1)), cover);
    Bytes seed{0x01, 31, 15};
    for (const IQZDataPtr& record : {last, timeOnly, detectors})
        Append(seed, Chunk(record, AVIIF_KEYFRAME));
    PutU32(seed, 0);
    PutU32(seed, ICDECOMPRESS_HURRYUP);
    seeds.push_back(seed);
    return seeds;
}

// ---- A host's conversation ----

// The steps of FuzzCodecMessage, written as its reader reads them.
class TConversationWriter {
  public:
    // Step 0: an open (mode); the instance is the next open one (ids are picked by position).
    TConversationWriter& Open(uint8_t mode) { return Put({0, mode}); }
    // Picks the open instance at position n.
    TConversationWriter& Id(uint8_t n) { return Put({uint8_t(1 + 5 * n)}); }
    TConversationWriter& Close(uint8_t n) { return Put({2}).Id(n); }
    // A format message (its position in the list) with the driver's input and 32-bit rows.
    TConversationWriter& Formats(uint8_t message, uint8_t n, int8_t width, int8_t height) {
        Put({3, message, 3});
        Format(true, width, height).Format(false, width, height);
        return Id(n);
    }
    TConversationWriter& Compress(uint8_t n, const Bytes& chunk, int8_t width, int8_t height) {
        Put({4}).Id(n).Put({0});
        Format(true, width, height).Format(false, width, height);
        PutU16(m_bytes, uint16_t(chunk.size()));
        Append(m_bytes, chunk);
        PutU16(m_bytes, uint16_t(chunk.size()));
        return *this;
    }
    TConversationWriter& Decompress(uint8_t n, const Bytes& stored, int8_t width, int8_t height,
                                    uint32_t flags) {
        Put({5}).Id(n).Put({0});
        Format(true, width, height);
        PutU16(m_bytes, uint16_t(stored.size()));
        Append(m_bytes, stored);
        PutU32(m_bytes, flags);
        return *this;
    }
    TConversationWriter& Information(uint8_t n) { return Put({7, 0}).Id(n).Put({7, 1}).Id(n); }
    TConversationWriter& Setting(uint8_t pick) { return Put({8, pick}); }
    TConversationWriter& Popup(int8_t index, int16_t x, int16_t y) {
        Put({8, 5, uint8_t(index)});
        PutU16(m_bytes, uint16_t(x));
        PutU16(m_bytes, uint16_t(y));
        return *this;
    }
    TConversationWriter& Restart() { return Put({9, 0x5A, 1}); }
    Bytes Done() const { return m_bytes; }

  private:
    TConversationWriter& Put(std::initializer_list<uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    TConversationWriter& Format(bool input, int8_t width, int8_t height) {
        return Put({uint8_t(input ? 0 : 1), uint8_t(width), uint8_t(height)});
    }
    Bytes m_bytes;
};

std::vector<Bytes> MessageSeeds() {
    const auto records = ExportRecords(false, 32, 16, 2);
    const Bytes chunk = Chunk(records[0], AVIIF_KEYFRAME);
    // The formats' positions: compress get format 0, get size 1, query 2, begin 3, end 4; decompress get
    // format 5, query 6, begin 7, end 8.
    return {
        // The export: a compressor stores two records.
        TConversationWriter()
            .Open(ICMODE_COMPRESS)
            .Formats(0, 0, 32, 16)
            .Formats(1, 0, 32, 16)
            .Formats(3, 0, 32, 16)
            .Compress(0, chunk, 32, 16)
            .Compress(0, Chunk(records[1], 0), 32, 16)
            .Formats(4, 0, 32, 16)
            .Close(0)
            .Done(),
        // A player: a decompressor shows them, and a second one opened meanwhile is left open.
        TConversationWriter()
            .Open(ICMODE_DECOMPRESS)
            .Formats(6, 0, 32, 16)
            .Formats(5, 0, 32, 16)
            .Formats(7, 0, 32, 16)
            .Decompress(0, Stored(records[0]), 32, 16, 0)
            .Decompress(0, Stored(records[1]), 32, -16, ICDECOMPRESS_HURRYUP)
            .Open(ICMODE_FASTDECOMPRESS)
            .Information(1)
            .Setting(3)
            .Setting(4)
            .Formats(8, 0, 32, 16)
            .Close(0)
            .Done(),
        // The settings exports, and the driver freed and loaded again under an open instance.
        TConversationWriter()
            .Open(ICMODE_DECOMPRESS)
            .Setting(0 | 8)
            .Popup(0, 40, 30)
            .Formats(7, 0, 16, 16)
            .Decompress(0, Stored(records[0]), 16, 16, 0)
            .Restart()
            .Decompress(0, Stored(records[1]), 16, 16, 0)
            .Close(0)
            .Done(),
    };
}

// ---- Settings files ----

// What an instance that shows the detector frame writes with every overlay on (and with half of them on).
std::vector<Bytes> SettingsSeeds() {
    std::vector<Bytes> seeds;
    for (const int every : {1, 2}) {
        const uintptr_t id = CodecOpen(ICMODE_DECOMPRESS);
        TQZInstanceMgr* instanceMgr = GetInstanceMgr();
        if (TQZCodecInstancePtr instance = instanceMgr ? instanceMgr->FindInstance(id) : nullptr) {
            instanceMgr->RunOnRunner([&] {
                instance->UpdateDisplayDetectors(CodecFuzzDetectorFrame());
                const auto& detectors = instance->DisplayDetectors();
                for (size_t i = 0; i < detectors.size(); i += size_t(every))
                    instance->SetDetectorSettings(detectors[i].DetectorID, true, nullptr, true);
                WriteCodecSettingsFile(instance->SaveSettingsToQZData());
            });
            std::ifstream in(CodecSettingsFileName(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        CodecSend(id, DRV_CLOSE);
    }
    return seeds;
}

std::map<std::string, std::vector<Bytes>> Seeds() {
    FuzzInitOnce();
    return {{"codec_message", MessageSeeds()},
            {"codec_frame", FrameSeeds()},
            {"codec_settings", SettingsSeeds()}};
}

} // namespace

#include "tests/fuzz/FuzzCorpusReplay.h"
