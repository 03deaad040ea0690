/*
 * Checks the process-wide tables of message texts and access rights through their whole life:
 * empty, filled by InitMessages, changed at run time and cleared by FinalizeMessages. Lookups of
 * unknown entries answer with a placeholder or false, while registering without tables or under a
 * used key raises EQZMessages. Tests that need the catalogue call InitMessages themselves, since
 * the fixture begins each of them with no tables.
 */
#include "foundation/QZMessagesHandler.h"

#include <gtest/gtest.h>

#include <regex>

#include "foundation/QZSecurityCommon.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZMessagesHandler_test {
namespace {

// Every test starts where the program starts: no tables.
class QZMessagesHandler : public ::testing::Test {
  protected:
    // The tables outlive a test, so they are dropped on both sides: InitMessages would raise on
    // its first code if an earlier test's tables were still there.
    void SetUp() override { FinalizeMessages(); }
    void TearDown() override { FinalizeMessages(); }
};

// Runs f and returns the text of the EQZMessages it raises, checking on the way that such an error
// carries message code 0. If nothing is raised the test fails and the result is empty; other
// exception types pass through.
template <class F> std::string RaisedMessages(F f) {
    try {
        f();
    } catch (const EQZMessages& e) {
        EXPECT_EQ(e.MessageCode(), 0);
        return e.Message();
    }
    ADD_FAILURE() << "no EQZMessages raised";
    return {};
}

} // namespace

TEST_F(QZMessagesHandler, BeforeInitMessages) {
    EXPECT_FALSE(IsMessageCodeValid(0x10004));
    EXPECT_EQ(GetMessage(0x10004), "[Unknown message (00010004)]");
    std::string name = "x", description = "y";
    EXPECT_FALSE(GetRightNameAndDescription("AllAccess", name, description));
    // The joined text is empty only if both strings were cleared, so the old "x" and "y" must not
    // survive a failed lookup.
    EXPECT_EQ(name + description, "");
    EXPECT_FALSE(SetMessage(0x10004, "text"));
    EXPECT_EQ(RaisedMessages([] { DoRegisterMessage(1, "text"); }), "Messages not initialized.");
    EXPECT_EQ(RaisedMessages([] { DoRegisterRight("A", "n", "d"); }), "RightNames not initialized.");
}

TEST_F(QZMessagesHandler, InitMessagesRegistersTheCatalogueOnce) {
    InitMessages();
    EXPECT_EQ(GetMessageCount(), 463);
    EXPECT_EQ(GetRightCount(), 142);
    DoneMessages();
    EXPECT_EQ(GetMessageCount(), 463) << "the tables stay until the program ends";

    // A second run meets its own first code again, and names the text it was registering.
    const std::string message = RaisedMessages([] { InitMessages(); });
    std::smatch match;
    // The code and text are taken out of the error itself, so the test does not depend on which
    // message is registered first.
    ASSERT_TRUE(
        std::regex_match(message, match, std::regex(R"(Message code already exists \((\d+): (.*)\)\.)")))
        << message;
    // The error prints the code in decimal, which stoi reads back; the table must hold the same
    // text under it.
    EXPECT_EQ(GetMessage(std::stoi(match[1])), match[2].str());
    EXPECT_EQ(GetMessageCount(), 463);
}

TEST_F(QZMessagesHandler, LookupAndFormatting) {
    InitMessages();
    EXPECT_EQ(GetMessage(0x10004), "Cannot create the specified directory (%s).");
    EXPECT_EQ(GetFormattedMessage(0x10004, {"C:\\x"}), "Cannot create the specified directory (C:\\x).");
    std::string text = "stale";
    EXPECT_FALSE(GetMessage(0xF0004, text));
    EXPECT_EQ(text, "");

    // The placeholder shows the code as eight upper-case hex digits, so -1 appears as FFFFFFFF.
    const struct {
        int32_t code;
        const char* expected;
    } unknown[] = {{0xF0004, "[Unknown message (000F0004)]"},
                   {0xF0005, "[Unknown message (000F0005)]"},
                   {0xABCDEF, "[Unknown message (00ABCDEF)]"},
                   {-1, "[Unknown message (FFFFFFFF)]"}};
    for (const auto& row : unknown) {
        EXPECT_EQ(GetMessage(row.code), row.expected) << row.code;
        EXPECT_EQ(GetFormattedMessage(row.code, {"unused"}), row.expected) << row.code;
        EXPECT_FALSE(IsMessageCodeValid(row.code)) << row.code;
    }
}

