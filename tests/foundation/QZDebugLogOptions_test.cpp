// The debug options read from and written back to the "Debug" section.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <variant>

#include "foundation/QZData.h"
#include "foundation/QZDebugLogOptions.h"

namespace QZDebugLogOptions_test {
namespace fs = std::filesystem;

namespace {

using TDefault = std::variant<bool, int32_t, std::string>;

// One expected key of the section. The test walks the stored keys and this table side by side, so
// the order of the rows is checked as well as their content.
struct KeyRow {
    const char* group;
    const char* key;
    // The alternative held here sets the data type the stored key must have as well as its value:
    // 50 asks for an integer key, false for a boolean one and std::string() for a text one.
    TDefault value;
};

// Every group and key of the section, in their stored order, with their defaults.
const KeyRow kKeys[] = {
    {"OutputDebugString", "Enabled", false},
    {"DebugMessagesLogFile", "Enabled", false},
    {"DebugMessagesLogFile", "FileName", std::string()},
    {"Dialogs", "ShowErrorDialogOnUnknownException", false},
    {"CameraLog", "Enabled", false},
    {"CameraLog", "LogFileSizeInMBs", 50},
    {"CameraFramesLog", "Enabled", false},
    {"CameraFramesLog", "MaxFileNumber", 10},
    {"CameraFramesLog", "RemoveFrameFromFrame", true},
    {"CameraTest", "TestSetVideoAdjustment", false},
    {"FrameRateGuard", "Enabled", false},
    {"FrameRateGuard", "WatchIntervalInMSecs", 0},
    {"FrameRateGuard", "MinFrameCountInInterval", 0},
    {"CommunicationLog", "Enabled", false},
    {"CommunicationLog", "LogDir", std::string()},
    {"CommunicationLog", "MaxFileNumber", 5000},
    {"CommunicationLog", "LogRequests", true},
    {"CommunicationLog", "LogResponses", true},
    {"CommunicationLog", "LogEventReads", true},
    {"CommunicationLog", "LogTestSignals", false},
    {"CommunicationLog", "DeleteLogFilesOnStartup", true},
    {"CommunicationLog", "DeleteLogFilesOnShutdown", true},
    {"CommunicationLog", "AutoOpenCommandDataRequest", std::string()},
    {"CommunicationLog", "AutoOpenCommandDataResponse", std::string()},
    {"CommunicationLog", "AutoOpenCommandDataEvent", std::string()},
    {"AlarmManagerLog", "StoreEventsInEventLog", false},
    {"AlarmManagerLog", "OnlyAlarm", false},
    {"SiteManagerLog", "Enabled", false},
    {"SiteManagerLog", "MaxListLength", 1000},
    {"DomainManagerLog", "Enabled", false},
    {"DomainManagerLog", "MaxListLength", 1000},
    {"Client", "EnableSecurityRightsPage", false},
    {"Client", "RealTimeLPRQueryFilter", false},
    {"Client", "ShowUnsupportedDetectors", false},
    {"Client", "ShowDetectorsUnsupportedByServer", false},
    {"Client", "ShowDebugFrameInfo", false},
    {"Client", "ShowDisableRenderingOptions", false},
    {"Client", "DontPaintLabelToExportedImages", false},
    {"Server", "StartupTab", std::string()},
};

// LoadDebugOptions fills the global QZDebugOptions, so the record is put back to its defaults
// before and after each test. Without that, a LogDir loaded by one test would still be there in
// the next.
class DebugOptionsSection : public ::testing::Test {
  protected:
    void SetUp() override { QZDebugOptions = TQZDebugOptions{}; }
    void TearDown() override { QZDebugOptions = TQZDebugOptions{}; }
};

// The section's groups and keys, in order, as (group, key) pairs.
std::vector<std::pair<std::string, std::string>> Keys(IQZData& section) {
    std::vector<std::pair<std::string, std::string>> keys;
    // Both levels are read in stored order, which lets the flat list be compared with kKeys index
    // by index.
    for (const std::string& group : section.GetNames())
        for (const std::string& key : section.GetQZData(group)->GetNames())
            keys.emplace_back(group, key);
    return keys;
}

} // namespace

// The tree passed to LoadDebugOptions is input and output at once: absent keys give the defaults,
// and the completed section is written back into the same tree.
TEST_F(DebugOptionsSection, EmptySectionIsWrittenBackWithEveryKeyAndItsDefault) {
    IQZDataPtr section = CreateQZData();
    LoadDebugOptions(*section);

    // kKeys names 13 different groups, from OutputDebugString to Server.
    EXPECT_EQ(section->GetCount(), 13);
    const auto keys = Keys(*section);
    // An ASSERT, because the loop below uses positions in keys as indexes into kKeys and a longer
    // list would run past the table's end.
    ASSERT_EQ(keys.size(), std::size(kKeys));
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyRow& row = kKeys[i];
        SCOPED_TRACE(std::string(row.group) + "/" + row.key);
        EXPECT_EQ(keys[i], std::make_pair(std::string(row.group), std::string(row.key)));
        IQZData& group = *section->GetQZData(row.group);
        if (auto* b = std::get_if<bool>(&row.value)) {
            // The type is asserted before the value is read, so a key stored with another type
            // ends the test here and not inside the getter.
            ASSERT_EQ(group.GetDataTypeByName(row.key), dtBoolean);
            EXPECT_EQ(group.GetAsBoolean(row.key), *b);
        } else if (auto* n = std::get_if<int32_t>(&row.value)) {
            ASSERT_EQ(group.GetDataTypeByName(row.key), dtInteger);
            EXPECT_EQ(group.GetAsInteger(row.key), *n);
        } else {
            ASSERT_EQ(group.GetDataTypeByName(row.key), dtString);
            EXPECT_EQ(group.GetAsString(row.key), std::get<std::string>(row.value));
        }
    }

