/*
 * Loads the RSA key pairs and uses them to write and read an encrypted container. Writing makes a
 * fresh file key, wraps it with the public key, hashes the plain fields with an HMAC under the
 * file key and then enciphers them. Reading unwraps the file key with the private key and runs the
 * fields through the same key stream in the same order, returning the payload only when the HMAC
 * agrees. ConvertKeys must fill the global pairs before a caller passes them on. The stream and
 * file functions at the end are wrappers around the two byte-vector functions.
 */
#include "foundation/QZKeys.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "foundation/QZFormat.h"

// Process-wide pairs, filled by ConvertKeys and emptied by ReleaseKeys. No lock guards them here,
// so neither call may overlap with their use on another thread.
TQZCrypKey CrypKey1;
TQZCrypKey CrypKey2;

namespace {

namespace fs = std::filesystem;

const char* const kLoadErrorKeys = "Error loading encrypted file.";
constexpr uint32_t kVersion = 1;
constexpr int kFileKeyBits = 256;

// ---- key files

std::string ProgramFolder() {
    // With the error code the call reports failure without raising; the empty result makes
    // GetDefaultKeyFolder skip the folders beside the program.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::vector<uint8_t> ReadKeyFile(const fs::path& path) {
    // Takes the error number as an argument because errno may change before the message is built.
    // It always throws, so the code after a call to it is not reached.
    auto fail = [&](int err) {
        throw EKeyStoreException(
            Format("Cannot read key file (%s): %s", {path.string(), std::string(std::strerror(err))}));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte came; the same read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            fail(err);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    // Caught here so that the message says the file is empty instead of calling the key invalid.
    if (bytes.empty()) throw EKeyStoreException(Format("Key file is empty (%s).", {path.string()}));
    return bytes;
}

// Reads one pair and proves it: both halves import, and a file key wrapped with the public half comes
// back from the private half. A folder holding a mismatched pair would otherwise write files nobody reads.
TQZCrypKey LoadKeyPair(const fs::path& folder, const std::string& name) {
    TQZCrypKey key;
    const fs::path publicPath = folder / (name + ".pub");
    const fs::path privatePath = folder / (name + ".key");
    key.PublicKey = ReadKeyFile(publicPath);
    key.PrivateKey = ReadKeyFile(privatePath);
    try {
        TQZEncryptor encryptor(kFileKeyBits);
        // Each import has its own handler so that the message names the half that failed.
        try {
            encryptor.SetPublicKey(key.PublicKey);
        } catch (const ERSAException&) {
            throw EKeyStoreException(Format("Invalid key file (%s).", {publicPath.string()}));
        }
        std::unique_ptr<TQZDecryptor> decryptor;
        try {
            decryptor = std::make_unique<TQZDecryptor>(key.PrivateKey);
        } catch (const ERSAException&) {
            throw EKeyStoreException(Format("Invalid key file (%s).", {privatePath.string()}));
        }
        // Stays false when unwrapping raises, so a failed unwrapping and a differing file key end
        // in the same message.
        bool match = false;
        try {
            decryptor->SetWrappedKey(encryptor.GetWrappedKey());
            match = decryptor->GetFileKey() == encryptor.GetFileKey();
        } catch (const ERSAException&) {
        }
        if (!match)
            throw EKeyStoreException(
                Format("Key files do not match (%s, %s).", {publicPath.string(), privatePath.string()}));
    } catch (const EKeyStoreException&) {
        // Messages that already name the files pass unchanged; the handler below covers the
        // remaining cipher errors, such as a failing random generator.
        throw;
    } catch (const ECryptException& e) {
        throw EKeyStoreException(Format("Cannot check key files (%s): %s", {folder.string(), e.Message()}));
    }
    return key;
}

// ---- little-endian fields

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    // Low byte first: 0x1234 is written as 34 12.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t count) {
    const size_t at = out.size();
    out.resize(at + count);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (count > 0) std::memcpy(out.data() + at, data, count);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The pads only vary the file length and are enciphered: a general-purpose generator seeded from the
// clock serves.
std::mt19937& PadGenerator() {
    thread_local std::mt19937 generator;
    // Every call seeds again, so a caller drawing many numbers keeps the reference instead of
    // calling for each. The thread id separates threads that read the same clock value.
    generator.seed(uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                   uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return generator;
}

// Reads the container front to back; any malformed field raises EQZDataException at its first sign.
class TContainerReader {
  public:
    // Borrows the bytes; they must outlive the reader and the pointers that Take returns.
    TContainerReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Remaining() const { return m_size - m_pos; }
    size_t Position() const { return m_pos; }

    const uint8_t* Take(size_t count) {
        // Compared with what is left, not as m_pos + count, which could wrap around for a huge
        // count.
        if (count > Remaining()) throw EQZDataException(kLoadErrorKeys);
        const uint8_t* p = m_data + m_pos;
        m_pos += count;
        return p;
    }
    std::vector<uint8_t> TakeBytes(size_t count) {
        // Take checks the count before the vector is made, so a length field larger than the data
        // raises without allocating for it.
        const uint8_t* p = Take(count);
        return std::vector<uint8_t>(p, p + count);
    }
    uint32_t TakeU32() {
        const uint8_t* p = Take(4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Layout: "EQZD", version, wrapped key length and wrapped key in the clear; then six enciphered
// fields (pad length, pad, payload length, payload, pad length, pad); then the HMAC length and
// HMAC, again in the clear. The 16-bit and 32-bit numbers are little-endian.
std::vector<uint8_t> DecryptContainer(const uint8_t* data, size_t size, const TQZCrypKey& key,
                                      size_t* consumed) {
    TContainerReader reader(data, size);
    const uint8_t* head = reader.Take(8);
    if (std::memcmp(head, "EQZD", 4) != 0 || LoadU32(head + 4) != kVersion)
        throw EQZDataException(kLoadErrorKeys);

    const uint32_t wrappedLength = reader.TakeU32();
    TQZDecryptor decryptor(key.PrivateKey);
    decryptor.SetWrappedKey(reader.TakeBytes(wrappedLength));

    // Needs the file key, so it can be set up only after SetWrappedKey.
    TQZHMAC hmac(decryptor.GetFileKey());
    // Deciphers the next Count bytes in place of a copy and feeds the plain bytes to the HMAC.
    auto nextPlain = [&](size_t count) {
        std::vector<uint8_t> plain = reader.TakeBytes(count);
        // Deciphering comes before hashing because the writer hashed the plain bytes. Both cipher
        // and HMAC carry state from call to call, so the fields must be taken in file order with
        // none left out.
        decryptor.Decrypt(plain.data(), plain.size());
        hmac.Process(plain);
        return plain;
    };
    auto nextLength16 = [&] {
        const std::vector<uint8_t> v = nextPlain(2);
        return size_t(v[0] | v[1] << 8);
    };

    // The pad is thrown away, but its bytes must still pass through the cipher and the HMAC;
    // skipping them would put everything after it out of step.
    nextPlain(nextLength16());
    const int32_t payloadLength = int32_t(LoadU32(nextPlain(4).data()));
    // A stored length of 0x80000000 or more turns negative in the cast and is refused.
    if (payloadLength < 0) throw EQZDataException(kLoadErrorKeys);
    std::vector<uint8_t> payload = nextPlain(size_t(payloadLength));
    nextPlain(nextLength16());

    uint8_t expected[kQZHMACSize];
    hmac.Done(expected);
    const uint32_t macLength = reader.TakeU32();
    const uint8_t* mac = reader.Take(macLength);
    // The length is tested first, so memcmp reads kQZHMACSize bytes only from a field of that
    // size.
    if (macLength != kQZHMACSize || std::memcmp(mac, expected, kQZHMACSize) != 0)
        throw EQZDataException(kLoadErrorKeys);
    // Set only on success, and counted from the start of data; null means that the caller does not
    // need it.
    if (consumed) *consumed = reader.Position();
    return payload;
}

[[noreturn]] void RaiseCannotCreate(const std::string& fileName, int err) {
    throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, std::string(std::strerror(err))}));
}

} // namespace

// ---- key store

std::string GetKeyFolder() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("QZ_KEY_DIR"); env && *env) return env;
    return GetDefaultKeyFolder();
}

