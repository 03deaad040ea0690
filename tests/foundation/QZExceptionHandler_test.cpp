/*
 * Checks that exceptions are written as encrypted dump files into a folder of the current run, and
 * that the number of dumps stays within limits. A handler test calls ExceptionHandlerInit, which
 * settles the folder and the callbacks, makes dumps, and then reads them back or searches the log
 * the fixture collects. File names and limit windows follow the injected clock g_fixedNow, which
 * the tests move by hand. ExceptionHandlerDone ends the cycle: it clears the callbacks and logs
 * what was still held back. The last two tests look at the program's own ELF file and at
 * CreateNumberedFile alone.
 */
#include "foundation/QZExceptionHandler.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZSysUtils.h"
#include "tests/foundation/DumpFolderFixture.h"

namespace QZExceptionHandler_test {
namespace fs = std::filesystem;

namespace {

// Two classes are needed because the dump limit tells exceptions apart by class even when text and
// place are the same.
QZ_EXCEPTION_CLASS(EQZHandlerTest, Exception)
QZ_EXCEPTION_CLASS(EQZHandlerOther, Exception)

using QZExceptionHandler = DumpFolderTest;

// Enough for tests that call DumpException themselves: the callbacks may be null, and the dump
// folder is settled all the same.
void InitWithoutHandlers() {
    ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
}

} // namespace

// Named in the recorded stack: the test program exports its symbols.
__attribute__((noinline)) void RaiseHandlerTestException(const char* text) {
    // Thrown from a function of its own, so that the first recorded frame has a name the tests can
    // look for.
    throw EQZHandlerTest(text);
}

TEST_F(QZExceptionHandler, InitNamesTheRunFolderAndMakesItOnlyWithTheFirstDump) {
    InitWithoutHandlers();
    EXPECT_EQ(GetExceptionHandlerDumpRoot(), (m_dir / "Dumps").string());
    EXPECT_EQ(GetExceptionHandlerDumpDir(), RunFolder());
    EXPECT_TRUE(fs::is_directory(m_dir / "Dumps"));
    // Only the parent folder exists after the start, so a run that dumps nothing leaves no empty
    // folder behind.
    EXPECT_FALSE(fs::exists(RunFolder()));
    EXPECT_TRUE(m_log.Contains("[ExceptionHandler initialized (path: " + RunFolder() + ")]")) << m_log.Text();

    EQZHandlerTest e("x");
    // The name is the injected time down to the second, without the milliseconds, which is why
    // several dumps in one second need numbers.
    EXPECT_EQ(DumpException(&e), RunFolder() + "/240305_14-07-33.qze");

    ExceptionHandlerDone();
    EXPECT_TRUE(m_log.Contains("[ExceptionHandler finalized]"));
}

TEST_F(QZExceptionHandler, InitFailsWithCodedErrorWhenTheDumpFolderCannotBeMade) {
    // A file where a folder should be: no "Dumps" can be made below it, whoever runs the test.
    const std::string blocked = (m_dir / "blocked").string();
    std::ofstream(blocked) << "x";
    // Has to be in place before the start, which takes the base folder from it, and stays in force
    // until the end of this test.
    const TQZScopedExceptionHandlerBaseFolder blockedBase(blocked);
    try {
        InitWithoutHandlers();
        FAIL() << "no exception";
    } catch (const QZException& e) {
        EXPECT_EQ(e.MessageCode(), 0x10004);
        EXPECT_EQ(e.Message(), "Cannot create the specified directory (" + blocked + "/Dumps).");
    }
}

TEST_F(QZExceptionHandler, DumpsInOneSecondGetNumberedNames) {
    InitWithoutHandlers();
    EQZHandlerTest e("x");
    const std::string first = DumpException(&e);
    g_fixedNow += 500; // the same second
    const std::string second = DumpException(&e);
    const std::string third = DumpException(&e);
    EXPECT_EQ(first, RunFolder() + "/240305_14-07-33.qze");
    // Numbering begins at (2), as the plain name counts as the first.
    EXPECT_EQ(second, RunFolder() + "/240305_14-07-33(2).qze");
    EXPECT_EQ(third, RunFolder() + "/240305_14-07-33(3).qze");
    // The clock reaches the next second, whose plain name is still free, so no number is added.
    g_fixedNow += 1000;
    EXPECT_EQ(DumpException(&e), RunFolder() + "/240305_14-07-34.qze");
    EXPECT_TRUE(m_log.Contains("Exception (EQZHandlerTest: x) dump file created (" + second + ")."));
}

TEST_F(QZExceptionHandler, ConcurrentDumpsNeverShareAFile) {
    InitWithoutHandlers();
    // The clock stands still meanwhile, so all 8 * 4 = 32 dumps compete for the same plain name
    // and its numbers.
    constexpr int kThreads = 8, kDumps = 4;
    // Sized before the threads start; each thread then adds only to its own inner vector and the
    // test reads them after the joins, so no lock is needed.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &names] {
            for (int i = 0; i < kDumps; ++i) {
                EQZHandlerTest e("thread " + std::to_string(t));
                names[t].push_back(DumpException(&e));
            }
        });
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& name : names[t]) {
            ASSERT_FALSE(name.empty());
            distinct.insert(name);
            // Each file holds the dump of the thread that got the name, not one written over it.
            EXPECT_EQ(CreateQZDataFromEncryptedFile(name, CrypKey2)
                          ->GetQZData("ExceptionStack")
                          ->GetStringByIndex(0),
                      "EQZHandlerTest: thread " + std::to_string(t));
        }
    EXPECT_EQ(distinct.size(), size_t(kThreads * kDumps));
    EXPECT_EQ(FileNames(RunFolder()).size(), size_t(kThreads * kDumps)) << "no temporary files left";
}

