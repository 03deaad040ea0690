/*
 * Logs messages through LogCommunicationData into a temporary folder and checks the names,
 * contents and lifetime of the resulting files. The fixture points the global QZDebugOptions at
 * that folder, and the tests change single options before they log. The log keeps a list of the
 * files written in this run, read with GetCommunicationLogFiles; trimming and shut-down work from
 * that list, whereas ClearCommunicationLog works from what is on disk. The clock stands still
 * unless a test moves g_fixedNow, which is why whole file names can be compared. The last tests
 * cover encrypted data dumps and the locale record.
 */
#include "foundation/QZCommunicationLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "tests/foundation/DumpFolderFixture.h"

namespace QZCommunicationLog_test {
namespace fs = std::filesystem;

namespace {

// The communication log switched on into a folder of the test's own.
class QZCommunicationLog : public DumpFolderTest {
  protected:
    // The base set-up goes first because m_dir comes from it. The options are filled in before
    // InitCommunicationLog, and the list is emptied so that files logged by an earlier test are
    // not counted.
    void SetUp() override {
        DumpFolderTest::SetUp();
        m_logDir = m_dir / "CommunicationLog";
        auto& o = QZDebugOptions.CommunicationLog;
        o.Enabled = true;
        o.LogDir = m_logDir.string();
        ResetCommunicationLogFiles();
        InitCommunicationLog(); // as the foundation's start-up does
    }
    void TearDown() override {
        // No later test may open its files with the desktop's program.
        auto& o = QZDebugOptions.CommunicationLog;
        o.AutoOpenCommandDataRequest = "";
        o.AutoOpenCommandDataResponse = "";
        o.AutoOpenCommandDataEvent = "";
        ResetCommunicationLogFiles();
        DumpFolderTest::TearDown();
    }
    std::string Name(const std::string& source, const std::string& rest) const {
        return (m_logDir / source / rest).string();
    }

