#pragma once
// Type-checked text formatting with the classic Format rules:
//   %[index:][-][width][.precision]type   with type one of d u x X s f g e n p, and %% for a percent sign.
// Arguments are tagged values, so a format string that came from a registry, a file or a peer can never
// read memory it was not given: a missing or mismatched argument raises EConvertError instead.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/QZBaseException.h"

class TQZFormatArg {
  public:
    using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;

    TQZFormatArg(int v) : m_value(int64_t(v)) {}
    TQZFormatArg(long v) : m_value(int64_t(v)) {}
    TQZFormatArg(long long v) : m_value(int64_t(v)) {}
    TQZFormatArg(unsigned v) : m_value(uint64_t(v)) {}
    TQZFormatArg(unsigned long v) : m_value(uint64_t(v)) {}
    TQZFormatArg(unsigned long long v) : m_value(uint64_t(v)) {}
    TQZFormatArg(bool v) : m_value(int64_t(v ? 1 : 0)) {}
    TQZFormatArg(double v) : m_value(v) {}
    TQZFormatArg(const char* v) : m_value(std::string(v ? v : "")) {}
    TQZFormatArg(std::string v) : m_value(std::move(v)) {}
    TQZFormatArg(std::string_view v) : m_value(std::string(v)) {}
    TQZFormatArg(const void* v) : m_value(v) {}

    const Value& value() const { return m_value; }

  private:
    Value m_value;
};

using TQZFormatArgs = std::initializer_list<TQZFormatArg>;

// Formats; raises EConvertError("Format '<fmt>' invalid or incompatible with argument") on a bad
// specifier, a missing argument or an argument of the wrong kind.
std::string Format(std::string_view format, TQZFormatArgs args);
std::string Format(std::string_view format, const TQZFormatArg* args, size_t count);

// Escapes every '%' as "%%", for names from a peer that become part of a format text.
std::string EscapeFormatText(std::string_view text);
