#include "platform/codec/QZCodecManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/codec/QZQRV1PlainDriver.h"

namespace QZCodecManager_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

// The header states length alone; extraLength adds bytes behind the declared record. The payload
// runs 1, 8, 15, 22 and so on, modulo 256.
std::vector<uint8_t> Chunk(uint32_t length, uint32_t flags, uint32_t extraLength = 0) {
    std::vector<uint8_t> chunk(8 + length + extraLength);
    std::memcpy(chunk.data(), &length, 4);
    std::memcpy(chunk.data() + 4, &flags, 4);
    for (uint32_t i = 0; i < length + extraLength; ++i)
        chunk[8 + i] = uint8_t(i * 7 + 1);
    return chunk;
}

// The preset Flags value is neither 0 nor AVIIF_KEYFRAME, so a driver that leaves the flags
// unwritten fails the comparison.
struct TCompressed {
    intptr_t Result = 0;
    std::vector<uint8_t> Bytes;
    uint32_t Flags = 0xDEAD;
    uint32_t ChunkId = 0;
};

// One ICM_COMPRESS with an input of inputLength bytes (the chunk's own length unless given) and an output
// buffer of capacity bytes, filled with 0xEE beforehand so that a refused call is seen to copy nothing.
TCompressed Compress(HIC hic, const std::vector<uint8_t>& chunk, uint32_t capacity,
                     int64_t inputLength = -1) {
    BITMAPINFOHEADER input;
    input.biSize = 40;
    input.biWidth = 4;
    input.biHeight = 4;
    input.biPlanes = 1;
    input.biBitCount = 32;
    input.biCompression = kQRV1FourCC;
    // A given inputLength changes only the announced size, not the buffer. That lets a test
    // announce 107 bytes for a record of 108.
    input.biSizeImage = uint32_t(inputLength < 0 ? int64_t(chunk.size()) : inputLength);
    BITMAPINFOHEADER output = input;
    // This field works both ways: it carries the capacity in and, after a successful call, the
    // number of bytes produced out.
    output.biSizeImage = capacity;
    // One byte longer than the capacity, so after a refusal the byte just behind the output is
    // checked too.
    std::vector<uint8_t> buffer(capacity + 1, 0xEE);
    TCompressed out;
    ICCOMPRESS params;
    params.lpbiInput = &input;
    params.lpInput = chunk.data();
    params.lpbiOutput = &output;
    params.lpOutput = buffer.data();
    params.lpdwFlags = &out.Flags;
    params.lpckid = &out.ChunkId;
    out.Result = ICCompress(hic, params);
    // After a failure the field may still hold the capacity, so it is not read and Bytes stays
    // empty.
    const uint32_t produced = out.Result == ICERR_OK ? output.biSizeImage : 0;
    out.Bytes.assign(buffer.begin(), buffer.begin() + produced);
    if (out.Result != ICERR_OK) {
        for (uint8_t byte : buffer)
            EXPECT_EQ(byte, 0xEE) << "a refused chunk copied bytes";
    }
    return out;
}