std::string GetDefaultKeyFolder() {
    std::vector<fs::path> candidates;
    if (const std::string program = ProgramFolder(); !program.empty()) {
        candidates.push_back(fs::path(program) / "data" / "keys");               // an installed program
        candidates.push_back(fs::path(program) / ".." / ".." / "data" / "keys"); // the build tree's bin/
    }
#ifdef QZ_SOURCE_KEY_DIR
    candidates.push_back(QZ_SOURCE_KEY_DIR);
#endif
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // The first existing folder wins, even if it holds no key files; the missing file is then
        // reported by ReadKeyFile.
        if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    }
    // Nothing found: name the first place looked, so the missing key file is reported there.
    return candidates.empty() ? std::string("data/keys") : candidates.front().string();
}

void ConvertKeys() {
    ConvertKeys(GetKeyFolder());
}

void ConvertKeys(const std::string& folder) {
    // Both pairs are loaded into locals first: if the second one raises, the global pairs keep
    // their former values.
    TQZCrypKey key1 = LoadKeyPair(folder, "CrypKey1");
    TQZCrypKey key2 = LoadKeyPair(folder, "CrypKey2");
    CrypKey1 = std::move(key1);
    CrypKey2 = std::move(key2);
}

void ReleaseKeys() {
    CrypKey1 = TQZCrypKey();
    CrypKey2 = TQZCrypKey();
}

