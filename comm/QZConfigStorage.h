#pragma once
// The local settings store: one encrypted file ("LocalConfig.qze" in the per-user folder) holding named
// sections, each a data tree owned by the part of the client that uses it ("Debug",
// "ClientConnectionManager", "ClientMulticast" ...).
//
// Sections are handed out under per-section multi-reader/exclusive-writer locks, in Begin/End pairs on one
// thread. Ending a write stamps the store's modification time and schedules one save 15 s later on the
// timer queue; further writes in that time join the same save. Freeing the store with a save pending
// saves at once.
//
// Files: FileName (encrypted with CrypKey2), its ".bak" (the previous content) and an older plain ".qzd"
// form, both named by replacing FileName's extension. All of them are written through the foundation's
// replacing write with mode 0600: the stored connection descriptions carry password digests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZList.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZThreadPool.h"
#include "foundation/UTCTime.h"

class TQZDelayedProcessThread;
using TQZTimerQueuePtr = std::shared_ptr<TQZDelayedProcessThread>;

// Plain texts, or code 0x70002 "Unable to open local configuration file (%s)." with the path.
QZ_EXCEPTION_CLASS(EQZConfigStorage, QZException)

inline constexpr int32_t kUnableToOpenLocalConfig = 0x70002;
// The delay between the first unsaved change and the save.
inline constexpr uint32_t kConfigSaveDelayMs = 15000;

// One named section.
class TQZStorage {
  public:
    TQZStorage(std::string name, IQZDataPtr data);
    // Waits for the section's readers and writers first.
    ~TQZStorage();
    TQZStorage(const TQZStorage&) = delete;
    TQZStorage& operator=(const TQZStorage&) = delete;

    const std::string& Name() const { return m_name; }
    IQZDataPtr BeginRead();
    void EndRead();
    IQZDataPtr BeginWrite();
    void EndWrite();
    // Puts the section's tree under its name into Storages, holding the read lock.
    void SaveTo(IQZData& storages);

  private:
    std::string m_name;
    TMultiReadExclusiveWriteSynchronizer m_lock;
    IQZDataPtr m_data;
};

class TQZConfig {
  public:
    // An empty store; CreateDateTime and ModifyDateTime are now. Timer carries the delayed save (nullptr: the
    // program's timer queue at the time of scheduling); the store holds it while a save is pending.
    static std::unique_ptr<TQZConfig> CreateEmpty(const std::string& name, const std::string& fileName,
                                                  const std::string& description,
                                                  TQZTimerQueuePtr timer = nullptr);
    // A store read from FileName, its ".qzd" or its ".bak" (see Load); EQZConfigStorage when none is
    // readable.
    static std::unique_ptr<TQZConfig> CreateFromFile(const std::string& fileName,
                                                     TQZTimerQueuePtr timer = nullptr);

    explicit TQZConfig(TQZTimerQueuePtr timer = nullptr);
    // A pending save is cancelled and done at once; a save already running is waited for.
    ~TQZConfig();
    TQZConfig(const TQZConfig&) = delete;
    TQZConfig& operator=(const TQZConfig&) = delete;

    // Reads FileName; when it cannot be read, the ".qzd" form (converted to FileName, then deleted), else the
    // ".bak" (encrypted or plain; FileName is rewritten from it). Replaces every section.
    void Load(const std::string& fileName);
    // Writes the store now: the previous file becomes the ".bak". Failures are only logged.
    void Save();

    // Section access, in pairs on one thread. A missing section is made empty by either Begin.
    void BeginReadStorage(const std::string& name, IQZDataPtr& data);
    void EndReadStorage(const std::string& name);
    void BeginWriteStorage(const std::string& name, IQZDataPtr& data);
    // Also stamps ModifyDateTime and schedules the delayed save.
    void EndWriteStorage(const std::string& name);

    const std::string& GetName() const { return m_name; }
    const std::string& GetDescription() const { return m_description; }
    const std::string& GetFileName() const { return m_fileName; }
    TUTCTime GetCreateDateTime() const { return m_createDateTime; }
    TUTCTime GetModifyDateTime() const { return m_modifyDateTime.load(); }
    bool IsSavePending();
    // Returns once a delayed save already handed to the thread pool has ended.
    void WaitForSaveCalls() { m_saveCounter->WaitFor(INFINITE); }

    // The companion file of a store file: its extension replaced by Extension (".bak", ".qzd").
    static std::string CompanionFileName(const std::string& fileName, const std::string& extension);

  private:
    enum class TAccess { Read, Write };
    IQZDataPtr BeginAccess(const std::string& name, TAccess access);
    // False when there is no such section.
    bool EndAccess(const std::string& name, TAccess access);
    void ReadFileTree(const IQZDataPtr& tree);
    IQZDataPtr BuildFileTree();
    void CreateBackup();
    void ScheduleSave();
    void SaveTimer();
    TQZTimerQueuePtr Timer() const;

    std::string m_name;
    std::string m_description;
    TUTCTime m_createDateTime = 0;
    std::atomic<TUTCTime> m_modifyDateTime{0};
    std::string m_fileName;
    TQZStringObjectList<TQZStorage> m_sections{true};
    TMultiReadExclusiveWriteSynchronizer m_listLock;
    TRTLCriticalSection m_saveLock;

    TQZTimerQueuePtr m_timer;
    std::mutex m_pendingLock;
    bool m_savePending = false; // guarded by m_pendingLock
    IQZAsyncMethodCounterPtr m_saveCounter;
};

// Holds one section for reading or writing for the lifetime of the guard: the End runs also when the holder
// leaves by an exception.
class TQZStorageAccess {
  public:
    enum TKind { Read, Write };
    TQZStorageAccess(TQZConfig& config, std::string name, TKind kind)
        : m_config(config), m_name(std::move(name)), m_kind(kind) {
        if (kind == Read)
            config.BeginReadStorage(m_name, m_data);
        else
            config.BeginWriteStorage(m_name, m_data);
    }
    ~TQZStorageAccess() {
        if (m_kind == Read)
            m_config.EndReadStorage(m_name);
        else
            m_config.EndWriteStorage(m_name);
    }
    TQZStorageAccess(const TQZStorageAccess&) = delete;
    TQZStorageAccess& operator=(const TQZStorageAccess&) = delete;

    const IQZDataPtr& Data() const { return m_data; }
    IQZData* operator->() const { return m_data.get(); }

  private:
    TQZConfig& m_config;
    std::string m_name;
    TKind m_kind;
    IQZDataPtr m_data;
};

// Writes Tree as an encrypted store file (CrypKey2), mode 0600, through the replacing write.
void SaveConfigTreeToFile(IQZData& tree, const std::string& fileName);

// The process-wide store, made by InitLocalStorages and freed by DoneLocalStorages.
extern TQZConfig* LocalConfig;

// Opens "LocalConfig.qze" in the per-user folder (made with mode 0700 when missing) or, without
// UseSettingsFolder, in the program folder. An unreadable store raises EQZConfigStorage 0x70002 with the
// path, or with TolerateMissing is replaced by an empty one. Then the "Debug" section is read into the
// debug options.
void InitLocalStorages(bool useSettingsFolder, bool tolerateMissing);
// Frees the store (a pending save is done first).
void DoneLocalStorages();
