#pragma once
// The key store of the encrypted data files and the file cipher.
//
// Two RSA key pairs, CrypKey1 (1024-bit) and CrypKey2 (2048-bit), are read by ConvertKeys from key files in
// the key folder: the environment variable QZ_KEY_DIR, else the key files shipped with the program
// (data/keys). Files are named CrypKey1.pub / CrypKey1.key and
// CrypKey2.pub / CrypKey2.key and hold the cryptography library's export form.
//
// The encrypted container ("EQZD", version 1), little-endian:
//   "EQZD" | u32 1 | u32 K | wrapped file key (K) |
//   enciphered: u16 P1 | P1 random bytes | i32 N | payload (N) | u16 P2 | P2 random bytes |
//   u32 20 | HMAC-SHA1 (file key) over the plain enciphered fields
// The file key is 32 random bytes, wrapped with RSA-OAEP (SHA-1, no label); the enciphered fields are XOR-ed
// with one Sober-128 key stream keyed with the file key. Written files use P1 = 64 + r, P2 = 4096 - r.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDataException.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/QZStreams.h"

// A missing, unreadable or invalid key file.
QZ_EXCEPTION_CLASS(EKeyStoreException, ECryptException)

// The key material of one RSA key pair in the library's export form.
struct TQZCrypKey {
    std::vector<uint8_t> PublicKey;  // writes files
    std::vector<uint8_t> PrivateKey; // reads files
};

extern TQZCrypKey CrypKey1; // the layout catalogue and the map caches
extern TQZCrypKey CrypKey2; // settings, branding, dumps, firmware, the map's models

// QZ_KEY_DIR, else the shipped defaults.
std::string GetKeyFolder();
// The shipped defaults: data/keys beside the program, or the build tree's data/keys.
std::string GetDefaultKeyFolder();

// Fills the key store from GetKeyFolder() or from the given folder; each pair is checked (both halves
// import, and what the public half wraps the private half unwraps). Raises EKeyStoreException naming the
// file for a missing, unreadable, empty or invalid key file; the store is left unchanged then.
void ConvertKeys();
void ConvertKeys(const std::string& folder);
// Clears the store (shut-down).
void ReleaseKeys();

// The file cipher: the file key, its RSA wrapping and the Sober-128 key stream keyed with it.
class TQZBaseCrypt {
  public:
    virtual ~TQZBaseCrypt();
    TQZBaseCrypt(const TQZBaseCrypt&) = delete;
    TQZBaseCrypt& operator=(const TQZBaseCrypt&) = delete;

    // Replaces the cipher by a new one keyed with the file key.
    void CreateCipher();
    const std::vector<uint8_t>& GetFileKey() const { return m_fileKey; }

  protected:
    TQZBaseCrypt() = default;

    std::vector<uint8_t> m_fileKey;
    std::unique_ptr<TQZRSA> m_rsa;
    std::unique_ptr<TQZSober128> m_cipher;
    std::vector<uint8_t> m_wrappedKey;
};

class TQZEncryptor : public TQZBaseCrypt {
  public:
    // A file key of KeyBits / 8 bytes from the secure generator; the cipher is keyed at once.
    explicit TQZEncryptor(int keyBits);
    // Imports the public key and wraps the file key with it ("Error with RSA").
    void SetPublicKey(const std::vector<uint8_t>& keyBlob);
    std::vector<uint8_t> GetWrappedKey() const { return m_wrappedKey; }
    // XOR-s the next Count key-stream bytes into Buffer.
    void Encrypt(uint8_t* buffer, size_t count);
};

class TQZDecryptor : public TQZBaseCrypt {
  public:
    // Imports the private key ("Error with RSA"); no file key yet.
    explicit TQZDecryptor(const std::vector<uint8_t>& privateKeyBlob);
    // Unwraps the file key and keys the cipher.
    void SetWrappedKey(const std::vector<uint8_t>& wrappedKey);
    bool HasFileKey() const { return m_hasFileKey; }
    // XOR-s the next Count key-stream bytes into Buffer; does nothing while there is no file key.
    void Decrypt(uint8_t* buffer, size_t count);

  private:
    bool m_hasFileKey = false;
};

// The container over a payload (a tree's item list). Writing raises "Error with RSA" / "Error with Sober"
// unchanged; every reading failure, a wrong key included, raises EQZDataException
// "Error loading encrypted file.".
std::vector<uint8_t> EncryptQZDataBytes(const std::vector<uint8_t>& payload, const TQZCrypKey& key,
                                        uint16_t pad1Length, uint16_t pad2Length);
// Reads one container from the start of Data; Consumed (when given) receives its length. Bytes after the
// HMAC are not looked at.
std::vector<uint8_t> DecryptQZDataBytes(const uint8_t* data, size_t size, const TQZCrypKey& key,
                                        size_t* consumed = nullptr);

// A random pad split: 64 + r and 4096 - r, r uniform in 0..2047.
void RandomPadLengths(uint16_t& pad1Length, uint16_t& pad2Length);

// Stream forms: write at the stream's position; read from it and leave it just after the HMAC.
void SaveBytesToEncryptedStream(TStream& stream, const std::vector<uint8_t>& payload, const TQZCrypKey& key,
                                uint16_t pad1Length, uint16_t pad2Length);
std::vector<uint8_t> LoadBytesFromEncryptedStream(TStream& stream, const TQZCrypKey& key);

// File forms. Saving writes a temporary file in the same folder, flushes it to disk and renames it over
// FileName, so a crash never leaves a truncated file behind; a failure to create or write raises
// EFCreateError. Loading a file that cannot be opened raises EFOpenError.
void SaveBytesToEncryptedFile(const std::string& fileName, const std::vector<uint8_t>& payload,
                              const TQZCrypKey& key);
std::vector<uint8_t> LoadBytesFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key);

// Writes Bytes to FileName through a temporary file in the same folder (flushed, then renamed); EFCreateError
// "Cannot create file ..." on failure, when the temporary file is removed and the target left as it was.
// Mode: the permission bits the temporary file (and so the target) is created with, before the umask; files
// holding credentials pass 0600.
void WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& bytes, unsigned mode = 0666);
