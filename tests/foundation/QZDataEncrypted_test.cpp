/*
 * Saves trees to encrypted files and streams and loads them back with CrypKey1 and CrypKey2. The
 * fixture runs ConvertKeys once before its tests and gives each test its own folder; Sample builds
 * the tree that ExpectSample checks after loading. Besides round trips, the tests fix the file
 * size, the reading of a stored older file, the error text for unreadable input and the stream
 * position after a load.
 */
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace QZDataEncrypted_test {
namespace fs = std::filesystem;

namespace {

class EncryptedTree : public testing::Test {
  protected:
    // Runs once, before the first test and so before CrypKey1 or CrypKey2 is used.
    static void SetUpTestSuite() { ConvertKeys(); }

    void SetUp() override {
        m_folder =
            fs::path(testing::TempDir()) / ("qzdataenc_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers are reused, so a folder left by a run that was cut short could still be
        // here.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string File(const char* name) const { return (m_folder / name).string(); }

    static IQZDataPtr Sample() {
        IQZDataPtr tree = CreateQZData();
        tree->SetString("User", "operator");
        tree->SetInteger("Port", 8123);
        // SetNewQZData returns the tree it adds, so the password goes into the nested tree and not
        // into the outer one.
        tree->SetNewQZData("Nested")->SetString("password", "s3cret");
        return tree;
    }

    fs::path m_folder;
};

void ExpectSample(const IQZDataPtr& tree) {
    EXPECT_EQ(tree->GetString("User", ""), "operator");
    EXPECT_EQ(tree->GetInteger("Port", 0), 8123);
    // Leaves this helper before the nested tree is used if it is missing; the calling test goes
    // on.
    ASSERT_NE(tree->GetQZData("Nested"), nullptr);
    EXPECT_EQ(tree->GetQZData("Nested")->GetString("password", ""), "s3cret");
}

} // namespace

TEST_F(EncryptedTree, FileRoundTripWithBothKeys) {
    for (const TQZCrypKey* key : {&CrypKey1, &CrypKey2}) {
        const std::string name = File("LocalConfig.qze");
        IQZDataPtr tree = Sample();
        tree->SaveToEncryptedFile(name, *key);

        // Wrapped key (128 or 256 bytes) + the item list + 4204 bytes of fields and pads.
        const size_t wrapped = key == &CrypKey1 ? 128 : 256;
        // The sample saves to 66 bytes, which gives 128 + 66 + 4204 = 4398 for CrypKey1 and 4526
        // for CrypKey2.
        EXPECT_EQ(fs::file_size(name), wrapped + tree->SaveToBytes().size() + 4204);
        ExpectSample(CreateQZDataFromEncryptedFile(name, *key));
    }
}

// A settings file written by an earlier build with the shipped keys: every later build must read it (a change
// of the key files, the RSA padding or the Sober-128 keying would make stored settings unreadable).
TEST_F(EncryptedTree, FileWrittenByAnEarlierBuildStillLoads) {
    const IQZDataPtr tree = CreateQZDataFromEncryptedFile(QZ_TEST_DATA_DIR "/settings-2026-12.qze", CrypKey1);
    ExpectSample(tree);
    EXPECT_EQ(tree->GetGUID("SiteID", {}), (TGUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(tree->GetUTCTime("Saved", 0), 13350000000000);
    EXPECT_EQ(tree->GetDouble("Scale", 0), 1.25);
    uint8_t raw[8] = {};
    // The call returns the number of bytes stored, 5, although the buffer has room for 8.
    EXPECT_EQ(tree->ReadRawData("Blob", raw, 8), 5);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 5), (std::vector<uint8_t>{0, 1, 2, 0xFE, 0xFF}));
}

TEST_F(EncryptedTree, EmptyTreeIsStoredAsTheTerminatorAlone) {
    const std::string name = File("empty.qze");
    CreateQZData()->SaveToEncryptedFile(name, CrypKey2);
    // The 1 is the terminator: an empty tree still has a payload, and the file takes 4461 bytes.
    EXPECT_EQ(fs::file_size(name), 256 + 1 + 4204u);
    EXPECT_EQ(CreateQZDataFromEncryptedFile(name, CrypKey2)->GetCount(), 0);
}

TEST_F(EncryptedTree, ReadFailuresGiveTheOneText) {
    const std::string name = File("dump.qze");
    Sample()->SaveToEncryptedFile(name, CrypKey2);

    // A container that is sound but whose payload is not an item list.
    const std::string garbage = File("garbage.qze");
    // Read as an item, these bytes claim a name of 255 bytes with three left. Decryption succeeds
    // and the list reader fails, yet the caller must see the same text as for a wrong key.
    SaveBytesToEncryptedFile(garbage, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CrypKey1);

    const struct {
        const char* what;
        std::string file;
        const TQZCrypKey* key;
    } rows[] = {
        {"written with CrypKey2, read with CrypKey1", name, &CrypKey1},
        {"payload that is not a tree", garbage, &CrypKey1},
    };
    for (const auto& row : rows) {
        IQZDataPtr tree = CreateQZData();
        try {
            tree->LoadFromEncryptedFile(row.file, *row.key);
            ADD_FAILURE() << row.what << ": loaded";
        } catch (const EQZDataException& e) {
            EXPECT_STREQ(e.what(), "Error loading encrypted file.") << row.what;
        }
    }
    EXPECT_THROW(CreateQZDataFromEncryptedFile(File("absent.qze"), CrypKey1), EFOpenError);
}

// Two trees under different keys lie back to back between plain bytes. Each load must end exactly
// behind its own data, or the second load or the read of the tail would start at the wrong place.
TEST_F(EncryptedTree, StreamFormsStopAfterTheMac) {
    TMemoryStream stream;
    stream.WriteBuffer("head", 4);
    Sample()->SaveToEncryptedStream(stream, CrypKey1, 64, 4096);
    IQZDataPtr second = CreateQZData();
    second->SetString("Name", "second");
    second->SaveToEncryptedStream(stream, CrypKey2, 100, 4060);
    stream.WriteBuffer("tail", 4);

    // Skips the four bytes of the head, since loading starts at the current position.
    stream.SetPosition(4);
    IQZDataPtr first = CreateQZData();
    first->LoadFromEncryptedStream(stream, CrypKey1);
    ExpectSample(first);
    IQZDataPtr again = CreateQZData();
    again->LoadFromEncryptedStream(stream, CrypKey2);
    EXPECT_EQ(again->GetString("Name", ""), "second");
    char tail[4];
    stream.ReadBuffer(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
}

} // namespace QZDataEncrypted_test
