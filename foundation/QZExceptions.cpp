/*
 * Builds the text of coded exceptions at construction, from the code and a copy of the arguments
 * that the exception owns. The constructors taking a code lead to the one with a TVarRecDynArray,
 * which stores both and then fills m_message from the registry. The fallback constructor lets that
 * run first and replaces the text when the code is not registered. Constructors given just a text,
 * or a format with arguments, bypass the registry and leave the code at 0.
 */
#include "foundation/QZExceptions.h"

#include <vector>

#include "foundation/QZMessageLookup.h"

namespace {

std::string FormattedMessage(int32_t code, const TVarRecDynArray& args) {
    const std::vector<TQZFormatArg> formatArgs = args.ToFormatArgs();
    return GetFormattedMessage(code, std::span<const TQZFormatArg>(formatArgs));
}

// Format(text, args), or text itself when it does not fit the arguments.
std::string FormatOrRaw(std::string_view text, const TVarRecDynArray& args) {
    // ToFormatArgs is inside the try as well, so "%d items" with a string argument yields "%d
    // items" instead of a second exception while the first is being built.
    try {
        const std::vector<TQZFormatArg> formatArgs = args.ToFormatArgs();
        return Format(text, formatArgs.data(), formatArgs.size());
    } catch (const std::exception&) {
        return std::string(text);
    }
}

TVarRecDynArray CopyArgs(std::span<const TVarRecArg> args) {
    return CreateVarRecDynArray(args);
}

} // namespace

QZException::QZException(int32_t code) : QZException(code, TVarRecDynArray()) {}

QZException::QZException(int32_t code, std::initializer_list<TVarRecArg> args)
    : QZException(code, CopyArgs(std::span<const TVarRecArg>(args.begin(), args.size()))) {}

QZException::QZException(int32_t code, std::span<const TVarRecArg> args)
    : QZException(code, CopyArgs(args)) {}

QZException::QZException(int32_t code, TVarRecDynArray args)
    : Exception(std::string()), m_messageCode(code), m_messageArgs(std::move(args)) {
    // Called here as this class's own: a derived class's override is not reachable during construction.
    m_message = QZException::GetMessageText();
}

QZException::QZException(TQZWithFallback, std::string_view text, int32_t code, TVarRecDynArray args)
    : QZException(code, std::move(args)) {
    // Reads m_messageArgs because args was moved from in the delegation above.
    if (!IsMessageCodeValid(code)) m_message = FormatOrRaw(text, m_messageArgs);
}

QZException::QZException(TQZWithFallback, std::string_view text, int32_t code,
                         std::initializer_list<TVarRecArg> args)
    : QZException(kWithFallback, text, code,
                  CopyArgs(std::span<const TVarRecArg>(args.begin(), args.size()))) {}

QZException::QZException(std::string text) : Exception(std::move(text)) {}

// The base starts with an empty text because the real one needs m_messageArgs, which is
// initialised after the base.
QZException::QZException(std::string_view format, std::initializer_list<TVarRecArg> args)
    : Exception(std::string()),
      m_messageArgs(CopyArgs(std::span<const TVarRecArg>(args.begin(), args.size()))) {
    m_message = FormatOrRaw(format, m_messageArgs);
}

// Asks the registry again on each call, so for an unregistered code the result can differ from the
// fallback text in m_message.
std::string QZException::GetMessageText() const {
    return FormattedMessage(m_messageCode, m_messageArgs);
}

// The base is initialised before the members, so Format reads both strings before they are moved
// from; keep that order.
EQZRemoteException::EQZRemoteException(std::string className, std::string message)
    : Exception(Format("Remote exception raised (ClassName=%s, Message=%s).", {className, message})),
      m_remoteClassName(std::move(className)), m_remoteMessage(std::move(message)) {}

EQZRemoteQZException::EQZRemoteQZException(std::string className, std::string_view text, int32_t code,
                                           TVarRecDynArray args)
    : QZException(kWithFallback, text, code, std::move(args)), m_remoteClassName(std::move(className)),
      m_remoteText(text) {}

void RaiseQZRemoteException(const std::string& className, const std::string& message) {
    throw EQZRemoteException(className, message);
}

void RaiseQZRemoteQZException(const std::string& className, std::string_view text, int32_t code,
                              TVarRecDynArray args) {
    throw EQZRemoteQZException(className, text, code, std::move(args));
}
