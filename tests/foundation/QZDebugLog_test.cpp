/*
 * Checks the debug log from the layout of a line to the file it lands in, and the functions that
 * name the calling procedure. The file tests share a fixture that fixes time, zone, folder and
 * options; a test opens the log with ApplyDebugOptions, prints, and compares the text read back
 * from the numbered files. The caller-name tests go through probe functions whose own names are
 * the expected results. Options, clock and stack tracking are global, so they are put back after
 * use.
 */
#include "foundation/QZDebugLog.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "foundation/UTCTime.h"

// The probes' names are what the log and the call stack show: they stay outside the file's namespace.
namespace probe {
// Neither method hands its own name to the helpers, so the name in the log has to come from the
// place of the call.
struct TProbe {
    void Report();
    void Fail();
};
void TProbe::Report() {
    DebugPrintProcBegin();
    DebugPrintProcMsg("message");
    DebugPrintProcMsgFmt("%d items", {3});
    DebugPrintProcParams({"a", "b"});
    DebugPrintProcEnd();
}
void TProbe::Fail() {
    try {
        throw EConvertError("bad value");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // Without an argument the helper has to find the exception being handled by itself. It
        // must give the same text as the call above, which ProcHelpersNameTheCaller checks.
        DebugPrintProcException();
    }
    DebugPrintProcException(); // nothing being handled: the message part stays empty
}
} // namespace probe

// Asks one of the call-stack functions for a name from a known depth. In the chain ProbeOutermost,
// ProbeOuter, ProbeInner, a value of 0 names this function, 1 its caller and 2 the caller's
// caller. The noinline attribute keeps each probe a frame of its own; inlined, it would vanish
// from the stack and the expected names would shift.
__attribute__((noinline)) std::string ProbeInner(int which) {
    std::string r;
    switch (which) {
    case 0:
        r = ThisProc();
        break;
    case 1:
        r = CallerProc();
        break;
    case 2:
        r = CallerCallerProc();
        break;
    case 3:
        r = ExtractedCallerProc();
        break;
    case 4:
        // Level 1 is the function that asks, so level 2 is its caller, ProbeOuter.
        r = CallStackLevel(2);
        break;
    case 5:
        // The argument is the number of frames to leave out: 0 starts at ProbeInner, 1 at
        // ProbeOuter.
        r = GetCallStackInfoArray(0).at(0).ProcedureName;
        break;
    case 6:
        r = GetCallStackInfoArray(1).at(0).ProcedureName;
        break;
    default:
        // Far deeper than the stack goes, which has to give "Invalid proc location" and not fail.
        r = CallStackLevel(100000);
    }
    asm volatile("" ::: "memory");
    return r;
}

__attribute__((noinline)) std::string ProbeOuter(int which) {
    std::string r = ProbeInner(which);
    // Something is left to do after the call, so the compiler cannot turn it into a tail call,
    // which would take this frame off the stack before ProbeInner looks at it.
    asm volatile("" ::: "memory");
    return r;
}

__attribute__((noinline)) std::string ProbeOutermost(int which) {
    std::string r = ProbeOuter(which);
    asm volatile("" ::: "memory");
    return r;
}