// Gives each test an empty driver folder and freshly restored default compressors.
class CodecManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::path(testing::TempDir()) / ("codec_manager_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // No driver library in this folder: 'QRV1' is the in-process stand-in.
        m_driverFolder.emplace(m_folder.string());
        ICRestoreDefaultDrivers();
    }
    void TearDown() override {
        // The override must end before the defaults are restored, or they would be chosen from the
        // test folder.
        m_driverFolder.reset();
        ICRestoreDefaultDrivers();
        EXPECT_EQ(QRV1PlainDriverOpenInstances(), 0);
        fs::remove_all(m_folder);
    }

    // Keeps the test library loaded, so that its counters outlive the manager's dlclose.
    struct TLibrary {
        // Opening a library that is already loaded yields the same copy with a raised reference
        // count, so the counters read here are the ones the manager's driver changes.
        TLibrary() : Handle(dlopen(QZ_TEST_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
        ~TLibrary() {
            if (Handle) dlclose(Handle);
        }
        // The name must be an exported function without parameters that returns int, as the
        // address is called straight away.
        int Call(const char* name) const { return reinterpret_cast<int (*)()>(dlsym(Handle, name))(); }
        void* Handle;
    };

    fs::path m_folder;
    std::optional<TQZScopedCodecDriverFolder> m_driverFolder;
};

TEST_F(CodecManagerTest, TheDefaultCompressorsAreListedAndOpenedByFourCCIgnoringCase) {
    std::vector<uint32_t> listed;
    ICINFO info;
    // The index runs from 0 until ICInfo answers false, which is how a caller learns the number of
    // compressors.
    for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
        listed.push_back(info.fccHandler);
    }
    EXPECT_EQ(listed, (std::vector<uint32_t>{kQRV1FourCC, kMJPG, comptypeDIB}));
    // The stream type is a different code from the compressor type, and only the latter names
    // compressors here.
    EXPECT_FALSE(ICInfo(streamtypeVIDEO, 0, &info));

    // The lower-case 'qrv1' and the upper-case 'VIDC' must both be found. A handler of 0 opens
    // nothing, so there is no fallback to a default compressor.
    struct Row {
        uint32_t Type;
        uint32_t Handler;
        bool Opens;
    };
    const Row rows[] = {
        {ICTYPE_VIDEO, kQRV1FourCC, true},
        {ICTYPE_VIDEO, mmioFOURCC('q', 'r', 'v', '1'), true},
        {mmioFOURCC('V', 'I', 'D', 'C'), kMJPG, true},
        {ICTYPE_VIDEO, comptypeDIB, true},
        {ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), false},
        {ICTYPE_VIDEO, 0, false},
        {streamtypeVIDEO, kQRV1FourCC, false},
        {0, 0, false},
    };
    for (const Row& row : rows) {
        HIC hic = ICOpen(row.Type, row.Handler, ICMODE_QUERY);
        EXPECT_EQ(hic != nullptr, row.Opens)
            << FourCCToString(row.Type) << "." << FourCCToString(row.Handler);
        if (hic) {
            ICINFO about;
            // On success the call returns the number of bytes filled in, not ICERR_OK.
            EXPECT_EQ(ICGetInfo(hic, &about, sizeof(about)), intptr_t(sizeof(ICINFO)));
            EXPECT_EQ(about.dwSize, sizeof(ICINFO));
            EXPECT_EQ(ICClose(hic), ICERR_OK);
        }
    }
    EXPECT_EQ(ICClose(nullptr), ICERR_BADPARAM);
}

TEST_F(CodecManagerTest, EachCompressorAcceptsOnlyItsInputFormats) {
    struct Format {
        const char* Name;
        uint32_t Compression;
        uint16_t Planes;
        uint16_t BitCount;
        int32_t Width;
        int32_t Height;
    };
    const Format formats[] = {
        {"frame records (QRV1, 0, 0)", kQRV1FourCC, 0, 0, 0, 0},
        {"32-bit picture", BI_RGB, 1, 32, 64, 48},
        {"24-bit top-down picture", BI_RGB, 1, 24, 64, -48},
        {"8-bit picture", BI_RGB, 1, 8, 64, 48},
        {"JPEG input", kMJPG, 1, 24, 64, 48},
    };
    struct Row {
        uint32_t Handler;
        // Matched to the formats by position, so a format added above needs a value in each row.
        std::vector<bool> Accepts; // per format above
    };
    const Row rows[] = {
        {kQRV1FourCC, {true, false, false, false, false}},
        {kMJPG, {false, true, true, false, false}},
        {comptypeDIB, {false, true, true, false, false}},
    };
    for (const Row& row : rows) {
        HIC hic = ICOpen(ICTYPE_VIDEO, row.Handler, ICMODE_QUERY);
        ASSERT_NE(hic, nullptr);
        for (size_t i = 0; i < std::size(formats); ++i) {
            BITMAPINFOHEADER input;
            input.biSize = 40;
            input.biWidth = formats[i].Width;
            input.biHeight = formats[i].Height;
            input.biPlanes = formats[i].Planes;
            input.biBitCount = formats[i].BitCount;
            input.biCompression = formats[i].Compression;
            BITMAPINFOHEADER output;
            output.biSize = 40;
            EXPECT_EQ(ICCompressQuery(hic, &input, &output) == ICERR_OK, row.Accepts[i])
                << FourCCToString(row.Handler) << " with " << formats[i].Name;
        }
        // A query without any format has to be answered with an error rather than read through the
        // null pointer.
        EXPECT_NE(ICCompressQuery(hic, nullptr, nullptr), ICERR_OK) << FourCCToString(row.Handler);
        ICClose(hic);
    }
}

