#pragma once
// The fuzz targets of the network-facing code, the audio decoders and the stored settings: one function per
// target that takes one input. The libFuzzer programs (fuzz_main.cpp, clang with QZ_BUILD_FUZZERS) and the
// replay of the checked-in corpora (FuzzCorpus_test.cpp, every build) both call them.
//
// What the code under test raises for a bad input is caught as its callers catch it; anything else (a
// crash, a sanitizer report, an abort below, a round trip that does not come back the same) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TQZFuzzBody = void (*)(const uint8_t* data, size_t size);

struct TQZFuzzTarget {
    const char* Name;
    TQZFuzzBody Body;
};

// Server bytes into a client channel: packet framing, channel messages, requests answered, answers to the
// client's own pending requests (error records among them), datagrams; read until the bytes end.
void FuzzPacketChannel(const uint8_t* data, size_t size);
// A received tree through the response inflate, then read as the client reads it.
void FuzzCompressedResponse(const uint8_t* data, size_t size);
// An error record rebuilt into an exception, written back as a record and rebuilt again.
void FuzzErrorRecord(const uint8_t* data, size_t size);
// A live and a recorded frame record read into frames and every part of them asked for.
void FuzzFrameRecord(const uint8_t* data, size_t size);
// Byte 0 picks a detector class, bytes 1 to 4 the event code; the rest is the "EventInfo" tree given to
// its parser, and to every other parser too; also read as an alarm event record.
void FuzzEventInfo(const uint8_t* data, size_t size);
// A tree of live frame records ("0", "1", ...), each predicted from the one before, decoded by the real
// decoder choice at a scale-down and pixel format picked by the tree.
void FuzzFrameChain(const uint8_t* data, size_t size);
// Byte 0: the piece size for the MPEG audio decoder; the rest read as a sound file (WAVE header, MPEG
// stream search) and decoded as MPEG audio in pieces of that size.
void FuzzAudio(const uint8_t* data, size_t size);
// The plain (.qzd) form of the settings store, loaded, saved encrypted, loaded again: the sections and
// their trees come back the same.
void FuzzSettingsStore(const uint8_t* data, size_t size);
// A layout and a view read from a tree, saved, read again and saved: the same bytes; pane rectangles
// into pixels.
void FuzzLayout(const uint8_t* data, size_t size);
// A ".x" file (input starting "xof ") or a model tree: read, made into a model renderer without a device,
// picked with rays and boxed.
void FuzzMapModel(const uint8_t* data, size_t size);

// A playback datagram's "Items" records stored in camera and event cache items as streamed, inserted and
// stepped, then located, delivered (decoded), trimmed and listed.
void FuzzPlaybackDatagram(const uint8_t* data, size_t size);
// A DirectDraw surface file: checked, its top level and its mip levels read.
void FuzzDDS(const uint8_t* data, size_t size);
// A map store item tree (image, model, layer): made, saved, made again from what it saved.
void FuzzMapStoreItem(const uint8_t* data, size_t size);
// A movement-path density map tree: read into a pixel buffer and coloured by equalised levels.
void FuzzDensityMap(const uint8_t* data, size_t size);
// Byte 0 picks the code page; the rest is an event-log record, parsed and made into its row.
void FuzzEventLogRecord(const uint8_t* data, size_t size);
// A licence-plate list file: split into records and made into rows.
void FuzzPlateCSV(const uint8_t* data, size_t size);
// An alarm object's definition record: every key the alarm pages read; the week schedule round trip.
void FuzzAlarmDefinition(const uint8_t* data, size_t size);
// Byte 0 even: the map store's index file as it lies on disk; odd: its tree, enciphered here. Read by a
// store as at start.
void FuzzMapStoreIndex(const uint8_t* data, size_t size);
// Byte 0 even: a firmware file as it lies on disk; odd: its tree, enciphered here. Read as the Devices page
// reads it before it asks: its version and the text of its supported products.
void FuzzFirmwareFile(const uint8_t* data, size_t size);
// Byte 0 picks a site component's list answer (cameras, devices, users, roles, rights, detectors); the rest
// is its tree, read record by record as the client's managers read it when they load.
void FuzzComponentAnswer(const uint8_t* data, size_t size);
// A live stream's end: a tree of frame records as FuzzFrameChain takes it, decoded in order, then the frames
// standing for the pictures the codec still holds asked for theirs, and the last frame's decoder drained.
void FuzzStreamEnd(const uint8_t* data, size_t size);
// A session datagram's bytes looked into without building the tree (TQZDataSkim): scalars, nested lists and
// strings; the scalars agree with the tree the bytes build.
void FuzzDataSkim(const uint8_t* data, size_t size);
// Byte 0 even: the map thumbnail cache as it lies on disk; odd: its tree, enciphered here. Read by a map
// manager as when it is made; every map's thumbnails asked for what the pages show.
void FuzzThumbnailCache(const uint8_t* data, size_t size);
// Byte 0 even: the layout catalogue as it lies on disk; odd: its tree, enciphered here. Read into a tab bar
// and its pages as at start; layouts looked up, limits asked, pages arranged.
void FuzzLayoutCatalogue(const uint8_t* data, size_t size);
// Byte 0 even: the branding file as it lies on disk; odd: its tree, enciphered here. Read with and without
// bitmaps; every name it gives and the pages' names looked up.
void FuzzBrandingFile(const uint8_t* data, size_t size);

// The codec driver's targets (a library and programs of their own: the driver's build of the foundation
// cannot share a program with the client's).
// A host's conversation with the driver: opens and closes, every message with its records and buffers
// (formats, compress and decompress calls, information), the settings exports, read as steps from the input.
void FuzzCodecMessage(const uint8_t* data, size_t size);
// Stored frames of a QRV1 video as a player hands them to the driver: byte 0 the switches, bytes 1 and 2 the
// picture's size, then chunks (u32 length, u32 flags, the bytes), each stored as it is or first through the
// compressor (byte 0's bit 0), and decompressed in order into an output of the picture's size.
void FuzzCodecFrame(const uint8_t* data, size_t size);
// The driver's settings file, read by a decompressor as it opens and again once the detectors of its video
// are known (every kind's overlay settings), shown in its popup, and saved: what it saves comes back the
// same.
void FuzzCodecSettings(const uint8_t* data, size_t size);

// Every target, by the name of its corpus folder and program.
const std::vector<TQZFuzzTarget>& FuzzTargets();
// The target of that name; nullptr when there is none.
TQZFuzzBody FindFuzzTarget(const std::string& name);

// Once per process before the first input: the message catalogue, the keys, the support library's error
// binding; the debug log off; a scratch folder of the process's own for files. The codec driver's
// library: the driver loaded (again after FuzzRelease), its data folder in the scratch folder.
void FuzzInitOnce();
const std::string& FuzzScratchFolder();
// Before a test program returns from main: what FuzzInitOnce started is ended (the codec driver freed). The
// next FuzzInitOnce starts it again.
void FuzzRelease();
// Removes the scratch folder (FuzzInitOnce leaves it to the process's exit).
void RemoveFuzzScratchFolder();
