#pragma once
// Fuzz builds only (forced in with -include): clang before 15 has no __builtin_source_location, so the
// standard library leaves std::source_location out. This stand-in gives file, line and function from the
// older builtins, enough for the code under test to compile; nothing here ships.
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#define _GLIBCXX_SRCLOC 1
#include <cstdint>
namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE()) noexcept {
        source_location loc;
        loc.m_file = file;
        loc.m_function = function;
        loc.m_line = line;
        return loc;
    }
    constexpr uint_least32_t line() const noexcept { return m_line; }
    constexpr uint_least32_t column() const noexcept { return 0; }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr const char* function_name() const noexcept { return m_function; }

  private:
    const char* m_file = "";
    const char* m_function = "";
    uint_least32_t m_line = 0;
};
} // namespace std
#endif