TEST_F(QZExceptionHandler, DumpNamesTheProgramFromItsVersionInformation) {
    InitWithoutHandlers();
    EQZHandlerTest e("x");
    struct Row {
        bool registered;
        TQZAppKind kind;
        const char* description;
        const char* version;
    } rows[] = {
        {false, akClient, "Quorvane Video System Client", ""},
        {false, akServer, "Quorvane Video System Server", ""},
        {true, akClient, "Operator console", "7.2.0.1"},
    };
    // With nothing registered, the program kind picks the description and the version stays empty;
    // registered information goes before the kind.
    for (const Row& row : rows) {
        if (row.registered)
            SetVersionInformation(row.description, row.version);
        else
            ClearVersionInformation();
        // Called after the information is set or cleared, in the order a program follows at its
        // start-up.
        SysUtilsInit(row.kind);
        const IQZDataPtr dump = CreateQZDataFromEncryptedFile(DumpException(&e), CrypKey2);
        EXPECT_EQ(dump->GetAsString("FileDescription"), row.description);
        EXPECT_EQ(dump->GetAsString("FileVersion"), row.version);
    }
    ClearVersionInformation();
    SysUtilsInit(akClient);
}

TEST_F(QZExceptionHandler, DumpRecordHoldsTheExceptionAndItsStackOnce) {
    InitWithoutHandlers();
    // The program's version information, as a program registers it before its start-up.
    SetVersionInformation("Operator client", "7.1.0.12");
    SysUtilsInit(akClient);
    // Done in a destructor because a failed ASSERT or the skip below leaves the test early, and
    // later tests must not find this version information.
    struct TVersionBack {
        ~TVersionBack() {
            ClearVersionInformation();
            SysUtilsInit(akClient);
        }
    } versionBack;
    SetCurrentThreadName("Dumper", kThreadNameNoLog);
    try {
        RaiseHandlerTestException("boom");
    } catch (const std::exception& e) {
        const IQZDataPtr dump = CreateQZDataFromEncryptedFile(DumpException(&e), CrypKey2);
        // The names are compared in stored order, so a field that moves fails the test as much as
        // one that is missing.
        EXPECT_EQ(dump->GetNames(), (std::vector<std::string>{"DateTime", "FileDescription", "FileVersion",
                                                              "ThreadID", "ThreadName", "ExceptionStack"}));
        EXPECT_EQ(dump->GetAsUTCTime("DateTime"), g_fixedNow);
        EXPECT_EQ(dump->GetAsString("FileDescription"), "Operator client");
        EXPECT_EQ(dump->GetAsString("FileVersion"), "7.1.0.12");
        EXPECT_EQ(dump->GetAsInteger("ThreadID"), int32_t(GetCurrentThreadID()));
        EXPECT_EQ(dump->GetAsString("ThreadName"), "Dumper");
#if defined(__SANITIZE_ADDRESS__)
        // Skipped only at this point, so that the fields above are still checked in such a build.
        GTEST_SKIP() << "AddressSanitizer builds leave the throw hook out: dumps hold the text alone";
#endif

        const std::vector<std::string> lines = dump->GetQZData("ExceptionStack")->GetStrings();
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines[0], "EQZHandlerTest: boom");
        // The frames begin at the function that threw, not inside the code that records the stack.
        EXPECT_NE(lines[1].find("RaiseHandlerTestException + $"), std::string::npos) << lines[1];
        const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        // A frame begins with its module in brackets, here the file name of the running program.
        EXPECT_EQ(lines[1].rfind("[" + program + "] ", 0), 0u) << lines[1];

        // The same exception dumped again by the same thread: the text alone.
        const IQZDataPtr again = CreateQZDataFromEncryptedFile(DumpException(&e), CrypKey2);
        EXPECT_EQ(again->GetQZData("ExceptionStack")->GetStrings(),
                  std::vector<std::string>{"EQZHandlerTest: boom"});
    }
    // A new exception brings its own stack again.
    try {
        RaiseHandlerTestException("again");
    } catch (const std::exception& e) {
        const IQZDataPtr dump = CreateQZDataFromEncryptedFile(DumpException(&e), CrypKey2);
        EXPECT_GT(dump->GetQZData("ExceptionStack")->GetCount(), 2);
    }
}