// ---- file cipher

TQZBaseCrypt::~TQZBaseCrypt() {
    std::fill(m_fileKey.begin(), m_fileKey.end(), 0);
    std::fill(m_wrappedKey.begin(), m_wrappedKey.end(), 0);
}

// Starts a new key stream from m_fileKey, so the file key must be in place before the call.
void TQZBaseCrypt::CreateCipher() {
    m_cipher = std::make_unique<TQZSober128>(m_fileKey);
}

TQZEncryptor::TQZEncryptor(int keyBits) {
    // The size is given in bits: 256 makes a key of 32 bytes.
    m_fileKey.resize(size_t(keyBits / 8));
    // A short read is refused, since the rest of the key would stay zero.
    if (SprngRead(m_fileKey.data(), m_fileKey.size()) != m_fileKey.size())
        throw ECryptException("Cannot read from the secure random generator.");
    CreateCipher();
}

void TQZEncryptor::SetPublicKey(const std::vector<uint8_t>& keyBlob) {
    m_rsa = std::make_unique<TQZRSA>(keyBlob);
    // Wraps the file key made in the constructor; the cipher is left alone. GetWrappedKey has
    // nothing to give before this call.
    m_wrappedKey = m_rsa->EncryptKey(m_fileKey);
}

void TQZEncryptor::Encrypt(uint8_t* buffer, size_t count) {
    // Works in place and moves the key stream on by count bytes, so the split into calls must not
    // reorder or skip data. Decrypt makes the same cipher call.
    m_cipher->Read(buffer, count);
}

TQZDecryptor::TQZDecryptor(const std::vector<uint8_t>& privateKeyBlob) {
    m_rsa = std::make_unique<TQZRSA>(privateKeyBlob);
}

void TQZDecryptor::SetWrappedKey(const std::vector<uint8_t>& wrappedKey) {
    m_wrappedKey = wrappedKey;
    m_fileKey = m_rsa->DecryptKey(wrappedKey);
    CreateCipher();
    // Set last, so a wrapped key that cannot be unwrapped does not switch deciphering on.
    m_hasFileKey = true;
}

