#pragma once
// Tolerant readers of detector records: a peer may send an integer in either width, and a key may hold
// another kind of item than expected; neither may make the record raise.
#include <cstdint>
#include <string>

#include "foundation/QZData.h"

// An integer item of either width; anything else reads as def.
inline int64_t ReadAnyInt64(const IQZDataPtr& data, const char* name, int64_t def) {
    if (!data || !data->Exists(name)) return def;
    switch (data->GetDataTypeByName(name)) {
    case dtInt64:
        return data->GetInt64(name, def);
    case dtInteger:
        return data->GetInteger(name, int32_t(def));
    default:
        return def;
    }
}

// The same by position; anything but an integer reads 0.
inline int64_t ReadAnyInt64At(const IQZDataPtr& data, int32_t index) {
    switch (data->GetDataTypeByIndex(index)) {
    case dtInt64:
        return data->GetInt64ByIndex(index);
    case dtInteger:
        return data->GetIntegerByIndex(index);
    default:
        return 0;
    }
}

// A Boolean item; anything else reads as def.
inline bool ReadBooleanOr(const IQZDataPtr& data, const char* name, bool def) {
    if (!data || !data->Exists(name) || data->GetDataTypeByName(name) != dtBoolean) return def;
    return data->GetBoolean(name, def);
}

// A string item; anything else reads as def.
inline std::string ReadStringOr(const IQZDataPtr& data, const char* name, const std::string& def) {
    if (!data || !data->Exists(name) || data->GetDataTypeByName(name) != dtString) return def;
    return data->GetString(name, def);
}