TEST_F(QZExceptionHandler, NothingIsDumpedWithoutExceptionOrFileName) {
    InitWithoutHandlers();
    EQZHandlerTest e("x");
    const std::string name = (m_dir / "given.qze").string();
    const std::string before = m_log.Text();
    // The form with a name writes to that file; the form without one picks the name and returns
    // it. With no exception or an empty name, neither may leave a file, a folder or a log line.
    DumpException(nullptr, name);
    DumpException(&e, std::string());
    EXPECT_EQ(DumpException(nullptr), "");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(RunFolder()));
    EXPECT_EQ(m_log.Text(), before);

    // The same name with an exception is written, so it was the missing exception that kept the
    // file away above, not the path.
    DumpException(&e, name);
    EXPECT_EQ(CreateQZDataFromEncryptedFile(name, CrypKey2)->GetQZData("ExceptionStack")->GetStringByIndex(0),
              "EQZHandlerTest: x");
}

TEST_F(QZExceptionHandler, FailedDumpIsLoggedAndLeavesNoFile) {
    InitWithoutHandlers();
    EQZHandlerTest e("x");
    // The folder "missing" is never made, so the file cannot be created. The failure shows only in
    // the log, as this form returns no name to check.
    const std::string name = (m_dir / "missing" / "dump.qze").string();
    DumpException(&e, name);
    EXPECT_TRUE(m_log.Contains("Cannot dump exception (EQZHandlerTest: x) to file (" + name + "): "))
        << m_log.Text();

    // The run folder cannot be made (a file is in the way): no name, no dump, nothing raised.
    fs::create_directories(m_dir / "Dumps");
    // The start does not make the run folder, so a file can still be put in its place here.
    std::ofstream(RunFolder()) << "x";
    EXPECT_EQ(DumpException(&e), "");
}

