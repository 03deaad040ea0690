#pragma once
// The GUID record: sites, servers, cameras, devices, detectors ... are identified by GUIDs.
// Binary form (on the wire and in files): D1, D2, D3 little-endian, then the 8 bytes of D4.
#include <cstdint>
#include <cstring>

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    friend bool operator==(const TGUID& a, const TGUID& b) {
        return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
    }
};

static_assert(sizeof(TGUID) == 16);

// Further GUID helpers: the one GUID order and GUID arrays live in QZGuidArray.h.
#include <string>
#include <string_view>

#include "foundation/QZBaseException.h"

inline constexpr TGUID GUID_NULL{};

// A new random (version 4) GUID.
void CreateNewGUID(TGUID& guid);
TGUID CreateNewGUID();
bool IsNullGUID(const TGUID& guid);

// The 38-character braced text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex digits).
std::string GUIDToName(const TGUID& guid);
// The inverse; raises EConvertError "'%s' is not a valid GUID value" for a malformed text.
TGUID NameToGUID(std::string_view text);
// False unless the text is 38 characters long and converts.
bool TryStrToGUID(std::string_view text, TGUID& guid);

// The binary form: D1, D2, D3 little-endian, then D4 as it stands (16 bytes).
void GUIDToBytes(const TGUID& guid, uint8_t out[16]);
TGUID GUIDFromBytes(const uint8_t in[16]);