namespace QZDebugLog_test {
namespace fs = std::filesystem;

namespace {

// Stands in for the clock behind GetUTCNow. Each line is then stamped with the same instant, which
// Prefix spells out as 12.24 09:05:03.250.
TUTCTime FixedNow() {
    return FileTimeToUTCTime(EncodeFileTime(2024, 12, 24, 9, 5, 3, 250));
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison with the expected text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test logs into a folder of its own, at a fixed time in a zone without daylight saving.
class QZDebugLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process ID keep test programs running at the same time out of
        // each other's folders. A folder left by an earlier process with the same ID is cleared
        // below.
        m_dir = fs::path(::testing::TempDir()) /
                (std::string("qzdebuglog-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The optional puts the zone in force here and keeps it until the fixture is destroyed,
        // after TearDown.
        m_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0")));
        GetUTCNow = FixedNow;
        SetDebugLogUserAppDataDir("/home/u/.local/share/Quorvane");
        // The flag holds back the "New thread started" line that a plain SetCurrentThreadName
        // writes to an open log.
        SetCurrentThreadName("Test", kThreadNameNoLog);
        QZDebugOptions = TQZDebugOptions{};
        // Only the options are set here. The log opens when the test calls ApplyDebugOptions,
        // which leaves room to put files in the folder or to choose another name first.
        QZDebugOptions.DebugMessagesLogFile.Enabled = true;
        QZDebugOptions.DebugMessagesLogFile.FileName = (m_dir / "Debug.log").string();
    }
    void TearDown() override {
        // Closing comes before the folder is removed and the real clock returns. The call may be
        // the second one, as LineLayoutAndOpeningLines closes the log itself.
        DoneDebugLog();
        QZDebugOptions = TQZDebugOptions{};
        GetUTCNow = GetSystemTimeAsUTCTime;
        fs::remove_all(m_dir);
    }
    std::string Log(int index) { return ReadFile(m_dir / ("Debug" + std::to_string(index) + ".log")); }
    std::string Prefix() {
        // The ID is that of the calling thread, so the prefix fits only lines printed by the
        // test's own thread.
        return "12.24 09:05:03.250; {" + std::to_string(long(syscall(SYS_gettid))) + "}; ";
    }

    fs::path m_dir;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
};

} // namespace

// The whole file is compared, so an extra line fails as much as a missing one. The two names show
// that a line carries the name its thread has when the line is written.
TEST_F(QZDebugLogFile, LineLayoutAndOpeningLines) {
    SetCurrentThreadName("Main", kThreadNameNoLog);
    ApplyDebugOptions();
    DebugPrint("text");
    SetCurrentThreadName("Worker");
    EXPECT_EQ(Log(0), Prefix() + "Main; {DEBUG FILE OPENED}\r\n" + Prefix() +
                          "Main; ProgramUserAppDataDir set to: \"/home/u/.local/share/Quorvane\"\r\n" +
                          Prefix() + "Main; text\r\n" + Prefix() + "Worker; New thread started\r\n");

    // After closing, a print has to be dropped: it may neither reach Debug0.log nor open the next
    // file of the ring.
    DoneDebugLog();
    DebugPrint("after close");
    EXPECT_NE(Log(0).find("Worker; {DEBUG FILE CLOSED}\r\n"), std::string::npos);
    EXPECT_EQ(Log(0).find("after close"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "Debug1.log"));
}

TEST_F(QZDebugLogFile, UnnamedThreadIsLoggedWithItsId) {
    ApplyDebugOptions();
    long tid = 0;
    // The thread is joined before tid is read, so the variable needs no lock.
    std::thread([&] {
        tid = long(syscall(SYS_gettid));
        EXPECT_EQ(GetCurrentThreadName(), std::to_string(tid));
        DebugPrint("anonymous");
    }).join();
    const std::string id = std::to_string(tid);
    // The ID stands in the line twice, in braces as the thread ID and again in place of the
    // missing name.
    EXPECT_NE(Log(0).find("; {" + id + "}; " + id + "; anonymous\r\n"), std::string::npos);
    // A name is cut to 255 characters.
    SetCurrentThreadName(std::string(300, 'n'), kThreadNameNoLog);
    EXPECT_EQ(GetCurrentThreadName().size(), 255u);
}

TEST_F(QZDebugLogFile, StartMovesOldFilesAsideAndTheRingRotates) {
    std::ofstream(m_dir / "Debug0.log") << "previous run";
    // Debug0.bak is taken already, so moving Debug0.log aside has to replace it. One older
    // generation is kept and "run before that" is lost.
    std::ofstream(m_dir / "Debug0.bak") << "run before that";
    // The start does not write to Debug7.log, yet this file has to be moved as well: otherwise
    // lines of an old run would stand among the new files.
    std::ofstream(m_dir / "Debug7.log") << "old seven";
    ApplyDebugOptions(100);
    EXPECT_EQ(ReadFile(m_dir / "Debug0.bak"), "previous run");
    EXPECT_EQ(ReadFile(m_dir / "Debug7.bak"), "old seven");
    EXPECT_FALSE(fs::exists(m_dir / "Debug7.log"));

    // The two opening lines put Debug0.log past 100 bytes: the next line starts Debug1.log.
    DebugPrint("first of one");
    EXPECT_EQ(Log(1), Prefix() + GetCurrentThreadName() + "; first of one\r\n");
    // One long line puts each file past the size: the next line goes to the next file.
    const std::string line = "x" + std::string(120, '.');
    // The size is looked at when the next line comes. Debug1.log holds one short line and is still
    // under 100 bytes, so the first pass is added there; passes 2 to 9 each open the next file,
    // which leaves exactly one line in Debug9.log.
    for (int file = 1; file <= 9; ++file)
        DebugPrint(line);
    EXPECT_EQ(Log(9), Prefix() + GetCurrentThreadName() + "; " + line + "\r\n");
    // Past Debug9.log the ring starts again at a truncated Debug0.log.
    DebugPrint(line);
    DebugPrint("wrapped");
    EXPECT_EQ(Log(0), Prefix() + GetCurrentThreadName() + "; " + line + "\r\n");
    // An exact match, so Debug1.log was emptied too: "first of one" and the long line after it are
    // gone.
    EXPECT_EQ(Log(1), Prefix() + GetCurrentThreadName() + "; wrapped\r\n");
}

TEST(QZDebugLog, FileNamesOfTheRing) {
    struct Row {
        const char* base;
        const char* first;
        const char* last;
    };
    // The digit goes before the last dot of the file name. The dot in the folder "/a.b" does not
    // count as an extension, and "trace.1.txt" keeps its inner 1, which gives "trace.10.txt" for
    // file 0.
    const Row rows[] = {
        {"/var/log/Debug.log", "/var/log/Debug0.log", "/var/log/Debug9.log"},
        {"/a.b/Debug", "/a.b/Debug0", "/a.b/Debug9"},
        {"trace.1.txt", "trace.10.txt", "trace.19.txt"},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> names = DebugLogFileNames(row.base);
        ASSERT_EQ(names.size(), 10u);
        EXPECT_EQ(names.front(), row.first);
        EXPECT_EQ(names.back(), row.last);
    }
}

// Logs, frame logs and dumps go beside the program only where the program's folder may be written; a folder
// named by QZ_LOG_DIR wins over both (every test program names one of its own, so that no test writes into
// the build's program folder).
TEST(QZDebugLog, TheDefaultFolderIsBesideAWritableProgramElseTheUsersStateFolder) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("qz-log-folder-" + std::to_string(::getpid()));
    fs::create_directories(base / "bin");
    // Copied before setenv replaces the variable, as the text getenv points to may not outlive
    // that. An empty copy means the variable is removed again at the end.
    const std::string oldState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    const std::string state = (base / "state" / "Quorvane").string();
    EXPECT_EQ(DebugLogFolderFor((base / "bin").string()), (base / "bin").string());
    EXPECT_EQ(DebugLogFolderFor((base / "gone").string()), state);
    EXPECT_EQ(DebugLogFolderFor(""), state);
    // The test makes only "bin", so the state folder must have been made by the calls above.
    EXPECT_TRUE(fs::is_directory(state));
    // Root may write whatever the permission bits say, so a read-only folder can be tried only as
    // another user.
    if (::geteuid() != 0) {
        fs::permissions(base / "bin", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(DebugLogFolderFor((base / "bin").string()), state);
        fs::permissions(base / "bin", fs::perms::owner_write, fs::perm_options::add);
    }
    // This test program names its own folder, and the default follows it.
    const char* named = std::getenv("QZ_LOG_DIR");
    // The test has to be started with QZ_LOG_DIR set; stopping here keeps a null pointer from
    // being made into a path below.
    ASSERT_NE(named, nullptr);
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_NE(fs::path(named), program);
    EXPECT_EQ(DebugLogDefaultFolder(), named);
    const std::string oldNamed = named;
    ::setenv("QZ_LOG_DIR", (base / "named").c_str(), 1);
    // The new value counts at once, so the variable is not read once and remembered, and the
    // folder it names is made on the way.
    EXPECT_EQ(DebugLogDefaultFolder(), (base / "named").string());
    EXPECT_TRUE(fs::is_directory(base / "named"));
    ::setenv("QZ_LOG_DIR", oldNamed.c_str(), 1);
    if (oldState.empty())
        ::unsetenv("XDG_STATE_HOME");
    else
        ::setenv("XDG_STATE_HOME", oldState.c_str(), 1);
    fs::remove_all(base);
}

TEST_F(QZDebugLogFile, FailuresGoToStandardErrorOnly) {
    // The folder "missing" does not exist, so opening fails with error 2, "no such file or
    // directory".
    QZDebugOptions.DebugMessagesLogFile.FileName = (m_dir / "missing" / "Debug.log").string();
    ::testing::internal::CaptureStderr();
    ApplyDebugOptions();
    DebugPrint("nowhere");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open debug file(" + (m_dir / "missing" / "Debug0.log").string() +
                       "): EOSError: CreateFile failed: 2"),
              std::string::npos)
        << err;
    // The log's own failure goes to standard error, but the line that could not be logged does not
    // follow it there.
    EXPECT_EQ(err.find("nowhere"), std::string::npos);