TEST_F(QZExceptionHandler, HandlersAreCalledAndTheirFailuresLogged) {
    std::vector<std::string> calls;
    // The first callback serves HandleUnhandledException, the second LogException, which also
    // hands on the place.
    ExceptionHandlerInit(
        [&](const std::exception& e) {
            calls.push_back(std::string("unhandled ") + e.what());
            // This exception must not come out of HandleUnhandledException: it is caught there and
            // logged once.
            throw EQZHandlerTest("handler failed");
        },
        [&](const std::exception& e, const std::string& place) { calls.push_back(place + " " + e.what()); },
        nullptr, nullptr);

    HandleUnhandledException(EQZHandlerTest("a"));
    LogException(EQZHandlerTest("b"), "Unit.Proc");
    EXPECT_EQ(calls, (std::vector<std::string>{"unhandled a", "Unit.Proc b"}));
    EXPECT_EQ(m_log.Count("EQZHandlerTest: handler failed"), 1) << m_log.Text();

    // The callbacks hold a reference to the local calls, so they have to be gone before the test
    // returns. Afterwards both functions may still be called and do nothing.
    ExceptionHandlerDone();
    HandleUnhandledException(EQZHandlerTest("c"));
    LogException(EQZHandlerTest("d"), "Unit.Proc");
    EXPECT_EQ(calls.size(), 2u) << "the handlers are cleared";
}

TEST_F(QZExceptionHandler, UncaughtExceptionIsDumpedBeforeTheProgramEnds) {
    // The death test runs its block in a child process, whose memory the parent never sees. The
    // dump file is the only thing that comes back, so its folder is noted here beforehand.
    const std::string runFolder = RunFolder();
    // An exception that leaves a thread's function ends the process through std::terminate; the
    // dump has to be written before that. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            ExceptionHandlerInit([](const std::exception& e) { DumpException(&e); }, nullptr, nullptr,
                                 nullptr);
            std::thread([] { RaiseHandlerTestException("fatal"); }).join();
        },
        "");
    const std::vector<std::string> names = FileNames(runFolder);
    // An ASSERT, because names[0] is used right after it.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(CreateQZDataFromEncryptedFile(runFolder + "/" + names[0], CrypKey2)
                  ->GetQZData("ExceptionStack")
                  ->GetStringByIndex(0),
              "EQZHandlerTest: fatal");
}