TEST_F(CodecManagerTest, TheQRV1StandInStoresTheRecordBytesWithTheKeyFlagOnlyForExactly16) {
    HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    EXPECT_FALSE(ICIsLibraryDriver(hic));
    BITMAPINFOHEADER format;
    format.biSize = 40;
    format.biWidth = 1024;
    format.biHeight = 768;
    format.biPlanes = 1;
    format.biBitCount = 32;
    format.biCompression = kQRV1FourCC;
    // Four bytes more than the 40-byte header.
    EXPECT_EQ(ICCompressGetFormatSize(hic, &format), 44);
    BITMAPINFOHEADER output;
    ASSERT_EQ(ICCompressGetFormat(hic, &format, &output), ICERR_OK);
    EXPECT_EQ(output.biCompression, kQRV1FourCC);
    EXPECT_EQ(output.biBitCount, 32);
    EXPECT_EQ(output.biSizeImage, 1024u * 768u * 4u);
    // 1024 x 768 x 4 = 3145728 bytes, the same figure as the biSizeImage reported above.
    EXPECT_EQ(ICCompressGetSize(hic, &format, &output), intptr_t(1024) * 768 * 4);

    struct Row {
        const char* Name;
        uint32_t Length;
        uint32_t Flags;
        int64_t InputLength; // -1: the chunk's own
        uint32_t Capacity;
        intptr_t Result;
        uint32_t IndexFlags;
    };
    // The refused rows each miss by one byte: a record of 8 + 100 = 108 bytes announced as 107, an
    // input of 7 where the header alone takes 8, and 100 bytes for an output of 99. The row with a
    // capacity of 100 shows that an exact fit is accepted.
    const Row rows[] = {
        {"key frame", 100, 16, -1, 4096, ICERR_OK, AVIIF_KEYFRAME},
        {"difference frame", 100, 0, -1, 4096, ICERR_OK, 0},
        {"16 plus another bit", 100, 17, -1, 4096, ICERR_OK, 0},
        {"empty record", 0, 16, -1, 4096, ICERR_OK, AVIIF_KEYFRAME},
        {"record exactly fills the output", 100, 0, -1, 100, ICERR_OK, 0},
        {"length past the input", 100, 16, 107, 4096, ICERR_BADSIZE, 0},
        {"input shorter than its header", 0, 16, 7, 4096, ICERR_BADSIZE, 0},
        {"record larger than the output", 100, 16, -1, 99, ICERR_BADSIZE, 0},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> chunk = Chunk(row.Length, row.Flags);
        const TCompressed out = Compress(hic, chunk, row.Capacity, row.InputLength);
        EXPECT_EQ(out.Result, row.Result) << row.Name;
        // A refused call has nothing more to compare; Compress has already checked that the output
        // buffer was left alone.
        if (row.Result != ICERR_OK) continue;
        EXPECT_EQ(out.Bytes, std::vector<uint8_t>(chunk.begin() + 8, chunk.end())) << row.Name;
        EXPECT_EQ(out.Flags, row.IndexFlags) << row.Name;
        EXPECT_EQ(out.ChunkId, aviTWOCC('q', 'z')) << row.Name;
    }
    ICClose(hic);
}

TEST_F(CodecManagerTest, ADriverLibraryIsLoadedOnceFreedAfterItsLastInstanceAndPreferredForQRV1WhenPresent) {
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    // The counters run on for as long as the library stays loaded, so the test compares against
    // these starting values and not against zero.
    const int loads = library.Call("TestDriverLoads");
    const int frees = library.Call("TestDriverFrees");

    // The default 'QRV1' comes from "libQuorvaneVideoCodec.so" in the driver folder when it is there.
    fs::create_symlink(QZ_TEST_DRIVER_LIBRARY, m_folder / kQRV1DriverLibraryName);
    ICRestoreDefaultDrivers();
    HIC first = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_COMPRESS);
    HIC second = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_QUERY);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(ICIsLibraryDriver(first));
    // Two instances are open but the driver was loaded only once.
    EXPECT_EQ(library.Call("TestDriverLoads"), loads + 1);
    EXPECT_EQ(library.Call("TestDriverOpenInstances"), 2);
    const std::vector<uint8_t> chunk = Chunk(5, 16);
    const TCompressed out = Compress(first, chunk, 5);
    ASSERT_EQ(out.Result, ICERR_OK);
    EXPECT_EQ(out.Bytes, (std::vector<uint8_t>{uint8_t(~chunk[8]), uint8_t(~chunk[9]), uint8_t(~chunk[10]),
                                               uint8_t(~chunk[11]), uint8_t(~chunk[12])}));
    EXPECT_EQ(out.Flags, AVIIF_KEYFRAME);

    // Removed while instances are open: they keep working; the driver goes with the last of them.
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kQRV1FourCC));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_QUERY), nullptr);
    EXPECT_EQ(ICClose(second), ICERR_OK);
    // The first instance is still open, so closing the second must not free the driver.
    EXPECT_EQ(library.Call("TestDriverFrees"), frees);
    EXPECT_EQ(Compress(first, chunk, 5).Result, ICERR_OK);
    EXPECT_EQ(ICClose(first), ICERR_OK);
    EXPECT_EQ(library.Call("TestDriverFrees"), frees + 1);
    EXPECT_EQ(library.Call("TestDriverOpenInstances"), 0);
    EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, kQRV1FourCC));

    // Installed by path under a FourCC of its own.
    const uint32_t handler = mmioFOURCC('T', 'E', 'S', 'T');
    ASSERT_TRUE(ICInstallLibrary(ICTYPE_VIDEO, handler, QZ_TEST_DRIVER_LIBRARY));
    HIC third = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(ICIsLibraryDriver(third));
    ICClose(third);
    // This driver is still installed, unlike the one removed above, so its release is checked only
    // after the drivers have been unloaded.
    ICUnloadDrivers();
    EXPECT_EQ(library.Call("TestDriverFrees"), frees + 2);
}

