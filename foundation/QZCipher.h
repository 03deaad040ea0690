#pragma once
// The program's binding to the cryptography library (libtomcrypt over libtommath). Every other unit reaches
// the library through these functions only; the wrappers of QZCrypto.h sit on top of them.
//
// The library's own headers define macros such as MIN and MAX, so they stay inside QZCipher.cpp: callers
// hold the library's states through the opaque records below, created zero-filled and freed by
// the wrapper. Results are the library's status codes (0 = success) unless stated otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>

struct TRsaKey_;    // one RSA key
struct TPrngState_; // one pseudo-random generator state (Sober-128 or sprng)
struct THmacState_; // one running HMAC
struct THashState_; // one running digest

struct TCipherboxStateFree {
    void operator()(TRsaKey_* p) const noexcept;
    void operator()(TPrngState_* p) const noexcept;
    void operator()(THmacState_* p) const noexcept;
    void operator()(THashState_* p) const noexcept;
};
template <class T> using TCipherboxState = std::unique_ptr<T, TCipherboxStateFree>;

TCipherboxState<TRsaKey_> NewRsaKey_();
TCipherboxState<TPrngState_> NewPrngState_();
TCipherboxState<THmacState_> NewHmacState_();
TCipherboxState<THashState_> NewHashState_();

// Registration; each returns the algorithm's index, or -1 when the library refuses it.
// RegisterMd5_ stands in for the system's MD5 service.
int RegisterSha1_();
int RegisterSprng_();
int RegisterRmd160_();
int RegisterSober128_();
int RegisterMd5_();

// The library's text for a status code.
const char* ErrorToString_(int err);

// RSA. The big-number back end is selected on first use, before any of these runs.
int RsaMakeKey_(TPrngState_* prng, int prngIndex, int sizeBytes, long e, TRsaKey_* key);
int RsaExport_(uint8_t* out, unsigned long* outLen, bool privateKey, TRsaKey_* key);
int RsaImport_(const uint8_t* in, unsigned long inLen, TRsaKey_* key);
void RsaFree_(TRsaKey_* key);
// OAEP with the given hash; label may be null with labelLen 0.
int RsaEncryptKey_(const uint8_t* in, unsigned long inLen, uint8_t* out, unsigned long* outLen,
                   const uint8_t* label, unsigned long labelLen, TPrngState_* prng, int prngIndex,
                   int hashIndex, TRsaKey_* key);
int RsaDecryptKey_(const uint8_t* in, unsigned long inLen, uint8_t* out, unsigned long* outLen,
                   const uint8_t* label, unsigned long labelLen, int hashIndex, int* valid, TRsaKey_* key);

// Sober-128 as a generator. Sober128Read_ XOR-s the next key-stream bytes into out and returns the count
// done (0 on failure); the library itself would overwrite the buffer.
int Sober128Start_(TPrngState_* prng);
int Sober128AddEntropy_(const uint8_t* in, unsigned long inLen, TPrngState_* prng);
int Sober128Ready_(TPrngState_* prng);
unsigned long Sober128Read_(uint8_t* out, unsigned long outLen, TPrngState_* prng);
int Sober128Done_(TPrngState_* prng);

// HMAC over a registered hash.
int HmacInit_(THmacState_* state, int hashIndex, const uint8_t* key, unsigned long keyLen);
int HmacProcess_(THmacState_* state, const uint8_t* in, unsigned long inLen);
int HmacDone_(THmacState_* state, uint8_t* out, unsigned long* outLen);

// Digests.
int Sha1Init_(THashState_* state);
int Sha1Process_(THashState_* state, const uint8_t* in, unsigned long inLen);
int Sha1Done_(THashState_* state, uint8_t* out); // 20 bytes
int Rmd160Init_(THashState_* state);
int Rmd160Process_(THashState_* state, const uint8_t* in, unsigned long inLen);
int Rmd160Done_(THashState_* state, uint8_t* out); // 20 bytes
int Md5Init_(THashState_* state);
int Md5Process_(THashState_* state, const uint8_t* in, unsigned long inLen);
int Md5Done_(THashState_* state, uint8_t* out); // 16 bytes

// The secure generator (the system's random source); returns the count of bytes filled.
unsigned long SprngRead(uint8_t* out, unsigned long outLen);

// Adler-32 of a buffer, started from 1.
uint32_t CalculateAdler32(const uint8_t* data, size_t length);
