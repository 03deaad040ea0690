/*
 * Drives the catalogue library through its exported C functions and checks what comes back against
 * the data tables and against literals written here. The suite shares one loaded library, while
 * each test starts with an empty Recorder and the three callbacks installed. A register call runs
 * inside the library, which calls back into Recorder's static functions, and the test then reads
 * the recorded calls. Texts loaded by name, colour names and the symbol list bypass the callbacks
 * and are checked directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "CatalogueLibrary.h"

namespace QZMessages_test {
namespace {

// Unsigned elements let a comparison with values such as 0x0D work on numbers, so a failure shows
// byte values instead of breaking the line.
std::vector<unsigned char> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class CatalogueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lib = new CatalogueLibrary(); }
    static void TearDownTestSuite() {
        delete lib;
        lib = nullptr;
    }
    // Both the recorder and the callbacks outlive a test, so both are set anew. Paths left from an
    // earlier test would make OnRight refuse the root at once, and MissingCallbackStopsWithAnError
    // ends with a null event log callback.
    void SetUp() override {
        Recorder::Reset();
        lib->SetMessageRegister(Recorder::OnMessage, Recorder::OnRight, Recorder::OnEventLog);
    }
    static Recorder& rec() { return Recorder::Get(); }

    static CatalogueLibrary* lib;
};
CatalogueLibrary* CatalogueTest::lib = nullptr;

TEST_F(CatalogueTest, EveryMessageIsRegisteredOnceWithItsTableText) {
    lib->RegisterAllMessages();
    ASSERT_EQ(rec().messages.size(), 463u);
    // The map keeps one entry for each code, so a code registered twice leaves it smaller than the
    // 463 recorded calls.
    const auto registered = rec().MessageMap();
    EXPECT_EQ(registered.size(), 463u) << "a code was registered twice";

    std::map<int32_t, std::string> expected;
    for (const auto& row : ReadCatalogueTable("messages.tsv"))
        expected[std::stoi(row[1], nullptr, 16)] = row[2];
    // A run stands for consecutive codes whose texts differ only in their number. The word is the
    // pattern up to its first space, and the number grows with the code: a run from 0x102801 to
    // 0x10281E that starts at 1 gives "Group 1" to "Group 30".
    for (const auto& row : ReadCatalogueTable("runs.tsv")) {
        const int first = std::stoi(row[1], nullptr, 16), last = std::stoi(row[2], nullptr, 16);
        const std::string word = row[4].substr(0, row[4].find(' '));
        for (int code = first; code <= last; ++code)
            expected[code] = word + " " + std::to_string(std::stoi(row[3]) + code - first);
    }
    // A code present in both tables would be overwritten and lower this count. With both sides at
    // 463 distinct codes, finding each expected code below also proves that no extra one was
    // registered.
    ASSERT_EQ(expected.size(), 463u);
    for (const auto& [code, text] : expected) {
        auto it = registered.find(code);
        ASSERT_NE(it, registered.end()) << std::hex << code;
        EXPECT_EQ(it->second, text) << std::hex << code;
    }
}

TEST_F(CatalogueTest, ModulesRegisterInThePackageUnitOrder) {
    // (module, messages) per unit, in the order RegisterAllMessages runs them; units without messages
    // leave no trace.
    const std::vector<std::pair<int32_t, size_t>> expected = {
        {0, 6},    {1, 9},   {2, 2},   {3, 1},  {5, 62},  {6, 23},  {7, 2},
        {9, 2},    {10, 12}, {11, 28}, {12, 2}, {13, 44}, {14, 14}, {15, 9},
        {16, 210}, {17, 5},  {18, 15}, {19, 1}, {20, 11}, {24, 4},  {26, 1}};
    lib->RegisterAllMessages();
    std::vector<std::pair<int32_t, size_t>> runs;
    for (const auto& [code, text] : rec().messages) {
        // The upper 16 bits of a code are its module, so 0x1A0001 belongs to module 26. A new
        // entry starts whenever the module changes, so a module registered in two separate
        // stretches appears twice and fails the comparison. The empty check must come first, as
        // back() needs an element.
        if (runs.empty() || runs.back().first != code >> 16) runs.emplace_back(code >> 16, 0);
        ++runs.back().second;
    }
    EXPECT_EQ(runs, expected);
}

TEST_F(CatalogueTest, KnownCodesAndGaps) {
    // An empty optional marks a code that must not be registered. Several of these sit right at
    // the edge of a run: 0x102800 and 0x10281F enclose the groups, and 0x102170 follows "Event
    // 31".
    const std::pair<int32_t, std::optional<std::string>> rows[] = {
        {0x64, "Starting server %s"},
        {0x10004, "Cannot create the specified directory (%s)."},
        {0x20001, "An internal failure has occured (Dump file name: %s)."},
        {0x5000E, "Falied to connect to server (%s)."},
        {0x1A0001, "Source already exists \"%s\""},
        {0x1030C1, "Vehicle passing"},
        {0x1030D1, "Vehicle passing"},
        {0x105011, "Vehicle passing"},
        {0x102801, "Group 1"},
        {0x10281E, "Group 30"},
        {0x102150, "Event 0"},
        {0x10216F, "Event 31"},
        {0x10007, std::nullopt},
        {0x50013, std::nullopt},
        {0xF0004, std::nullopt},
        {0xF0005, std::nullopt},
        {0x10281F, std::nullopt},
        {0x102800, std::nullopt},
        {0x102170, std::nullopt},
    };
    lib->RegisterAllMessages();
    const auto registered = rec().MessageMap();
    for (const auto& [code, text] : rows) {
        auto it = registered.find(code);
        if (text) {
            ASSERT_NE(it, registered.end()) << std::hex << code;
            EXPECT_EQ(it->second, *text) << std::hex << code;
        } else {
            EXPECT_EQ(it, registered.end()) << std::hex << code;
        }
    }
}

TEST_F(CatalogueTest, LineBreaksAreCarriageReturnLineFeed) {
    lib->RegisterAllMessages();
    const auto registered = rec().MessageMap();
    const std::string role = registered.at(0x60014);
    // The last five bytes are a colon, CR, LF and the placeholder %s.
    EXPECT_EQ(Bytes(role.substr(role.size() - 5)),
              (std::vector<unsigned char>{0x3A, 0x0D, 0x0A, 0x25, 0x73}));
    const std::string address = registered.at(0xD0007);
    // "invalid." is eight characters long, so adding 8 lands just behind the full stop, where CR,
    // LF and "IP" must follow.
    EXPECT_EQ(Bytes(address.substr(address.find("invalid.") + 8, 4)),
              (std::vector<unsigned char>{0x0D, 0x0A, 0x49, 0x50}));

    std::vector<std::string> texts;
    for (const auto& [code, text] : registered)
        texts.push_back(text);
    texts.push_back(lib->Text("_rsVideMemoryTooLow"));
    texts.push_back(lib->Text("_rsColorConversionNotSupported"));
    size_t breaks = 0;
    for (const std::string& text : texts) {
        // A backslash here would mean that an escape sequence reached the text as two characters
        // instead of as its byte.
        EXPECT_EQ(text.find('\\'), std::string::npos) << text;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n') continue;
            ++breaks;
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << text;
        }
    }
    EXPECT_EQ(breaks, 17u); // the eleven messages with line breaks hold fifteen, the two texts one each
}

TEST_F(CatalogueTest, RightsFollowTheTableRootFirst) {
    lib->RegisterAllRights();
    const auto table = ReadCatalogueTable("rights.tsv");
    ASSERT_EQ(rec().rights.size(), 142u);
    ASSERT_EQ(table.size(), 142u);
    // Rows are compared by position, so the order of registration counts as well as the content.
    // The size checks above must stop the test first, or the index could run past the recorded
    // rights.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(rec().rights[i], (std::array<std::string, 3>{table[i][1], table[i][2], table[i][3]})) << i;
    EXPECT_EQ(rec().rights.front(),
              (std::array<std::string, 3>{"AllAccess", "Full access", "Permission for all rights"}));

    // The deepest paths lie five levels below the root; the storage rescan right is one of them.
    std::set<std::string> deepest;
    long depth = 0;
    for (const auto& right : rec().rights) {
        // The slash in the prefix matters: a path that merely begins with the letters "AllAccess"
        // is not below the root.
        EXPECT_TRUE(right[0] == "AllAccess" || right[0].rfind("AllAccess/", 0) == 0) << right[0];
        const long levels = std::count(right[0].begin(), right[0].end(), '/');
        // A deeper path discards the shallower ones collected so far and raises the depth, so the
        // next line then stores it as the first of its level.
        if (levels > depth) deepest.clear(), depth = levels;
        if (levels == depth) deepest.insert(right[0]);
    }
    EXPECT_EQ(depth, 5);
    EXPECT_TRUE(deepest.count("AllAccess/Storage/Buffers/Change/Archive/Rescan"));
}

TEST_F(CatalogueTest, SecondRightRegistrationStopsAtTheRoot) {
    lib->RegisterAllRights();
    try {
        lib->RegisterAllRights();
        FAIL() << "the duplicate was not reported";
    } catch (const Exception& e) {
        // The recorder puts the display name into its error, not the path, so "Full access" shows
        // that the refused right was the root. The exception passes from the callback through the
        // library to this handler.
        EXPECT_STREQ(e.what(), "RightName already registered: Full access");
    }
    EXPECT_EQ(rec().rights.size(), 142u) << "registration went on after the refusal";
}

// Although nothing is registered, the call still needs its callback:
// MissingCallbackStopsWithAnError expects an error when it is null.
TEST_F(CatalogueTest, NoEventLogMessages) {
    lib->RegisterAllEventLogMessages();
    EXPECT_TRUE(rec().eventLogs.empty());
    EXPECT_TRUE(rec().messages.empty());
}

TEST_F(CatalogueTest, MissingCallbackStopsWithAnError) {
    struct Row {
        const char* what;
        TQZMessageRegProc message;
        TQZRightRegProc right;
        TQZEventLogRegProc eventLog;
        std::function<void()> call;
        const char* error;
    };
    // Each row leaves out only the callback its own call needs, so the error has to name that one.
    // The lambdas need no capture because lib is a static member.
    const Row rows[] = {
        {"all messages", nullptr, Recorder::OnRight, Recorder::OnEventLog, [] { lib->RegisterAllMessages(); },
         "MessageRegProc not assigned."},
        {"all rights", Recorder::OnMessage, nullptr, Recorder::OnEventLog, [] { lib->RegisterAllRights(); },
         "RightRegProc not assigned."},
        {"all event log", Recorder::OnMessage, Recorder::OnRight, nullptr,
         [] { lib->RegisterAllEventLogMessages(); }, "EventLogRegProc not assigned."},
        {"one message", nullptr, Recorder::OnRight, Recorder::OnEventLog,
         [] { lib->RegisterMessage(1, "x"); }, "MessageRegProc not assigned."},
        {"one right", Recorder::OnMessage, nullptr, Recorder::OnEventLog,
         [] { lib->RegisterRight("AllAccess", "n", "d"); }, "RightRegProc not assigned."},
        {"one event log", Recorder::OnMessage, Recorder::OnRight, nullptr,
         [] { lib->RegisterEventLog(1, "x", etInfo); }, "EventLogRegProc not assigned."},
    };
    for (const Row& row : rows) {
        Recorder::Reset();
        lib->SetMessageRegister(row.message, row.right, row.eventLog);
        try {
            row.call();
            ADD_FAILURE() << row.what << ": no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), row.error) << row.what;
            // The handler takes the base class, so the class name is what tells the library's own
            // error from another Exception.
            EXPECT_STREQ(e.ClassName(), "EQZResources") << row.what;
        }
        // The error must come before anything is delivered, including to the two callbacks that
        // are set.
        EXPECT_TRUE(rec().messages.empty() && rec().rights.empty() && rec().eventLogs.empty()) << row.what;
    }
}

// A negative code and the largest 32-bit one must arrive unchanged. The recorder keeps only code
// and type for an event log entry, so its text is not compared.
TEST_F(CatalogueTest, SingleRegistrationsReachTheirCallbacks) {
    lib->RegisterMessage(-5, "minus five");
    lib->RegisterRight("AllAccess/X", "X", "An X");
    lib->RegisterEventLog(0x7FFFFFFF, "last", etError);
    EXPECT_EQ(rec().messages, (std::vector<std::pair<int32_t, std::string>>{{-5, "minus five"}}));
    EXPECT_EQ(rec().rights, (std::vector<std::array<std::string, 3>>{{"AllAccess/X", "X", "An X"}}));
    EXPECT_EQ(rec().eventLogs,
              (std::vector<std::pair<int32_t, TQZEventLogMessageType>>{{0x7FFFFFFF, etError}}));
}

TEST_F(CatalogueTest, LPRColorNames) {
    // Ordinals outside 1 to 6 give the same name as 0, on both sides of the range: -1, 7 and 255.
    const std::pair<int32_t, const char*> rows[] = {
        {0, "No color"}, {1, "Black"},  {2, "White"},    {3, "Red"},        {4, "Green"},
        {5, "Blue"},     {6, "Yellow"}, {7, "No color"}, {255, "No color"}, {-1, "No color"}};
    for (const auto& [ordinal, name] : rows)
        EXPECT_STREQ(lib->GetLPRColorName(static_cast<TQZLPRColor>(ordinal)), name) << ordinal;
}

TEST_F(CatalogueTest, EveryTextLoadsByItsName) {
    const auto table = ReadCatalogueTable("texts.tsv");
    EXPECT_EQ(table.size(), 149u);
    // Text throws for a name the library does not export, which ends the test at the first missing
    // one.
    for (const auto& row : table)
        EXPECT_EQ(lib->Text(row[1].c_str()), row[2]) << row[1];
    // These literals do not depend on the table, so a change made to both the table and the
    // library still shows up here.
    const std::pair<const char*, const char*> samples[] = {
        {"_rsAnyRight", "Any right"},
        {"_rsObjectTypeLocal", "Local"},
        {"_rsOriginTypeInherited", "Inherited"},
        {"_rsSteenthScaleDown", "Steenth size (1 / 16)"},
        {"_rsCameraMgrAccessCameraPrivateZoneDesc_SS", "Access to private zone %s of camera %s"},
        {"_rsFailToShowCocecWindow", "Failed to show codec window."},
    };
    for (const auto& [name, text] : samples)
        EXPECT_EQ(lib->Text(name), text) << name;
}

TEST_F(CatalogueTest, InternalsStayHidden) {
    // Only the plain C names are visible: neither the units' own code nor the foundation code linked into
    // the library leaves a mangled function export.
    std::FILE* pipe = popen(("nm -D --defined-only " QZ_BINARY_DIR "/libQZResources.so"), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    std::vector<std::string> mangled;
    // nm marks a global function with T, and C++ mangled names begin with _Z. The marker stands
    // right after the address, so it is found even when a long name is read in several pieces.
    while (std::fgets(line, sizeof line, pipe))
        if (std::strstr(line, " T _Z")) mangled.push_back(line);
    pclose(pipe);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(mangled.empty()) << mangled.front();
}

} // namespace

} // namespace QZMessages_test
