/*
 * Checks the encrypted container format and the key store behind it. A container is a plain header
 * with the wrapped file key, an enciphered body of pad, payload and second pad, and an HMAC over
 * the plain body. The helpers take containers apart and seal them again without the reader, so a
 * test can damage one field while the HMAC still fits. CrypKey1 and CrypKey2 are shared state that
 * ConvertKeys must fill first. The key store tests then spoil copies of the key files and expect a
 * named error and an unchanged store.
 */
#include "foundation/QZKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <unistd.h>

namespace QZKeys_test {
namespace fs = std::filesystem;

namespace {

// Gives two lower case digits per byte with single spaces between them, so expected layouts can be
// written as text.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty vector, not
// an error.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Little-endian read without a bounds check: the caller must know that at + 3 lies inside the
// vector.
uint32_t U32At(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// Opens a container with the private key, independently of the reader: the file key, and the six
// enciphered fields deciphered as one plain block.
struct TOpened {
    std::vector<uint8_t> fileKey;
    size_t bodyStart = 0;
    std::vector<uint8_t> body; // plain
    // Offset of the four-byte MAC length. The MAC itself starts four bytes later.
    size_t macAt = 0;
};

// The header is 8 bytes of magic and version, then the wrapped key length K at 8 and the wrapped
// key at 12. The body has no total length of its own in the file, so the caller works it out from
// the pads and the payload size.
TOpened Open(const std::vector<uint8_t>& file, const TQZCrypKey& key, size_t bodyLength) {
    TOpened o;
    const uint32_t k = U32At(file, 8);
    TQZRSA rsa(key.PrivateKey);
    o.fileKey = rsa.DecryptKey(std::vector<uint8_t>(file.begin() + 12, file.begin() + 12 + k));
    o.bodyStart = 12 + k;
    o.body.assign(file.begin() + long(o.bodyStart), file.begin() + long(o.bodyStart + bodyLength));
    // Works in place on the copied body. The cipher is a key stream, so the same Read call
    // deciphers here and enciphers in Reseal.
    TQZSober128(o.fileKey).Read(o.body.data(), o.body.size());
    o.macAt = o.bodyStart + bodyLength;
    return o;
}

// Re-enciphers a (changed) plain body and puts a matching HMAC on it, so only the length checks can object.
std::vector<uint8_t> Reseal(const std::vector<uint8_t>& file, const TOpened& o, std::vector<uint8_t> body) {
    uint8_t mac[kQZHMACSize];
    // The MAC covers the plain body, so it must be taken before the next line enciphers that same
    // buffer.
    TQZHMAC::Hash(o.fileKey.data(), o.fileKey.size(), body.data(), body.size(), mac);
    TQZSober128(o.fileKey).Read(body.data(), body.size());
    // Header and wrapped key are kept as they are, which is why the body has to be enciphered with
    // the same file key.
    std::vector<uint8_t> out(file.begin(), file.begin() + long(o.bodyStart));
    out.insert(out.end(), body.begin(), body.end());
    const uint8_t macLength[4] = {20, 0, 0, 0};
    out.insert(out.end(), macLength, macLength + 4);
    out.insert(out.end(), mac, mac + kQZHMACSize);
    return out;
}

// Passes only for the one load error with its exact text. Another exception type is reported with
// its class name, so an RSA or range error that escapes the reader shows up as a failure.
void ExpectLoadError(const std::vector<uint8_t>& file, const TQZCrypKey& key, const std::string& what) {
    try {
        DecryptQZDataBytes(file.data(), file.size(), key);
        ADD_FAILURE() << what << ": read without error";
    } catch (const EQZDataException& e) {
        EXPECT_STREQ(e.what(), "Error loading encrypted file.") << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << ExceptionClassName(e) << " " << e.what();
    }
}

class TempFolder {
  public:
    TempFolder() {
        // The process id and test name keep test processes running side by side apart. Leftovers
        // under the same name are removed first, so the folder starts empty.
        m_path =
            fs::path(testing::TempDir()) / ("qzkeys_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

class EncryptedFile : public testing::Test {
  protected:
    // Fills CrypKey1 and CrypKey2 once for the suite. The tests below encrypt with them directly.
    static void SetUpTestSuite() { ConvertKeys(); }
};

} // namespace

TEST_F(EncryptedFile, LayoutFieldByField) {
    const std::vector<uint8_t> payload = Bytes("tree!");
    const std::vector<uint8_t> file = EncryptQZDataBytes(payload, CrypKey1, 64, 4096);

    // Magic, version 1 and K = 128 (a 1024-bit key wraps into 128 bytes), all plain.
    EXPECT_EQ(Hex(file.data(), 12), "45 51 5a 44 01 00 00 00 80 00 00 00");
    const size_t k = 128;
    // 4204 is everything except K and the payload: 12 header, 2 + 64 first pad, 4 payload length,
    // 2 + 4096 second pad, and 4 + 20 for the MAC.
    EXPECT_EQ(file.size(), k + payload.size() + 4204);

    // 2 + 64 + 4 + 5 + 2 + 4096 = 4173. The offsets below follow from it: N at 2 + 64 = 66, the
    // payload at 70, P2 at 70 + 5 = 75.
    const size_t bodyLength = 2 + 64 + 4 + payload.size() + 2 + 4096;
    const TOpened o = Open(file, CrypKey1, bodyLength);
    ASSERT_EQ(o.fileKey.size(), 32u);
    const uint8_t* b = o.body.data();
    EXPECT_EQ(Hex(b, 2), "40 00");                           // P1 = 64
    EXPECT_EQ(Hex(b + 66, 4), "05 00 00 00");                // N
    EXPECT_EQ(Hex(b + 70, 5), "74 72 65 65 21");             // payload
    EXPECT_EQ(Hex(b + 75, 2), "00 10");                      // P2 = 4096
    EXPECT_EQ(Hex(file.data() + o.macAt, 4), "14 00 00 00"); // M = 20, plain
    // Makes sure the whole MAC is there before memcmp reads 20 bytes from the end of the file.
    ASSERT_EQ(file.size(), o.macAt + 4 + 20);

    uint8_t mac[kQZHMACSize];
    TQZHMAC::Hash(o.fileKey.data(), o.fileKey.size(), o.body.data(), o.body.size(), mac);
    EXPECT_EQ(0, memcmp(mac, file.data() + o.macAt + 4, kQZHMACSize));

    // The enciphered part really is enciphered: the payload does not show in the file.
    EXPECT_EQ(std::search(file.begin(), file.end(), payload.begin(), payload.end()), file.end());
}

TEST_F(EncryptedFile, RoundTripsAcrossKeysPadsAndSizes) {
    struct Row {
        const TQZCrypKey* key;
        size_t wrappedLength;
        size_t payloadSize;
        uint16_t pad1, pad2;
    };
    // The second row has the longest first pad that RandomPadLengths may give. The last two go to
    // the ends of the 16-bit pad range, one of them with no payload at all.
    const Row rows[] = {
        {&CrypKey1, 128, 1, 64, 4096},
        {&CrypKey2, 256, 1, 64 + 2047, 4096 - 2047},
        {&CrypKey2, 256, 0, 0, 0},
        {&CrypKey1, 128, 100000, 65535, 65535},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> payload(row.payloadSize);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(i * 31);
        const auto file = EncryptQZDataBytes(payload, *row.key, row.pad1, row.pad2);
        EXPECT_EQ(U32At(file, 8), row.wrappedLength);
        // 44 is the fixed part without pads: 12 header, 2 + 4 + 2 length fields in the body, and 4
        // + 20 for the MAC.
        EXPECT_EQ(file.size(), 44 + row.wrappedLength + row.payloadSize + row.pad1 + row.pad2);
        size_t consumed = 0;
        EXPECT_EQ(DecryptQZDataBytes(file.data(), file.size(), *row.key, &consumed), payload)
            << row.payloadSize << " bytes, pads " << row.pad1 << "/" << row.pad2;
        // The reader reports where the container ended, here the whole input.
        EXPECT_EQ(consumed, file.size());
    }
}

TEST_F(EncryptedFile, EveryChangedByteUpToTheMacFailsAndBytesAfterItDoNot) {
    std::vector<uint8_t> file = EncryptQZDataBytes(Bytes("0123456789"), CrypKey1, 3, 2);
    // Two bytes after the MAC stand for data that follows the container. The container itself has
    // 44 + 128 + 10 + 3 + 2 = 187 bytes, and each of them is changed in turn.
    file.insert(file.end(), {0xAA, 0xBB});
    const size_t end = file.size() - 2;
    for (size_t at = 0; at < end; ++at) {
        std::vector<uint8_t> changed = file;
        // Flipping one bit is enough whichever field it hits: magic, version, K, wrapped key,
        // body, MAC length or MAC.
        changed[at] ^= 0x01;
        ExpectLoadError(changed, CrypKey1, "byte " + std::to_string(at) + " changed");
    }
    std::vector<uint8_t> trailing = file;
    trailing[end] ^= 0xFF;
    EXPECT_EQ(DecryptQZDataBytes(trailing.data(), trailing.size(), CrypKey1), Bytes("0123456789"));
}

TEST_F(EncryptedFile, BadContainersGiveTheOneLoadError) {
    const std::vector<uint8_t> payload = Bytes("payload");
    const std::vector<uint8_t> good = EncryptQZDataBytes(payload, CrypKey2, 5, 6);
    // With pads of 5 and 6 and 7 payload bytes the body has 26 bytes: N at 7, the payload at 11
    // and P2 at 18. The rows below use these offsets.
    const size_t bodyLength = 2 + 5 + 4 + payload.size() + 2 + 6;
    const TOpened o = Open(good, CrypKey2, bodyLength);

    // Edits the file as stored, for fields that are plain. Fields inside the body go through
    // resealed, since a raw edit there would already fail on the MAC.
    auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> v = good;
        change(v);
        return v;
    };
    auto resealed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> body = o.body;
        change(body);
        return Reseal(good, o, body);
    };
    // Little-endian, the counterpart of U32At.
    auto setU32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v[at + i] = uint8_t(x >> (8 * i));
    };

    // Sanity: resealing an unchanged body gives a readable file, so the rows below fail on their change.
    EXPECT_EQ(DecryptQZDataBytes(resealed([](auto&) {}).data(), good.size(), CrypKey2), payload);

    // The cut at body offset 14 falls three bytes into the payload. A length of 0xFFFFFFFF is -1
    // when read as signed, so a check for "too large" alone would let it through.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const TQZCrypKey* key;
    } rows[] = {
        {"read with the other key", good, &CrypKey1},
        {"empty", {}, &CrypKey2},
        {"version 2", changed([](auto& v) { v[4] = 2; }), &CrypKey2},
        {"magic EQZE", changed([](auto& v) { v[3] = 'E'; }), &CrypKey2},
        {"ends after the version", std::vector<uint8_t>(good.begin(), good.begin() + 8), &CrypKey2},
        {"K beyond the end", changed([&](auto& v) { setU32(v, 8, 0xFFFFFFFFu); }), &CrypKey2},
        {"K of zero", changed([&](auto& v) { setU32(v, 8, 0); }), &CrypKey2},
        {"cut inside the payload", std::vector<uint8_t>(good.begin(), good.begin() + long(o.bodyStart + 14)),
         &CrypKey2},
        {"cut inside the MAC", std::vector<uint8_t>(good.begin(), good.end() - 1), &CrypKey2},
        {"MAC length 21", changed([&](auto& v) {
             // The added byte makes room for 21 MAC bytes, so the length value itself has to be
             // refused and not a short file.
             setU32(v, o.macAt, 21);
             v.push_back(0);
         }),
         &CrypKey2},
        {"MAC length beyond the end", changed([&](auto& v) { setU32(v, o.macAt, 0x7FFFFFFFu); }), &CrypKey2},
        {"P1 beyond the end", resealed([](auto& b) {
             // P1 becomes 65535 in a body of 26 bytes, with a MAC that fits.
             b[0] = 0xFF;
             b[1] = 0xFF;
         }),
         &CrypKey2},
        {"N beyond the end", resealed([&](auto& b) { setU32(b, 7, 0x7FFFFFFFu); }), &CrypKey2},
        {"N negative", resealed([&](auto& b) { setU32(b, 7, 0xFFFFFFFFu); }), &CrypKey2},
        {"P2 beyond the end", resealed([&](auto& b) {
             // P2 becomes 0x7FFF, or 32767, where 6 bytes follow.
             b[18] = 0xFF;
             b[19] = 0x7F;
         }),
         &CrypKey2},
    };
    for (const auto& row : rows)
        ExpectLoadError(row.file, *row.key, row.what);
}

TEST_F(EncryptedFile, WriteErrorsPropagateUnchanged) {
    // A blob that is not a key, and an empty store (keys never converted or already released).
    const TQZCrypKey keys[] = {{Bytes("not a key"), Bytes("not a key")}, {}};
    for (const TQZCrypKey& key : keys) {
        try {
            // Writing does not fold its errors into the load error: the RSA exception arrives with
            // its own type and text.
            EncryptQZDataBytes(Bytes("x"), key, 64, 4096);
            ADD_FAILURE() << "written";
        } catch (const ERSAException& e) {
            EXPECT_STREQ(e.what(), "Error with RSA");
        }
    }
}

TEST_F(EncryptedFile, FileIsReplacedWholeAndReadBack) {
    TempFolder folder;
    const std::string name = (folder.path() / "LocalConfig.qze").string();
    WriteFile(name, Bytes("an older file, to be replaced"));

    const std::vector<uint8_t> payload(1000, 0x42);
    SaveBytesToEncryptedFile(name, payload, CrypKey2);
    const auto file = ReadFile(name);
    // CrypKey2 wraps the file key into 256 bytes. The rest is still 4204, although the pads are
    // random here, because their sum is fixed: 44 + 4160.
    EXPECT_EQ(file.size(), 256 + payload.size() + 4204);
    EXPECT_EQ(LoadBytesFromEncryptedFile(name, CrypKey2), payload);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(EncryptedFile, PadSplitKeepsTheSumAndVaries) {
    std::set<uint16_t> seen;
    for (int i = 0; i < 200; ++i) {
        uint16_t p1 = 0, p2 = 0;
        RandomPadLengths(p1, p2);
        ASSERT_GE(p1, 64);
        // 64 + 2047 = 2111 leaves 2049 for the second pad, so neither pad falls below 64.
        ASSERT_LE(p1, 64 + 2047);
        ASSERT_EQ(p1 + p2, 4160);
        seen.insert(p1);
    }
    // An even draw from 2048 values gives about 190 different ones in 200 tries, so 100 leaves a
    // wide margin against chance failures.
    EXPECT_GT(seen.size(), 100u);
}

TEST_F(EncryptedFile, FileErrors) {
    TempFolder folder;
    const std::string inMissingFolder = (folder.path() / "no" / "such.qze").string();
    // The folder "no" does not exist, and saving does not create it.
    EXPECT_THROW(SaveBytesToEncryptedFile(inMissingFolder, Bytes("x"), CrypKey1), EFCreateError);
    EXPECT_THROW(LoadBytesFromEncryptedFile((folder.path() / "absent.qze").string(), CrypKey1), EFOpenError);

    // A failed write leaves neither the target nor a temporary file.
    const std::string target = (folder.path() / "dump.qze").string();
    // Neither half is a key, so the write fails while wrapping the file key.
    TQZCrypKey bad{Bytes("bad"), Bytes("bad")};
    EXPECT_THROW(SaveBytesToEncryptedFile(target, Bytes("x"), bad), ERSAException);
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // A file that is there but is not a container reads as the one load error.
    WriteFile(target, Bytes("EQZD"));
    EXPECT_THROW(LoadBytesFromEncryptedFile(target, CrypKey1), EQZDataException);
}

// ---- key store

namespace {

// Tests spoil these copies and leave the shipped files alone. The target folder must exist and
// hold none of the names, as copy_file raises on an existing file.
void CopyShippedKeys(const fs::path& to) {
    for (const char* name : {"CrypKey1.pub", "CrypKey1.key", "CrypKey2.pub", "CrypKey2.key"})
        fs::copy_file(fs::path(GetDefaultKeyFolder()) / name, to / name);
}

// Sets QZ_KEY_DIR for one scope, or removes it when given null, and puts the earlier state back at
// the end.
class EnvGuard {
  public:
    explicit EnvGuard(const char* value) {
        // Copied at once, because the pointer from getenv may not survive the setenv or unsetenv
        // below.
        if (const char* old = std::getenv("QZ_KEY_DIR")) m_old = old;
        if (value)
            setenv("QZ_KEY_DIR", value, 1);
        else
            unsetenv("QZ_KEY_DIR");
    }
    ~EnvGuard() {
        if (m_old)
            setenv("QZ_KEY_DIR", m_old->c_str(), 1);
        else
            unsetenv("QZ_KEY_DIR");
    }

  private:
    // No value means the variable was not set, which differs from set but empty, so the destructor
    // can restore either state.
    std::optional<std::string> m_old;
};

} // namespace

TEST(KeyStore, DefaultFolderHoldsTheShippedPairs) {
    // Removes the variable, so a setting in the caller's environment cannot point the test at
    // another folder.
    EnvGuard env(nullptr);
    EXPECT_EQ(fs::path(GetKeyFolder()).filename(), "keys");
    ConvertKeys();
    // The wrapped key length is the modulus length: 1024 and 2048 bits.
    EXPECT_EQ(TQZRSA(CrypKey1.PublicKey).EncryptKey(std::vector<uint8_t>(32, 1)).size(), 128u);
    EXPECT_EQ(TQZRSA(CrypKey2.PublicKey).EncryptKey(std::vector<uint8_t>(32, 1)).size(), 256u);
}

TEST(KeyStore, FolderSettingOrder) {
    {
        // The inner scope restores the variable before the next case sets its own.
        EnvGuard env("/from/env");
        EXPECT_EQ(GetKeyFolder(), "/from/env");
    }
    {
        EnvGuard env("");
        EXPECT_EQ(GetKeyFolder(), GetDefaultKeyFolder()) << "an empty variable names no folder";
    }
    EnvGuard env(nullptr);
    EXPECT_EQ(GetKeyFolder(), GetDefaultKeyFolder());
}

TEST(KeyStore, BadKeyFilesRaiseANamedErrorAndKeepTheStore) {
    ConvertKeys();
    // Copies taken after a good load, to compare with after each failed one.
    const TQZCrypKey before1 = CrypKey1, before2 = CrypKey2;

    const struct {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> spoil;
        const char* message;
    } rows[] = {
        {"missing", "CrypKey2.key", [](const fs::path& p) { fs::remove(p); }, "Cannot read key file ("},
        {"empty", "CrypKey1.pub", [](const fs::path& p) { WriteFile(p, {}); }, "Key file is empty ("},
        {"not a key", "CrypKey1.key", [](const fs::path& p) { WriteFile(p, Bytes("garbage")); },
         "Invalid key file ("},
        {"public half of the other pair", "CrypKey2.pub",
         [](const fs::path& p) {
             // The file is a well-formed public key but belongs to CrypKey1, so only a comparison
             // of the two halves can find the mistake.
             fs::copy_file(p.parent_path() / "CrypKey1.pub", p, fs::copy_options::overwrite_existing);
         },
         "Key files do not match ("},
        {"a folder instead of a file", "CrypKey1.pub",
         [](const fs::path& p) {
             // The file has to go first, since a directory cannot be created over it.
             fs::remove(p);
             fs::create_directory(p);
         },
         "Cannot read key file ("},
    };
    for (const auto& row : rows) {
        // A fresh folder for each row, so one row's damage does not reach the next.
        TempFolder folder;
        CopyShippedKeys(folder.path());
        const fs::path spoilt = folder.path() / row.file;
        row.spoil(spoilt);
        try {
            ConvertKeys(folder.path().string());
            ADD_FAILURE() << row.what << ": accepted";
        } catch (const EKeyStoreException& e) {
            // A match at position 0 means the text starts with the expected words. The path after
            // the bracket differs from run to run and is checked separately below.
            EXPECT_EQ(std::string(e.what()).rfind(row.message, 0), 0u) << row.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(spoilt.string()), std::string::npos) << row.what;
        }
        // A failed load must leave both pairs usable, whichever of them had the bad file.
        EXPECT_EQ(CrypKey1.PublicKey, before1.PublicKey) << row.what;
        EXPECT_EQ(CrypKey2.PrivateKey, before2.PrivateKey) << row.what;
    }
}

} // namespace QZKeys_test
