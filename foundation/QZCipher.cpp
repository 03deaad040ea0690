/*
 * Wraps RSA, Sober-128, HMAC and digest calls so that callers hold the library's states only as
 * opaque heap records. A record comes zero-filled from a New function, passes through the calls of
 * its algorithm and is wiped when its smart pointer lets go. Hash and generator indexes come from
 * the Register functions, so registration precedes the calls that take an index. HMACs and digests
 * run init, process, done; Sober-128 runs start, add entropy, ready, read, done.
 */
#include "foundation/QZCipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <tomcrypt.h>
#include <zlib.h>

struct TRsaKey_ {
    rsa_key key;
};
struct TPrngState_ {
    prng_state state;
};
struct THmacState_ {
    hmac_state state;
};
struct THashState_ {
    hash_state state;
};

namespace {

// RSA needs the big-number back end chosen before its first call; the library leaves it empty.
void EnsureMath() {
    static std::once_flag once;
    // ltc_mp is global to the process; a thread arriving during this one write waits for it.
    std::call_once(once, [] { ltc_mp = ltm_desc; });
}

// The zero fill carries meaning: the HMAC deleter takes a null key pointer as nothing to free, so
// a state that never reached HmacInit_ can be dropped.
template <class T> TCipherboxState<T> NewZeroed() {
    auto* p = new T;
    std::memset(static_cast<void*>(p), 0, sizeof(T));
    return TCipherboxState<T>(p);
}

// The states may hold key material: wipe before returning the memory.
template <class T> void Wipe(T* p) {
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed.
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = 0;
}

} // namespace

// Releases only the record. The key's big numbers sit on the heap behind pointers in it, so
// RsaFree_ has to run first; the wipe erases those pointers.
void TCipherboxStateFree::operator()(TRsaKey_* p) const noexcept {
    Wipe(p);
    delete p;
}
void TCipherboxStateFree::operator()(TPrngState_* p) const noexcept {
    Wipe(p);
    delete p;
}
void TCipherboxStateFree::operator()(THmacState_* p) const noexcept {
    // The library keeps the key block on the heap until hmac_done; a MAC abandoned on the way (a read that
    // failed before its check) still holds it.
    if (p->state.key) {
        // The block size comes from the hash's descriptor, so the key block can be zeroed only
        // while the hash index is valid; it is freed either way.
        if (hash_is_valid(p->state.hash) == CRYPT_OK)
            zeromem(p->state.key, hash_descriptor[p->state.hash].blocksize);
        XFREE(p->state.key);
        p->state.key = nullptr;
    }
    Wipe(p);
    delete p;
}
void TCipherboxStateFree::operator()(THashState_* p) const noexcept {
    Wipe(p);
    delete p;
}

TCipherboxState<TRsaKey_> NewRsaKey_() {
    return NewZeroed<TRsaKey_>();
}
TCipherboxState<TPrngState_> NewPrngState_() {
    return NewZeroed<TPrngState_>();
}
TCipherboxState<THmacState_> NewHmacState_() {
    return NewZeroed<THmacState_>();
}
TCipherboxState<THashState_> NewHashState_() {
    return NewZeroed<THashState_>();
}

int RegisterSha1_() {
    return register_hash(&sha1_desc);
}
int RegisterSprng_() {
    return register_prng(&sprng_desc);
}
int RegisterRmd160_() {
    return register_hash(&rmd160_desc);
}
int RegisterSober128_() {
    return register_prng(&sober128_desc);
}
int RegisterMd5_() {
    return register_hash(&md5_desc);
}

const char* ErrorToString_(int err) {
    return error_to_string(err);
}

int RsaMakeKey_(TPrngState_* prng, int prngIndex, int sizeBytes, long e, TRsaKey_* key) {
    EnsureMath();
    return rsa_make_key(prng ? &prng->state : nullptr, prngIndex, sizeBytes, e, &key->key);
}

int RsaExport_(uint8_t* out, unsigned long* outLen, bool privateKey, TRsaKey_* key) {
    EnsureMath();
    return rsa_export(out, outLen, privateKey ? PK_PRIVATE : PK_PUBLIC, &key->key);
}

int RsaImport_(const uint8_t* in, unsigned long inLen, TRsaKey_* key) {
    EnsureMath();
    return rsa_import(in, inLen, &key->key);
}

void RsaFree_(TRsaKey_* key) {
    rsa_free(&key->key);
}

// OAEP bounds the input by key and hash size: a 128-byte modulus with a 20-byte hash leaves 128 -
// 2*20 - 2 = 86 bytes.
int RsaEncryptKey_(const uint8_t* in, unsigned long inLen, uint8_t* out, unsigned long* outLen,
                   const uint8_t* label, unsigned long labelLen, TPrngState_* prng, int prngIndex,
                   int hashIndex, TRsaKey_* key) {
    EnsureMath();
    return rsa_encrypt_key_ex(in, inLen, out, outLen, label, labelLen, prng ? &prng->state : nullptr,
                              prngIndex, hashIndex, LTC_PKCS_1_OAEP, &key->key);
}

