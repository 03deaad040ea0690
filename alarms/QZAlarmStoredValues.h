#pragma once
// Reading a kind page's stored configuration leniently: a number item of any numeric kind, a Boolean or a
// sub-tree by name; an item that is absent, of another kind or not finite gives the default, so a record
// written by another version never breaks a page.
#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/QZData.h"

namespace qzalarmvalues {

// A number item of the record (integer, 64-bit or floating); absent, of another kind or not finite: none.
inline bool Number(const IQZDataPtr& data, const char* name, double& value) {
    const int32_t index = data ? data->IndexOfName(name) : -1;
    if (index < 0) return false;
    switch (data->GetDataTypeByIndex(index)) {
    case dtInteger:
        value = data->GetIntegerByIndex(index);
        return true;
    case dtInt64:
        value = double(data->GetInt64ByIndex(index));
        return true;
    case dtDouble:
        value = data->GetDoubleByIndex(index);
        return std::isfinite(value);
    default:
        return false;
    }
}

inline double NumberOr(const IQZDataPtr& data, const char* name, double def) {
    double value = 0;
    return Number(data, name, value) ? value : def;
}

// Rounded half to even and clamped to int; NaN and infinity give 0.
inline int RoundEven(double value) {
    if (!std::isfinite(value)) return 0;
    return int(std::nearbyint(std::clamp(value, double(INT_MIN), double(INT_MAX))));
}

inline int IntegerOr(const IQZDataPtr& data, const char* name, int def) {
    return RoundEven(NumberOr(data, name, def));
}

inline bool BooleanOr(const IQZDataPtr& data, const char* name, bool def) {
    const int32_t index = data ? data->IndexOfName(name) : -1;
    if (index < 0 || data->GetDataTypeByIndex(index) != dtBoolean) return def;
    return data->GetBooleanByIndex(index);
}

} // namespace qzalarmvalues
