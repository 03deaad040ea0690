/*
 * Checks how an exception text is built from a message code, a plain text or a fallback text plus
 * arguments, and what is left of it when the code is unknown or the arguments do not fit. The
 * suite loads the test catalogue once before its tests run, because the text expected for 0x10004
 * is a registered one. Later tests raise through helper functions and look at the caught object,
 * so they also cover what survives stack unwinding and how a server's error is shown on the
 * client.
 */
#include "foundation/QZExceptions.h"

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"

namespace QZExceptions_test {
namespace {

class QZExceptions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
};

QZ_EXCEPTION_CLASS(EQZTestComponent, QZException)

// Raises with a string argument that lives only inside this procedure.
[[noreturn]] void RaiseWithTemporary() {
    // The string is destroyed while the stack unwinds, before the handler's body runs. An
    // exception that kept only a pointer to its characters would show freed memory there.
    std::string path = "/tmp/";
    path += "short-lived";
    throw EQZTestComponent(0x10004, {path});
}

} // namespace

TEST_F(QZExceptions, CodedConstructors) {
    QZException e(0x10004, {"C:\\x"});
    EXPECT_EQ(e.Message(), "Cannot create the specified directory (C:\\x).");
    // 65540 is 0x10004 in decimal: 65536 + 4.
    EXPECT_EQ(e.MessageCode(), 65540);
    EXPECT_EQ(e.GetMessageText(), e.Message());

    EXPECT_EQ(QZException(0x10004).Message(), "Cannot create the specified directory (%s).")
        << "a format error leaves the raw registered text";
    // An unregistered code gives a placeholder with the code as eight hex digits, and the argument
    // does not appear.
    EXPECT_EQ(QZException(0xF0004, {"x"}).Message(), "[Unknown message (000F0004)]");

    // A text given without arguments is not formatted, so its %s stays as it is.
    QZException plain("Plain text with %s");
    EXPECT_EQ(plain.Message(), "Plain text with %s");
    EXPECT_EQ(plain.MessageCode(), 0);
    QZException formatted(std::string_view("Value %d of %s"), {7, "seven"});
    EXPECT_EQ(formatted.Message(), "Value 7 of seven");
    EXPECT_EQ(formatted.MessageCode(), 0);
    // The text argument does not fit %d, so the unformatted text becomes the message and no
    // conversion error gets out.
    EXPECT_EQ(QZException(std::string_view("Value %d"), {"not a number"}).Message(), "Value %d");
}

TEST_F(QZExceptions, ArgumentsOutliveTheCallersStrings) {
    try {
        RaiseWithTemporary();
    } catch (const QZException& e) {
        EXPECT_STREQ(e.ClassName(), "EQZTestComponent");
        // Stops the test here if the list is empty, before argument 0 is read.
        ASSERT_EQ(e.MessageArgs().Count(), 1);
        EXPECT_EQ(e.MessageArgs().AsString(0), "/tmp/short-lived");
        EXPECT_EQ(e.Message(), "Cannot create the specified directory (/tmp/short-lived).");
        // A copy of the exception (as a rethrow makes) shares the same safe arguments.
        QZException copy = e;
        EXPECT_EQ(copy.MessageArgs().AsString(0), "/tmp/short-lived");
    }
}

TEST_F(QZExceptions, FallbackTextForUnknownCodes) {
    const struct {
        int32_t code;
        std::initializer_list<TVarRecArg> args;
        const char* expected;
    } rows[] = {
        {0xF0004, {"a.txt"}, "Cannot open a.txt"},
        {0xF0004, {}, "Cannot open %s"}, // the format error is swallowed
        {0x10004, {"a.txt"}, "Cannot create the specified directory (a.txt)."}, // the registry knows it
    };
    for (const auto& row : rows)
        EXPECT_EQ(QZException(kWithFallback, "Cannot open %s", row.code, row.args).Message(), row.expected)
            << row.code;
    // The code is kept even though the text came from the fallback.
    EXPECT_EQ(QZException::CreateWithFallback("Fallback", 0xF0004, {}).MessageCode(), 0xF0004);
}

TEST_F(QZExceptions, RemoteExceptions) {
    try {
        RaiseQZRemoteException("EDatabaseError", "Table locked");
    } catch (const EQZRemoteException& e) {
        EXPECT_EQ(e.RemoteClassName(), "EDatabaseError");
        EXPECT_EQ(e.RemoteMessage(), "Table locked");
        EXPECT_EQ(e.Message(), "Remote exception raised (ClassName=EDatabaseError, Message=Table locked).");
    }

    const TVarRecArg args[] = {std::string("D:\\rec")};
    const TVarRecDynArray fromServer = CreateVarRecDynArray(args);
    try {
        // The code is registered here as well, so the local text is used with the server's
        // arguments, and "Server text %s" is not shown.
        RaiseQZRemoteQZException("EQZStorage", "Server text %s", 0x10004, fromServer);
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(e.RemoteClassName(), "EQZStorage");
        EXPECT_EQ(e.GetErrorMessage(), "Cannot create the specified directory (D:\\rec).")
            << "the client's text";
        EXPECT_EQ(e.MessageCode(), 0x10004);
    }
    // With a code that is not registered here, the server's own text is formatted instead. If that
    // fails too, as with %d and a string below, it is shown raw.
    EXPECT_EQ(EQZRemoteQZException("EQZStorage", "Server text %s", 0xF0004, fromServer).GetErrorMessage(),
              "Server text D:\\rec");
    EXPECT_EQ(EQZRemoteQZException("EQZStorage", "Server text %d", 0xF0004, fromServer).GetErrorMessage(),
              "Server text %d");
}

} // namespace QZExceptions_test