// valid reports the padding check apart from the status code, so a caller has to look at both.
int RsaDecryptKey_(const uint8_t* in, unsigned long inLen, uint8_t* out, unsigned long* outLen,
                   const uint8_t* label, unsigned long labelLen, int hashIndex, int* valid, TRsaKey_* key) {
    EnsureMath();
    return rsa_decrypt_key_ex(in, inLen, out, outLen, label, labelLen, hashIndex, LTC_PKCS_1_OAEP, valid,
                              &key->key);
}

int Sober128Start_(TPrngState_* prng) {
    return sober128_start(&prng->state);
}
int Sober128AddEntropy_(const uint8_t* in, unsigned long inLen, TPrngState_* prng) {
    return sober128_add_entropy(in, inLen, &prng->state);
}
int Sober128Ready_(TPrngState_* prng) {
    return sober128_ready(&prng->state);
}

unsigned long Sober128Read_(uint8_t* out, unsigned long outLen, TPrngState_* prng) {
    // The library's read replaces the buffer with key stream; callers need the stream XOR-ed in.
    constexpr unsigned long kChunk = 4096;
    uint8_t stream[kChunk];
    unsigned long done = 0;
    while (done < outLen) {
        // An outLen of 10000 is served as 4096, 4096 and 1808 bytes.
        const unsigned long want = std::min(kChunk, outLen - done);
        const unsigned long got = sober128_read(stream, want, &prng->state);
        for (unsigned long i = 0; i < got; ++i)
            out[done + i] ^= stream[i];
        done += got;
        // A short read ends the loop: done counts only the bytes already XOR-ed, and the rest of
        // out stays as it was.
        if (got != want) break;
    }
    // The array's address makes T the whole 4096-byte array; plain stream would decay to a pointer
    // and clear a single byte.
    Wipe(&stream);
    return done;
}

int Sober128Done_(TPrngState_* prng) {
    return sober128_done(&prng->state);
}

int HmacInit_(THmacState_* state, int hashIndex, const uint8_t* key, unsigned long keyLen) {
    return hmac_init(&state->state, hashIndex, key, keyLen);
}
int HmacProcess_(THmacState_* state, const uint8_t* in, unsigned long inLen) {
    return hmac_process(&state->state, in, inLen);
}
int HmacDone_(THmacState_* state, uint8_t* out, unsigned long* outLen) {
    // Taken before the call, so the answer does not depend on what hmac_done leaves in the state.
    const bool releasesKey = hash_is_valid(state->state.hash) == CRYPT_OK;
    const int result = hmac_done(&state->state, out, outLen);
    // hmac_done frees the key block (on success and failure alike once the hash is valid) but leaves the
    // pointer behind; forget it so the state's release does not free it again.
    if (releasesKey) state->state.key = nullptr;
    return result;
}

int Sha1Init_(THashState_* state) {
    return sha1_init(&state->state);
}
int Sha1Process_(THashState_* state, const uint8_t* in, unsigned long inLen) {
    return sha1_process(&state->state, in, inLen);
}
int Sha1Done_(THashState_* state, uint8_t* out) {
    return sha1_done(&state->state, out);
}

int Rmd160Init_(THashState_* state) {
    return rmd160_init(&state->state);
}
int Rmd160Process_(THashState_* state, const uint8_t* in, unsigned long inLen) {
    return rmd160_process(&state->state, in, inLen);
}
int Rmd160Done_(THashState_* state, uint8_t* out) {
    return rmd160_done(&state->state, out);
}

int Md5Init_(THashState_* state) {
    return md5_init(&state->state);
}
int Md5Process_(THashState_* state, const uint8_t* in, unsigned long inLen) {
    return md5_process(&state->state, in, inLen);
}
int Md5Done_(THashState_* state, uint8_t* out) {
    return md5_done(&state->state, out);
}

unsigned long SprngRead(uint8_t* out, unsigned long outLen) {
    return sprng_read(out, outLen, nullptr);
}

uint32_t CalculateAdler32(const uint8_t* data, size_t length) {
    // A null buffer makes adler32 return its start value 1, which is also the result for empty
    // data.
    uLong sum = adler32(0L, Z_NULL, 0);
    while (length > 0) {
        // zlib takes the length as a uInt, so a larger buffer goes in pieces of at most 1 GiB: 2.5
        // GiB makes two full chunks and a half one. The sum carries over between them.
        const uInt chunk = length > 0x40000000u ? 0x40000000u : uInt(length);
        sum = adler32(sum, data, chunk);
        data += chunk;
        length -= chunk;
    }
    return uint32_t(sum);
}
