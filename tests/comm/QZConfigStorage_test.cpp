/*
 * Tests a configuration store against real files in a temporary folder: loading, restoring from a
 * backup, saving at once and saving after a delay. A store is made either from a file or empty,
 * its section "S" is read or written through a scoped access object, and the result is checked by
 * decrypting the file on disk rather than by asking the store. The delayed saves need a strict
 * order: the clock moves only while the timer thread sleeps, and the file is looked at only once
 * the save has ended.
 */
#include "comm/QZConfigStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/QZDebugLog.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTimerQueue.h"
#include "tests/foundation/DumpFolderFixture.h"

namespace QZConfigStorage_test {
namespace fs = std::filesystem;

namespace {

// A store file's tree with one section "S" holding {"Value": value}.
IQZDataPtr StoreTree(int32_t value) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Name", "Stored");
    tree->SetString("Description", "Stored description");
    tree->SetUTCTime("CreateDateTime", 1000);
    tree->SetUTCTime("ModifyDateTime", 2000);
    tree->SetNewQZData("Storages")->SetNewQZData("S")->SetInteger("Value", value);
    return tree;
}

// The default of -1 marks a missing value, since the tests store positive numbers alone.
int32_t SectionValue(const IQZDataPtr& tree) {
    return tree->GetQZData("Storages")->GetQZData("S")->GetInteger("Value", -1);
}

// The access object is a temporary: it lives until the end of the full expression, so the value is
// read before the section is released.
int32_t ReadValue(TQZConfig& config) {
    return TQZStorageAccess(config, "S", TQZStorageAccess::Read)->GetInteger("Value", -1);
}

void WriteValue(TQZConfig& config, int32_t value) {
    TQZStorageAccess(config, "S", TQZStorageAccess::Write)->SetInteger("Value", value);
}

// Keeps the permission bits alone. If stat fails, the zeroed struct gives 0, which matches none of
// the expected modes.
unsigned FileMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A temporary folder, the captured log, "now" fixed, the keys and the catalogue.
class QZConfigStorage : public DumpFolderTest {
  protected:
    // The base SetUp has to come first, because the paths are built from m_dir. The three names
    // differ in extension alone: .qze is the encrypted store, .bak its backup and .qzd the plain
    // file.
    void SetUp() override {
        DumpFolderTest::SetUp();
        m_file = (m_dir / "LocalConfig.qze").string();
        m_bak = (m_dir / "LocalConfig.bak").string();
        m_qzd = (m_dir / "LocalConfig.qzd").string();
    }

    // Without a timer a test calls Save itself. The file does not exist until a save has run.
    std::unique_ptr<TQZConfig> EmptyStore(TQZTimerQueuePtr timer = nullptr) {
        return TQZConfig::CreateEmpty("Local configuration", m_file, "Configuration file for local settings",
                                      timer);
    }
    static IQZDataPtr Decrypt(const std::string& path) {
        return CreateQZDataFromEncryptedFile(path, CrypKey2);
    }

    std::string m_file, m_bak, m_qzd;
};

TEST_F(QZConfigStorage, APlainFileIsConvertedAndDeletedOnlyOnceTheEncryptedOneIsWritten) {
    // Only the .qzd file exists here, while the loader is given the .qze path and has to find the
    // plain file beside it.
    StoreTree(7)->SaveToFile(m_qzd);
    auto config = TQZConfig::CreateFromFile(m_file);
    EXPECT_EQ(ReadValue(*config), 7);
    EXPECT_EQ(config->GetName(), "Stored");
    EXPECT_EQ(config->GetCreateDateTime(), 1000);
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 7);
    EXPECT_FALSE(fs::exists(m_qzd));
    EXPECT_EQ(FileMode(m_file), 0600u);

    // The encrypted file cannot be written (a folder stands in its place): the plain file is the only copy.
    fs::remove(m_file);
    // The encrypted file from the first half has to be removed before a folder can take its name.
    // A folder blocks the write even for root, which a read-only mode would not.
    fs::create_directory(m_file);
    StoreTree(8)->SaveToFile(m_qzd);
    config = TQZConfig::CreateFromFile(m_file);
    EXPECT_EQ(ReadValue(*config), 8);
    EXPECT_TRUE(fs::exists(m_qzd)) << "a failed conversion keeps the plain file";
}

