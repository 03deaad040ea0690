#pragma once
// The server side of the "StorageManager" component for tests: every server of a site holds recording
// buffers and archive folders and counts the recorded events of the site's subdevices in quarter-hour slots.
// Per server: "GetBuffers", "GetEventBufferLevel", "AddBuffer", "ResizeBuffer", "RemoveBuffers",
// "AllocBuffer", "AddArchiveBuffer", "RescanArchiveBuffer", "RemoveArchiveBuffers", "GetSubDeviceStatistics";
// site-wide (answered by any server for all of them): "GetBufferSummary", "GetSiteSubDeviceStatistics".
// "DiskManager" on every server: the folder calls of a small synthetic disk (drives C and D) and
// "GetFreeSpaceOnDrive".
//
// Synthetic content: the first server holds "C:\Video\" (100 GB, 70 GB in use), "D:\Video\" (50 GB, 50 GB
// in use, no "State") and "D:\Video\" again as a second, 400 GB buffer of the same folder, and an archive
// "D:\Archive\"; further servers one 300 GB buffer "E:\Rec\". Sizes are past 2^32 bytes.
// Statistics: twelve subdevices (the given known ones, then IDs unknown to the site, the last always
// kTestStorageUnknownSubDeviceID); per quarter hour q (since 1601) subdevice k (0-based) on server i counts
// (12 - k) * (i + 1) + (q div 4 + k) mod 6 events of (k + 1) * 10 KB each; subdevice 10 is missing from every
// odd quarter (QuarterValues).
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestDiskManager.h"
#include "testserver/QZTestProcedureTable.h"

class TQZTestAlarms;
class TQZTestServer;
class TQZTestSite;

inline constexpr TGUID kTestStorageUnknownSubDeviceID{0x5707A6E0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0C}};
inline constexpr int32_t kTestStorageSubDeviceCount = 12;
inline constexpr int64_t kTestStorageGB = 1073741824;

class TQZTestStorage {
  public:
    struct TBuffer {
        TGUID BufferID;
        std::string Path;
        int64_t Size = 0;
        int64_t CurrentSize = 0;
        bool Archive = false;
        std::string State = "bsReady"; // empty: left out of the record
    };

    // knownSubDevices: cameras and detectors of the site (at most eleven are used).
    TQZTestStorage(TQZTestSite& site, const std::vector<TGUID>& knownSubDevices);
    // Files the procedures of every server of the site.
    void RegisterAll();

    // The twelve subdevices, in order.
    const std::vector<TGUID>& SubDevices() const { return m_subDevices; }
    std::vector<TBuffer> Buffers(int32_t server);
    void SetBuffers(int32_t server, std::vector<TBuffer> buffers);
    void SetEventBufferLevel(int32_t server, int32_t maxSize, int32_t size, int32_t tooBusyLimit);
    // A procedure ("StorageManager" or "DiskManager" name) that fails.
    void SetFailing(const std::string& procName, bool on);
    // The requests of a procedure, in order (all servers).
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    void ClearRequests();
    // A server that records no events (its answers keep their slots, each without entries); off: as usual.
    void SetSilentServer(int32_t server, bool on);
    // Slot index slot (0-based) of every statistics answer of the server comes without entries; -1: none.
    void SetEmptySlot(int32_t server, int32_t slot);
    // The per-quarter count and size of subdevice k on server i; false when it is missing from the quarter.
    static bool QuarterValues(int32_t server, int32_t k, int64_t quarter, int32_t& count, int64_t& size);

    TQZTestDiskManager& Disk() { return m_disk; }

    IQZDataPtr Handle(int32_t server, const std::string& procName, const IQZDataPtr& data);

  private:
    struct TServer {
        std::vector<TBuffer> Buffers;
        int32_t MaxSize = 1000, Size = 250, TooBusyLimit = 800;
        bool Silent = false;
        int32_t EmptySlot = -1;
    };
    // The answers of both components, each called under m_lock with the calling server's index.
    using TProcedures = TQZTestProcedureTable<int32_t, const IQZDataPtr&>;
    using TAnswer = TProcedures::TAnswer;
    void FillProcedures();
    IQZDataPtr Statistics(int32_t server, const IQZDataPtr& request);
    TBuffer* Find(int32_t server, const TGUID& id);

    TQZTestSite& m_site;
    std::mutex m_lock;
    std::vector<TServer> m_servers;
    std::vector<TGUID> m_subDevices;
    std::set<std::string> m_failing;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
    TQZTestDiskManager m_disk;
    int32_t m_nextID = 1;
    TProcedures m_storageProcedures, m_diskProcedures;
};

// The known subdevices of a client test site: its cameras, then its detectors.
std::vector<TGUID> StorageSubDevices(const std::vector<TGUID>& cameraIDs, TQZTestAlarms& alarms);