TEST_F(QZMessagesHandler, FormatFailureGivesTheRawTextAndOneLogLine) {
    DebugLogCapture log;
    InitMessages();
    // The text wants one string: first no argument is given, then a number. Both calls return the
    // text unformatted instead of raising, and each writes one log line, hence the count of 2. The
    // log shows 0x10004 in decimal, 65540.
    EXPECT_EQ(GetFormattedMessage(0x10004), "Cannot create the specified directory (%s).");
    EXPECT_EQ(GetFormattedMessage(0x10004, {42}), "Cannot create the specified directory (%s).");
    EXPECT_EQ(log.Count("Error in GetFormattedMessage[65540](Cannot create the specified directory (%s).): "
                        "EConvertError: "),
              2)
        << log.Text();
}

TEST_F(QZMessagesHandler, DuplicatesAreRefused) {
    InitMessages();
    EXPECT_EQ(RaisedMessages([] { DoRegisterMessage(0x10004, "second"); }),
              "Message code already exists (65540: second).");
    // Event-log texts use the same codes as plain messages, so this clashes with the catalogue's
    // entry too.
    EXPECT_EQ(RaisedMessages([] { DoRegisterEventLog(0x10004, "third", etError); }),
              "Message code already exists (65540: third).");
    // The clash is on the path "AllAccess", though the error names the display name that was
    // refused.
    EXPECT_EQ(RaisedMessages([] { DoRegisterRight("AllAccess", "Second name", "Second description"); }),
              "RightName already registered: Second name");
    EXPECT_EQ(GetMessage(0x10004), "Cannot create the specified directory (%s).");

    DoRegisterEventLog(0x7FFF0001, "event text", etWarning);
    EXPECT_EQ(GetMessage(0x7FFF0001), "event text") << "event-log texts share the message table";
}

TEST_F(QZMessagesHandler, TextsReplacedAtRunTime) {
    InitMessages();
    // SetMessage only replaces: an unknown code is refused and not added.
    EXPECT_FALSE(SetMessage(0xF0004, "new"));
    EXPECT_FALSE(IsMessageCodeValid(0xF0004));
    EXPECT_TRUE(SetMessage(0x10004, "Group %s"));
    EXPECT_EQ(GetFormattedMessage(0x10004, {"North"}), "Group North");
}

TEST_F(QZMessagesHandler, RightsAreLookedUpLiterally) {
    InitMessages();
    std::string name, description;
    EXPECT_TRUE(GetRightNameAndDescription("AllAccess", name, description));
    EXPECT_EQ(name, "Full access");
    EXPECT_EQ(description, "Permission for all rights");
    // Case matters, and "any right below" paths are the caller's to interpret.
    for (const char* path : {"allaccess", "AllAccess/*", "AllAccess/Alarm/*", ""}) {
        // The strings still hold the result of the successful lookup on the first pass, so this
        // also shows that a miss clears them.
        EXPECT_FALSE(GetRightNameAndDescription(path, name, description)) << path;
        EXPECT_EQ(name + description, "") << path;
    }
}

TEST(QZSecurityCommon, DisplayNamesComeFromTheCatalogue) {
    InitSecurityCommon();
    EXPECT_EQ(SecurityObjectTypeText[otLocal], "Local");
    EXPECT_EQ(SecurityObjectTypeText[otGlobal], "Global");
    EXPECT_EQ(SecurityOriginTypeText[otOwn], "Own");
    EXPECT_EQ(SecurityOriginTypeText[otInherited], "Inherited");
    // This lookup goes by the enumerator's identifier, not by the display text "Inherited" checked
    // above.
    EXPECT_EQ(GetEnumValue(TypeInfo_TQZSecurityOriginType, "otInherited"), otInherited);
}

} // namespace QZMessagesHandler_test
