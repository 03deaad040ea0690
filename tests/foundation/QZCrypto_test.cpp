/*
 * Checks digests, the MAC, the stream cipher and RSA key wrapping against published vectors,
 * against each other and against the stored format. Expected digests are compared as hex made by
 * Hex, while keys and plain data come from Counting, so runs are repeatable. The cipher and the
 * running MAC carry state from call to call, hence the tests that feed them in pieces. RSA work
 * needs Init_Cipherbox first, as it uses the generator index set up there.
 */
#include "foundation/QZCrypto.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

namespace QZCrypto_test {
namespace {

// The loop variable is unsigned on purpose: a plain char of 0x80 or more could be negative and
// index before the table. Byte 0x9c gives digits[9] and digits[12], "9c".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gives 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4. As 7 is odd, the
// pattern repeats only after 256 bytes, so swapped or shifted pieces are noticed.
std::vector<uint8_t> Counting(size_t count) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = uint8_t(i * 7 + 1);
    return v;
}

} // namespace

TEST(Digest, StandardVectors) {
    struct Row {
        const char* name;
        std::string (*hash)(std::string_view);
        std::string text;
        const char* expected;
    };
    const std::string million(1000000, 'a');
    const Row rows[] = {
        {"RMD160", TQZRMD160::Hash, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"RMD160", TQZRMD160::Hash, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"RMD160", TQZRMD160::Hash, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"SHA1", TQZSHA1::Hash, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA1", TQZSHA1::Hash, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1", TQZSHA1::Hash, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"MD5", TQZMD5::Hash, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", TQZMD5::Hash, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Hex(row.hash(row.text)), row.expected) << row.name << " of " << row.text.size() << " bytes";
}

TEST(Digest, BufferFormsAgreeWithTextForm) {
    // The login digest is sent as the 20 raw bytes, the text taken byte for byte (UTF-8 included).
    const std::string password = "Pa\xC3\x9F"
                                 "wort\0x";
    uint8_t out[kQZRMD160Size];
    TQZRMD160::Hash(password, out);
    EXPECT_EQ(CreateStringFromHash(out), TQZRMD160::Hash(password));
    EXPECT_EQ(TQZRMD160::Hash(password).size(), 20u);

    uint8_t sha[kQZSHA1Size];
    TQZSHA1::Hash("abc", 3, sha);
    EXPECT_EQ(Hex(CreateStringFromHash(sha)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    uint8_t md5[kQZMD5Size];
    TQZMD5::Hash(std::string_view("abc"), md5);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(md5), sizeof md5)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HMAC, Rfc2202Vectors) {
    struct Row {
        std::string key;
        std::string data;
        const char* expected;
    };
    // The keys cover both ways of preparing one: 20 and 4 bytes are shorter than the 64-byte block
    // of SHA-1 and get padded, while 80 bytes are longer and are hashed first.
    const Row rows[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Row& row : rows) {
        uint8_t out[kQZHMACSize];
        TQZHMAC::Hash(reinterpret_cast<const uint8_t*>(row.key.data()), row.key.size(), row.data.data(),
                      row.data.size(), out);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), sizeof out)), row.expected) << row.data;

        // Fed in pieces, the running form gives the same MAC.
        TQZHMAC running(std::vector<uint8_t>(row.key.begin(), row.key.end()));
        // The pieces are 3 bytes, nothing at all, then the rest. The empty call with a null
        // pointer must leave the MAC unchanged.
        running.Process(row.data.data(), 3);
        running.Process(nullptr, 0);
        running.Process(std::vector<uint8_t>(row.data.begin() + 3, row.data.end()));
        uint8_t pieces[kQZHMACSize];
        running.Done(pieces);
        EXPECT_EQ(0, memcmp(out, pieces, sizeof out)) << row.data;
    }
}

// A MAC abandoned before Done (a read that failed on the way) gives its key block back; a finished one does
// not give it back twice.
TEST(HMAC, AbandonedAndFinishedMacsLeaveNoMemoryBehind) {
    const std::vector<uint8_t> key(20, 0x0b);
    uint8_t mac[20];
    {
        // One full round before measuring, so that memory allocated once on first use is not taken
        // for a leak.
        TQZHMAC warmUp(key);
        warmUp.Done(mac);
    }
    const size_t before = mallinfo2().uordblks;
    // The bound of 4096 bytes allows about 4 bytes per round, so losing even a small block in each
    // of the 1000 rounds would exceed it.
    for (int i = 0; i < 1000; ++i) {
        TQZHMAC abandoned(key);
        abandoned.Process("Hi There", 8);
        TQZHMAC finished(key);
        finished.Process("Hi There", 8);
        finished.Done(mac);
    }
    EXPECT_LT(mallinfo2().uordblks, before + 4096);
}

TEST(Sober128, SameKeyRestoresBuffer) {
    const std::vector<uint8_t> key = Counting(32);
    const std::vector<uint8_t> plain = Counting(10000);
    std::vector<uint8_t> buffer = plain;

    TQZSober128 encipher(key);
    encipher.Read(buffer.data(), buffer.size());
    EXPECT_NE(buffer, plain);

    // Deciphered in uneven pieces (across word and chunk boundaries) by a second instance.
    TQZSober128 decipher(key);
    size_t at = 0;
    // These pieces add up to 8204 bytes and the final call takes the remaining 1796. Each call
    // must go on at the exact byte where the last one stopped, or everything after it deciphers
    // wrongly.
    for (size_t piece : {1u, 2u, 3u, 4u, 5u, 4091u, 4097u, 1u}) {
        decipher.Read(buffer.data() + at, piece);
        at += piece;
    }
    decipher.Read(buffer.data() + at, buffer.size() - at);
    EXPECT_EQ(buffer, plain);
}