void TQZDecryptor::Decrypt(uint8_t* buffer, size_t count) {
    // Without a file key the buffer stays as it is and no error is raised.
    if (m_hasFileKey) m_cipher->Read(buffer, count);
}

// ---- container

std::vector<uint8_t> EncryptQZDataBytes(const std::vector<uint8_t>& payload, const TQZCrypKey& key,
                                        uint16_t pad1Length, uint16_t pad2Length) {
    // The reader takes the length as a signed 32-bit number and refuses negative ones, so a larger
    // payload could not be read back.
    if (payload.size() > size_t(INT32_MAX)) throw EStreamError("Payload too large for an encrypted file.");

    // Fetched once for both pads, because each call to PadGenerator seeds again.
    std::mt19937& generator = PadGenerator();
    std::uniform_int_distribution<int> byteDistribution(0, 255);
    auto randomBytes = [&](std::vector<uint8_t>& out, size_t count) {
        for (size_t i = 0; i < count; ++i)
            out.push_back(uint8_t(byteDistribution(generator)));
    };

    TQZEncryptor encryptor(kFileKeyBits);
    encryptor.SetPublicKey(key.PublicKey);
    const std::vector<uint8_t> wrappedKey = encryptor.GetWrappedKey();

    // The six enciphered fields, plain.
    std::vector<uint8_t> body;
    body.reserve(2 + pad1Length + 4 + payload.size() + 2 + pad2Length);
    PutU16(body, pad1Length);
    randomBytes(body, pad1Length);
    PutU32(body, uint32_t(payload.size()));
    PutBytes(body, payload.data(), payload.size());
    PutU16(body, pad2Length);
    randomBytes(body, pad2Length);

    uint8_t mac[kQZHMACSize];
    // Must run before Encrypt, which overwrites body in place; the reader hashes the deciphered
    // bytes and would otherwise find a different HMAC.
    TQZHMAC::Hash(encryptor.GetFileKey().data(), encryptor.GetFileKey().size(), body.data(), body.size(),
                  mac);
    // One continuous key stream across the six fields.
    encryptor.Encrypt(body.data(), body.size());

    std::vector<uint8_t> out;
    // The 12 covers the mark, the version and the wrapped key length, four bytes each.
    out.reserve(12 + wrappedKey.size() + body.size() + 4 + kQZHMACSize);
    PutBytes(out, "EQZD", 4);
    PutU32(out, kVersion);
    PutU32(out, uint32_t(wrappedKey.size()));
    PutBytes(out, wrappedKey.data(), wrappedKey.size());
    PutBytes(out, body.data(), body.size());
    PutU32(out, kQZHMACSize);
    PutBytes(out, mac, kQZHMACSize);
    return out;
}

std::vector<uint8_t> DecryptQZDataBytes(const uint8_t* data, size_t size, const TQZCrypKey& key,
                                        size_t* consumed) {
    try {
        return DecryptContainer(data, size, key, consumed);
    } catch (...) {
        // A wrong key, a flipped byte and a cut file look alike to the caller, who falls back the same way.
        throw EQZDataException(kLoadErrorKeys);
    }
}

void RandomPadLengths(uint16_t& pad1Length, uint16_t& pad2Length) {
    // One draw sets both lengths: r = 0 gives 64 and 4096, r = 2047 gives 2111 and 2049. The sum
    // is always 4160, so the draw moves the start of the payload within the container.
    const int r = std::uniform_int_distribution<int>(0, 2047)(PadGenerator());
    pad1Length = uint16_t(64 + r);
    pad2Length = uint16_t(4096 - r);
}

