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

// Further GUID helpers (new and null GUIDs, text forms, the one GUID order, GUID arrays) are declared
// beside their units: QZGuid helpers in this header's source, the order and arrays in QZGuidArray.h.
