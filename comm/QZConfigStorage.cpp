/*
 * Keeps named sections of settings in memory and in one encrypted file with a backup beside it.
 * Callers enter a section by name through a Begin call, work on its live tree and leave by the
 * matching End. The End of a write marks the store as unsaved and puts one delayed save on the
 * timer queue, which rebuilds the whole tree, moves the old file to the backup and writes a new
 * one. Locks are taken from the outside in: the list lock first, then a section's own lock. One
 * process-wide store is opened at start-up and freed at shut-down, and freeing it writes what is
 * still unsaved.
 */
#include "comm/QZConfigStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/QZDebugLog.h"
#include "foundation/QZDebugLogOptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTimerQueue.h"

// Null before InitLocalStorages, while it swaps stores and after DoneLocalStorages. The pointer
// has no lock, so swap it only while no other thread uses the store.
TQZConfig* LocalConfig = nullptr;

namespace {

constexpr const char* kLocalConfigFileName = "LocalConfig.qze";
constexpr unsigned kStoreFileMode = 0600;

// A file that cannot be opened counts as empty.
bool FileHasContent(const std::string& fileName) {
    // Opening at the end makes tellg give the file size: a 0-byte file gives 0 and counts as
    // empty.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    return in && in.tellg() > 0;
}

bool FileExists(const std::string& fileName) {
    // With an error code the check does not raise; a path that cannot be examined counts as not
    // existing.
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

// An encrypted store file, else the same tree as a plain data file.
IQZDataPtr ReadEncryptedOrPlain(const std::string& fileName) {
    try {
        return CreateQZDataFromEncryptedFile(fileName, CrypKey2);
    } catch (const std::exception&) {
        // When this read fails too, its error is the one the caller sees; the decryption error is
        // dropped.
        return CreateQZDataFromFile(fileName);
    }
}

} // namespace

void SaveConfigTreeToFile(IQZData& tree, const std::string& fileName) {
    uint16_t pad1Length = 0, pad2Length = 0;
    // The pad lengths are drawn anew for each write.
    RandomPadLengths(pad1Length, pad2Length);
    // The bytes are encrypted in memory before the write starts, so a failure to encrypt leaves
    // the existing file as it was.
    WriteFileReplacing(fileName, EncryptQZDataBytes(tree.SaveToBytes(), CrypKey2, pad1Length, pad2Length),
                       kStoreFileMode);
}

// ---------------------------------------------------------------------------------------------------------
// TQZStorage

TQZStorage::TQZStorage(std::string name, IQZDataPtr data)
    : m_name(std::move(name)), m_data(data ? std::move(data) : CreateQZData()) {}

TQZStorage::~TQZStorage() {
    // Whoever still reads or writes the section finishes first.
    m_lock.BeginWrite();
    // Taking the write lock is the whole wait; nothing is changed under it.
    m_lock.EndWrite();
}

// Hands out the section's own tree, the same one BeginWrite gives. A reader must therefore not
// change it, nor use it after EndRead.
IQZDataPtr TQZStorage::BeginRead() {
    m_lock.BeginRead();
    return m_data;
}

void TQZStorage::EndRead() {
    m_lock.EndRead();
}

IQZDataPtr TQZStorage::BeginWrite() {
    m_lock.BeginWrite();
    return m_data;
}

void TQZStorage::EndWrite() {
    m_lock.EndWrite();
}

// The read lock keeps a half-made change out of the saved file: the save waits here until the
// section's writer has ended.
void TQZStorage::SaveTo(IQZData& storages) {
    m_lock.BeginRead();
    try {
        storages.SetQZData(m_name, m_data);
    } catch (...) {
        // The lock has no guard object, so it must be released by hand on the failing path as
        // well, or later writers would wait forever.
        m_lock.EndRead();
        throw;
    }
    m_lock.EndRead();
}

// ---------------------------------------------------------------------------------------------------------
// TQZConfig

TQZConfig::TQZConfig(TQZTimerQueuePtr timer)
    : m_timer(std::move(timer)), m_saveCounter(std::make_shared<TQZAsyncMethodCounter>(INFINITE)) {}

std::unique_ptr<TQZConfig> TQZConfig::CreateEmpty(const std::string& name, const std::string& fileName,
                                                  const std::string& description, TQZTimerQueuePtr timer) {
    auto config = std::make_unique<TQZConfig>(std::move(timer));
    config->m_name = name;
    config->m_fileName = fileName;
    config->m_description = description;
    config->m_createDateTime = GetUTCNow();
    config->m_modifyDateTime = config->m_createDateTime;
    return config;
}

// When Load raises, the half-made store is freed here. It has no save pending, so its destructor
// writes no file.
std::unique_ptr<TQZConfig> TQZConfig::CreateFromFile(const std::string& fileName, TQZTimerQueuePtr timer) {
    auto config = std::make_unique<TQZConfig>(std::move(timer));
    config->Load(fileName);
    return config;
}

TQZConfig::~TQZConfig() {
    // An exception leaving a destructor would end the program, so failures are logged here.
    try {
        const TQZTimerQueuePtr timer = Timer();
        // The order matters: cancel first so that the queue starts no new save, then wait for a
        // running one, and only then look at the flag, which by now tells whether a change is
        // still unsaved.
        if (timer) timer->CancelMethod(DelayedProcMethod<&TQZConfig::SaveTimer>(this));
        // A save already handed to the pool runs to its end before the store goes.
        WaitForSaveCalls();
        if (IsSavePending()) {
            {
                std::lock_guard guard(m_pendingLock);
                m_savePending = false;
            }
            Save();
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Taking the list lock lets a thread still looking up a section leave the list before it is
    // emptied.
    m_listLock.BeginWrite();
    m_sections.Clear();
    m_listLock.EndWrite();
}

std::string TQZConfig::CompanionFileName(const std::string& fileName, const std::string& extension) {
    // Only the last extension is replaced: "LocalConfig.qze" with ".bak" gives "LocalConfig.bak",
    // and "a.b.qze" gives "a.b.bak".
    return std::filesystem::path(fileName).replace_extension(extension).string();
}

TQZTimerQueuePtr TQZConfig::Timer() const {
    // Looked up at each use, since the program's queue may not exist yet, or no longer, when the
    // store is used.
    return m_timer ? m_timer : GlobalDelayedProcessThread();
}

bool TQZConfig::IsSavePending() {
    std::lock_guard guard(m_pendingLock);
    return m_savePending;
}

void TQZConfig::Load(const std::string& fileName) {
    // Set before anything is read, so later saves go to this name even when the content came from
    // a companion file.
    m_fileName = fileName;
    const std::string plainFileName = CompanionFileName(fileName, ".qzd");
    const std::string backupFileName = CompanionFileName(fileName, ".bak");
    IQZDataPtr tree;
    try {
        // The sources are tried in a fixed order: the encrypted file, the plain one, the backup.
        // The first that can be read wins.
        tree = CreateQZDataFromEncryptedFile(fileName, CrypKey2);
    } catch (const std::exception& fileError) {
        try {
            tree = CreateQZDataFromFile(plainFileName);
        } catch (const std::exception&) {
        }
        // The plain file's own read error is dropped; an empty tree pointer is what leads on to
        // the backup.
        if (tree) {
            // The plain file is the only copy of the settings until the encrypted one is written.
            try {
                SaveConfigTreeToFile(*tree, fileName);
                // Reached only when the encrypted file has been written, because a failed write
                // raises past this line and the plain file stays.
                if (::unlink(plainFileName.c_str()) != 0)
                    DebugPrintProcMsgFmt("Cannot delete file (%s): %s",
                                         {plainFileName, std::string(std::strerror(errno))});
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        } else {
            DebugPrintProcMsg(Format("Cannot read config file (%s): ", {fileName}) + ExceptionMsg(fileError));
            DebugPrintProcMsg("Trying to restore from backup...");
            try {
                tree = ReadEncryptedOrPlain(backupFileName);
            } catch (const std::exception& backupError) {
                DebugPrintProcException(backupError);
                throw EQZConfigStorage(
                    "Error reading file (%s): %s",
                    {std::filesystem::path(fileName).filename().string(), backupError.what()});
            }
            DebugPrintProcMsg("Config restored from backup.");
            try {
                // A failed rewrite is only logged: the tree is already in memory and the store can
                // work with it.
                SaveConfigTreeToFile(*tree, fileName);
                DebugPrintProcMsgFmt("Config file saved from restored data (%s).", {fileName});
            } catch (const std::exception& e) {
                DebugPrintProcMsgFmt("Cannot save config file from restored data (%s).", {fileName});
                DebugPrintProcException(e);
            }
        }
    }
    ReadFileTree(tree);
}

void TQZConfig::ReadFileTree(const IQZDataPtr& tree) {
    m_name = tree->GetString("Name", LoadCatalogueText("_rsActiveConfigName", "Active configuration"));
    m_description = tree->GetString(
        "Description", LoadCatalogueText("_rsActiveConfigDescription", "Automatically created on install"));
    // A stamp outside the valid range counts as missing.
    m_createDateTime = ValidUTCTimeOr(tree->GetUTCTimeOrNow("CreateDateTime"), GetUTCNow());
    m_modifyDateTime = ValidUTCTimeOr(tree->GetUTCTimeOrNow("ModifyDateTime"), GetUTCNow());
    IQZDataPtr storages = tree->GetQZData("Storages");
    // The list is replaced under the write lock, so no lookup sees it half filled. Load with no
    // section open: EndAccess finds its section by name, and after a reload that name leads to a
    // different object or to none.
    m_listLock.BeginWrite();
    try {
        m_sections.Clear();
        for (int32_t i = 0; i < storages->GetCount(); ++i)
            m_sections.Add(storages->GetName(i),
                           new TQZStorage(storages->GetName(i), storages->GetQZDataByIndex(i)));
    } catch (...) {
        m_listLock.EndWrite();
        throw;
    }
    m_listLock.EndWrite();
}

// Holds the list lock for reading while each section is added under its own read lock, so sections
// cannot be added or removed meanwhile. Each section is consistent in itself, but different
// sections may be caught at different moments.
IQZDataPtr TQZConfig::BuildFileTree() {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Name", m_name);
    tree->SetString("Description", m_description);
    tree->SetUTCTime("CreateDateTime", m_createDateTime);
    tree->SetUTCTime("ModifyDateTime", m_modifyDateTime.load());
    IQZDataPtr storages = tree->SetNewQZData("Storages");
    m_listLock.BeginRead();
    try {
        for (int32_t i = 0; i < m_sections.GetCount(); ++i)
            m_sections.GetValue(i)->SaveTo(*storages);
    } catch (...) {
        m_listLock.EndRead();
        throw;
    }
    m_listLock.EndRead();
    return tree;
}

void TQZConfig::CreateBackup() {
    // A missing or empty store file must not push out a good backup, so the existing ".bak" is
    // kept.
    if (!FileHasContent(m_fileName)) return;
    const std::string backupFileName = CompanionFileName(m_fileName, ".bak");
    // If this fails, the exception leaves the store file under its own name and the old backup in
    // place.
    if (FileExists(backupFileName) && ::unlink(backupFileName.c_str()) != 0)
        throw EQZConfigStorage("Cannot delete \".bak\" file.\r\n(%s)", {backupFileName});
    if (::rename(m_fileName.c_str(), backupFileName.c_str()) != 0) {
        const std::string extension = std::filesystem::path(m_fileName).extension().string();
        const std::string text =
            "Cannot rename \"" + EscapeFormatText(extension) + "\" config file to \".bak\".\r\n(%s)";
        throw EQZConfigStorage(text, {m_fileName});
    }
}

void TQZConfig::Save() {
    // Saves from the timer and from direct callers take turns; otherwise their renames and writes
    // of the same two files could mix.
    std::lock_guard guard(m_saveLock);
    try {
        // Built before any file is touched, so a failure here leaves the store file and its backup
        // as they were.
        const IQZDataPtr tree = BuildFileTree();
        try {
            // A failed backup does not stop the save: writing the current settings matters more
            // than keeping the previous ones.
            CreateBackup();
        } catch (const std::exception& e) {
            DebugPrintProcMsgFmt("Cannot create backup config data: %s", {std::string(e.what())});
        }
        try {
            SaveConfigTreeToFile(*tree, m_fileName);
        } catch (const std::exception& e) {
            DebugPrintProcMsg(Format("Cannot save config data to file (%s):\r\n", {m_fileName}) +
                              ExceptionMsg(e));
        }
        const std::string backupFileName = CompanionFileName(m_fileName, ".bak");
        // On the first save there is no old file to rename, so the new tree is written twice, to
        // the store file and to the ".bak". On the second save the old file has become the ".bak"
        // and this step is skipped. It also restores a backup that was deleted before a failed
        // rename.
        if (!FileExists(backupFileName)) {
            try {
                SaveConfigTreeToFile(*tree, backupFileName);
            } catch (const std::exception& e) {
                DebugPrintProcMsgFmt("Cannot save config data to backup file (%s):\r\n%s",
                                     {backupFileName, Format("%s: %s", {ExceptionClassName(e), e.what()})});
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Most calls find their section under the shared list lock; the exclusive lock is taken only to
// add a missing one.
IQZDataPtr TQZConfig::BeginAccess(const std::string& name, TAccess access) {
    auto enter = [&](TQZStorage* section) {
        return access == TAccess::Read ? section->BeginRead() : section->BeginWrite();
    };
    m_listLock.BeginRead();
    TQZStorage* section = m_sections.GetValueByKey(name);
    if (section) {
        // Held under the list lock, so the section cannot be freed before it is entered.
        IQZDataPtr data = enter(section);
        m_listLock.EndRead();
        return data;
    }
    m_listLock.EndRead();
    m_listLock.BeginWrite();
    IQZDataPtr data;
    try {
        // Between giving up the read lock and getting the write lock another thread may have added
        // the same name, so look again before making a second section.
        section = m_sections.GetValueByKey(name);
        if (!section) {
            section = new TQZStorage(name, CreateQZData());
            m_sections.Add(name, section);
        }
        data = enter(section);
    } catch (...) {
        m_listLock.EndWrite();
        throw;
    }
    m_listLock.EndWrite();
    return data;
}

// Finds the section by name again, so the name must be the one given to Begin, and the access kind
// must match too.
bool TQZConfig::EndAccess(const std::string& name, TAccess access) {
    m_listLock.BeginRead();
    TQZStorage* section = m_sections.GetValueByKey(name);
    if (section) {
        if (access == TAccess::Read)
            section->EndRead();
        else
            section->EndWrite();
    }
    m_listLock.EndRead();
    return section != nullptr;
}

void TQZConfig::BeginReadStorage(const std::string& name, IQZDataPtr& data) {
    data = BeginAccess(name, TAccess::Read);
}

void TQZConfig::EndReadStorage(const std::string& name) {
    EndAccess(name, TAccess::Read);
}

void TQZConfig::BeginWriteStorage(const std::string& name, IQZDataPtr& data) {
    data = BeginAccess(name, TAccess::Write);
}

void TQZConfig::EndWriteStorage(const std::string& name) {
    // An End without its section does nothing.
    if (!EndAccess(name, TAccess::Write)) return;
    // The section's lock is already released here, so the stamp is atomic and a save may read it
    // at the same time.
    m_modifyDateTime = GetUTCNow();
    ScheduleSave();
}

void TQZConfig::ScheduleSave() {
    std::lock_guard guard(m_pendingLock);
    // With writes ending at 0 s and 10 s, the second returns here and one save at 15 s covers
    // both. A write ending at 16 s starts a new delay and is saved at 31 s.
    if (m_savePending) return;
    // Without a timer queue (start-up, shut-down) the save stays pending and is done when the store goes.
    m_savePending = true;
    // The counter travels with the scheduled call, which is what lets WaitForSaveCalls wait for
    // it.
    if (const TQZTimerQueuePtr timer = Timer())
        timer->ScheduleMethod(kConfigSaveDelayMs, DelayedProcMethod<&TQZConfig::SaveTimer>(this),
                              m_saveCounter, true);
}

void TQZConfig::SaveTimer() {
    try {
        {
            std::lock_guard guard(m_pendingLock);
            // Cleared before the save, not after: a write that ends while Save runs then schedules
            // another save, where clearing afterwards would lose that change.
            m_savePending = false;
        }
        Save();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The process-wide store

void InitLocalStorages(bool useSettingsFolder, bool tolerateMissing) {
    std::string folder;
    if (useSettingsFolder) {
        folder = GetUserAppDataDir();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
            // Parent folders get the default permissions; the last one is left to mkdir below,
            // which sets its mode at creation.
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
            // The store holds password digests: the folder is the user's alone.
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                DebugPrintProcMsgFmt("Cannot create directory (%s): %s",
                                     {folder, std::string(std::strerror(errno))});
        }
    } else {
        folder = GetProgramDir();
    }
    const std::string fileName = (std::filesystem::path(folder) / kLocalConfigFileName).string();

    // The old store goes first because its destructor may still write a pending save, and the new
    // store should read that result.
    delete LocalConfig;
    LocalConfig = nullptr;
    try {
        LocalConfig = TQZConfig::CreateFromFile(fileName).release();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // Covers every failure to load, a damaged file as well as a missing one.
        if (!tolerateMissing) throw EQZConfigStorage(kUnableToOpenLocalConfig, {fileName});
        LocalConfig =
            TQZConfig::CreateEmpty(
                LoadCatalogueText("_rsLocalConfigName", "Local configuration"), fileName,
                LoadCatalogueText("_rsLocalConfigDescription", "Configuration file for local settings"))
                .release();
        DebugPrint("Unable to load LocalConfig, created empty configuration.");
    }

    // Reading makes the section when it is missing, but schedules no save.
    TQZStorageAccess debug(*LocalConfig, "Debug", TQZStorageAccess::Read);
    try {
        // Bad debug options are logged and do not stop the start-up.
        LoadDebugOptions(*debug.Data());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void DoneLocalStorages() {
    TQZConfig* config = LocalConfig;
    // Cleared before the delete, so code that checks the pointer during the final save finds null.
    // A second call deletes null, which does nothing.
    LocalConfig = nullptr;
    delete config;
}
