// The driver library as hosts meet it: loaded by path, only its entry points visible, and the AVI export
// compressing frame records with it through the codec manager (read back by a RIFF dump and ffprobe).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/QZCrypto.h"
#include "foundation/QZData.h"
#include "platform/codec/QZCodecManager.h"
#include "playback/export/QZAviWriter.h"
#include "tests/playback/AviTestSupport.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZCodecLibrary_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kQRV1 = mmioFOURCC('Q', 'R', 'V', '1');
const std::string kLibrary = std::string(QZ_BINARY_DIR) + "/libQuorvaneVideoCodec.so";

std::vector<uint8_t> FileBytes(const std::string& path, int64_t at, int64_t size) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(at);
    std::vector<uint8_t> bytes(size_t(size), 0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    return bytes;
}

// The shipped frame key, read as an independent host would.
std::vector<uint8_t> ShippedFrameKey() {
    const fs::path root = fs::path(QZ_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path();
    return FileBytes((root / "data" / "keys" / "CodecFrameKey.key").string(), 0, 20);
}

IQZDataPtr RecordOfStreamSize(int32_t size, uint8_t fill, bool key) {
    IQZDataPtr record = CreateQZData();
    record->SetRawDataFromBuffer("Frame", nullptr, 0);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", key);
    const std::vector<uint8_t> frame(size_t(size - record->GetStreamSize()), fill);
    record->SetRawDataFromBuffer("Frame", frame.data(), int32_t(frame.size()));
    return record;
}

TEST(CodecLibrary, OnlyTheSevenEntryPointsAreExported) {
    void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"DriverProc", "SetCreateTrayIconOnLoad", "SetDecompressKeyFrameOnly", "SetDecompressScale",
          "ShowInstancePopup", "SaveInstancesMotionInfo", "LoadInstancesMotionInfo"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The driver's own code and its build of the foundation stay inside.
    for (const char* name :
         {"_Z16ApplyFrameCipherPhm", "_Z12LoadFrameKeyv", "_Z11ConvertKeysv", "_Z12CreateQZDatav",
          "_ZN11TQZSober1284ReadEPhm", "_Z14GetInstanceMgrv", "QZCodecSetRenderSinkForTest"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

// The defined symbol names nm lists for a file (an archive's members together), demangled.
std::set<std::string> DefinedSymbols(const std::string& path) {
    std::set<std::string> names;
    const std::string command = "nm --defined-only -C '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[8192];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "<address> <type> <name>"; member headers and blank lines have no type column.
        const size_t first = text.find(' ');
        if (first == std::string::npos || first + 3 > text.size() || text[first + 2] != ' ') continue;
        // The assembler's own labels (.LC12: a string constant of a unit) are numbered per compiler run, so
        // they name no unit: the same label stands for different constants in two builds.
        if (text.compare(first + 3, 2, ".L") == 0) continue;
        names.insert(text.substr(first + 3));
    }
    pclose(pipe);
    return names;
}

TEST(CodecLibrary, NmShowsTheFoundationsCodecBuildAndNoUnitOfTheClientsBuild) {
    const auto library = DefinedSymbols(kLibrary);
    const auto client = DefinedSymbols(QZ_FOUNDATION_ARCHIVE);
    const auto codec = DefinedSymbols(QZ_FOUNDATION_CODEC_ARCHIVE);
    if (library.empty() || client.empty()) GTEST_SKIP() << "nm not available";
    std::vector<std::string> clientOnly, codecOnly;
    for (const std::string& name : client)
        if (!codec.count(name)) clientOnly.push_back(name);
    for (const std::string& name : codec)
        if (!client.count(name)) codecOnly.push_back(name);
    // The client's build holds what the driver must never carry: its throw hook (__cxa_throw), the
    // dead-lock watchdog's timer.
    ASSERT_FALSE(clientOnly.empty());
// The address checker's runtime holds the throw hook's place: its builds leave the client's out.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(std::find(clientOnly.begin(), clientOnly.end(), "__cxa_throw"), clientOnly.end());
#endif
    for (const std::string& name : clientOnly)
        EXPECT_EQ(library.count(name), 0u) << "a unit of the client's foundation build: " << name;
    size_t codecUnits = 0;
    for (const std::string& name : codecOnly)
        codecUnits += library.count(name);
    EXPECT_GT(codecUnits, 0u) << "the codec build's message thread";
    EXPECT_EQ(library.count("TQZMessageThread::Execute()"), 1u);
    // video_core's codec build: the own MPEG-4 and H.264 frames' decoder.
    bool mpegDecoder = false;
    for (const std::string& name : library)
        mpegDecoder = mpegDecoder || name.rfind("CreateQuorvaneMPEGVideoDecoder(", 0) == 0;
    EXPECT_TRUE(mpegDecoder);
}

class CodecLibraryExport : public testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::path(testing::TempDir()) / ("codec_library_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_driverFolder.emplace(QZ_BINARY_DIR); // the real library, beside the programs
        ICRestoreDefaultDrivers();
    }
    void TearDown() override {
        m_driverFolder.reset();
        ICRestoreDefaultDrivers();
        unsetenv("QZ_CODEC_DEBUG");
        fs::remove_all(m_folder);
    }
    fs::path m_folder;
    std::optional<TQZScopedCodecDriverFolder> m_driverFolder;
};

TEST_F(CodecLibraryExport, TheAviWriterStoresEncipheredRecordsThatFFprobeCounts) {
    HIC probe = ICOpen(ICTYPE_VIDEO, kQRV1, ICMODE_COMPRESS);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(ICIsLibraryDriver(probe)) << "the library, not the in-process stand-in";
    ICClose(probe);

    const std::string path = (m_folder / "records.avi").string();
    const IQZDataPtr records[] = {RecordOfStreamSize(100, 0xA1, true), RecordOfStreamSize(100, 0xB2, false),
                                  CreateTimeOnlyRecord(133000000000000),
                                  RecordOfStreamSize(5000, 0xC3, true)};
    const bool keys[] = {true, false, false, true};
    {
        AVICOMPRESSOPTIONS options;
        options.fccType = ICTYPE_VIDEO;
        options.fccHandler = kQRV1;
        TQZAviWriter writer(320, 240, 15, true, path, &options);
        writer.Initialize();
        for (size_t i = 0; i < 4; ++i)
            writer.AddRecord(records[i], keys[i]);
        EXPECT_EQ(writer.FrameCount(), 4);
    }
    const auto dump = avi_test::DumpAvi(path);
    ASSERT_TRUE(dump) << "python3 missing or the file is malformed";
    EXPECT_EQ(dump->One("strh").Int("handler"), kQRV1);
    EXPECT_EQ(dump->One("strf").Int("compression"), kQRV1);
    const auto index = dump->All("idx1");
    const auto chunks = dump->All("chunk");
    ASSERT_EQ(index.size(), 4u);
    ASSERT_EQ(chunks.size(), 4u);
    const std::vector<uint8_t> key = ShippedFrameKey();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(index[i]["id"], "00qz") << i;
        EXPECT_EQ(index[i]["flags"], keys[i] ? "16" : "0") << i;
        const std::vector<uint8_t> plain = records[i]->SaveToBytes();
        ASSERT_EQ(chunks[i].Int("size"), int64_t(plain.size())) << "exactly L bytes: " << i;
        std::vector<uint8_t> stored = FileBytes(path, chunks[i].Int("at") + 8, chunks[i].Int("size"));
        EXPECT_NE(stored, plain) << "enciphered: " << i;
        TQZSober128(key).Read(stored.data(), stored.size());
        EXPECT_EQ(stored, plain) << "the shipped key's key stream gives the record back: " << i;
    }

    const auto probeResult = avi_test::Probe(path);
    if (!probeResult) GTEST_SKIP() << "ffprobe not available";
    EXPECT_EQ(probeResult->at("codec_tag_string"), "QRV1");
    EXPECT_EQ(probeResult->at("nb_read_packets"), "4");
    const auto packets = avi_test::ProbePackets(path);
    ASSERT_TRUE(packets);
    EXPECT_EQ(*packets, (std::vector<std::string>{
                            "100,K", "100,_", std::to_string(records[2]->GetStreamSize()) + ",_", "5000,K"}));
}

TEST_F(CodecLibraryExport, InAHostRunningQtTheDriverMakesNoApplicationAndSaysSo) {
    QCoreApplication* host = QCoreApplication::instance();
    ASSERT_NE(host, nullptr);
    setenv("QZ_CODEC_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), host);
    ICClose(hic);
    ICRestoreDefaultDrivers(); // DRV_FREE, dlclose
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QuorvaneVideoCodec: The host runs Qt: software path, no forms\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("QuorvaneVideoCodec: OK\n"), std::string::npos) << err;
    EXPECT_EQ(QCoreApplication::instance(), host);
}

} // namespace

} // namespace QZCodecLibrary_test
