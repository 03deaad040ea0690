#pragma once
// The communication layer's errors, the procedures that raise them, and how any exception crosses the
// wire: the failing side writes an error record into its error response, the requesting side rebuilds an
// exception from it and raises it in the thread that sent the request.
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "foundation/QZNetworkAddress.h"

constexpr int32_t kQZCommTimeout = 0xF0001;
constexpr int32_t kQZCommNotConnected = 0xF0002;
constexpr int32_t kQZCommAlreadyConnected = 0xF0003;
constexpr int32_t kQZCommConnectFailed = 0xF0006;
constexpr int32_t kQZCommLoginFailed = 0xF0007;
constexpr int32_t kQZCommInvalidRemoteHost = 0xF0008;
constexpr int32_t kQZCommReturnWithoutAnswer = 0xF0009;
constexpr int32_t kQZCommUnknownCommand = 0xF000A;
constexpr int32_t kQZCommConnectFailedWithReason = 0xF000B;

// Raised with a plain text (code 0) where no coded class fits.
QZ_EXCEPTION_CLASS(EQZCommunication, QZException)
QZ_EXCEPTION_CLASS(EQZCommTimeout, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommNotConnected, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommAlreadyConnected, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommConnectFailed, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommLoginFailed, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommInvalidRemoteHost, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommReturnWithoutAnswer, EQZCommunication)
QZ_EXCEPTION_CLASS(EQZCommInvalidHostID, EQZCommunication)

// Keeps the peer's reason besides the message arguments.
class EQZCommConnectFailedWithReason : public EQZCommConnectFailed {
  public:
    EQZCommConnectFailedWithReason(const std::string& host, int32_t port, const std::string& reason);
    const char* ClassName() const noexcept override { return "EQZCommConnectFailedWithReason"; }
    const std::string& Reason() const noexcept { return m_reason; }

  private:
    std::string m_reason;
};

[[noreturn]] void RaiseQZCommTimeout();
[[noreturn]] void RaiseQZCommNotConnected();
[[noreturn]] void RaiseQZCommAlreadyConnected();
[[noreturn]] void RaiseQZCommConnectFailed(const TQZNetworkAddress& address);
[[noreturn]] void RaiseQZCommConnectFailed(const std::string& host, int32_t port);
[[noreturn]] void RaiseQZCommConnectFailedWithReason(const TQZNetworkAddress& address,
                                                     const std::string& reason);
[[noreturn]] void RaiseQZCommLoginFailed(const std::string& loginName);
[[noreturn]] void RaiseQZCommInvalidRemoteHost(const std::string& host, int32_t port, const TGUID& received,
                                               const TGUID& expected);
[[noreturn]] void RaiseQZCommReturnWithoutAnswer(const std::string& command);

// The error record {ExceptionClass, ErrorMessage[, MessageCode, MessageArgs]} of an exception.
IQZDataPtr CreateQZDataFromException(const std::exception& e);
// The same for an exception held as a pointer (a non-standard exception gives "Exception"/"Unknown
// exception").
IQZDataPtr CreateQZDataFromException(const std::exception_ptr& e);
// The exception an error record describes, built but not raised. A failure while building it is returned
// in its place.
std::exception_ptr CreateExceptionFromQZData(const IQZDataPtr& record);

// Tests of an exception held as a pointer.
template <class E> bool ExceptionIs(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}
