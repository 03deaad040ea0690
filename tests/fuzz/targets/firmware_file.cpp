// A firmware file as the Devices page reads it before it asks the operator: byte 0 even, the rest is the file
// as it lies on disk; odd, the rest is the firmware tree, enciphered here so the fuzzer reaches the reader
// behind the cipher. Its version and the text of its supported products are what the page shows.
#include <filesystem>

#include "foundation/QZKeys.h"
#include "sysconfig/devices/QZFirmwareUpdate.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzFirmwareFile(const uint8_t* data, size_t size) {
    static const std::string file = (std::filesystem::path(FuzzScratchFolder()) / "firmware.bin").string();
    if (!WriteInputFile(file, data, size, CrypKey2)) return;
    IQZDataPtr firmware;
    if (!Survives([&] { firmware = LoadFirmwareFile(file); })) return;
    Survives([&] { FirmwareVersionOf(*firmware); });
    Survives([&] { FirmwareProductText(*firmware); });
}
