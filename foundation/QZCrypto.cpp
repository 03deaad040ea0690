/*
 * Puts a library whose calls report failure by return value behind small classes that raise
 * exceptions. Setup registers the algorithms the first time they are needed, and the indexes it
 * keeps are passed to the RSA and HMAC calls. The three digest classes end in Digest, which runs
 * init, process and finish on a fresh state. The global RSA holder is separate: Init_Cipherbox
 * makes it, Done_Cipherbox drops it, and g_setupLock guards its pointer.
 */
#include "foundation/QZCrypto.h"

#include <memory>

#include "foundation/QZFormat.h"

namespace {

const char* const kRSAError = "Error with RSA";
const char* const kSoberError = "Error with Sober";

// The index of each registered algorithm. A negative value means that the registration failed or
// was not yet tried.
struct TCipherboxSetup {
    int sha1 = -1;
    int sprng = -1;
    int rmd160 = -1;
    int sober128 = -1;
    int md5 = -1;
};

std::mutex g_setupLock; // the global RSA object
std::unique_ptr<TQZGlobalRSA> g_globalRSA;

void Md5Digest(const void* data, size_t length, uint8_t* out);

TCipherboxSetup RegisterAlgorithms() {
    TCipherboxSetup setup;
    setup.sha1 = RegisterSha1_();
    setup.sprng = RegisterSprng_();
    setup.rmd160 = RegisterRmd160_();
    setup.sober128 = RegisterSober128_();
    if (setup.sha1 < 0 || setup.sprng < 0 || setup.rmd160 < 0 || setup.sober128 < 0)
        throw ECryptException("Cannot register the cryptography algorithms.");
    // MD5 stands in for the system's provider: failing to get it is the provider failing.
    setup.md5 = RegisterMd5_();
    if (setup.md5 < 0)
        throw ECryptException(Format("CryptoAPI error (CryptAcquireContext): 0x%x", {setup.md5}));
    return setup;
}

// Registers the algorithms once; a failed attempt raises, leaves the setup unmade, and the next caller
// tries again.
const TCipherboxSetup& Setup() {
    // Initialisation of a local static is serialised by the language, so threads arriving together
    // wait for one registration instead of each running their own.
    static const TCipherboxSetup setup = RegisterAlgorithms();
    return setup;
}

void CheckHmac(int err) {
    if (err != 0) throw ECryptException(ErrorToString_(err));
}

template <int (*Init)(THashState_*), int (*Process)(THashState_*, const uint8_t*, unsigned long),
          int (*Finish)(THashState_*, uint8_t*)>
void Digest(const void* data, size_t length, uint8_t* out, const char* failure) {
    // Each step runs only if the one before returned 0, so err keeps the first failure. An empty
    // input skips Process, which means that a null data pointer with length 0 never reaches the
    // library. A null failure text selects the library's own message for the error.
    Setup();
    auto state = NewHashState_();
    int err = Init(state.get());
    if (err == 0 && length > 0) err = Process(state.get(), static_cast<const uint8_t*>(data), length);
    if (err == 0) err = Finish(state.get(), out);
    if (err != 0) throw ECryptException(failure ? Format(failure, {err}) : std::string(ErrorToString_(err)));
}

void Md5Digest(const void* data, size_t length, uint8_t* out) {
    Digest<Md5Init_, Md5Process_, Md5Done_>(data, length, out, "CryptoAPI error (CryptCreateHash): 0x%x");
}

} // namespace

void Init_Cipherbox() {
    // Setup comes first, so a failed registration raises before the global holder exists. The
    // inner block releases g_setupLock before the trial digest runs.
    Setup();
    {
        std::lock_guard<std::mutex> guard(g_setupLock);
        if (!g_globalRSA) g_globalRSA = std::make_unique<TQZGlobalRSA>();
    }
    // A missing MD5 service must stop the start, not the first login.
    uint8_t discard[kQZMD5Size];
    Md5Digest("MD5", 3, discard);
}