TEST(Sober128, StreamIsXoredAndDependsOnKeyAlone) {
    const std::vector<uint8_t> key = Counting(32);
    // Read XORs the key stream into the buffer, so a buffer of zeros comes back as the bare key
    // stream.
    std::vector<uint8_t> stream(64, 0);
    TQZSober128(key).Read(stream.data(), stream.size());

    std::vector<uint8_t> buffer(64, 0x5A);
    TQZSober128(key).Read(buffer.data(), buffer.size());
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], uint8_t(stream[i] ^ 0x5A)) << i;

    std::vector<uint8_t> otherKey = key;
    // Flips a single bit in the last of the 32 bytes, which shows that the key is used to its end.
    otherKey[31] ^= 1;
    std::vector<uint8_t> otherStream(64, 0);
    TQZSober128(otherKey).Read(otherStream.data(), otherStream.size());
    EXPECT_NE(otherStream, stream);
}

// Stored .qze files depend on exactly how the library keys Sober-128 (the 32-byte key, the IV left zero):
// this key stream must never change, or every settings file written before becomes unreadable.
TEST(Sober128, KnownKeyStream) {
    const std::vector<uint8_t> expected{0x01, 0x3A, 0x95, 0xD9, 0x61, 0x70, 0x21, 0x66, 0x37, 0x45, 0x16,
                                        0x29, 0x94, 0xCC, 0x6F, 0x64, 0x45, 0x60, 0x76, 0x83, 0xFF, 0x40,
                                        0xE0, 0xE5, 0x15, 0xCC, 0x0E, 0x05, 0x35, 0x67, 0xC8, 0x53};
    std::vector<uint8_t> stream(32, 0);
    TQZSober128(Counting(32)).Read(stream.data(), stream.size());
    EXPECT_EQ(stream, expected);
}

TEST(Sober128, EmptyKeyIsRefused) {
    try {
        TQZSober128 cipher(std::vector<uint8_t>{});
        FAIL() << "no exception";
    } catch (const ESoberException& e) {
        EXPECT_STREQ(e.what(), "Error with Sober");
        EXPECT_STREQ(e.ClassName(), "ESoberException");
    }
}

TEST(RSA, BlobThatIsNotAKeyIsRefused) {
    const std::vector<std::vector<uint8_t>> blobs = {{}, {0x30, 0x03, 0x02, 0x01, 0x00}, Counting(140)};
    for (const auto& blob : blobs) {
        // Only ERSAException is caught; another exception type would leave the test and fail it,
        // so the type is checked along with the text.
        try {
            TQZRSA rsa(blob);
            FAIL() << "accepted a blob of " << blob.size() << " bytes";
        } catch (const ERSAException& e) {
            EXPECT_STREQ(e.what(), "Error with RSA");
        }
    }
}

TEST(Cipherbox, StartUpAndShutDown) {
    // Starting twice must do no harm, and a single Done_Cipherbox is still enough to remove the
    // global RSA object. Until a key is loaded that object exists with HasKey false.
    Init_Cipherbox();
    Init_Cipherbox();
    ASSERT_NE(GlobalRSA(), nullptr);
    EXPECT_FALSE(GlobalRSA()->HasKey);
    EXPECT_GE(Sha1Index(), 0);
    EXPECT_GE(Rmd160Index(), 0);
    EXPECT_GE(SprngIndex(), 0);
    EXPECT_GE(Sober128Index(), 0);
    Done_Cipherbox();
    EXPECT_EQ(GlobalRSA(), nullptr);
}

TEST(RSA, WrapsAndUnwrapsWithOaep) {
    Init_Cipherbox();
    auto made = NewRsaKey_();
    ASSERT_EQ(RsaMakeKey_(nullptr, SprngIndex(), 1024 / 8, 65537, made.get()), 0);
    std::vector<uint8_t> publicBlob(4096), privateBlob(4096);
    // The lengths go in as the room available and come back as the bytes written. The blobs are
    // cut to them below, because TQZRSA takes the whole vector as the key.
    unsigned long publicLength = publicBlob.size(), privateLength = privateBlob.size();
    ASSERT_EQ(RsaExport_(publicBlob.data(), &publicLength, false, made.get()), 0);
    ASSERT_EQ(RsaExport_(privateBlob.data(), &privateLength, true, made.get()), 0);
    // The made key may be freed once both exports are done; from here on the test works with keys
    // read back from the blobs.
    RsaFree_(made.get());
    publicBlob.resize(publicLength);
    privateBlob.resize(privateLength);

    TQZRSA publicKey(publicBlob), privateKey(privateBlob);
    const std::vector<uint8_t> fileKey = Counting(32);
    const std::vector<uint8_t> wrapped = publicKey.EncryptKey(fileKey);
    // A wrapped key is as long as the modulus, 1024 / 8 = 128 bytes, however short the data.
    EXPECT_EQ(wrapped.size(), 128u);
    EXPECT_NE(publicKey.EncryptKey(fileKey), wrapped); // OAEP is randomised
    EXPECT_EQ(privateKey.DecryptKey(wrapped), fileKey);

    // OAEP with SHA-1 fits at most 128 - 2 * 20 - 2 = 86 bytes; a public key cannot unwrap.
    EXPECT_EQ(privateKey.DecryptKey(publicKey.EncryptKey(Counting(86))), Counting(86));
    EXPECT_THROW(publicKey.EncryptKey(Counting(87)), ERSAException);
    EXPECT_THROW(publicKey.DecryptKey(wrapped), ERSAException);
}

} // namespace QZCrypto_test
