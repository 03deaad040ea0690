// Generates the two RSA key pairs of the encrypted data files in the cryptography library's export form:
//   CrypKey1.pub / CrypKey1.key   1024-bit
//   CrypKey2.pub / CrypKey2.key   2048-bit
// and the codec driver's frame key, 20 random bytes:
//   CodecFrameKey.key
// Usage: QZKeyGen <folder>. Run once; the shipped defaults in data/keys/ came from here (tools/make-keys.sh).
#include <cstdio>
#include <string>
#include <vector>

#include <tomcrypt.h>

namespace {

bool WriteFile(const std::string& path, const unsigned char* data, unsigned long length) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, length, f) == length;
    return std::fclose(f) == 0 && ok;
}

bool MakePair(const std::string& folder, const char* name, int bits, int prngIndex) {
    rsa_key key;
    int err = rsa_make_key(nullptr, prngIndex, bits / 8, 65537, &key);
    if (err != CRYPT_OK) {
        std::fprintf(stderr, "rsa_make_key(%d): %s\n", bits, error_to_string(err));
        return false;
    }
    bool ok = true;
    for (int type : {PK_PUBLIC, PK_PRIVATE}) {
        std::vector<unsigned char> out(8192);
        unsigned long outLen = out.size();
        err = rsa_export(out.data(), &outLen, type, &key);
        const std::string path = folder + "/" + name + (type == PK_PUBLIC ? ".pub" : ".key");
        if (err != CRYPT_OK || !WriteFile(path, out.data(), outLen)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ok = false;
        } else {
            std::printf("%s: %lu bytes\n", path.c_str(), outLen);
        }
    }
    rsa_free(&key);
    return ok;
}

// The frame key of the codec driver's stored frames: 20 bytes from the secure generator.
bool MakeFrameKey(const std::string& folder, int prngIndex) {
    unsigned char key[20];
    if (prng_descriptor[prngIndex].read(key, sizeof key, nullptr) != sizeof key) {
        std::fprintf(stderr, "cannot read the secure generator\n");
        return false;
    }
    const std::string path = folder + "/CodecFrameKey.key";
    if (!WriteFile(path, key, sizeof key)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), sizeof key);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ltc_mp = ltm_desc;
    const int prngIndex = register_prng(&sprng_desc);
    if (prngIndex < 0) return 1;
    const std::string folder = argv[1];
    const bool ok = MakePair(folder, "CrypKey1", 1024, prngIndex) &&
                    MakePair(folder, "CrypKey2", 2048, prngIndex) && MakeFrameKey(folder, prngIndex);
    return ok ? 0 : 1;
}