void Done_Cipherbox() {
    // Only the key holder goes away. The registrations live in Setup's static, so a later
    // Init_Cipherbox just makes a new holder.
    std::lock_guard<std::mutex> guard(g_setupLock);
    g_globalRSA.reset();
}

TQZGlobalRSA* GlobalRSA() {
    std::lock_guard<std::mutex> guard(g_setupLock);
    // The pointer is borrowed: g_globalRSA keeps ownership, and the lock covers only the reading
    // of it.
    return g_globalRSA.get();
}

int Sha1Index() {
    return Setup().sha1;
}
int SprngIndex() {
    return Setup().sprng;
}
int Rmd160Index() {
    return Setup().rmd160;
}
int Sober128Index() {
    return Setup().sober128;
}

// ---- TQZRSA

TQZRSA::TQZRSA(const std::vector<uint8_t>& keyBlob) : TQZRSA(keyBlob.data(), keyBlob.size()) {}

// When ImportKey raises here the destructor does not run, and m_imported is still false, so there
// is no imported key left to free.
TQZRSA::TQZRSA(const uint8_t* keyBlob, size_t length) : m_key(NewRsaKey_()) {
    Setup();
    ImportKey(keyBlob, length);
}

TQZRSA::~TQZRSA() {
    if (m_imported) RsaFree_(m_key.get());
}

void TQZRSA::ImportKey(const uint8_t* keyBlob, size_t length) {
    // The flag is cleared as soon as the old key is freed. If the new import then fails, the
    // object holds no key, the destructor does not free it twice, and EncryptKey and DecryptKey
    // raise.
    if (m_imported) {
        RsaFree_(m_key.get());
        m_imported = false;
    }
    if (keyBlob == nullptr || length == 0 || RsaImport_(keyBlob, length, m_key.get()) != 0)
        throw ERSAException(kRSAError);
    m_imported = true;
}

std::vector<uint8_t> TQZRSA::EncryptKey(const std::vector<uint8_t>& data) {
    if (!m_imported) throw ERSAException(kRSAError);
    std::vector<uint8_t> out(2048);
    // outLen goes in as the room in the buffer and comes back as the number of bytes written,
    // which the resize then trims to.
    unsigned long outLen = out.size();
    auto prng = NewPrngState_();
    if (RsaEncryptKey_(data.data(), data.size(), out.data(), &outLen, nullptr, 0, prng.get(), SprngIndex(),
                       Sha1Index(), m_key.get()) != 0)
        throw ERSAException(kRSAError);
    out.resize(outLen);
    return out;
}

std::vector<uint8_t> TQZRSA::DecryptKey(const std::vector<uint8_t>& data) {
    if (!m_imported) throw ERSAException(kRSAError);
    std::vector<uint8_t> out(2048);
    unsigned long outLen = out.size();
    int valid = 0;
    if (RsaDecryptKey_(data.data(), data.size(), out.data(), &outLen, nullptr, 0, Sha1Index(), &valid,
                       m_key.get()) != 0)
        throw ERSAException(kRSAError);
    out.resize(outLen);
    return out;
}

// ---- TQZSober128

TQZSober128::TQZSober128(const std::vector<uint8_t>& key) : TQZSober128(key.data(), key.size()) {}

TQZSober128::TQZSober128(const uint8_t* key, size_t length) : m_state(NewPrngState_()) {
    Setup();
    SetKey(key, length);
}

TQZSober128::~TQZSober128() {
    Sober128Done_(m_state.get());
}

void TQZSober128::SetKey(const uint8_t* key, size_t length) {
    // The order is fixed: start the generator, feed it the key, make it ready. The chain stops at
    // the first failure, and a null or empty key is turned down before any library call.
    if (key == nullptr || length == 0 || Sober128Start_(m_state.get()) != 0 ||
        Sober128AddEntropy_(key, length, m_state.get()) != 0 || Sober128Ready_(m_state.get()) != 0)
        throw ESoberException(kSoberError);
}