    // The folders are filled after the write-back: the record has them, the stored section keeps them empty.
    EXPECT_FALSE(QZDebugOptions.DebugMessagesLogFile.FileName.empty());
    EXPECT_EQ(fs::path(QZDebugOptions.DebugMessagesLogFile.FileName).filename(), "Debug.log");
    EXPECT_EQ(fs::path(QZDebugOptions.CommunicationLog.LogDir).filename(), "CommunicationLog");
    // The byte count is worked out from LogFileSizeInMBs and is no key of its own: 50 * 1048576 =
    // 52428800.
    EXPECT_EQ(QZDebugOptions.CameraLog.LogFileSizeInBytes, 50LL * 1048576);
}

// Three groups are stored beforehand, each with only some of its keys. That covers stored keys,
// keys absent from a stored group and groups absent altogether.
TEST_F(DebugOptionsSection, StoredValuesAreLoadedAndTheSectionCompleted) {
    IQZDataPtr section = CreateQZData();
    IQZDataPtr comm = section->SetNewQZData("CommunicationLog");
    comm->SetBoolean("enabled", true); // another case than the key's
    comm->SetInteger("MaxFileNumber", 7);
    comm->SetString("LogDir", "/var/log/qz/comm");
    section->SetNewQZData("CameraLog")->SetInteger("LogFileSizeInMBs", 3000);
    section->SetNewQZData("Client")->SetBoolean("ShowDebugFrameInfo", true);

    LoadDebugOptions(*section);

    // The default is false, so true can only come from the key stored as "enabled": the lookup
    // ignores case.
    EXPECT_TRUE(QZDebugOptions.CommunicationLog.Enabled);
    EXPECT_EQ(QZDebugOptions.CommunicationLog.MaxFileNumber, 7);
    EXPECT_EQ(QZDebugOptions.CommunicationLog.LogDir, "/var/log/qz/comm");
    EXPECT_TRUE(QZDebugOptions.CommunicationLog.LogRequests) << "absent keys keep their defaults";
    EXPECT_TRUE(QZDebugOptions.Client.ShowDebugFrameInfo);
    // 3000 * 1048576 = 3145728000, more than the 2147483647 a signed 32-bit integer can hold.
    EXPECT_EQ(QZDebugOptions.CameraLog.LogFileSizeInBytes, 3000LL * 1048576) << "held as a 64-bit byte count";

    // Written back in the stored order: every group, the loaded values, each group rewritten with the keys'
    // own spelling.
    EXPECT_EQ(section->GetCount(), 13);
    EXPECT_EQ(Keys(*section).size(), std::size(kKeys));
    // Fetched from the section again instead of using comm, so that the checks see what the
    // section holds after the rewrite.
    IQZDataPtr written = section->GetQZData("CommunicationLog");
    EXPECT_EQ(written->GetName(0), "Enabled");
    EXPECT_TRUE(written->GetAsBoolean("Enabled"));
    EXPECT_EQ(written->GetAsInteger("MaxFileNumber"), 7);
    // kKeys has 12 rows for this group. A lower-case "enabled" left beside the rewritten "Enabled"
    // would make 13.
    EXPECT_EQ(written->GetCount(), 12);
}

TEST_F(DebugOptionsSection, KeyOfTheWrongTypeRaisesTheTreesError) {
    IQZDataPtr section = CreateQZData();
    // MaxListLength is an integer key, so the text cannot be loaded. The exception has to leave
    // LoadDebugOptions; the default of 1000 does not quietly take its place.
    section->SetNewQZData("SiteManagerLog")->SetString("MaxListLength", "many");
    EXPECT_THROW(LoadDebugOptions(*section), EQZDataException);
}

} // namespace QZDebugLogOptions_test
