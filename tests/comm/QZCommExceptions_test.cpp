// Exceptions across the wire: the error record each kind of exception writes and what the requesting side
// rebuilds from it, with the catalogue's texts.
#include <gtest/gtest.h>

#include "comm/QZCommExceptions.h"
#include "tests/comm/CommTestUtils.h"

namespace QZCommExceptions_test {
namespace {

// Writes the record and raises what the other side would rebuild from it.
void RoundTrip(const std::exception& e) {
    std::rethrow_exception(CreateExceptionFromQZData(CreateQZDataFromException(e)));
}

} // namespace

TEST(QZCommExceptions, RaisedTexts) {
    struct Row {
        std::function<void()> raise;
        const char* text;
    } rows[] = {
        {[] { RaiseQZCommTimeout(); }, "Operation is timed out."},
        {[] { RaiseQZCommNotConnected(); }, "Not connected."},
        {[] { RaiseQZCommConnectFailed(NetworkAddress("srv", 53540)); },
         "Connection failed to host srv:53540."},
        {[] { RaiseQZCommConnectFailedWithReason(NetworkAddress("srv", 7), "No"); },
         "Connection failed to host srv:7.\r\nReason: No"},
        {[] { RaiseQZCommLoginFailed("bob"); }, "Authentication failed with user: bob."},
        {[] { RaiseQZCommReturnWithoutAnswer("Cmd"); },
         "Request is not answered by the remote host.\r\nThe requested command was Cmd."},
        {[] {
             RaiseQZCommInvalidRemoteHost("h", 1, NameToGUID("{00000000-0000-0000-0000-000000000001}"),
                                          NameToGUID("{00000000-0000-0000-0000-000000000002}"));
         },
         "Connection failed to host h:1.\r\nRemote host has unexpected HostID: {00000000-0000-0000-0000-000000000001}."
         "\r\nThe expected HostID is: {00000000-0000-0000-0000-000000000002}."},
    };
    for (const auto& row : rows) {
        try {
            row.raise();
            ADD_FAILURE() << row.text;
        } catch (const EQZCommunication& e) {
            EXPECT_EQ(row.text, std::string(e.what()));
        }
    }
    try {
        RaiseQZCommConnectFailedWithReason(NetworkAddress("srv", 7), "No");
    } catch (const EQZCommConnectFailedWithReason& e) {
        EXPECT_EQ("No", e.Reason());
        EXPECT_EQ(kQZCommConnectFailedWithReason, e.MessageCode());
    }
}

TEST(QZCommExceptions, CodedErrorsKeepCodeAndArgumentsAcrossHops) {
    try {
        RoundTrip(EQZCommLoginFailed(kQZCommLoginFailed, {"alice"}));
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ("EQZCommLoginFailed", e.RemoteClassName());
        EXPECT_EQ(kQZCommLoginFailed, e.MessageCode());
        EXPECT_STREQ("Authentication failed with user: alice.", e.what());
        // Passed on to a further peer: still the original class, code and text.
        try {
            RoundTrip(e);
            ADD_FAILURE();
        } catch (const EQZRemoteQZException& again) {
            EXPECT_EQ("EQZCommLoginFailed", again.RemoteClassName());
            EXPECT_EQ(kQZCommLoginFailed, again.MessageCode());
            EXPECT_STREQ("Authentication failed with user: alice.", again.what());
        }
    }
}

TEST(QZCommExceptions, ServerTextsAreFormattedOnceHoweverOftenTheErrorIsPassedOn) {
    // Codes the client does not know: the server's text, formatted with the arguments where it arrives. A
    // "%" that formatting made (from "%%" or from an argument) must not be formatted again on the next hop.
    constexpr int32_t kUnknownCode = 0x7FFF0042;
    const struct {
        const char* text;
        TVarRecDynArray args;
        const char* expected;
    } rows[] = {
        {"Licence 100%% used", {}, "Licence 100% used"},
        {"Licence %s%%81s used", CreateVarRecDynArray(std::vector<TVarRecArg>{"x"}), "Licence x%81s used"},
        {"Camera %s lost", CreateVarRecDynArray(std::vector<TVarRecArg>{"50%d"}), "Camera 50%d lost"},
        {"Not a format %q", {}, "Not a format %q"},
    };
    for (const auto& row : rows) {
        IQZDataPtr record = CreateQZData();
        record->SetString("ExceptionClass", "EServerError");
        record->SetString("ErrorMessage", row.text);
        record->SetInteger("MessageCode", kUnknownCode);
        record->SetVarArrayValue("MessageArgs", row.args);
        std::exception_ptr error = CreateExceptionFromQZData(record);
        for (int hop = 1; hop <= 3; ++hop) {
            try {
                std::rethrow_exception(error);
            } catch (const EQZRemoteQZException& e) {
                EXPECT_STREQ(e.what(), row.expected) << row.text << ", hop " << hop;
                EXPECT_EQ(e.RemoteText(), row.text) << row.text << ", hop " << hop;
            } catch (const std::exception& e) {
                ADD_FAILURE() << row.text << ": " << e.what();
            }
            error = CreateExceptionFromQZData(
                CreateQZDataFromBytes(CreateQZDataFromException(error)->SaveToBytes()));
        }
    }
}

TEST(QZCommExceptions, PlainTextsAndUncodedErrors) {
    // A coded class raised with a plain text: code 0 and that text.
    const IQZDataPtr plain =
        CreateQZDataFromException(EQZCommunication("TQZConnection.OnRequest: Unknown command (X)"));
    EXPECT_EQ(0, plain->GetAsInteger("MessageCode"));
    try {
        RoundTrip(EQZCommunication("TQZConnection.OnRequest: Unknown command (X)"));
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(0, e.MessageCode());
        EXPECT_EQ("EQZCommunication", e.RemoteClassName());
        EXPECT_STREQ("TQZConnection.OnRequest: Unknown command (X)", e.what());
    }
    // A remote exception passed on: the class and message it carries, not "Remote exception raised".
    const IQZDataPtr remote = CreateQZDataFromException(EQZRemoteException("EAccessViolation", "bad"));
    EXPECT_EQ("EAccessViolation", remote->GetAsString("ExceptionClass"));
    EXPECT_EQ("bad", remote->GetAsString("ErrorMessage"));
    EXPECT_FALSE(remote->Exists("MessageCode"));
    // Arguments without a code are ignored.
    IQZDataPtr record = CreateQZData();
    record->SetString("ExceptionClass", "EFoo");
    record->SetString("ErrorMessage", "foo %s");
    record->SetVarArray("MessageArgs", {"x"});
    try {
        std::rethrow_exception(CreateExceptionFromQZData(record));
    } catch (const EQZRemoteException& e) {
        EXPECT_EQ("EFoo", e.RemoteClassName());
        EXPECT_EQ("foo %s", e.RemoteMessage());
        EXPECT_STREQ("Remote exception raised (ClassName=EFoo, Message=foo %s).", e.what());
    }
    // A standard exception travels with its own name.
    EXPECT_EQ("std::runtime_error",
              CreateQZDataFromException(std::runtime_error("r"))->GetAsString("ExceptionClass"));
}

} // namespace QZCommExceptions_test