// The buffer is input as well as output, so it must hold the caller's bytes beforehand. Reading
// the same stretch of the same key stream over the result gives those bytes back.
void TQZSober128::Read(uint8_t* buffer, size_t count) {
    if (count == 0) return;
    if (Sober128Read_(buffer, count, m_state.get()) != count) throw ESoberException(kSoberError);
}

// ---- TQZHMAC

TQZHMAC::TQZHMAC(const uint8_t* key, size_t keyLength) : m_state(NewHmacState_()) {
    // Sha1Index runs Setup, so the hash is registered before HmacInit_ needs its index.
    CheckHmac(HmacInit_(m_state.get(), Sha1Index(), key, keyLength));
}

TQZHMAC::TQZHMAC(const std::vector<uint8_t>& key) : TQZHMAC(key.data(), key.size()) {}

void TQZHMAC::Process(const std::vector<uint8_t>& bytes) {
    Process(bytes.data(), bytes.size());
}

void TQZHMAC::Process(const void* data, size_t length) {
    // An empty piece adds nothing to the MAC, and an empty vector may have a null data pointer.
    if (length == 0) return;
    CheckHmac(HmacProcess_(m_state.get(), static_cast<const uint8_t*>(data), length));
}

void TQZHMAC::Done(uint8_t* out) {
    // Passed as the room available in out, which must therefore have 20 bytes.
    unsigned long outLen = kQZHMACSize;
    CheckHmac(HmacDone_(m_state.get(), out, &outLen));
}

void TQZHMAC::Hash(const uint8_t* key, size_t keyLength, const void* data, size_t dataLength, uint8_t* out) {
    TQZHMAC hmac(key, keyLength);
    hmac.Process(data, dataLength);
    hmac.Done(out);
}

// ---- digests

#define QZ_DIGEST_CLASS(Class, Size, Body)                                                                   \
    std::string Class::Hash(std::string_view text) {                                                         \
        uint8_t out[Size];                                                                                   \
        Hash(text.data(), text.size(), out);                                                                 \
        return std::string(reinterpret_cast<const char*>(out), Size);                                        \
    }                                                                                                        \
    void Class::Hash(std::string_view text, uint8_t* out) {                                                  \
        Hash(text.data(), text.size(), out);                                                                 \
    }                                                                                                        \
    void Class::Hash(const void* data, size_t length, uint8_t* out) {                                        \
        Body;                                                                                                \
    }

// Each use defines the three Hash overloads, with the two text forms forwarding to the pointer
// form. The extra parentheses around the Digest call keep the commas in its template arguments
// from splitting the macro argument.
QZ_DIGEST_CLASS(TQZSHA1, kQZSHA1Size,
                (Digest<Sha1Init_, Sha1Process_, Sha1Done_>(data, length, out, nullptr)))
QZ_DIGEST_CLASS(TQZRMD160, kQZRMD160Size,
                (Digest<Rmd160Init_, Rmd160Process_, Rmd160Done_>(data, length, out, nullptr)))
QZ_DIGEST_CLASS(TQZMD5, kQZMD5Size, Md5Digest(data, length, out))

#undef QZ_DIGEST_CLASS

std::string CreateStringFromHash(const uint8_t* digest) {
    // The length is given explicitly because a digest may contain zero bytes, which would
    // otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(digest), kQZSHA1Size);
}

// ---- TQZGlobalRSA

TQZGlobalRSA::TQZGlobalRSA() : Key(NewRsaKey_()) {}

// Code that puts a key into Key must also set HasKey, or the key's contents are not released
// through RsaFree_.
TQZGlobalRSA::~TQZGlobalRSA() {
    if (HasKey) RsaFree_(Key.get());
}
