#pragma once
// Coded exceptions. The system's own errors carry a message code and the arguments for that message's
// placeholders; the text is built from the message registry when the exception is made, so it follows
// whatever text the registry holds. Errors that arrive from a server are raised again as remote
// exceptions that keep the server's class name and text (and, when coded, its code and arguments).
//
// Components derive their own classes: QZ_EXCEPTION_CLASS(EQZSiteManager, QZException).
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"

// Selects the constructor that has a text of its own for codes the registry may not know.
struct TQZWithFallback {};
inline constexpr TQZWithFallback kWithFallback{};

class QZException : public Exception {
  public:
    // The registered text of the code, formatted with the arguments (the unknown-message text when the
    // code is not registered). A format error leaves the raw registered text.
    explicit QZException(int32_t code);
    QZException(int32_t code, std::initializer_list<TVarRecArg> args);
    QZException(int32_t code, std::span<const TVarRecArg> args);
    QZException(int32_t code, TVarRecDynArray args);
    // As above; then, when the code is not registered, Format(text, args), or text itself when that
    // formatting fails.
    QZException(TQZWithFallback, std::string_view text, int32_t code, TVarRecDynArray args);
    QZException(TQZWithFallback, std::string_view text, int32_t code, std::initializer_list<TVarRecArg> args);
    // Code 0: a plain text, or a format text with its arguments (the raw text when formatting fails).
    explicit QZException(std::string text);
    explicit QZException(const char* text) : QZException(std::string(text ? text : "")) {}
    QZException(std::string_view format, std::initializer_list<TVarRecArg> args);

    static QZException CreateWithFallback(std::string_view text, int32_t code, TVarRecDynArray args) {
        return QZException(kWithFallback, text, code, std::move(args));
    }

    const char* ClassName() const noexcept override { return "QZException"; }
    int32_t MessageCode() const noexcept { return m_messageCode; }
    // The exception's own copy of the arguments: strings are copied, so they outlive the caller's.
    const TVarRecDynArray& MessageArgs() const noexcept { return m_messageArgs; }
    // GetFormattedMessage(MessageCode, MessageArgs).
    virtual std::string GetMessageText() const;

  private:
    int32_t m_messageCode = 0;
    TVarRecDynArray m_messageArgs;
};

// A server error that carried no message code.
class EQZRemoteException : public Exception {
  public:
    // "Remote exception raised (ClassName=%s, Message=%s)."
    EQZRemoteException(std::string className, std::string message);
    const char* ClassName() const noexcept override { return "EQZRemoteException"; }
    const std::string& RemoteClassName() const noexcept { return m_remoteClassName; }
    const std::string& RemoteMessage() const noexcept { return m_remoteMessage; }

  private:
    std::string m_remoteClassName;
    std::string m_remoteMessage;
};

// A server error that carried a message code: the client's own text for the code when it knows it, else
// the server's text formatted with the arguments, else the server's text as it came.
class EQZRemoteQZException : public QZException {
  public:
    EQZRemoteQZException(std::string className, std::string_view text, int32_t code, TVarRecDynArray args);
    const char* ClassName() const noexcept override { return "EQZRemoteQZException"; }
    const std::string& RemoteClassName() const noexcept { return m_remoteClassName; }
    // The server's text as it came, before any formatting: what goes on when the error is passed on, so
    // that the next peer does not format an already formatted text a second time.
    const std::string& RemoteText() const noexcept { return m_remoteText; }
    std::string GetErrorMessage() const { return Message(); }

  private:
    std::string m_remoteClassName;
    std::string m_remoteText;
};

[[noreturn]] void RaiseQZRemoteException(const std::string& className, const std::string& message);
[[noreturn]] void RaiseQZRemoteQZException(const std::string& className, std::string_view text, int32_t code,
                                           TVarRecDynArray args);
