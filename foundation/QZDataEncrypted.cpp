// The data tree's encrypted file form: the tree's item list as the payload of the "EQZD" container
// (QZKeys.h holds the container and the key store).
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"

namespace {

const char* const kLoadError = "Error loading encrypted file.";

} // namespace

void TQZData::SaveToEncryptedFile(const std::string& fileName, const TQZCrypKey& key) {
    SaveBytesToEncryptedFile(fileName, SaveToBytes(), key);
}

void TQZData::SaveToEncryptedStream(TStream& stream, const TQZCrypKey& key, uint16_t pad1Length,
                                    uint16_t pad2Length) {
    SaveBytesToEncryptedStream(stream, SaveToBytes(), key, pad1Length, pad2Length);
}

void TQZData::LoadFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key) {
    const TBytes payload = LoadBytesFromEncryptedFile(fileName, key);
    try {
        LoadFromBytes(payload);
    } catch (...) {
        throw EQZDataException(kLoadError);
    }
}

void TQZData::LoadFromEncryptedStream(TStream& stream, const TQZCrypKey& key) {
    const TBytes payload = LoadBytesFromEncryptedStream(stream, key);
    try {
        LoadFromBytes(payload);
    } catch (...) {
        throw EQZDataException(kLoadError);
    }
}

IQZDataPtr CreateQZDataFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key) {
    IQZDataPtr data = CreateQZData();
    data->LoadFromEncryptedFile(fileName, key);
    return data;
}
