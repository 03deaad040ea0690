// Replays the fuzz targets (FuzzTargets.h) in every build: over seeds made by the project's own writers
// (channel messages, compressed answers, error records, frame records and chains from the test server's
// encoders, event records, sound files, a settings store, layouts and views), over those seeds cut short
// and with bits flipped, and over the checked-in corpora of data/<target>/ (the seeds as written once, and
// every input a fuzzing run found a fault with). With QZ_WRITE_FUZZ_SEEDS=<folder> the seeds are also
// written there, one folder per target.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}
#include <unistd.h>
#include <zlib.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "alarms/QZAlarmDefinitions.h"
#include "comm/QZCommExceptions.h"
#include "comm/QZSiteConnectionDesc.h"
#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "foundation/UTCTime.h"
#include "foundation/QZKeys.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestSecurityManager.h"
#include "testserver/QZTestPaneFrames.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoEncoder.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/platform/audio/WaveFileBytes.h"
#include "video/core/QZLayout.h"
#include "video/core/QZVideoDecoder.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZXFile.h"
#include "shell/layouts/QZLayoutList.h"
#include "tests/main/QZTestApp.h"

// The layout catalogue's and the branding file's readers make widgets and icons.
QZ_TEST_APPLICATION(QApplication, qz::test::kWidgetsTestApp)

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const TGUID kSite{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCAFE0001, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Gives the tree in its plain serialized form, which most seeds here either are or carry behind a
// few leading bytes.
Bytes BytesOf(const IQZDataPtr& tree) {
    return tree->SaveToBytes();
}
// Copies the characters without a terminating zero, so "DDS " becomes exactly four bytes and the
// header fields appended after it keep their offsets.
Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
// Puts selector or header bytes ahead of a body that stays unchanged. Several targets below get
// the same tree twice under different first bytes, so that one body goes down two paths.
Bytes Prefixed(std::initializer_list<uint8_t> head, const Bytes& rest) {
    Bytes bytes(head);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// ---- Channel messages as packets ----

Bytes Packet(uint8_t kind, const Bytes& payload) {
    // The length is written low byte first and counts the payload alone, not the five header
    // bytes. A payload of 300 bytes (0x12C) gives 2C 01 00 00 after the kind.
    const auto n = uint32_t(payload.size());
    return Prefixed({kind, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}, payload);
}
// The ID comes as a pointer because 0 is a valid ID here (ids[0] in ChannelSeeds). Null means that
// the message has no ID field at all, as for the keep-alive and the datagram.
Bytes Message(TQZChannelMessageKind kind, const uint32_t* msgID, const IQZDataPtr& tree) {
    Bytes payload{uint8_t(kind)};
    // Three bytes of the ID, low byte first, then a zero byte: ID 8 becomes 08 00 00 00. An ID
    // must stay below 2^24, since its top byte isn't written.
    if (msgID)
        payload.insert(payload.end(), {uint8_t(*msgID), uint8_t(*msgID >> 8), uint8_t(*msgID >> 16), 0});
    // A null tree is sent as the bytes of an empty tree, so a message without data still has a
    // tree after its head.
    const Bytes body = tree ? BytesOf(tree) : BytesOf(CreateQZData());
    payload.insert(payload.end(), body.begin(), body.end());
    return Packet(kQZPacketData, payload);
}
// The two items are added without names, so their order is the format: the command first, its data
// second. Null data becomes an empty tree and keeps the second place filled.
IQZDataPtr Command(const std::string& command, const IQZDataPtr& data) {
    IQZDataPtr tree = CreateQZData();
    tree->AddString(command);
    tree->AddQZData(data ? data : CreateQZData());
    return tree;
}
// Lays the packets end to end without a separator. Only the length in each header tells where the
// next packet starts.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each seed is the byte stream of one whole conversation, not a single message, so that state kept
// between packets is exercised too.
std::vector<Bytes> ChannelSeeds() {
    IQZDataPtr site = CreateQZData();
    site->SetString("Name", "Entrance");
    site->SetInteger("Count", 3);
    const IQZDataPtr error = CreateQZDataFromException(
        EQZCommConnectFailed(kQZCommConnectFailed, {std::string("10.0.0.7"), 53540}));
    // Named storage, because Message takes the address of an ID. IDs 0 and 1 go with answers, 7 to
    // 10 with the requests of the second stream.
    const uint32_t ids[] = {0, 1, 7, 8, 9, 10};
    IQZDataPtr event = CreateQZData();
    event->SetUTCTime("EventTime", 13350000000000LL);
    // In the last of these streams the length bytes 01 00 00 01 read as 0x01000001, that is
    // 16,777,217, while a single payload byte follows.
    return {
        // Both answers, an error record among them; a keep-alive, a datagram, an unknown packet kind, a
        // close.
        Join({Message(mkResponse, &ids[0], site), Message(mkErrorResponse, &ids[1], error),
              Message(mkKeepAlive, nullptr, nullptr), Message(mkDatagram, nullptr, Command("Event", event)),
              Packet(0x33, BytesOf(std::string("skip"))), Packet(kQZPacketClose, {})}),
        // The server's requests: answered with their data, with an error, not at all, by a nested request.
        Join({Message(mkRequest, &ids[2], Command("Data", site)),
              Message(mkRequest, &ids[3], Command("Echo", site)),
              Message(mkRequest, &ids[4], Command("Forget", nullptr)),
              Message(mkRequest, &ids[5], Command("Get", site)), Message(mkResponse, &ids[1], site)}),
        // A header announcing more than a packet may hold.
        Bytes{kQZPacketData, 0x01, 0x00, 0x00, 0x01, 2},
    };
}

// ---- Compressed answers and error records ----

Bytes Compressed(const Bytes& tree) {
    // compressBound gives the largest size zlib may need for this input. compress2 then replaces
    // length with the size really used, so the buffer has to be cut to it before it is stored, or
    // unused bytes would follow the compressed data.
    uLongf length = compressBound(uLong(tree.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, tree.data(), uLong(tree.size()), 6);
    packed.resize(length);
    // The packed bytes travel inside a second tree, with "__Compression" naming the method and
    // "Data" holding the block.
    IQZDataPtr response = CreateQZData();
    response->SetString("__Compression", "ZLib");
    response->SetRawDataFromBuffer("Data", packed.data(), int32_t(packed.size()));
    return BytesOf(response);
}

std::vector<Bytes> CompressedSeeds() {
    IQZDataPtr answer = CreateQZData();
    answer->SetString("Name", "Parking");
    answer->SetNewQZData("Cameras")->AddGUID(kCamera);
    answer->SetUTCTime("Time", 13350000000000LL);
    // One answer in three forms: packed, then plain under two different first bytes. The plain
    // ones have no "__Compression" entry and so take the path of an answer that needs no
    // unpacking.
    return {Prefixed({0}, Compressed(BytesOf(answer))), Prefixed({0x0D}, BytesOf(answer)),
            Prefixed({0}, BytesOf(answer))};
}

std::vector<Bytes> ErrorSeeds() {
    // Written by hand instead of by CreateQZDataFromException, so it has a class name and a
    // message and nothing else that the project's writer might add.
    IQZDataPtr remote = CreateQZData();
    remote->SetString("ExceptionClass", "EAccessViolation");
    remote->SetString("ErrorMessage", "Access violation at address 00000000");
    // The reason "Licence 100% used" has a percent sign inside it. Used as a printf format, "% u"
    // would be a conversion, so this text shows whether messages are passed on as plain data.
    return {
        BytesOf(
            CreateQZDataFromException(EQZCommConnectFailed(kQZCommConnectFailed, {std::string("host"), 1}))),
        BytesOf(CreateQZDataFromException(EQZCommConnectFailedWithReason("host", 1, "Licence 100% used"))),
        BytesOf(CreateQZDataFromException(Exception("Plain text"))), BytesOf(remote)};
}

// ---- Frames ----

IQZDataPtr LiveRecord(const TQZTestEncodedFrame& encoded, TUTCTime time) {
    // Builds the record shared by the frame seeds. It sets ImageTime but no TimeStamp;
    // FrameRecordSeeds adds that itself, and the chains go without it.
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", kCamera);
    record->SetString("FrameType", "Image");
    record->SetUTCTime("ImageTime", time);
    record->SetBoolean("KeyFrame", encoded.KeyFrame);
    record->SetBoolean("ReferenceFrame", encoded.ReferenceFrame);
    record->SetRawData("Frame", encoded.Frame);
    return record;
}

std::vector<Bytes> FrameRecordSeeds() {
    const auto mjpeg = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 32, 16);
    // The most complete record: an alert and, under the same detector ID, its motion info. One is
    // a list entry and the other is keyed by the ID's name, so a reader can match the two.
    IQZDataPtr live = LiveRecord(mjpeg->front(), 13350000000000LL);
    live->SetNewQZData("Alerts")->AddGUID(kQZTestMonitoringMotionID);
    live->SetNewQZData("MotionInfos")
        ->SetNewQZData(GUIDToName(kQZTestMonitoringMotionID))
        ->SetInteger("Zones", 1);
    live->SetUTCTime("TimeStamp", 13350000000000LL);
    // This time is odd and lies above 2^55, where neighbouring doubles are 8 apart. It fits a
    // 64-bit integer but can't pass through a double unchanged. ImageTime and TimeStamp both carry
    // it.
    IQZDataPtr farFuture = LiveRecord(mjpeg->front(), 36030144133144237LL);
    farFuture->SetUTCTime("TimeStamp", 36030144133144237LL);
    TQZTestPaneFrame pane;
    pane.Width = 8;
    pane.Height = 4;
    pane.ImageTime = 13350000000000LL;
    return {BytesOf(live), BytesOf(farFuture), BytesOf(MakeTestPaneFrameRecord(pane)),
            BytesOf(MakeTestLossFrameRecord(kSite, kCamera, 13350000000000LL, true))};
}

// Declared ahead because FrameChainSeeds calls it and the definition comes after that function.
Bytes ProgramStreamOf(const std::vector<IQZMemPtr>& packets, int32_t width, int32_t height);

// Each seed is one tree: the decoding options by name, and the frames under "0", "1" and so on in
// decoding order, with their times 40 apart.
std::vector<Bytes> FrameChainSeeds() {
    std::vector<Bytes> seeds;
    const struct {
        TQZTestStreamFormat format;
        int32_t width, height, frames, pixelFormat, scaleDown;
    } chains[] = {{TQZTestStreamFormat::OwnMJPEG, 32, 16, 2, 4, 0},
                  {TQZTestStreamFormat::H264, 64, 32, 3, 3, 1}};
    for (const auto& c : chains) {
        const auto encoded = TestStreamFrames(c.format, c.width, c.height);
        IQZDataPtr chain = CreateQZData();
        chain->SetInteger("ScaleDown", c.scaleDown);
        // The table value is stored one higher: 4 is written as 5 for the MJPEG chain and 3 as 4
        // for the H.264 chain. The other chains, here and in StreamEndSeeds, write their value as
        // it is.
        chain->SetInteger("PixelFormat", c.pixelFormat + 1);
        for (int32_t n = 0; n < c.frames; ++n)
            chain->SetQZData(std::to_string(n), LiveRecord((*encoded)[size_t(n)], 13350000000000LL + n * 40));
        seeds.push_back(BytesOf(chain));
    }
    // Two-field frames (format 0x8003) of the H.264 stream's pictures taken as fields: under a header twice
    // their height (decoded and woven), and under a header of their own height, which declares fields of
    // half of it (refused before the codec sizes them).
    const auto fields = TestStreamFrames(TQZTestStreamFormat::H264, 64, 32);
    // The stream's pictures are 32 high. A header of 64 declares two fields of 32, which agrees
    // with them; a header of 32 declares fields of 16, which doesn't.
    for (const int32_t headerHeight : {64, 32}) {
        IQZDataPtr chain = CreateQZData();
        chain->SetInteger("PixelFormat", 5); // YUYV
        for (int32_t n = 0; n < 2; ++n) {
            // Four zero bytes hold the place of the first field's length, which is known only once
            // that field is unpacked. The payloads are appended behind them.
            std::vector<uint8_t> frame(4);
            for (int32_t field = 0; field < 2; ++field) {
                int32_t format = 0, width = 0, height = 0;
                IQZMemPtr payload;
                // Every chain frame takes two neighbouring pictures: frame 0 uses pictures 0 and
                // 1, frame 1 uses 2 and 3. Unpacking strips the picture's own header, since the
                // joined frame gets a new one below.
                if (!UnpackCustomFrame((*fields)[size_t(2 * n + field)].Frame, format, width, height,
                                       payload))
                    continue;
                // Only the first field's length is written, low byte first. The second field is
                // whatever remains of the frame after it.
                if (field == 0) {
                    const uint32_t length = uint32_t(payload->GetSize());
                    for (int i = 0; i < 4; ++i)
                        frame[size_t(i)] = uint8_t(length >> (8 * i));
                }
                frame.insert(frame.end(), payload->GetPtr(), payload->GetPtr() + payload->GetSize());
            }
            // Only the first joined frame is marked as a key frame, so decoding of the chain has
            // to start there.
            TQZTestEncodedFrame encoded;
            encoded.Frame = qztest::CustomFrame(0x8003, 64, headerHeight, frame);
            encoded.KeyFrame = n == 0;
            chain->SetQZData(std::to_string(n), LiveRecord(encoded, 13350000000000LL + n * 40));
        }
        seeds.push_back(BytesOf(chain));
    }
    // The program-stream camera (format 0x8005): its first frame {int32 L, a stream header of L bytes, the
    // stream}, then more of the stream; under a header of the stream's size and under one of half of it,
    // whose larger picture is refused before it is decoded.
    std::vector<IQZMemPtr> payloads;
    // Collects the bare H.264 payloads, without the custom header around each, because the muxer
    // wants the codec's own bytes.
    for (size_t n = 0; n < 4; ++n) {
        int32_t format = 0, width = 0, height = 0;
        IQZMemPtr payload;
        if (UnpackCustomFrame((*fields)[n].Frame, format, width, height, payload))
            payloads.push_back(payload);
    }
    // With all four payloads unpacked, head carries pictures 0 and 1 and tail 2 and 3. They are
    // muxed in separate calls, so each piece starts with its own stream header and both count
    // their time stamps from 0.
    const Bytes head = ProgramStreamOf({payloads.begin(), payloads.begin() + 2}, 64, 32);
    const Bytes tail = ProgramStreamOf({payloads.begin() + 2, payloads.end()}, 64, 32);
    for (const int32_t headerWidth : {64, 32}) {
        IQZDataPtr chain = CreateQZData();
        chain->SetInteger("PixelFormat", 3); // 32-bit
        // The length 40, low byte first, then 40 bytes counting 0 to 39 as the stream header, then
        // the stream itself. The two parts must agree: a different count in the loop needs a
        // different first byte.
        std::vector<uint8_t> first = {40, 0, 0, 0};
        for (uint8_t i = 0; i < 40; ++i)
            first.push_back(i);
        first.insert(first.end(), head.begin(), head.end());
        const std::vector<uint8_t>* frames[] = {&first, &tail};
        // Only the first frame has the length and the header in front; the second is bare stream.
        // The height is half the width, so the headers say 64 x 32, which matches the stream, and
        // 32 x 16, which doesn't.
        for (int32_t n = 0; n < 2; ++n) {
            TQZTestEncodedFrame encoded;
            encoded.Frame = qztest::CustomFrame(0x8005, headerWidth, headerWidth / 2, *frames[n]);
            encoded.KeyFrame = n == 0;
            chain->SetQZData(std::to_string(n), LiveRecord(encoded, 13350000000000LL + n * 40));
        }
        seeds.push_back(BytesOf(chain));
    }
    return seeds;
}

// The H.264 packets (Annex B, no B-frames) in a program stream, as the 0x8005 camera sends its stream, muxed
// by libavformat in memory.
Bytes ProgramStreamOf(const std::vector<IQZMemPtr>& packets, int32_t width, int32_t height) {
    // Collects the muxer's output. It is returned empty when the muxer can't be set up, and is
    // filled by the write callback below, so it has to outlive the I/O context.
    Bytes bytes;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mpeg", nullptr) < 0 || !out) return bytes;
    AVStream* stream = avformat_new_stream(out, nullptr);
    // Allocated with av_malloc because libavformat may free or replace this buffer itself, which
    // it does with its own allocator.
    auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
    AVIOContext* io = buffer ? avio_alloc_context(
                                   buffer, 4096, 1, &bytes, nullptr,
                                   [](void* opaque, uint8_t* data, int size) {
                                       // The opaque pointer is the address of bytes. Each flush
                                       // appends its block, and returning the full size tells
                                       // libavformat that all of it was written. There is no seek
                                       // callback, so the output only ever grows at its end.
                                       auto* to = static_cast<Bytes*>(opaque);
                                       to->insert(to->end(), data, data + size);
                                       return size;
                                   },
                                   nullptr)
                             : nullptr;
    if (stream && io) {
        // The I/O context and the codec parameters must be in place before the header is written,
        // as avformat_write_header reads them to set up the muxer.
        out->pb = io;
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->time_base = AVRational{1, 90000};
        // Packets and trailer may be written only after the header has succeeded; on failure the
        // code goes straight to the clean-up.
        if (avformat_write_header(out, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            for (size_t n = 0; packet && n < packets.size(); ++n) {
                if (av_new_packet(packet, packets[n]->GetSize()) < 0) break;
                std::memcpy(packet->data, packets[n]->GetPtr(), size_t(packets[n]->GetSize()));
                // 3600 ticks of 1/90000 s are 40 ms, the same step as between the records of a
                // chain. Presentation and decoding time may be equal because no picture is
                // reordered.
                packet->pts = packet->dts = int64_t(n) * 3600;
                packet->stream_index = stream->index;
                // The call takes over the packet's data and leaves the packet blank, which is why
                // one AVPacket can serve the whole loop.
                av_interleaved_write_frame(out, packet);
            }
            av_packet_free(&packet);
            // Writes out the packets still held for interleaving and ends the stream, so it has to
            // come before the I/O context goes.
            av_write_trailer(out);
        }
    }
    // Once the context exists, its buffer may no longer be the one allocated above, so the current
    // one is freed through it. Without a context the buffer is still owned here.
    if (io)
        av_freep(&io->buffer);
    else
        av_free(buffer);
    // Frees the context but not its buffer, hence the step before. The format context goes last
    // and takes its stream with it, but not a custom pb.
    avio_context_free(&io);
    avformat_free_context(out);
    return bytes;
}

// Streams whose codec holds pictures back at their end: B-frames, and intra refresh (a recovery point
// after the first group), each key frame read with the frame before it.
std::vector<Bytes> StreamEndSeeds() {
    std::vector<Bytes> seeds;
    // The field first picks where in the test stream a chain starts: H264High runs from frame 0 to
    // 11, the intra-refresh stream takes eight frames from 36 on.
    const struct {
        TQZTestStreamFormat format;
        int32_t frames, first, pixelFormat, scaleDown;
    } streams[] = {{TQZTestStreamFormat::H264High, 12, 0, 3, 0},
                   {TQZTestStreamFormat::H264IntraRefresh, 8, 36, 5, 1}};
    for (const auto& s : streams) {
        const auto encoded = TestStreamFrames(s.format, 64, 32);
        IQZDataPtr chain = CreateQZData();
        chain->SetInteger("ScaleDown", s.scaleDown);
        chain->SetInteger("PixelFormat", s.pixelFormat);
        // The index wraps at the stream's end: if it had 40 frames, 36 to 39 would be followed by
        // 0 to 3. The times are counted from n and not from the index, so they keep rising across
        // the wrap.
        for (int32_t n = 0; n < s.frames; ++n)
            chain->SetQZData(std::to_string(n), LiveRecord((*encoded)[size_t(s.first + n) % encoded->size()],
                                                           13350000000000LL + n * 40));
        seeds.push_back(BytesOf(chain));
    }
    return seeds;
}

// Datagrams as a session receives them: a command and its data, scalars of every kind among lists and raw
// blocks.
std::vector<Bytes> DataSkimSeeds() {
    IQZDataPtr data = CreateQZData();
    data->SetString("Name", "Entrance");
    data->SetInteger("Count", 3);
    // 2^40 doesn't fit in 32 bits, so a reader that narrows the value would lose it completely.
    data->SetInt64("Size", 1LL << 40);
    data->SetBoolean("Live", true);
    data->SetDouble("Ratio", 0.5);
    data->SetUTCTime("Time", 13350000000000LL);
    data->SetGUID("CameraID", kCamera);
    const uint8_t raw[] = {1, 2, 3, 4};
    data->SetRawDataFromBuffer("Frame", raw, int32_t(sizeof raw));
    // Two levels deep, so that skipping "Items" means skipping a tree within a tree.
    data->SetNewQZData("Items")->SetNewQZData("0")->SetString("Text", "nested");
    // The second seed is the same data without the command around it: a reader that expects a name
    // and a tree finds named scalars instead.
    return {BytesOf(Command("Event", data)), BytesOf(data)};
}

// Map thumbnail caches as a map manager saves them: maps by GUID, each with its thumbnails (a camera's with a
// 16 x 16 JPEG picture), as a tree (byte 0 odd) and as bytes that are no cipher (even).
std::vector<Bytes> ThumbnailCacheSeeds() {
    static const uint8_t kPicture[] = {
        0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x04, 0x04, 0x04, 0x04, 0x04, 0x05,
        0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
        0x06, 0x06, 0x07, 0x07, 0x07, 0x08, 0x08, 0x08, 0x07, 0x07, 0x07, 0x06, 0x06, 0x07, 0x07, 0x08,
        0x08, 0x08, 0x08, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x0A, 0x0A, 0x0A, 0x0C,
        0x0C, 0x0B, 0x0B, 0x0E, 0x0E, 0x0E, 0x11, 0x11, 0x14, 0xFF, 0xC4, 0x00, 0x4C, 0x00, 0x01, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06,
        0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x06, 0x07, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10,
        0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01,
        0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0x8B, 0x00, 0x51, 0x7F, 0x7F, 0xFF, 0xD9};
    IQZDataPtr cache = CreateQZData();
    IQZDataPtr map = cache->SetNewQZData(GUIDToName(kSite));
    IQZDataPtr camera = map->SetNewQZData(GUIDToName(kCamera));
    camera->SetString("Category", "mstCamera");
    camera->SetString("DisplayName", "Entrance");
    // Sixteen bytes, of which the first three are set; the language fills the rest with zeros.
    const uint8_t hash[16] = {1, 2, 3};
    camera->SetRawDataFromBuffer("Hash", hash, int32_t(sizeof hash));
    camera->SetNewQZData("Additional")->SetBoolean("IsPTZ", true);
    camera->SetNewQZData("Thumbnail")->SetRawDataFromBuffer("Image", kPicture, int32_t(sizeof kPicture));
    // This entry reuses the ID of the map that holds it and has a display name only, with no
    // category, hash or picture, so the fields of a thumbnail can't be taken as given.
    map->SetNewQZData(GUIDToName(kSite))->SetString("DisplayName", "Hall");
    return {Prefixed({1}, BytesOf(cache)), Prefixed({0}, BytesOf(cache))};
}

// The layout catalogue the build writes (from the program's readable list), and a small one of one group.
std::vector<Bytes> LayoutCatalogueSeeds() {
    // Read from the source tree at run time, so a change to the layout list changes this seed as
    // well.
    std::ifstream in(QZ_SOURCE_DIR "/shell/data/Layouts.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One group with one layout of two panes that meet at the middle, x = 1/2. Only the first is
    // marked as the spot pane. Fractions and whole numbers are mixed on purpose of the syntax,
    // which allows both.
    const IQZDataPtr small =
        ParseLayoutList("group 4x3 4/3\nlayout {2A6C1F52-6B8B-4C34-9D47-0B4F2E3A1C10} Two\n"
                        "pane 0 0 1/2 1 spot\npane 1/2 0 1 1\n");
    // The readable list is parsed first and the resulting tree is saved, so the seeds are in the
    // stored form and not text. The last repeats the small tree under first byte 0.
    return {Prefixed({1}, BytesOf(ParseLayoutList(text))), Prefixed({1}, BytesOf(small)),
            Prefixed({0}, BytesOf(small))};
}

// A branding file's tree: texts, colours, a bitmap and an icon, a sound.
std::vector<Bytes> BrandingFileSeeds() {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(40, 90, 200));
    // Encodes the one picture in the given format, in memory. If Qt has no writer for the format,
    // the result stays empty and the entry is stored with no data.
    const auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    };
    IQZDataPtr branding = CreateQZData();
    branding->SetNewQZData("Texts")->SetString("CompanyName", "Quorvane");
    branding->SetNewQZData("Colors")->SetInteger("Footer", 0x00C08040);
    IQZDataPtr pictures = branding->SetNewQZData("Pictures");
    const struct {
        const char *name, *extension, *format;
    } kinds[] = {{"CompanyHeader32", ".bmp", "BMP"}, {"MainIcon", ".ico", "ICO"}, {"Logo", ".jpg", "JPEG"}};
    // The entries are keyed by number, and the picture's name is a field inside, so a reader finds
    // "MainIcon" by looking through the entries and not by key.
    for (size_t n = 0; n < std::size(kinds); ++n) {
        IQZDataPtr item = pictures->SetNewQZData(std::to_string(n));
        item->SetString("Name", kinds[n].name);
        item->SetString("Extension", kinds[n].extension);
        // Kept in a local, because the data pointer passed on the next line is valid only as long
        // as this array lives.
        const QByteArray bytes = encoded(kinds[n].format);
        item->SetRawDataFromBuffer("Data", reinterpret_cast<const uint8_t*>(bytes.data()),
                                   int32_t(bytes.size()));
    }
    IQZDataPtr sound = branding->SetNewQZData("Sounds")->SetNewQZData("0");
    sound->SetString("Name", "StartSound");
    // Just the 12 bytes of a RIFF head. The size 4 covers the word WAVE alone, so there is neither
    // a format nor a data chunk behind it.
    const uint8_t wave[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    sound->SetRawDataFromBuffer("Data", wave, int32_t(sizeof wave));
    return {Prefixed({1}, BytesOf(branding)), Prefixed({0}, BytesOf(branding))};
}

// ---- Events ----

std::vector<Bytes> EventSeeds() {
    // All values are whole numbers in small units: 2550 cm is 25.5 m, 250000 cm is 2.5 km.
    TQZTestLoopInfo loop;
    loop.Plate = "P1";
    loop.VehicleClass = 3;
    loop.LengthInCM = 2550;
    loop.SpeedInKMPH = 80;
    loop.ElapsedTimeInMS = 1500;
    loop.DistanceInCM = 250000;
    TQZTestEventRecord record;
    // A whole event record around the plate info. It goes out under the same five leading bytes as
    // the bare info in the first seed, so the reader meets its fields one level deeper than it
    // expects.
    record.DetectorClassName = "AlarmDetectorLPR";
    record.EventTime = 13350000000000LL;
    record.EventInfo = TestPlateEventInfo("AB123", "lprBlack", "lprWhite");
    IQZDataPtr speed = CreateQZData();
    speed->SetString("ObjectType", "Car");
    speed->SetDouble("SpeedKmPerH", 42.5);
    // Byte 0: the class (0 LPR, 7 loop, 10 face tracker, 5 speed and count); bytes 1 to 4: the event code.
    return {Prefixed({0, 1, 0, 0, 0}, BytesOf(TestPlateEventInfo("AB123", "lprBlack", "lprWhite"))),
            Prefixed({7, 2, 0, 0, 0}, BytesOf(loop.Build())),
            Prefixed({10, 1, 0, 0, 0}, BytesOf(TestFaceEventInfo("ZUV_GENDER_FEMALE", 31, 3500))),
            Prefixed({5, 7, 0, 0, 0}, BytesOf(speed)), Prefixed({0, 1, 0, 0, 0}, BytesOf(record.Build()))};
}

// ---- Sound ----

std::vector<Bytes> AudioSeeds() {
    std::ifstream in(QZ_SOURCE_DIR "/tests/platform/audio/data/short.mp3", std::ios::binary);
    const Bytes mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // At most the first 700 bytes, cut without regard to frame borders, so the last MPEG frame may
    // be incomplete. A shorter file is taken whole.
    const Bytes head(mp3.begin(), mp3.begin() + long(std::min<size_t>(mp3.size(), 700)));
    std::string pcm;
    // 64 samples of 16 bits, the largest 63 * 997 = 62811. From i = 33 (32901) on they are above
    // 32767 and so negative when read as signed.
    for (int i = 0; i < 64; ++i)
        pcm += U16(uint16_t(i * 997));
    // PCM in two channels: the 128 bytes of samples make 32 sample pairs. The LIST chunk stands
    // between format and data, so a reader has to step over an unknown chunk by its size and can't
    // assume a fixed offset for the data.
    const std::string wave =
        Riff(Chunk("fmt ", FormatFields(1, 2, 8000, 16)) + Chunk("LIST", "INFO") + Chunk("data", pcm));
    // 0x55 is the registered WAVE tag for MPEG Layer 3. The extra zero after the format fields is
    // the size of the format's extension, here none.
    const std::string mpegInWave = Riff(Chunk("fmt ", FormatFields(0x55, 1, 44100, 0) + U16(0)) +
                                        Chunk("data", std::string(head.begin(), head.end())));
    return {Prefixed({0}, head), Prefixed({7}, head), Prefixed({0}, BytesOf(wave)),
            Prefixed({64}, BytesOf(mpegInWave))};
}

// ---- Stored settings and layouts ----

std::vector<Bytes> SettingsSeeds() {
    // A store with its name, description and both stamps, and storages of different depth below
    // it.
    IQZDataPtr store = CreateQZData();
    store->SetString("Name", "Active configuration");
    store->SetString("Description", "Automatically created on install");
    store->SetUTCTime("CreateDateTime", 13350000000000LL);
    store->SetUTCTime("ModifyDateTime", 13350000000000LL);
    IQZDataPtr storages = store->SetNewQZData("Storages");
    storages->SetNewQZData("Debug")->SetBoolean("Enabled", false);
    IQZDataPtr empty = CreateQZData();
    IQZDataPtr description;
    // SaveToQZData fills the pointer it is given, so description is null until this call. The
    // source tree is empty, so the description holds what the project writes for a connection
    // without settings.
    CreateSiteConnectionDesc(*empty)->SaveToQZData(description);
    storages->SetNewQZData("ClientConnectionManager")
        ->SetNewQZData("Connections")
        ->SetQZData("Site", description);
    // The same description once more, directly under the manager and not under "Connections", so
    // both places are read.
    storages->GetQZData("ClientConnectionManager")->SetQZData("Site", description);
    // The smallest store: a storage with nothing in it, and no name, description or stamps.
    IQZDataPtr noStamps = CreateQZData();
    noStamps->SetNewQZData("Storages")->SetNewQZData("ClientMulticast");
    return {BytesOf(store), BytesOf(noStamps)};
}

std::vector<Bytes> LayoutSeeds() {
    // A 16:9 layout with a split item and a camera, linked to a 4:3 one. The link and the views
    // take plain pointers, so both layouts must live until the two trees are saved; as locals they
    // do.
    auto layout = TQZLayout::CreateNew(false, 16.0f / 9.0f);
    layout->SplitItem(0, 2);
    layout->SetItemCamera(1, false, kSite, kCamera);
    layout->Name = "Entrance";
    auto previous = TQZLayout::CreateNew(true, 4.0f / 3.0f);
    layout->SetPreviusLayout(previous.get());
    TQZDisplayViewList views(2, kViewTypeGlobal, "Control room");
    views.AddView(true, layout.get(), 0, true);
    views.AddView(false, previous.get(), 1, false);
    return {BytesOf(layout->SaveToQZData()), BytesOf(views.SaveToQZData())};
}

// ---- Map models ----

std::vector<Bytes> MapModelSeeds() {
    const std::string text =
        "xof 0303txt 0032\nMaterial M { 1;0;0;1;; 5; 0;0;0;; 0;0;0;; TextureFilename { \"t\\\\W.png\"; } }\n"
        "Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1;; }\n"
        "Mesh { 4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
        "MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
        "MeshTextureCoords { 4; 0;1;, 0;0;, 1;0;, 1;1;; }\n"
        "MeshMaterialList { 1; 2; 0, 0;; { M } } } }\n";
    // The file's head is exactly 16 characters ("xof 0303txt 0032"). The compressed forms get a
    // head of their own, so only what follows these 16 bytes is packed.
    const Bytes body(text.begin() + 16, text.end());
    // The binary form: a triangle as name, brace, integer and float lists.
    Bytes binary = BytesOf(std::string("xof 0303bin 0032"));
    // Both helpers append low byte first. They write to the binary vector itself, so the order of
    // the calls below is the order of the file.
    auto u16 = [&](uint16_t v) { binary.insert(binary.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            binary.push_back(uint8_t(v >> (8 * k)));
    };
    // The tokens of the binary form: 1 is a name with its length and letters, 10 an opening brace,
    // 6 an integer list, 7 a float list and 11 a closing brace. Lists start with their count.
    u16(1), u32(4), binary.insert(binary.end(), {'M', 'e', 's', 'h'}), u16(10);
    // One integer, the vertex count 3. The float list that follows must then have 3 * 3 = 9
    // values.
    u16(6), u32(1), u32(3);
    u16(7), u32(9);
    for (float f : {0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f, 0.f, 0.f}) {
        // Copies the float's bit pattern instead of converting its value: 1.0f is 0x3F800000 and
        // is stored as 00 00 80 3F.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    // Five integers for the faces: one face, with three corners, which are vertices 0, 1 and 2.
    u16(6), u32(5), u32(1), u32(3), u32(0), u32(1), u32(2);
    u16(11);
    // The text form wrapped as a map store keeps a model, with its type beside it and the file's
    // bytes as one raw block.
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", text.data(), int32_t(text.size()));
    // The tree has to stay last, because MapStoreItemSeeds takes it with back(). Add further forms
    // before it.
    return {BytesOf(text), DeflateXFileMSZip("xof 0303tzip0032", body), binary,
            DeflateXFileMSZip("xof 0303bzip0032", Bytes(binary.begin() + 16, binary.end())), BytesOf(tree)};
}

// ---- Playback datagrams, DDS files, map store items ----

std::vector<Bytes> PlaybackDatagramSeeds() {
    std::vector<Bytes> seeds;
    const struct {
        TQZTestStreamFormat format;
        int32_t width, height;
    } streams[] = {{TQZTestStreamFormat::OwnMJPEG, 32, 16}, {TQZTestStreamFormat::H264, 64, 32}};
    constexpr TUTCTime kT0 = 13350000000000LL;
    for (const auto& stream : streams) {
        const auto encoded = TestStreamFrames(stream.format, stream.width, stream.height);
        IQZDataPtr datagram = CreateQZData();
        IQZDataPtr items = datagram->SetNewQZData("Items");
        // Follows the latest key frame as the loop goes on. When only frame 0 is one, the records
        // at +0, +40 and +80 all name kT0 as their key frame's time.
        TUTCTime keyTime = kT0;
        for (int32_t n = 0; n < 3; ++n) {
            const TQZTestEncodedFrame& frame = (*encoded)[size_t(n)];
            const TUTCTime time = kT0 + 40 * n;
            // Must come before the record is filled, so that a key frame names its own time and
            // not that of the one before it.
            if (frame.KeyFrame) keyTime = time;
            IQZDataPtr record = CreateQZData();
            record->SetGUID("SubDeviceID", kCamera);
            record->SetUTCTime("TimeStamp", time);
            record->SetString("StreamClass", "Video");
            record->SetString("FrameType", "Image");
            record->SetBoolean("KeyFrame", frame.KeyFrame);
            record->SetUTCTime("KeyFrameTime", keyTime);
            record->SetBoolean("ReferenceFrame", frame.ReferenceFrame);
            // Each frame refers to the one 40 earlier. The first has none before it, so the field
            // is left out and not set to zero.
            if (n > 0) record->SetUTCTime("ReferenceFrameTime", time - 40);
            record->SetRawData("Frame", frame.Frame);
            items->AddQZData(record);
        }
        // An item without stream class or frame. Its time, +20, lies between the first two frames
        // although it is added last, so the items aren't in order of time.
        IQZDataPtr event = CreateQZData();
        event->SetGUID("SubDeviceID", kCamera);
        event->SetUTCTime("TimeStamp", kT0 + 20);
        items->AddQZData(event);
        // Time and end of interval both equal the last frame's time, kT0 + 80, and the datagram is
        // marked as the last of its request.
        datagram->SetUTCTime("Time", kT0 + 80);
        datagram->SetBoolean("Last", true);
        datagram->SetUTCTime("EndInterval", kT0 + 80);
        seeds.push_back(BytesOf(datagram));
    }
    return seeds;
}

// A DDS file: the header (pixel format given by a FourCC or by masks) and the levels' bytes.
Bytes DDSFile(int32_t width, int32_t height, int32_t mips, const char* fourCC, uint32_t bits,
              std::initializer_list<uint32_t> masks, size_t dataBytes) {
    // After the four-byte mark come 31 fields of 4 bytes, 124 in all, which is the size written
    // first. Every branch below has to keep that count, or the levels' bytes would no longer start
    // at 128.
    Bytes file = BytesOf(std::string("DDS "));
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            file.push_back(uint8_t(v >> (8 * k)));
    };
    u32(124);
    u32(0x1007 | 0x8 | (mips > 1 ? 0x20000 : 0)); // caps, height, width, pixel format, pitch, mip count
    u32(uint32_t(height));
    u32(uint32_t(width));
    // Bytes per row for an uncompressed picture: 4 pixels of 32 bits give 16. Block-compressed
    // files get 0 here.
    u32(fourCC ? 0 : uint32_t(width) * bits / 8);
    u32(0);
    u32(uint32_t(mips));
    for (int i = 0; i < 11; ++i)
        u32(0);
    // The pixel format block states its own size, 32 bytes. Either branch therefore writes seven
    // more fields.
    u32(32);
    if (fourCC) {
        u32(0x4);
        // Packs the four letters with the first in the lowest byte, so they appear in the file in
        // reading order.
        u32(uint32_t(uint8_t(fourCC[0])) | uint32_t(uint8_t(fourCC[1])) << 8 |
            uint32_t(uint8_t(fourCC[2])) << 16 | uint32_t(uint8_t(fourCC[3])) << 24);
        for (int i = 0; i < 5; ++i)
            u32(0);
    } else {
        u32(masks.size() > 3 ? 0x41 : 0x40); // RGB, with alpha when a fourth mask is given
        u32(0);
        u32(bits);
        for (uint32_t mask : masks)
            u32(mask);
        // Fills up to four masks. The 16-bit seed gives three, so its alpha mask becomes 0.
        for (size_t i = masks.size(); i < 4; ++i)
            u32(0);
    }
    u32(0x1000 | (mips > 1 ? 0x400008 : 0));
    for (int i = 0; i < 4; ++i)
        u32(0);
    // A repeating pattern with no meaning as a picture. The caller sets the amount, and it needn't
    // agree with the header.
    for (size_t i = 0; i < dataBytes; ++i)
        file.push_back(uint8_t(i * 37));
    return file;
}

std::vector<Bytes> DDSSeeds() {
    // The amounts match the headers: 64 + 16 + 4 bytes for the three levels of 4 x 4, 64 for 8 x 4
    // at two bytes a pixel, four DXT1 blocks of 8 bytes, and one DXT5 block of 16.
    return {DDSFile(4, 4, 3, nullptr, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 4 * 4 * 4 + 2 * 2 * 4 + 4),
            DDSFile(8, 4, 1, nullptr, 16, {0xF800, 0x7E0, 0x1F}, 8 * 4 * 2),
            DDSFile(8, 8, 1, "DXT1", 0, {}, 4 * 8), DDSFile(4, 4, 1, "DXT5", 0, {}, 16)};
}

std::vector<Bytes> MapStoreItemSeeds() {
    std::vector<Bytes> seeds;
    // A picture cut into its tiles, in the full form and the header form.
    const fs::path picture = fs::path(testing::TempDir()) / ("fuzz_map_" + std::to_string(getpid()) + ".png");
    // The image is built from a file because CreateMapImage is given a path. The process ID in the
    // name keeps test programs running side by side apart.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(0x336699);
    // If the picture can't be written, its two seeds are left out and the model item below is
    // still there.
    if (image.save(QString::fromStdString(picture.string()), "PNG")) {
        const IQZMapImagePtr item = CreateMapImage(picture.string(), CreateEmptyMapImageInfo());
        IQZDataPtr whole = CreateQZData();
        item->SaveToQZData(whole);
        seeds.push_back(BytesOf(whole));
        IQZDataPtr header = CreateQZData();
        item->SaveHeader(true, header);
        seeds.push_back(BytesOf(header));
    }
    std::error_code ec;
    // Removed only after both forms are saved. The error code overload is used so that a failed
    // removal doesn't throw.
    fs::remove(picture, ec);
    // A model item (the last map-model seed is its tree).
    seeds.push_back(MapModelSeeds().back());
    return seeds;
}

// ---- Density maps, event-log records, plate lists ----

std::vector<Bytes> DensityMapSeeds() {
    // 4 x 3 pixels of 4 bytes, 48 in all, which fits the ScanLine of 16 and the Height of 3 stored
    // below. Only the first byte of each pixel is set, from 0 to 132 in steps of 12.
    Bytes pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = uint8_t(i * 3);
    uLongf length = compressBound(uLong(pixels.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, pixels.data(), uLong(pixels.size()), 6);
    // As in Compressed, the buffer has to shrink to the size that zlib reports.
    packed.resize(length);
    IQZDataPtr map = CreateQZData();
    map->SetInteger("Width", 4);
    map->SetInteger("Height", 3);
    map->SetInteger("ScanLine", 16);
    map->SetInteger("PixelSizeInByte", 4);
    map->SetRawDataFromBuffer("Map", packed.data(), int32_t(packed.size()));
    return {BytesOf(map)};
}

std::vector<Bytes> EventLogSeeds() {
    // Byte 0: the code page's pick; then a whole record and a short one.
    Bytes whole(1 + 663);
    // Capital letters with a zero at every seventh place, so text fields end at many points across
    // the record. Byte 0 keeps its initial 0.
    for (size_t i = 1; i < whole.size(); ++i)
        whole[i] = uint8_t(i % 7 == 0 ? 0 : 0x41 + i % 26);
    whole[1] = 1;
    Bytes high = whole;
    high[0] = 2;
    // Writes 0x94 to 0xBB over bytes 20 to 59. These lie outside ASCII, so their meaning depends
    // on the code page, and they also cover the zeros from 21 to 56, which makes one long text.
    for (size_t i = 20; i < 60; ++i)
        high[i] = uint8_t(0x80 + i);
    // The short one keeps the code page byte and 39 bytes of the record.
    return {whole, high, Bytes(whole.begin(), whole.begin() + 40)};
}

std::vector<Bytes> PlateCSVSeeds() {
    // The first list writes colours as a name, as $ and hex digits, and as a decimal number. The
    // second has a separator, doubled quotes and a line break inside quoted fields, then a line of
    // blanks only, then a row with empty fields.
    return {BytesOf(std::string("ABC123;Staff car;clRed;$00FF00;\r\nXYZ 9;Visitor;255;clWhite;\r\n")),
            BytesOf(std::string(
                "\"Q;1\";\"say \"\"hi\"\"\nthere\";clBlue;0;2;Visitors\n  \t\nK-77;;;;0;Staff\n"))};
}

std::vector<Bytes> AlarmDefinitionSeeds() {
    IQZDataPtr partition = CreateQZData();
    partition->SetBoolean("Enabled", true);
    partition->SetString("LocationType", "ltSystem");
    partition->SetNewQZData("Actions")->AddGUID(kCamera);
    // Starts with every hour off. The hours set are two neighbours (8 and 9), a single one (17),
    // and the first and last hour of a day (0 and 23), so runs and both ends are covered.
    TQZAlarmWeekHours hours{};
    hours[1][8] = hours[1][9] = hours[1][17] = hours[6][0] = hours[6][23] = true;
    WritePartitionSchedule(*partition, hours);
    IQZDataPtr action = CreateQZData();
    action->SetBoolean("Enabled", false);
    WriteActionEventFilter(*action, TQZAlarmEventFilterChoice{true, "Motion", 3});
    return {BytesOf(partition), BytesOf(action)};
}

std::vector<Bytes> MapStoreIndexSeeds() {
    // The current layout (a version and the items' headers by map) and the old one (no version).
    IQZDataPtr index = CreateQZData();
    index->SetNewQZData("MapVersionInfo")->SetInteger("Major", 1);
    IQZDataPtr items = index->SetNewQZData("Hashes")->SetNewQZData(GUIDToName(kSite));
    IQZDataPtr header = items->SetNewQZData(GUIDToName(kCamera));
    header->SetString("Type", "stImage");
    // A header alone: it states a size of 4096, but no content comes with it.
    header->SetBoolean("HashOnly", true);
    header->SetInt64("Size", 4096);
    IQZDataPtr old = CreateQZData();
    // The item is an empty tree, without even the type or size that the current layout's header
    // has.
    old->SetNewQZData("Hashes")->SetNewQZData(GUIDToName(kSite))->SetNewQZData(GUIDToName(kCamera));
    return {Prefixed({1}, BytesOf(index)), Prefixed({1}, BytesOf(old)), Prefixed({0}, BytesOf(index))};
}

std::vector<Bytes> FirmwareFileSeeds() {
    IQZDataPtr firmware = CreateQZData();
    firmware->SetInteger("FirmwareVersion", 0x00020003);
    firmware->SetString("FirmwareBuild", "2026-11-30");
    IQZDataPtr products = firmware->SetNewQZData("SupportedProducts");
    // The two products have different shapes: a list of version numbers for one and a plain string
    // for the other.
    IQZDataPtr versions = products->SetNewQZData("QV-200");
    versions->AddInteger(0x00010000);
    versions->AddInteger(0x00020001);
    products->SetString("QV-100", "any");
    const std::vector<uint8_t> image(64, 0x5A);
    firmware->SetRawDataFromBuffer("Image", image.data(), int32_t(image.size()));
    // The file as it lies on disk: the tree enciphered with the firmware key.
    const fs::path file = fs::path(testing::TempDir()) / "firmware-seed.bin";
    // The enciphered form is made by writing a file, so the seed goes through a temporary one and
    // is read back as raw bytes.
    firmware->SaveToEncryptedFile(file.string(), CrypKey2);
    std::ifstream in(file, std::ios::binary);
    const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {Prefixed({1}, BytesOf(firmware)), Prefixed({0}, onDisk)};
}

std::vector<Bytes> ComponentAnswerSeeds() {
    // Byte 0 picks the answer: 0 cameras, 1 devices, 2 users, 3 roles, 4 rights, 5 detectors; each as the
    // test server answers it.
    const TGUID server{0x5E7E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Cameras and devices are built for the same server ID, so their records belong together.
    TQZTestCameraManager cameras(BuildTestCameras({server}));
    TQZTestDeviceKinds kinds(server);
    IQZDataPtr devices = CreateQZData();
    IQZDataPtr list = devices->SetNewQZData("Devices");
    // The list of devices is put together here, one record for each of the numbers 1 to 3, keyed
    // by the device's ID.
    for (int32_t n = 1; n <= 3; ++n)
        list->SetQZData(GUIDToName(TQZTestDeviceKinds::DeviceID(n)), kinds.DeviceRecord(n));
    TQZTestSecurityManager security;
    TQZTestAlarms alarms;
    return {Prefixed({0}, BytesOf(cameras.GetCameraList(nullptr))),
            Prefixed({1}, BytesOf(devices)),
            Prefixed({2}, BytesOf(security.Handle("GetUsers", nullptr))),
            Prefixed({3}, BytesOf(security.Handle("GetRoles", nullptr))),
            Prefixed({4}, BytesOf(TQZTestSecurityManager::BuildRights(true))),
            Prefixed({5}, BytesOf(alarms.Handle("GetDetectors", CreateQZData())))};
}

// The keys are the target names. The replay looks up a target for every key and expects seeds and
// a corpus folder for every name in QZ_FUZZ_TARGET_NAMES, so a new target needs all of these. Two
// of its tests call this function, so each writer must be able to run more than once in a process.
std::map<std::string, std::vector<Bytes>> Seeds() {
    return {{"packet_channel", ChannelSeeds()},
            {"compressed_response", CompressedSeeds()},
            {"error_record", ErrorSeeds()},
            {"frame_record", FrameRecordSeeds()},
            {"event_info", EventSeeds()},
            {"frame_chain", FrameChainSeeds()},
            {"audio", AudioSeeds()},
            {"settings_store", SettingsSeeds()},
            {"layout", LayoutSeeds()},
            {"map_model", MapModelSeeds()},
            {"playback_datagram", PlaybackDatagramSeeds()},
            {"dds", DDSSeeds()},
            {"map_store_item", MapStoreItemSeeds()},
            {"density_map", DensityMapSeeds()},
            {"event_log_record", EventLogSeeds()},
            {"plate_csv", PlateCSVSeeds()},
            {"alarm_definition", AlarmDefinitionSeeds()},
            {"map_store_index", MapStoreIndexSeeds()},
            {"firmware_file", FirmwareFileSeeds()},
            {"component_answer", ComponentAnswerSeeds()},
            {"stream_end", StreamEndSeeds()},
            {"data_skim", DataSkimSeeds()},
            {"thumbnail_cache", ThumbnailCacheSeeds()},
            {"layout_catalogue", LayoutCatalogueSeeds()},
            {"branding_file", BrandingFileSeeds()}};
}

} // namespace

#include "tests/fuzz/FuzzCorpusReplay.h"
