// The frame key as a setting: the key folder, the file's checks, and the cipher keyed with it.
#include "codec/QZFrameCipher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace QZFrameCipher_test {
namespace {

namespace fs = std::filesystem;

class FrameKeyTest : public testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::path(testing::TempDir()) / ("frame_key_" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        unsetenv("QZ_KEY_DIR");
        ReleaseFrameKey();
        fs::remove_all(m_folder);
    }
    void WriteKey(const std::vector<uint8_t>& bytes) {
        std::ofstream(m_folder / kFrameKeyFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<uint8_t> Enciphered(std::vector<uint8_t> bytes) {
        ApplyFrameCipher(bytes.data(), bytes.size());
        return bytes;
    }

    fs::path m_folder;
};

TEST_F(FrameKeyTest, TheShippedKeyIsFoundWithoutASetting) {
    unsetenv("QZ_KEY_DIR");
    // tests/codec/data is only named, it need not exist: the source root is three folders up from it.
    const fs::path shipped =
        fs::path(QZ_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "data" / "keys";
    EXPECT_EQ(fs::weakly_canonical(GetFrameKeyFolder()), fs::weakly_canonical(shipped));
    ASSERT_NO_THROW(LoadFrameKey());
    EXPECT_TRUE(HasFrameKey());
    EXPECT_EQ(fs::file_size(shipped / kFrameKeyFileName), 20u);
}

TEST_F(FrameKeyTest, QZKeyDirNamesTheFolderAndItsKeyKeysTheCipher) {
    std::vector<uint8_t> key(20);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 13 + 1);
    WriteKey(key);
    setenv("QZ_KEY_DIR", m_folder.c_str(), 1);
    EXPECT_EQ(GetFrameKeyFolder(), m_folder.string());
    LoadFrameKey();
    const std::vector<uint8_t> plain(1000, 0x5A);
    std::vector<uint8_t> expected = plain;
    TQZSober128(key).Read(expected.data(), expected.size());
    EXPECT_EQ(Enciphered(plain), expected);
    EXPECT_EQ(Enciphered(Enciphered(plain)), plain);

    // Another key gives other bytes.
    key[19] ^= 1;
    WriteKey(key);
    LoadFrameKey();
    EXPECT_NE(Enciphered(plain), expected);
}

TEST_F(FrameKeyTest, AMissingOrMisSizedKeyFileLeavesNoKey) {
    struct Row {
        const char* Name;
        int Size; // -1: no file
        const char* Message;
    };
    const Row rows[] = {
        {"no file", -1, "Cannot read frame key file"},
        {"empty", 0, "Frame key file is not 20 bytes long"},
        {"19 bytes", 19, "Frame key file is not 20 bytes long"},
        {"21 bytes", 21, "Frame key file is not 20 bytes long"},
    };
    for (const Row& row : rows) {
        TQZScopedFrameKey stale(std::vector<uint8_t>(20, 1));
        fs::remove(m_folder / kFrameKeyFileName);
        if (row.Size >= 0) WriteKey(std::vector<uint8_t>(size_t(row.Size), 7));
        try {
            LoadFrameKey(m_folder.string());
            ADD_FAILURE() << row.Name;
        } catch (const EFrameKeyException& e) {
            EXPECT_NE(e.Message().find(row.Message), std::string::npos) << row.Name << ": " << e.Message();
            EXPECT_NE(e.Message().find((m_folder / kFrameKeyFileName).string()), std::string::npos)
                << row.Name;
        }
        EXPECT_FALSE(HasFrameKey()) << row.Name << ": no frame under a stale key";
        uint8_t byte = 0;
        EXPECT_THROW(ApplyFrameCipher(&byte, 1), EFrameKeyException) << row.Name;
    }
}

// Frames of any length get the key stream from its first byte, as a fresh generator gives it: short and long
// ones in an order that makes the kept stream grow, one longer than it is kept for, and after a key change
// the new key's stream. A key the generator refuses still fails every frame.
TEST_F(FrameKeyTest, EveryFrameGetsTheKeyStreamFromItsStartWhateverItsLength) {
    std::vector<uint8_t> key(20);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 7 + 3);
    for (int round = 0; round < 2; ++round) {
        TQZScopedFrameKey scopedKey(key);
        for (const size_t length : {size_t(1), size_t(13), size_t(70000), size_t(8), size_t(300001),
                                    size_t(4 << 20) + 5, size_t(65536), size_t(0)}) {
            std::vector<uint8_t> plain(length);
            for (size_t i = 0; i < length; ++i)
                plain[i] = uint8_t(i * 31 + length);
            std::vector<uint8_t> expected = plain;
            if (length > 0) TQZSober128(key).Read(expected.data(), expected.size());
            ASSERT_EQ(Enciphered(plain), expected) << "key " << round << ", " << length << " bytes";
        }
        key[0] ^= 0x80;
    }
    TQZScopedFrameKey refused({});
    uint8_t byte = 0;
    EXPECT_ANY_THROW(ApplyFrameCipher(&byte, 1));
    EXPECT_ANY_THROW(ApplyFrameCipher(&byte, 0));
}

} // namespace

} // namespace QZFrameCipher_test