    // A full disk: the next file of the ring is a device that refuses every write; the caller carries on.
    QZDebugOptions.DebugMessagesLogFile.FileName = (m_dir / "Debug.log").string();
    // The two opening lines put Debug0.log past 100 bytes: the next line goes to Debug1.log.
    ApplyDebugOptions(100);
    // Linked only after ApplyDebugOptions, which would move a Debug1.log already there aside.
    // Writes to /dev/full fail with error 28, "no space left on device".
    fs::create_symlink("/dev/full", m_dir / "Debug1.log");
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(DebugPrint("disk full"));
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot write debug file: EOSError: WriteFile failed: 28"), std::string::npos) << err;

    // The debugger stand-in only speaks when asked to.
    ::testing::internal::CaptureStderr();
    OutputDebugPrint("quiet");
    QZDebugOptions.OutputDebugString.Enabled = true;
    DebugPrint("loud");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet"), std::string::npos);
    // This copy of the line ends in a bare \n, where the log file has \r\n.
    EXPECT_NE(err.find("; loud\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Caller names

TEST(QZDebugLog, QualifiedProcNames) {
    struct Row {
        const char* signature;
        const char* expected;
    };
    // Return type, specifiers, parameters and template arguments are cut away, "::" becomes a dot,
    // and a lambda counts as the function around it. Cutting at each space or "<" would not do:
    // "operator bool" and "operator<" have to stay whole.
    const Row rows[] = {
        {"void TQZFoo::Bar(int)", "TQZFoo.Bar"},
        {"virtual void ns::TQZFoo::Bar(const std::string&) const", "ns.TQZFoo.Bar"},
        {"static std::map<int, std::basic_string<char> > ns::Make(int)", "ns.Make"},
        {"void Run() [with T = int]", "Run"},
        {"T ns::TBox<T>::Get() [with T = int]", "ns.TBox.Get"},
        {"ns::TQZFoo::Bar()::<lambda()>", "ns.TQZFoo.Bar"},
        {"void {anonymous}::Helper()", "Helper"},
        {"bool TQZKey::operator()(int) const", "TQZKey.operator()"},
        {"bool TQZKey::operator<(const TQZKey&) const", "TQZKey.operator<"},
        {"TQZKey::operator bool() const", "TQZKey.operator bool"},
        {"std::string ProbeInner[abi:cxx11](int)", "ProbeInner"},
        {"TQZFoo::TQZFoo(int)", "TQZFoo.TQZFoo"},
        {"main", "main"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(QualifiedProcName(row.signature), row.expected) << row.signature;
    // The part after the last dot is kept, and a name without a dot comes back as it is.
    EXPECT_EQ(ExtractCallProcName("ns.TQZFoo.Bar"), "Bar");
    EXPECT_EQ(ExtractCallProcName("Bar"), "Bar");
}

TEST_F(QZDebugLogFile, ProcHelpersNameTheCaller) {
    SetCurrentThreadName("Main", kThreadNameNoLog);
    ApplyDebugOptions();
    probe::TProbe probe;
    probe.Report();
    probe.Fail();
    const std::string log = Log(0);
    for (const char* text :
         {"; Main; probe.TProbe.Report: BEGIN\r\n", "; Main; probe.TProbe.Report: message\r\n",
          "; Main; probe.TProbe.Report: 3 items\r\n", "; Main; probe.TProbe.Report(a, b)\r\n",
          "; Main; probe.TProbe.Report: END\r\n",
          "; Main; Error in probe.TProbe.Fail: EConvertError: bad value\r\n",
          "; Main; Error in probe.TProbe.Fail: \r\n"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    // Inside the handler both forms name the exception.
    const std::string handled = "Error in probe.TProbe.Fail: EConvertError: bad value\r\n";
    // find gives the first place and rfind the last. Two different places mean the text is there
    // at least twice, once for each call in the catch block.
    EXPECT_NE(log.find(handled), log.rfind(handled));

    // The line form carries the source line.
    const int line = __LINE__ + 1;
    DebugPrintProcLnMsgFmt("%s", {"x"});
    EXPECT_NE(Log(0).find("(ln=" + std::to_string(line) + "): x\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Call-stack names (the test program exports its symbols)

TEST(QZDebugLog, CallStackNames) {
    // A name needs both loaded debug info and stack tracking. The first check sets up neither, the
    // second only the debug info, and the table runs with both.
    SetStackTracking(false);
    EXPECT_EQ(ProbeOutermost(0), "Unknown proc location");
    LoadDebugInfo();
    EXPECT_EQ(ProbeOutermost(0), "Unknown proc location"); // stack tracking still off
    SetStackTracking(true);
    struct Row {
        int which;
        const char* expected;
    };
    const Row rows[] = {
        {0, "ProbeInner"}, {1, "ProbeOuter"}, {2, "ProbeOutermost"}, {3, "ProbeOuter"},
        {4, "ProbeOuter"}, {5, "ProbeInner"}, {6, "ProbeOuter"},     {7, "Invalid proc location"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ProbeOutermost(row.which), row.expected) << row.which;
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test that leaves the line number open.
    EXPECT_EQ(CallStackLevelLn(1).rfind("QZDebugLog_test.QZDebugLog_CallStackNames_Test.TestBody(ln=", 0), 0u)
        << CallStackLevelLn(1);
    SetStackTracking(false);
}

TEST(QZDebugLog, DefaultOptions) {
    const TQZDebugOptions o;
    EXPECT_FALSE(o.DebugMessagesLogFile.Enabled);
    // 50 * 1048576, so a record that was never loaded already agrees with its default size in
    // megabytes.
    EXPECT_EQ(o.CameraLog.LogFileSizeInBytes, 52428800);
    EXPECT_EQ(o.CameraFramesLog.MaxFileNumber, 10);
    EXPECT_TRUE(o.CameraFramesLog.RemoveFrameFromFrame);
    EXPECT_EQ(o.CommunicationLog.MaxFileNumber, 5000);
    EXPECT_TRUE(o.CommunicationLog.LogRequests && o.CommunicationLog.LogResponses &&
                o.CommunicationLog.LogEventReads && o.CommunicationLog.DeleteLogFilesOnStartup &&
                o.CommunicationLog.DeleteLogFilesOnShutdown);
    EXPECT_FALSE(o.CommunicationLog.Enabled || o.CommunicationLog.LogTestSignals);
    EXPECT_EQ(o.SiteManagerLog.MaxListLength, 1000);
    EXPECT_EQ(o.DomainManagerLog.MaxListLength, 1000);

    QZDebugOptions = TQZDebugOptions{};
    QZDebugOptions.CameraLog.LogFileSizeInMBs = 3000; // the byte count needs 64 bits
    // Setting the megabytes alone leaves the byte count as it was; this call has to follow to
    // bring the two into step.
    UpdateDebugOptionsCameraLogSize();
    EXPECT_EQ(QZDebugOptions.CameraLog.LogFileSizeInBytes, 3000LL * 1048576);
    ApplyDebugOptions(); // log files off: only the folder defaults are filled
    EXPECT_EQ(fs::path(QZDebugOptions.DebugMessagesLogFile.FileName).filename(), "Debug.log");
    EXPECT_EQ(fs::path(QZDebugOptions.CommunicationLog.LogDir).filename(), "CommunicationLog");
    QZDebugOptions = TQZDebugOptions{};
}

} // namespace QZDebugLog_test