void SaveBytesToEncryptedStream(TStream& stream, const std::vector<uint8_t>& payload, const TQZCrypKey& key,
                                uint16_t pad1Length, uint16_t pad2Length) {
    const std::vector<uint8_t> bytes = EncryptQZDataBytes(payload, key, pad1Length, pad2Length);
    for (size_t at = 0; at < bytes.size();) {
        // WriteBuffer is given a 32-bit count, and the container can exceed INT32_MAX once keys
        // and pads are added to a large payload.
        const int32_t count = int32_t(std::min<size_t>(bytes.size() - at, size_t(INT32_MAX)));
        stream.WriteBuffer(bytes.data() + at, count);
        at += size_t(count);
    }
}

std::vector<uint8_t> LoadBytesFromEncryptedStream(TStream& stream, const TQZCrypKey& key) {
    int64_t start = 0;
    std::vector<uint8_t> rest;
    try {
        // Kept because the whole rest of the stream is read below, and the final position is
        // worked out from here.
        start = stream.GetPosition();
        // A negative remainder counts as empty, which then fails as a container that is cut short.
        const int64_t remaining = std::max<int64_t>(stream.Remaining(), 0);
        rest.resize(size_t(remaining));
        for (size_t at = 0; at < rest.size();) {
            const int32_t count = int32_t(std::min<size_t>(rest.size() - at, size_t(INT32_MAX)));
            stream.ReadBuffer(rest.data() + at, count);
            at += size_t(count);
        }
    } catch (...) {
        throw EQZDataException(kLoadErrorKeys);
    }
    size_t consumed = 0;
    // If this raises, the stream stays where the reading ended; only a good container moves it
    // back.
    std::vector<uint8_t> payload = DecryptQZDataBytes(rest.data(), rest.size(), key, &consumed);
    // Leave the stream just after the container, where a caller may keep reading.
    stream.SetPosition(start + int64_t(consumed));
    return payload;
}

void WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& bytes, unsigned mode) {
    // Unique among the writers of this process: each thread numbers its own, and its thread id sets them
    // apart.
    thread_local unsigned counter = 0;
    // The name only extends the target's, so both lie in the same folder and the rename stays
    // within one file system. The counter lets one thread write the same target repeatedly without
    // reusing a name.
    const std::string tempName =
        fileName + Format(".%d.%u.%u.tmp", {int(getpid()), unsigned(::gettid()), counter++});
    // O_EXCL makes the open fail if the temporary name already exists, instead of writing into
    // that file.
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (fd < 0) RaiseCannotCreate(fileName, errno);
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A write may take fewer bytes than asked; the loop goes on from there.
        done += size_t(n);
    }
    // Flushed before the rename, so that the final name is not given to contents still waiting to
    // be written.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closes in every case, but an earlier error is kept as the one to report.
    if (::close(fd) != 0 && err == 0) err = errno;
    // The rename replaces the target in one step: another process opening the name gets the old
    // contents or the new, not a half-written file.
    if (err == 0 && ::rename(tempName.c_str(), fileName.c_str()) != 0) err = errno;
    // Any failure up to here leaves the former target untouched; only the temporary file is
    // removed.
    if (err != 0) {
        ::unlink(tempName.c_str());
        RaiseCannotCreate(fileName, err);
    }
}

void SaveBytesToEncryptedFile(const std::string& fileName, const std::vector<uint8_t>& payload,
                              const TQZCrypKey& key) {
    uint16_t pad1Length = 0, pad2Length = 0;
    // New pad lengths are drawn for each save, so saving the same payload twice can place it
    // differently.
    RandomPadLengths(pad1Length, pad2Length);
    WriteFileReplacing(fileName, EncryptQZDataBytes(payload, key, pad1Length, pad2Length));
}

std::vector<uint8_t> LoadBytesFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, std::string(std::strerror(err))}));
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (...) {
        throw EQZDataException(kLoadErrorKeys);
    }
    // A device error can also end the iterators early without an exception, so it is checked
    // before the bytes are used.
    if (in.bad()) throw EQZDataException(kLoadErrorKeys);
    // Bytes after the container are not examined.
    return DecryptQZDataBytes(bytes.data(), bytes.size(), key);
}
