#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "foundation/QZKeys.h"
#include "foundation/QZLib.h"
#include "foundation/QZMessagesHandler.h"
#include "tests/fuzz/FuzzTargets.h"

const std::vector<TQZFuzzTarget>& FuzzTargets() {
    static const std::vector<TQZFuzzTarget> targets{
        {"packet_channel", FuzzPacketChannel}, {"compressed_response", FuzzCompressedResponse},
        {"error_record", FuzzErrorRecord},     {"frame_record", FuzzFrameRecord},
        {"event_info", FuzzEventInfo},         {"frame_chain", FuzzFrameChain},
        {"audio", FuzzAudio},                  {"settings_store", FuzzSettingsStore},
        {"layout", FuzzLayout},                {"map_model", FuzzMapModel},
        {"playback_datagram", FuzzPlaybackDatagram}, {"dds", FuzzDDS},
        {"map_store_item", FuzzMapStoreItem},  {"density_map", FuzzDensityMap},
        {"event_log_record", FuzzEventLogRecord}, {"plate_csv", FuzzPlateCSV},
        {"alarm_definition", FuzzAlarmDefinition}, {"map_store_index", FuzzMapStoreIndex},
    };
    return targets;
}

TQZFuzzBody FindFuzzTarget(const std::string& name) {
    for (const TQZFuzzTarget& target : FuzzTargets())
        if (name == target.Name) return target.Body;
    return nullptr;
}

const std::string& FuzzScratchFolder() {
    // Never freed: the exit handler that removes the folder runs after the static destructors.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                           ("qzfuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return new std::string(path.string());
    }();
    return *folder;
}

void FuzzInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitMessages();
        ConvertKeys();
        InitializeQZLibException();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzScratchFolder(), ec);
        });
    });
}
