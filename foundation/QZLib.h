#pragma once
// The binding to the support library: its failures arrive as kcr::LibraryError carrying a message the
// library allocated; QZLibCall turns those of the library's code family into EQZLibException
// ("QZLib exception $%x\r\n%s") and frees the message with kcr::D_Free. Other codes pass unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/QZBaseException.h"
#include "supportlib/base_exports.h"

class EQZLibException : public EOSError {
  public:
    // Takes over the library's message buffer (may be null).
    EQZLibException(uint32_t code, char* messageBuffer);
    const char* ClassName() const noexcept override { return "EQZLibException"; }
    uint32_t Code() const { return m_code; }
    // The library's zero-terminated message; null when the failure carried none.
    const char* MessageBuffer() const { return m_buffer.get(); }

  private:
    uint32_t m_code;
    std::shared_ptr<char> m_buffer; // released with kcr::D_Free by the last copy of the exception
};

// The support library's family of codes, for example 0xEF00FFFF.
inline bool IsQZLibExceptionCode(uint32_t code) {
    return (code & 0x3FFF0000) == 0x2F000000;
}

// Installs / removes the translation (common start-up and shut-down). Until installed, library failures
// pass as kcr::LibraryError.
void InitializeQZLibException();
void FinalizeQZLibException();
bool IsQZLibExceptionInstalled();

// Raises the translation of a library failure: EQZLibException for the library's codes (when installed),
// otherwise the failure unchanged.
[[noreturn]] void RaiseQZLibError(const kcr::LibraryError& error);

// Runs one library call, translating its failure.
template <typename Call> decltype(auto) QZLibCall(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const kcr::LibraryError& error) {
        RaiseQZLibError(error);
    }
}

// The library's live-block counters, bound by name from the already loaded library; 0 when missing.
int QZLibGetUsedBlockCount();
int QZLibGetUsedBlockSize();