TEST_F(QZExceptionHandler, IdenticalDumpsAreLimitedPerMinuteAndTheRestCounted) {
    InitWithoutHandlers();
    const EQZHandlerTest bad("Invalid data tree");
    // Twenty bad answers a second for ten seconds, as a lying server gives them: three dumps in the minute.
    int written = 0;
    // 200 calls, 50 ms apart, fit into one window of 60 s. The first three are written and the
    // other 197 held back, which is the number the log has to give later.
    for (int i = 0; i < 200; ++i) {
        // An empty name means that the dump was held back.
        if (!DumpExceptionLimited(bad, "TQZTCPChannel.OnResponse").empty()) ++written;
        g_fixedNow += 50;
    }
    EXPECT_EQ(written, 3);
    EXPECT_EQ(FileNames(RunFolder()).size(), 3u);
    // Logged once, when the limit is first reached, and not again for each dump held back after
    // that.
    EXPECT_EQ(
        m_log.Count("Identical exception dumps held back (at most 3 in 60 s): EQZHandlerTest: Invalid data "
                    "tree (in TQZTCPChannel.OnResponse)"),
        1)
        << m_log.Text();

    // Another class, text or place is another kind, with an allowance of its own.
    const EQZHandlerTest otherText("Invalid data tree 2");
    const EQZHandlerOther otherClass("Invalid data tree");
    const struct {
        const std::exception* e;
        const char* place;
    } others[] = {{&bad, "TQZSession.Execute"},
                  {&otherText, "TQZTCPChannel.OnResponse"},
                  {&otherClass, "TQZTCPChannel.OnResponse"},
                  {&bad, ""}};
    // The first kind has used up its three dumps by now, so any of these counted with it would
    // give an empty name.
    for (const auto& other : others)
        EXPECT_FALSE(DumpExceptionLimited(*other.e, other.place).empty()) << other.place;

    // A minute after the window began: dumped again, and the ones held back are counted in the log.
    g_fixedNow = TestTime(14, 8, 33, 250);
    // Exactly 60 s after the first dump the old window is over. This dump opens the next window
    // and is the first of its three.
    EXPECT_FALSE(DumpExceptionLimited(bad, "TQZTCPChannel.OnResponse").empty());
    EXPECT_TRUE(
        m_log.Contains("197 identical exception dumps held back: EQZHandlerTest: Invalid data tree (in "
                       "TQZTCPChannel.OnResponse)"))
        << m_log.Text();

    // A clock set back starts a new window instead of holding dumps back until it catches up.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(DumpExceptionLimited(bad, "TQZTCPChannel.OnResponse").empty());
    // The fourth in the new window: one dump opened it and the loop above added two.
    EXPECT_TRUE(DumpExceptionLimited(bad, "TQZTCPChannel.OnResponse").empty());
    g_fixedNow = TestTime(13, 0, 0, 0);
    EXPECT_FALSE(DumpExceptionLimited(bad, "TQZTCPChannel.OnResponse").empty());

    // Held back at shut-down: counted then.
    g_fixedNow = TestTime(13, 0, 1, 0);
    // The place "P" is a kind not used before, so three of the five are written and two are held
    // back. No later dump of this kind comes to report them, so ExceptionHandlerDone has to.
    for (int i = 0; i < 5; ++i)
        DumpExceptionLimited(bad, "P");
    ExceptionHandlerDone();
    EXPECT_TRUE(
        m_log.Contains("2 identical exception dumps held back: EQZHandlerTest: Invalid data tree (in P)"))
        << m_log.Text();
}

TEST_F(QZExceptionHandler, LimitsCanBeSetAndTheWindowIsOnTheInjectedClock) {
    InitWithoutHandlers();
    const TQZDumpLimits limits{.IdenticalPerWindow = 1, .WindowMs = 10000};
    const EQZHandlerTest e("x");
    // With one dump per 10000 ms, the steps fall at 0, 9999, 10000, 15000, 20000 and 20000 ms, and
    // those at 0, 10000 and the first at 20000 are written. A window ends once its full length has
    // passed, and a held-back dump does not extend it: otherwise the one at 15000 would block the
    // next at 20000.
    const struct {
        int64_t advanceMs;
        bool written;
    } steps[] = {{0, true}, {9999, false}, {1, true}, {5000, false}, {5000, true}, {0, false}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        g_fixedNow += steps[i].advanceMs;
        EXPECT_EQ(!DumpExceptionLimited(e, "P", limits).empty(), steps[i].written) << "step " << i;
    }
}