TEST_F(CodecManagerTest, UnusableDriversOpenNothing) {
    // Not a library, a library without the entry point, a missing file, a driver refusing to load.
    const fs::path text = m_folder / "not-a-library.so";
    std::ofstream(text) << "text";
    const uint32_t handlers[] = {mmioFOURCC('B', 'A', 'D', '1'), mmioFOURCC('B', 'A', 'D', '2'),
                                 mmioFOURCC('B', 'A', 'D', '3'), mmioFOURCC('B', 'A', 'D', '4')};
    // Installing only records the path: even a text file and a missing file are accepted, and the
    // failure shows when the driver is opened.
    ASSERT_TRUE(ICInstallLibrary(ICTYPE_VIDEO, handlers[0], text.string()));
    Dl_info libc{};
    // Finds the path of the library that contains dlopen, a real shared library that loads but has
    // no driver entry point.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &libc), 0);
    ASSERT_TRUE(ICInstallLibrary(ICTYPE_VIDEO, handlers[1], libc.dli_fname));
    ASSERT_TRUE(ICInstallLibrary(ICTYPE_VIDEO, handlers[2], (m_folder / "missing.so").string()));
    ASSERT_TRUE(
        ICInstall(ICTYPE_VIDEO, handlers[3], [](uintptr_t, void*, uint32_t message, intptr_t, intptr_t) {
            // Answering 0 to DRV_LOAD is a refusal to load. The other messages get 1, so the
            // failed open can only come from that refusal.
            return intptr_t(message == DRV_LOAD ? 0 : 1);
        }));
    for (uint32_t handler : handlers)
        EXPECT_EQ(ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY), nullptr);
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, handlers[0], nullptr));
    EXPECT_FALSE(ICInstallLibrary(ICTYPE_VIDEO, handlers[0], ""));

    // A missing QRV1 library leaves the in-process stand-in in its place.
    HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    EXPECT_FALSE(ICIsLibraryDriver(hic));
    ICClose(hic);
}

TEST_F(CodecManagerTest, InstancesOpenCompressAndCloseOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Each thread takes its own copy of t, since the loop variable moves on. The shared counter is
    // captured by reference and outlives the threads because they are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 50; ++i) {
                HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_COMPRESS);
                if (!hic) {
                    ++failures;
                    continue;
                }
                // The longest record has 3 x 10 + 49 = 79 bytes, well within the capacity of 200,
                // and the shortest is empty. Key frames and difference frames alternate.
                const std::vector<uint8_t> chunk = Chunk(uint32_t(t * 10 + i), i % 2 ? 0 : 16);
                if (Compress(hic, chunk, 200).Bytes != std::vector<uint8_t>(chunk.begin() + 8, chunk.end()))
                    ++failures;
                ICClose(hic);
            }
        });
    // All threads must have ended before the failures and the open instances are counted.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QRV1PlainDriverOpenInstances(), 0);
}

TEST(FourCCText, PrintableCharactersAsTheyAreOthersAsNumbers) {
    EXPECT_EQ(FourCCToString(mmioFOURCC('Q', 'R', 'V', '1')), "QRV1");
    EXPECT_EQ(FourCCToString(comptypeDIB), "DIB ");
    EXPECT_EQ(FourCCToString(0), "[0][0][0][0]");
    // The first character goes into the lowest byte: 'Q' is 0x51 and '1' is 0x31 at the top, so in
    // little-endian memory the code reads in order.
    EXPECT_EQ(mmioFOURCC('Q', 'R', 'V', '1'), 0x31565251u);
    EXPECT_EQ(aviTWOCC('q', 'z'), 0x7A71);
}

} // namespace

} // namespace QZCodecManager_test