TEST_F(QZConfigStorage, ADamagedFileIsRestoredFromAnEncryptedOrPlainBackup) {
    for (bool plainBackup : {false, true}) {
        SCOPED_TRACE(plainBackup ? "plain backup" : "encrypted backup");
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the load. In the second pass it replaces the file that the first pass rewrote.
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << "EQZD damaged";
        // Both kinds of backup go to the same .bak path, so the extension cannot tell the loader
        // which one it has.
        if (plainBackup)
            StoreTree(5)->SaveToFile(m_bak);
        else
            SaveConfigTreeToFile(*StoreTree(5), m_bak);
        auto config = TQZConfig::CreateFromFile(m_file);
        EXPECT_EQ(ReadValue(*config), 5);
        EXPECT_EQ(SectionValue(Decrypt(m_file)), 5) << "the file is rewritten from the backup";
    }
    // The captured log spans both passes, so one line per restore gives a count of 2.
    EXPECT_EQ(m_log.Count("Cannot read config file (" + m_file + "): EQZDataException"), 2);
    EXPECT_EQ(m_log.Count("Trying to restore from backup..."), 2);
    EXPECT_EQ(m_log.Count("Config restored from backup."), 2);
    EXPECT_EQ(m_log.Count("Config file saved from restored data (" + m_file + ")."), 2);
}

TEST_F(QZConfigStorage, NothingReadableRaisesAndInitLocalStoragesFallsBackToAnEmptyStore) {
    // No backup exists in this test, so there is nothing to restore from and the load has to
    // raise.
    std::ofstream(m_file, std::ios::binary) << "damaged";
    try {
        TQZConfig::CreateFromFile(m_file);
        FAIL() << "no exception";
    } catch (const EQZConfigStorage& e) {
        // Searching with rfind from position 0 tests for a prefix; the cause after the colon is
        // left open. The message names the file without its folder.
        EXPECT_EQ(std::string(e.what()).rfind("Error reading file (LocalConfig.qze): ", 0), 0u) << e.what();
    }

    const char* oldDataHome = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. The pointer is
    // later only compared with null, to tell an unset variable from an empty one.
    const std::string savedDataHome = oldDataHome ? oldDataHome : "";
    ::setenv("XDG_DATA_HOME", (m_dir / "data").string().c_str(), 1);
    // Has to follow the change of the variable, and is repeated after it is put back, so that the
    // user folder matches its current value.
    SysUtilsInit(akClient);
    const std::string userDir = GetUserAppDataDir();
    const std::string storeFile = userDir + "/LocalConfig.qze";

    InitLocalStorages(true, true);
    ASSERT_NE(LocalConfig, nullptr);
    EXPECT_EQ(FileMode(userDir), 0700u) << "the folder is made for the user alone";
    EXPECT_EQ(LocalConfig->GetFileName(), storeFile);
    EXPECT_EQ(LocalConfig->GetName(), "Local configuration");
    EXPECT_EQ(LocalConfig->GetDescription(), "Configuration file for local settings");
    EXPECT_EQ(LocalConfig->GetCreateDateTime(), g_fixedNow);
    // Reading the "Debug" section applies the debug options, which move the log file written so far aside.
    std::ifstream moved(fs::path(QZDebugOptions.DebugMessagesLogFile.FileName).parent_path() / "Debug0.bak");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string movedText((std::istreambuf_iterator<char>(moved)), std::istreambuf_iterator<char>());
    EXPECT_NE(movedText.find("Unable to load LocalConfig, created empty configuration."), std::string::npos);
    DoneLocalStorages();
    EXPECT_EQ(LocalConfig, nullptr);

    std::ofstream(storeFile, std::ios::binary | std::ios::trunc) << "damaged";
    // A backup left here could be used to restore the damaged store, and no exception would come.
    // Removing a file that does not exist is no error.
    fs::remove(userDir + "/LocalConfig.bak");
    try {
        // With false as the second argument the failure is raised, where true above gave an empty
        // store.
        InitLocalStorages(true, false);
        FAIL() << "no exception";
    } catch (const EQZConfigStorage& e) {
        EXPECT_EQ(e.MessageCode(), kUnableToOpenLocalConfig);
        EXPECT_EQ(std::string(e.what()), "Unable to open local configuration file (" + storeFile + ").");
    }
    DoneLocalStorages();

    if (oldDataHome)
        ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    SysUtilsInit(akClient);
}

TEST_F(QZConfigStorage, AMissingSectionIsAddedEmptyByEitherBeginAndWrittenByTheNextSave) {
    auto config = EmptyStore();
    IQZDataPtr section;
    config->BeginReadStorage("Client", section);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->GetCount(), 0);
    config->EndReadStorage("Client");
    config->BeginWriteStorage("Other", section);
    EXPECT_EQ(section->GetCount(), 0);
    config->EndWriteStorage("Other");
    config->EndReadStorage("Missing"); // an End without a section does nothing
    auto untouched = EmptyStore();
    untouched->EndWriteStorage("Missing");
    EXPECT_FALSE(untouched->IsSavePending()) << "nothing was written";

    config->Save();
    IQZDataPtr storages = Decrypt(m_file)->GetQZData("Storages");
    EXPECT_EQ(storages->GetNames(), (std::vector<std::string>{"Client", "Other"}));
    EXPECT_EQ(storages->GetQZData("Client")->GetCount(), 0);
}