    fs::path m_logDir;
};

// Makes the parent folders as needed and writes one byte, so tests can plant files that the log
// itself did not write and therefore does not have in its list.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

} // namespace

TEST_F(QZCommunicationLog, FileNamesCarryKindAndLocalTimeAndANumberForTheSameMillisecond) {
    // With the clock standing still the three requests would share one name, so the second gets
    // .(2) and the third .(3). The response carries another kind mark, clashes with nothing and
    // stays without a number.
    for (int i = 0; i < 3; ++i)
        LogCommunicationData(ckRequest, "DeviceManager", "GetDeviceList", nullptr);
    LogCommunicationData(ckResponse, "DeviceManager", "GetDeviceList", nullptr);
    LogCommunicationData(ckEventRead, "{1B4F}", "AlarmEvent", nullptr);
    EXPECT_EQ(GetCommunicationLogFiles(),
              (std::vector<std::string>{
                  Name("DeviceManager", "GetDeviceList_REQ_03-05_14-07-33.250.qzd"),
                  Name("DeviceManager", "GetDeviceList_REQ_03-05_14-07-33.250.(2).qzd"),
                  Name("DeviceManager", "GetDeviceList_REQ_03-05_14-07-33.250.(3).qzd"),
                  Name("DeviceManager", "GetDeviceList_resp_03-05_14-07-33.250.qzd"),
                  Name("{1B4F}", "AlarmEvent_Read_03-05_14-07-33.250.qzd"),
              }));
    for (const std::string& name : GetCommunicationLogFiles()) {
        EXPECT_TRUE(fs::exists(name)) << name;
        EXPECT_EQ(fs::file_size(name), 0u) << "a message without data is an empty file";
    }
}

TEST_F(QZCommunicationLog, OptionsDecideWhatIsLogged) {
    using Options = TQZDebugOptions::TCommunicationLog;
    const struct {
        const char* name;
        std::function<void(Options&)> set;
        TQZCommunicationKind kind;
        const char* command;
        bool logged;
    } rows[] = {
        {"defaults", [](Options&) {}, ckRequest, "Login", true},
        {"log off", [](Options& o) { o.Enabled = false; }, ckRequest, "Login", false},
        {"no command", [](Options&) {}, ckRequest, "", false},
        {"requests off", [](Options& o) { o.LogRequests = false; }, ckRequest, "Login", false},
        {"requests off, response", [](Options& o) { o.LogRequests = false; }, ckResponse, "Login", true},
        {"responses off", [](Options& o) { o.LogResponses = false; }, ckResponse, "Login", false},
        {"events off", [](Options& o) { o.LogEventReads = false; }, ckEventRead, "Login", false},
        {"test signal", [](Options&) {}, ckResponse, "Test", false},
        {"test signal, request", [](Options&) {}, ckRequest, "Test", false},
        {"test signals on", [](Options& o) { o.LogTestSignals = true; }, ckResponse, "Test", true},
        {"another case of Test", [](Options&) {}, ckResponse, "test", true},
        {"no file may stay", [](Options& o) { o.MaxFileNumber = 0; }, ckRequest, "Login", false},
        {"negative limit", [](Options& o) { o.MaxFileNumber = -3; }, ckRequest, "Login", false},
    };
    for (const auto& row : rows) {
        // Each row starts from the same options: the copy is put back after the check, so a switch
        // turned off in one row cannot hide the result of the next. The list is emptied too, which
        // makes its size 0 or 1.
        const Options saved = QZDebugOptions.CommunicationLog;
        row.set(QZDebugOptions.CommunicationLog);
        ResetCommunicationLogFiles();
        LogCommunicationData(row.kind, "Site", row.command, nullptr);
        EXPECT_EQ(GetCommunicationLogFiles().size(), row.logged ? 1u : 0u) << row.name;
        QZDebugOptions.CommunicationLog = saved;
    }
}

TEST_F(QZCommunicationLog, TrimsThisRunsFilesToMaxFileNumber) {
    QZDebugOptions.CommunicationLog.MaxFileNumber = 2;
    Touch(m_logDir / "Site" / "Earlier_REQ_01-01_00-00-00.000.qzd"); // an earlier run's file is not counted
    std::vector<std::string> names;
    // With a limit of 2 the third message pushes out the oldest file, names[0]. The clock moves on
    // after each message, so the three names differ by time and need no number.
    for (int i = 0; i < 3; ++i) {
        LogCommunicationData(ckRequest, "Site", "Login", nullptr);
        names.push_back(GetCommunicationLogFiles().back());
        g_fixedNow += 1;
    }
    EXPECT_FALSE(fs::exists(names[0]));
    EXPECT_TRUE(fs::exists(names[1]));
    EXPECT_TRUE(fs::exists(names[2]));
    EXPECT_EQ(GetCommunicationLogFiles(), (std::vector<std::string>{names[1], names[2]}));
    EXPECT_TRUE(fs::exists(m_logDir / "Site" / "Earlier_REQ_01-01_00-00-00.000.qzd"));
}

// A value is blanked when its name contains "password" in whatever case and it is a string, an
// array or a subtree: the string becomes empty, the others lose their entries. The integer
// PasswordMinLength keeps its 8. The blanking must happen on a copy, since the caller still has to
// send the message with its real values.
TEST_F(QZCommunicationLog, LoggedCopyBlanksPasswordsAndLeavesTheMessageAlone) {
    IQZDataPtr message = CreateQZData();
    message->SetString("User", "admin");
    message->SetString("Password", "s3cret");
    message->SetInteger("PasswordMinLength", 8);
    IQZDataPtr login = message->SetNewQZData("Login");
    login->SetString("newPASSWORD", "n3w");
    login->SetVarArray("OldPasswords", {"a", "b"});
    login->SetQZData("Self", login); // a tree that holds itself is copied, not followed forever
    message->SetNewQZData("PasswordPolicy")->SetString("Hint", "first pet");

    LogCommunicationData(ckRequest, "Site", "ChangePassword", message);
    ASSERT_EQ(GetCommunicationLogFiles().size(), 1u);
    const IQZDataPtr logged = CreateQZDataFromFile(GetCommunicationLogFiles()[0]);
    EXPECT_EQ(logged->GetAsString("User"), "admin");
    EXPECT_EQ(logged->GetAsString("Password"), "");
    EXPECT_EQ(logged->GetAsInteger("PasswordMinLength"), 8);
    EXPECT_EQ(logged->GetQZData("Login")->GetAsString("newPASSWORD"), "");
    EXPECT_EQ(logged->GetQZData("Login")->GetAsVarArray("OldPasswords").Count(), 0);
    EXPECT_EQ(logged->GetQZData("PasswordPolicy")->GetCount(), 0);

    EXPECT_EQ(message->GetAsString("Password"), "s3cret");
    EXPECT_EQ(login->GetAsString("newPASSWORD"), "n3w");
    EXPECT_EQ(login->GetAsVarArray("OldPasswords").Count(), 2);
    // Breaks the loop made above, so that login no longer holds itself when the test ends.
    login->SetQZData("Self", nullptr);
}

// Path separators and control characters become '_', which leaves the dots in ".._.._escape"
// without effect. A name that is only "." or ".." would still be a path step, so it turns into
// underscores, one more than it had dots. An empty source puts the file directly into the log
// folder.
TEST_F(QZCommunicationLog, SourceAndCommandFromAPeerStayInsideTheLogFolder) {
    const struct {
        std::string source, command, expected;
    } rows[] = {
        {"../../escape", "Login", ".._.._escape/Login"},
        {"..", "Login", "___/Login"},
        {".", "Login", "__/Login"},
        {"a/b", "Login", "a_b/Login"},
        {"a\\b", "Logout", "a_b/Logout"},
        {std::string("x\x01y"), "Login", "x_y/Login"},
        {"127.0.0.1:8080", "../../../etc/passwd", "127.0.0.1:8080/.._.._.._etc_passwd"},
        {"Site", "..", "Site/___"},
        {"", "Login", "Login"},
    };
    // The sources a/b and a\b both end up as folder a_b; their rows use different commands, Login
    // and Logout, so the two files cannot meet under one name at the same fixed time.
    for (const auto& row : rows) {
        ResetCommunicationLogFiles();
        LogCommunicationData(ckRequest, row.source, row.command, nullptr);
        ASSERT_EQ(GetCommunicationLogFiles().size(), 1u) << row.expected;
        EXPECT_EQ(GetCommunicationLogFiles()[0],
                  (m_logDir / row.expected).string() + "_REQ_03-05_14-07-33.250.qzd");
    }
    // Nothing was written beside the log folder.
    EXPECT_EQ(FileNames(m_dir), (std::vector<std::string>{"CommunicationLog"}));

    ResetCommunicationLogFiles();
    // Common file systems allow 255 bytes for one entry, so 300 characters would make the write
    // fail. Going up two levels must still lead to the log folder: one folder for the source, one
    // file in it.
    LogCommunicationData(ckRequest, std::string(300, 'S'), std::string(300, 'C'), nullptr);
    ASSERT_EQ(GetCommunicationLogFiles().size(), 1u) << "overlong names are cut to fit a folder entry";
    EXPECT_EQ(fs::path(GetCommunicationLogFiles()[0]).parent_path().parent_path(), m_logDir);

    ResetCommunicationLogFiles();
    // A slash at the end of the configured folder must not show up doubled in the listed names.
    QZDebugOptions.CommunicationLog.LogDir = m_logDir.string() + "/";
    LogCommunicationData(ckRequest, "Site", "Slash", nullptr);
    EXPECT_EQ(GetCommunicationLogFiles(),
              std::vector<std::string>{Name("Site", "Slash_REQ_03-05_14-07-33.250.qzd")});
}

TEST_F(QZCommunicationLog, ClearingDeletesOnlyLogFilesAndEmptiedFolders) {
    const fs::path outside = m_dir / "outside";
    Touch(outside / "keep.qzd");
    Touch(m_logDir / "top.qzd");
    Touch(m_logDir / "top.log");
    Touch(m_logDir / "Site" / "a.qzd");
    Touch(m_logDir / "Site" / "b.qze");
    Touch(m_logDir / "Site" / "notes.txt");
    Touch(m_logDir / "Site" / "c.qzd.Ab12Cd"); // left by a write that never reached its rename
    Touch(m_logDir / "Peer" / "c.qzd");
    Touch(m_logDir / "Peer" / "Deeper" / "d.qzd");
    Touch(m_logDir / "Only" / "e.qzd");
    fs::create_directory_symlink(outside, m_logDir / "Link");

    ClearCommunicationLog();
    EXPECT_EQ(FileNames(m_logDir), (std::vector<std::string>{"Link", "Peer", "Site", "top.log"}));
    EXPECT_EQ(FileNames(m_logDir / "Site"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(FileNames(m_logDir / "Peer"), std::vector<std::string>{"Deeper"});
    EXPECT_TRUE(fs::exists(m_logDir / "Peer" / "Deeper" / "d.qzd")) << "one level of peer folders only";
    EXPECT_TRUE(fs::exists(outside / "keep.qzd")) << "a link out of the log folder is not followed";

    fs::remove_all(m_logDir);
    ClearCommunicationLog(); // no folder: nothing to do
}

TEST_F(QZCommunicationLog, StartUpClearsTheLogWhenTheOptionSaysSo) {
    // The file is planted anew in each pass, and ApplyDebugOptions alone decides whether it
    // survives.
    for (bool clear : {false, true}) {
        Touch(m_logDir / "Site" / "a.qzd");
        QZDebugOptions.CommunicationLog.DeleteLogFilesOnStartup = clear;
        ApplyDebugOptions();
        EXPECT_EQ(fs::exists(m_logDir / "Site" / "a.qzd"), !clear);
    }
}

TEST_F(QZCommunicationLog, ShutDownDeletesThisRunsFilesWhenTheOptionSaysSo) {
    Touch(m_logDir / "Site" / "Earlier.qzd");
    // The pass that keeps the files runs first and leaves its list filled; the second pass deletes
    // and must end with an empty list. Earlier.qzd outlives both because shut-down goes by the
    // list and does not search the folder.
    for (bool remove : {false, true}) {
        ResetCommunicationLogFiles();
        LogCommunicationData(ckRequest, "Site", "Login", nullptr);
        g_fixedNow += 1;
        LogCommunicationData(ckResponse, "Site", "Login", nullptr);
        const std::vector<std::string> names = GetCommunicationLogFiles();
        ASSERT_EQ(names.size(), 2u);
        fs::remove(names[0]); // already gone: the next one is still deleted
        QZDebugOptions.CommunicationLog.DeleteLogFilesOnShutdown = remove;
        DoneCommunicationLog();
        EXPECT_EQ(fs::exists(names[1]), !remove);
        EXPECT_EQ(GetCommunicationLogFiles().empty(), remove);
    }
    EXPECT_TRUE(fs::exists(m_logDir / "Site" / "Earlier.qzd"));
}

TEST_F(QZCommunicationLog, AutoOpensTheFilesOfTheChosenCommandPerKind) {
    auto& o = QZDebugOptions.CommunicationLog;
    o.AutoOpenCommandDataRequest = "Login";
    o.AutoOpenCommandDataEvent = "Alarm";
    std::vector<std::string> opened;
    const TQZOpenFileProc opener = [&](const std::string& name) { opened.push_back(name); };
    const IQZDataPtr data = CreateQZData();
    LogCommunicationData(ckRequest, "Site", "Login", data, opener);
    LogCommunicationData(ckResponse, "Site", "Login", data, opener);
    LogCommunicationData(ckRequest, "Site", "login", data, opener);
    LogCommunicationData(ckEventRead, "Site", "Alarm", data, opener);
    LogCommunicationData(ckEventRead, "Site", "Other", nullptr, opener);
    const std::vector<std::string> files = GetCommunicationLogFiles();
    ASSERT_EQ(files.size(), 5u);
    // Only the request Login and the event Alarm are opened. The response Login has no command set
    // for its kind, "login" differs in case, and Other is not the chosen event.
    EXPECT_EQ(opened, (std::vector<std::string>{files[0], files[3]}));

    // The server program logs the same files but opens none.
    SysUtilsInit(akServer);
    LogCommunicationData(ckRequest, "Site", "Login", data, opener);
    // The program kind is shared by the whole process, so it is set back to client for the tests
    // that follow.
    SysUtilsInit(akClient);
    EXPECT_EQ(GetCommunicationLogFiles().size(), 6u);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(QZCommunicationLog, DataDumpsGoEncryptedIntoTheRunsDumpFolder) {
    ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(QZDataDump(nullptr, "Settings"), "");
    EXPECT_TRUE(m_log.Contains("Cannot dump QZData (Settings), not assigned."));
    // Neither start-up nor the refused dump may create the folder; it appears with the first real
    // dump.
    EXPECT_FALSE(fs::exists(RunFolder()));

    IQZDataPtr data = CreateQZData();
    data->SetString("Server", "10.0.0.1");
    data->SetString("ServerPassword", "pw");
    const std::string name = QZDataDump(data, "../Settings");
    EXPECT_EQ(name, RunFolder() + "/.._Settings.qze");
    EXPECT_TRUE(m_log.Contains("QZDataDump created (" + name + ")."));
    // Reading the file back with CrypKey2 shows which key the dump was written with. The password
    // in it is blank, as in the communication log.
    const IQZDataPtr dumped = CreateQZDataFromEncryptedFile(name, CrypKey2);
    EXPECT_EQ(dumped->GetAsString("Server"), "10.0.0.1");
    EXPECT_EQ(dumped->GetAsString("ServerPassword"), "");
}

TEST(QZLocaleToQZData, HoldsTheLocaleRecord) {
    const IQZDataPtr data = LocaleToQZData(TQZLocale{0x0411, 0x11, 0x01, true, false});
    EXPECT_EQ(data->GetNames(),
              (std::vector<std::string>{"DefaultLCID", "PriLangID", "SubLangID", "FarEast", "MiddleEast"}));
    // The LCID combines the other two numbers as sublanguage * 0x400 + primary language: 0x01 *
    // 0x400 + 0x11 = 0x0411. German below gives 0x0400 + 0x07 = 0x0407 in the same way.
    EXPECT_EQ(data->GetAsInteger("DefaultLCID"), 0x0411);
    EXPECT_EQ(data->GetAsInteger("PriLangID"), 0x11);
    EXPECT_EQ(data->GetAsInteger("SubLangID"), 0x01);
    EXPECT_TRUE(data->GetAsBoolean("FarEast"));
    EXPECT_FALSE(data->GetAsBoolean("MiddleEast"));

    const char* saved = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer that getenv returned. The
    // pointer itself still tells unset from empty, which decides below between setenv and
    // unsetenv.
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const TQZLocale german = GetSysLocale();
    EXPECT_EQ(german.PriLangID, 0x07);
    EXPECT_EQ(german.DefaultLCID, 0x0407);
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

} // namespace QZCommunicationLog_test
