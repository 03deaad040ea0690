/*
 * Holds the table that FindFuzzTarget searches, sets the process up once, and gives target bodies
 * two helpers. A program calls FuzzInitOnce before its first input, then runs a body from the
 * table with the raw bytes. A body can turn those bytes into a file with WriteInputFile, or get
 * Qt's widget application from EnsureFuzzApplication.
 */
#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "foundation/QZKeys.h"
#include "foundation/QZLib.h"
#include "foundation/QZMessagesHandler.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

// A target without a row here cannot be found by name; of two rows with one name, the first wins.
const std::vector<TQZFuzzTarget>& FuzzTargets() {
    static const std::vector<TQZFuzzTarget> targets{
        {"packet_channel", FuzzPacketChannel},
        {"compressed_response", FuzzCompressedResponse},
        {"error_record", FuzzErrorRecord},
        {"frame_record", FuzzFrameRecord},
        {"event_info", FuzzEventInfo},
        {"frame_chain", FuzzFrameChain},
        {"audio", FuzzAudio},
        {"settings_store", FuzzSettingsStore},
        {"layout", FuzzLayout},
        {"map_model", FuzzMapModel},
        {"playback_datagram", FuzzPlaybackDatagram},
        {"dds", FuzzDDS},
        {"map_store_item", FuzzMapStoreItem},
        {"density_map", FuzzDensityMap},
        {"event_log_record", FuzzEventLogRecord},
        {"plate_csv", FuzzPlateCSV},
        {"alarm_definition", FuzzAlarmDefinition},
        {"map_store_index", FuzzMapStoreIndex},
        {"firmware_file", FuzzFirmwareFile},
        {"component_answer", FuzzComponentAnswer},
        {"stream_end", FuzzStreamEnd},
        {"data_skim", FuzzDataSkim},
        {"thumbnail_cache", FuzzThumbnailCache},
        {"layout_catalogue", FuzzLayoutCatalogue},
        {"branding_file", FuzzBrandingFile},
    };
    return targets;
}

void FuzzInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitMessages();
        ConvertKeys();
        InitializeQZLibException();
        std::atexit(RemoveFuzzScratchFolder);
    });
}

// Nothing to end here, and the once flag stays set, so a later FuzzInitOnce does nothing.
void FuzzRelease() {}

bool qzfuzz::EnsureFuzzApplication() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    // Qt allows one application object per process, so another kind cannot be replaced.
    if (QCoreApplication::instance()) return false;
    // Must precede the constructor, which picks the platform; a value already set wins.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps referring to argc and argv.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // never freed: the readers' widgets may outlive any scope here
    return true;
}

bool qzfuzz::WriteInputFile(const std::string& file, const uint8_t* data, size_t size,
                            const TQZCrypKey& key) {
    // A false return leaves any earlier file untouched, so the caller must not read it then.
    if (size < 1) return false;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] % 2 != 0) {
        const IQZDataPtr tree = TreeOf(data + 1, size - 1);
        if (!tree) return false;
        // The pads split as the client's writer splits them (64 + r and 4096 - r), r taken from the input
        // so that a finding comes back the same.
        const uint16_t r = uint16_t(size % 2048);
        // Size 3000 gives r = 952 and pads 1016 and 3144; the sum is always 4160.
        bytes = EncryptQZDataBytes(tree->SaveToBytes(), key, uint16_t(64 + r), uint16_t(4096 - r));
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open or write also ends here, before a reader sees a short file.
    if (!out.flush()) std::abort();
    return true;
}
