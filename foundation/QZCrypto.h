#pragma once
// Thin wrappers over the cryptography library: digests (SHA-1, RIPEMD-160, MD5), HMAC-SHA1, the Sober-128
// stream cipher and RSA-OAEP key wrapping. Small classes with one job each; library failures surface as
// ECryptException and its two subclasses with fixed texts. Each instance belongs to one thread at a time.
//
// The library is set up on first use (algorithm registration, the RSA number back end, an MD5 self-test);
// Init_Cipherbox does the same explicitly so that a broken setup stops the program's start.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZCipher.h"

QZ_EXCEPTION_CLASS(ECryptException, Exception)
QZ_EXCEPTION_CLASS(ERSAException, ECryptException)
QZ_EXCEPTION_CLASS(ESoberException, ECryptException)

constexpr size_t kQZSHA1Size = 20;
constexpr size_t kQZRMD160Size = 20;
constexpr size_t kQZMD5Size = 16;
constexpr size_t kQZHMACSize = 20;

// Start-up and shut-down of the cryptography services. Init_Cipherbox is idempotent.
void Init_Cipherbox();
void Done_Cipherbox();

// The library's registration indexes (set up on first use).
int Sha1Index();
int SprngIndex();
int Rmd160Index();
int Sober128Index();

// One RSA key, imported from the library's key-export form.
class TQZRSA {
  public:
    explicit TQZRSA(const std::vector<uint8_t>& keyBlob);
    TQZRSA(const uint8_t* keyBlob, size_t length);
    ~TQZRSA();
    TQZRSA(const TQZRSA&) = delete;
    TQZRSA& operator=(const TQZRSA&) = delete;

    // Raises ERSAException "Error with RSA" when the blob is not a key.
    void ImportKey(const uint8_t* keyBlob, size_t length);
    bool Imported() const { return m_imported; }

    // OAEP with SHA-1 and no label. Both raise "Error with RSA" on any library failure. DecryptKey does
    // not look at the OAEP validity flag: a wrong key shows later, as a wrong HMAC over what it protects.
    std::vector<uint8_t> EncryptKey(const std::vector<uint8_t>& data);
    std::vector<uint8_t> DecryptKey(const std::vector<uint8_t>& data);

  private:
    TCipherboxState<TRsaKey_> m_key;
    bool m_imported = false;
};

// One Sober-128 key stream. The key is the generator's only entropy input, so the stream depends on the
// key alone: two instances with the same key produce the same stream.
class TQZSober128 {
  public:
    explicit TQZSober128(const std::vector<uint8_t>& key);
    TQZSober128(const uint8_t* key, size_t length);
    ~TQZSober128();
    TQZSober128(const TQZSober128&) = delete;
    TQZSober128& operator=(const TQZSober128&) = delete;

    // Raises ESoberException "Error with Sober".
    void SetKey(const uint8_t* key, size_t length);
    // XOR-s the next Count key-stream bytes into Buffer; raises "Error with Sober" when fewer are produced.
    void Read(uint8_t* buffer, size_t count);

  private:
    TCipherboxState<TPrngState_> m_state;
};

// One running HMAC-SHA1.
class TQZHMAC {
  public:
    TQZHMAC(const uint8_t* key, size_t keyLength);
    explicit TQZHMAC(const std::vector<uint8_t>& key);
    TQZHMAC(const TQZHMAC&) = delete;
    TQZHMAC& operator=(const TQZHMAC&) = delete;

    void Process(const std::vector<uint8_t>& bytes);
    void Process(const void* data, size_t length);
    // Writes the 20-byte MAC.
    void Done(uint8_t* out);

    // One-shot HMAC-SHA1 into 20 bytes.
    static void Hash(const uint8_t* key, size_t keyLength, const void* data, size_t dataLength, uint8_t* out);

  private:
    TCipherboxState<THmacState_> m_state;
};

// Digests. The text forms hash the text's 8-bit bytes (no terminator) and return the raw digest bytes
// as a binary string, not hexadecimal.
class TQZSHA1 {
  public:
    static std::string Hash(std::string_view text);
    static void Hash(std::string_view text, uint8_t* out);
    static void Hash(const void* data, size_t length, uint8_t* out);
};

// RIPEMD-160: the form in which user passwords are sent at login and stored.
class TQZRMD160 {
  public:
    static std::string Hash(std::string_view text);
    static void Hash(std::string_view text, uint8_t* out);
    static void Hash(const void* data, size_t length, uint8_t* out);
};

class TQZMD5 {
  public:
    static std::string Hash(std::string_view text);
    static void Hash(std::string_view text, uint8_t* out);
    static void Hash(const void* data, size_t length, uint8_t* out);
};

// A 20-character string holding the 20 digest bytes.
std::string CreateStringFromHash(const uint8_t* digest);

// A process-wide RSA key holder. Nothing in the program gives it a key; it lives from Init_Cipherbox to
// Done_Cipherbox.
class TQZGlobalRSA {
  public:
    TQZGlobalRSA();
    ~TQZGlobalRSA();
    TQZGlobalRSA(const TQZGlobalRSA&) = delete;
    TQZGlobalRSA& operator=(const TQZGlobalRSA&) = delete;

    std::mutex Lock;
    TCipherboxState<TRsaKey_> Key;
    bool HasKey = false;
};

// The instance between Init_Cipherbox and Done_Cipherbox, else null.
TQZGlobalRSA* GlobalRSA();
