/*
 * Expands a format text with typed arguments in one pass from left to right. A specifier has the
 * shape %[index:][-][width][.precision]type; its argument is checked against the type letter,
 * turned into text, padded to the width and appended. The argument cursor is shared by plain
 * specifiers, explicit indexes and each * in a width or precision, so the order in which these
 * parts are read decides which argument each one gets. A mismatch raises EConvertError and the
 * partial result is lost.
 */
#include "foundation/QZFormat.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void FormatError(std::string_view format) {
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Width is a minimum counted in bytes: longer text passes through uncut.
std::string Pad(std::string text, int width, bool left) {
    if (width > 0 && int(text.size()) < width) {
        std::string fill(size_t(width) - text.size(), ' ');
        text = left ? text + fill : fill + text;
    }
    return text;
}

// Minimum digit count for integers: zero-padded after the sign.
std::string WithPrecision(std::string digits, int precision) {
    // The sign is set aside so that the zeros go behind it: -5 with precision 3 becomes -005.
    bool negative = !digits.empty() && digits[0] == '-';
    std::string body = negative ? digits.substr(1) : digits;
    if (precision > 0 && int(body.size()) < precision)
        body = std::string(size_t(precision) - body.size(), '0') + body;
    return negative ? "-" + body : body;
}

// Fills both forms of the value, and isSigned tells which one the argument really held. On false
// the outputs are left untouched, so callers must not read them.
bool AsInteger(const TQZFormatArg::Value& v, int64_t& signedValue, uint64_t& unsignedValue, bool& isSigned) {
    if (auto p = std::get_if<int64_t>(&v)) {
        signedValue = *p;
        unsignedValue = uint64_t(*p);
        isSigned = true;
        return true;
    }
    if (auto p = std::get_if<uint64_t>(&v)) {
        unsignedValue = *p;
        signedValue = int64_t(*p);
        isSigned = false;
        return true;
    }
    return false;
}

std::string GroupThousands(std::string fixed) {
    bool negative = !fixed.empty() && fixed[0] == '-';
    if (negative) fixed.erase(0, 1);
    size_t dot = fixed.find('.');
    std::string intPart = fixed.substr(0, dot);
    std::string rest = dot == std::string::npos ? "" : fixed.substr(dot);
    std::string grouped;
    for (size_t i = 0; i < intPart.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in 1234567
        // that is before the 2 (six left) and the 5 (three left), giving 1,234,567.
        if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
        grouped += intPart[i];
    }
    return (negative ? "-" : "") + grouped + rest;
}

} // namespace

std::string Format(std::string_view format, TQZFormatArgs args) {
    return Format(format, args.begin(), args.size());
}

std::string Format(std::string_view format, const TQZFormatArg* args, size_t count) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= format.size()) FormatError(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index:]
        auto readNumber = [&](int& value) -> bool {
            // A * takes its number from the next argument, which is thereby used up before the
            // value to be printed is fetched.
            if (i < format.size() && format[i] == '*') {
                if (next >= count) FormatError(format);
                int64_t s;
                uint64_t u;
                bool isSigned;
                if (!AsInteger(args[next].value(), s, u, isSigned)) FormatError(format);
                value = int(s);
                ++next;
                ++i;
                return true;
            }
            size_t start = i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                value = value * 10 + (format[i] - '0');
                // Checked after each digit, so value stays far below the int limit however many
                // digits follow.
                if (value > 100000) FormatError(format);
                ++i;
            }
            return i > start;
        };
        size_t save = i;
        int index = 0;
        // A * must not be tried as an index: readNumber would advance next, and the rewind below
        // restores just i.
        bool digitsOnly = i < format.size() && format[i] != '*';
        if (digitsOnly && readNumber(index) && i < format.size() && format[i] == ':') {
            // An index moves the cursor for good: after "%1:s %0:s" a plain %s prints argument 1.
            next = size_t(index);
            ++i;
        } else {
            // The digits were not an index; in "%5d" the 5 is read again below as the width.
            i = save;
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        readNumber(width);
        // Digits cannot give a negative width, but a * can: -8 means left-aligned in 8 columns.
        if (width < 0) {
            left = true;
            width = -width;
        }
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A dot without digits means precision 0, whereas -1 stands for no precision at all.
            precision = 0;
            readNumber(precision);
        }
        if (i >= format.size()) FormatError(format);
        char type = format[i++];
        // Catches both an exhausted argument list and an explicit index beyond its end. Surplus
        // arguments are ignored.
        if (next >= count) FormatError(format);
        const TQZFormatArg::Value& v = args[next++].value();
        std::string text;
        int64_t s = 0;
        uint64_t u = 0;
        bool isSigned = false;
        switch (type) {
        case 'd':
        case 'D':
            if (!AsInteger(v, s, u, isSigned)) FormatError(format);
            text = WithPrecision(isSigned ? std::to_string(s) : std::to_string(u), precision);
            break;
        case 'u':
        case 'U':
            if (!AsInteger(v, s, u, isSigned)) FormatError(format);
            // A negative signed value prints as its 32-bit unsigned form, the way the classic rules do.
            if (isSigned && s < 0 && s >= INT32_MIN) u = uint32_t(int32_t(s));
            text = WithPrecision(std::to_string(u), precision);
            break;
        case 'x':
        case 'X': {
            if (!AsInteger(v, s, u, isSigned)) FormatError(format);
            // -1 prints as FFFFFFFF, while a value below INT32_MIN keeps its full 64-bit form.
            if (isSigned && s < 0 && s >= INT32_MIN) u = uint32_t(int32_t(s));
            char buf[32];
            std::snprintf(buf, sizeof buf, "%" PRIX64, u);
            text = WithPrecision(buf, precision);
            break;
        }
        case 's':
        case 'S': {
            auto p = std::get_if<std::string>(&v);
            if (!p) FormatError(format);
            text = *p;
            // For strings the precision is a maximum, unlike the minimum digit count of integers:
            // %.3s cuts "abcdef" to "abc".
            if (precision >= 0 && int(text.size()) > precision) text.resize(size_t(precision));
            break;
        }
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'e':
        case 'E':
        case 'n':
        case 'N': {
            double d;
            if (auto p = std::get_if<double>(&v))
                d = *p;
            else if (AsInteger(v, s, u, isSigned))
                FormatError(format); // integers are not floating-point arguments
            else
                FormatError(format);
            char buf[512];
            // Setting bit 0x20 folds an ASCII capital to lower case, so 'F' and 'f' share a
            // branch.
            char lower = char(type | 0x20);
            if (lower == 'f' || lower == 'n')
                std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 2 : precision, d);
            else if (lower == 'e')
                std::snprintf(buf, sizeof buf, "%.*E", precision < 0 ? 15 : precision, d);
            else
                std::snprintf(buf, sizeof buf, "%.*G", precision < 0 ? 15 : precision, d);
            text = buf;
            // Grouping works on the rounded text, so a carry is counted: 999.999 becomes 1000.00
            // and then 1,000.00.
            if (lower == 'n') text = GroupThousands(text);
            break;
        }
        case 'p':
        case 'P': {
            auto p = std::get_if<const void*>(&v);
            if (!p) FormatError(format);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(*p));
            text = buf;
            break;
        }
        default:
            FormatError(format);
        }
        // Padding comes last, after precision: %6.3d with 5 gives "005" and then three spaces in
        // front of it.
        out += Pad(std::move(text), width, left);
    }
    return out;
}

// Doubles each percent sign so that Format gives the text back unchanged: "50%" becomes "50%%",
// which prints as "50%".
std::string EscapeFormatText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}