TEST_F(QZConfigStorage, SavesKeepThePreviousFileAsBackupAndAFailedWriteIsOnlyLogged) {
    auto config = EmptyStore();
    WriteValue(*config, 1);
    config->Save();
    // The first save writes the same content to the file and to its backup.
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 1);
    EXPECT_EQ(SectionValue(Decrypt(m_bak)), 1);
    EXPECT_EQ(FileMode(m_file), 0600u);
    EXPECT_EQ(FileMode(m_bak), 0600u);

    WriteValue(*config, 2);
    config->Save();
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 2);
    // The backup stays one save behind: after writing 1 and then 2, the file holds 2 and the
    // backup 1.
    EXPECT_EQ(SectionValue(Decrypt(m_bak)), 1);
    EXPECT_EQ(FileMode(m_bak), 0600u);

    // The parent folder is never created, so neither the file nor its backup can be written, and
    // both failures are logged.
    auto lost = TQZConfig::CreateEmpty("x", (m_dir / "missing" / "LocalConfig.qze").string(), "y");
    EXPECT_NO_THROW(lost->Save());
    EXPECT_TRUE(m_log.Contains("Cannot save config data to file (" +
                               (m_dir / "missing" / "LocalConfig.qze").string() + "):\r\nEFCreateError"));
    EXPECT_TRUE(m_log.Contains("Cannot save config data to backup file ("));
}

// The delayed save runs on a timer queue of the test's own, driven by a manual clock.
class QZConfigStorageDelayedSave : public QZConfigStorage {
  protected:
    void SetUp() override {
        QZConfigStorage::SetUp();
        m_timer = std::make_shared<TQZDelayedProcessThread>(m_clock);
        Idle();
    }
    // Each call expects exactly one more sleep of the timer thread than the last. A call without a
    // matching wake-up would wait for a sleep that does not come.
    void Idle() { ASSERT_TRUE(m_clock->WaitForSleepCount(++m_sleeps)); }
    // Moves the clock and waits until a save it made due has ended.
    void Advance(TQZConfig& config, int64_t ms) {
        m_clock->Advance(ms);
        Idle();
        // Idle covers the timer thread only; this waits for the save itself.
        config.WaitForSaveCalls();
    }
    void Write(TQZConfig& config, int32_t value) {
        // Has to be read before the write, which itself makes a save pending. A write during a
        // pending save adds no timer call, so there is no new sleep to wait for.
        const bool wasPending = config.IsSavePending();
        WriteValue(config, value);
        if (!wasPending) Idle(); // the timer thread looks at the new call and sleeps again
    }

    TQZManualClockPtr m_clock = std::make_shared<TQZManualClock>(1000);
    TQZTimerQueuePtr m_timer;
    uint64_t m_sleeps = 0;
};

TEST_F(QZConfigStorageDelayedSave, TenWritesWithinFifteenSecondsGiveOneSave) {
    auto config = EmptyStore(m_timer);
    // The writes fall at 0, 1, ... 9 s and the loop ends at 10 s. Then 4999 ms lead to 14999 ms,
    // and 1 ms more reaches the 15 s counted from the first write; later writes do not move that
    // time.
    for (int32_t value = 1; value <= 10; ++value) {
        Write(*config, value);
        Advance(*config, 1000);
    }
    EXPECT_TRUE(config->IsSavePending());
    EXPECT_EQ(m_timer->QueueCount(), 1);
    EXPECT_FALSE(fs::exists(m_file));

    Advance(*config, 4999);
    EXPECT_FALSE(fs::exists(m_file)) << "15 s after the first write, not earlier";
    Advance(*config, 1);
    EXPECT_FALSE(config->IsSavePending());
    EXPECT_EQ(m_timer->QueueCount(), 0);
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 10);
    EXPECT_EQ(Decrypt(m_file)->GetUTCTime("ModifyDateTime", 0), g_fixedNow);

    // The next write starts a new save of its own.
    Write(*config, 11);
    EXPECT_EQ(m_timer->QueueCount(), 1);
    Advance(*config, 15000);
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 11);
    EXPECT_EQ(SectionValue(Decrypt(m_bak)), 10);
}

TEST_F(QZConfigStorageDelayedSave, FreeingTheStoreWithASavePendingSavesAtOnce) {
    auto config = EmptyStore(m_timer);
    Write(*config, 3);
    ASSERT_TRUE(config->IsSavePending());
    // The clock has not moved, so the save can only come from freeing the store. The fixture still
    // holds the timer queue, so a call left in it would outlive the store.
    config.reset();
    EXPECT_EQ(SectionValue(Decrypt(m_file)), 3);
    EXPECT_EQ(m_timer->QueueCount(), 0) << "the pending call is cancelled";
}

} // namespace

} // namespace QZConfigStorage_test