TEST_F(QZExceptionHandler, DumpFolderIsCappedOldestFirst) {
    // Two earlier runs' dumps, the older run first; their times are set, so the order does not hang on the
    // file system's clock.
    const fs::path root = m_dir / "Dumps";
    const fs::path older = root / "From 24-03-01_10-00-00", old = root / "From 24-03-02_10-00-00";
    fs::create_directories(older);
    fs::create_directories(old);
    // Two days back on the real clock, so these six files, a minute apart, are older than the
    // dumps made below, whose file times do not follow g_fixedNow.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(48);
    int n = 0;
    for (const fs::path& folder : {older, old})
        for (const char* name : {"a.qze", "b.qze", "c.qze"}) {
            std::ofstream(folder / name) << std::string(100, 'x');
            fs::last_write_time(folder / name, base + std::chrono::minutes(n++));
        }
    // A file that is not a dump neither counts towards the limits nor is removed, and it keeps its
    // folder from going with the dumps.
    std::ofstream(old / "notes.txt") << "not a dump";
    InitWithoutHandlers();
    const EQZHandlerTest e("x");
    // The limit is applied as part of writing a dump, with the new file counted: 6 + 1 - 3 = 4
    // files have to go.
    const std::string first = DumpException(&e, TQZDumpLimits{.MaxFiles = 3});
    // Seven dumps, at most three: the three of the older run go (its folder with them), then the oldest of
    // the next run.
    EXPECT_FALSE(fs::exists(older));
    EXPECT_EQ(FileNames(old), (std::vector<std::string>{"b.qze", "c.qze", "notes.txt"}));
    EXPECT_EQ(FileNames(RunFolder()).size(), 1u);
    EXPECT_TRUE(m_log.Contains("4 old exception dump files removed (" + root.string() + ")."))
        << m_log.Text();

    // A byte limit below one dump still keeps the newest one.
    g_fixedNow += 1000;
    // One byte is less than any dump here, so b.qze, c.qze and the dump named in first are
    // removed, and only the one just written stays.
    const std::string last = DumpException(&e, TQZDumpLimits{.MaxFiles = 100, .MaxBytes = 1});
    EXPECT_EQ(FileNames(RunFolder()), std::vector<std::string>{fs::path(last).filename().string()});
    EXPECT_EQ(FileNames(old), std::vector<std::string>{"notes.txt"});
}

// Recorded stacks, sanitizer and valgrind reports name a frame from the program's symbol table: a test
// program linked without one shows "???" for every frame of ours.
TEST(QZTestProgram, KeepsItsSymbolTable) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof(header)));
    ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG));
    // The structures used here are the 64-bit ones; in a 32-bit file the fields read below would
    // lie elsewhere.
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    bool symbolTable = false;
    for (int i = 0; i < header.e_shnum && !symbolTable; ++i) {
        Elf64_Shdr section{};
        // Steps by the entry size the header states, not by sizeof(section), to find entry i of
        // the section table.
        in.seekg(std::streamoff(header.e_shoff + uint64_t(i) * header.e_shentsize));
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&section), sizeof(section)));
        // Exported names alone would not do: they are in the dynamic symbol table, which has
        // another type and is still there in a stripped program.
        symbolTable = section.sh_type == SHT_SYMTAB && section.sh_size > 0;
    }
    EXPECT_TRUE(symbolTable) << "the test program has no symbol table";
}

TEST(QZCreateNumberedFile, CreatesTheFirstFreeNameExclusively) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("qznumbered-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "name").string();
    // The call creates the file it names, so the name is taken at once and the same arguments give
    // number 2 next.
    EXPECT_EQ(CreateNumberedFile(base, ".(%d)", ".qzd"), base + ".qzd");
    EXPECT_EQ(CreateNumberedFile(base, ".(%d)", ".qzd"), base + ".(2).qzd");
    fs::remove(base + ".qzd");
    EXPECT_EQ(CreateNumberedFile(base, ".(%d)", ".qzd"), base + ".qzd") << "a freed name is taken again";
    // The plain name is in use again and number 2 was never removed, so the search goes on to 3.
    EXPECT_EQ(CreateNumberedFile(base, ".(%d)", ".qzd"), base + ".(3).qzd");
    // A missing folder is an error and not a taken name; trying further numbers would fail in the
    // same way.
    EXPECT_THROW(CreateNumberedFile((dir / "no" / "name").string(), "(%d)", ".qze"), EOSError);
    fs::remove_all(dir);
}

} // namespace QZExceptionHandler_test
