// A firmware file as the Devices page reads it before it asks the operator: byte 0 even, the rest is the file
// as it lies on disk; odd, the rest is the firmware tree, enciphered here so the fuzzer reaches the reader
// behind the cipher. Its version and the text of its supported products are what the page shows.
#include <filesystem>
#include <fstream>

#include "foundation/QZKeys.h"
#include "sysconfig/devices/QZFirmwareUpdate.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzFirmwareFile(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const std::string file = (std::filesystem::path(FuzzScratchFolder()) / "firmware.bin").string();
    if (data[0] % 2 == 0) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    } else {
        const IQZDataPtr tree = TreeOf(data + 1, size - 1);
        if (!tree) return;
        tree->SaveToEncryptedFile(file, CrypKey2);
    }
    IQZDataPtr firmware;
    if (!Survives([&] { firmware = LoadFirmwareFile(file); })) return;
    Survives([&] { FirmwareVersionOf(*firmware); });
    Survives([&] { FirmwareProductText(*firmware); });
}
