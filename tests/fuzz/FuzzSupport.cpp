#include <cstdlib>
#include <mutex>

#include "foundation/QZKeys.h"
#include "foundation/QZLib.h"
#include "foundation/QZMessagesHandler.h"
#include "tests/fuzz/FuzzTargets.h"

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

void FuzzRelease() {}
