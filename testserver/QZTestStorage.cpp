/*
 * Answers the storage and disk calls of a test site's servers from state held in memory. The
 * constructor lays out subdevices, buffers and drives and files one answer per procedure in two
 * tables; RegisterAll hooks the table names up to the servers, whose calls all arrive in Handle.
 * Handle takes m_lock, notes the request, fails it if told to and runs the answer with the lock
 * still held, so an answer must not call the public methods that lock. Event statistics are
 * computed from server, subdevice and quarter instead of being stored, so a test can work out the
 * same figures.
 */
#include "testserver/QZTestStorage.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestSite.h"

namespace {

// 15 * 60 * 1000 milliseconds; a time divided by it gives the number of its quarter hour.
constexpr int64_t kQuarterMs = 900000;

// Adds n to the first field, so n = 1 gives B0FF0001. IDs stay distinct because callers pass
// m_nextID++, one counter for all servers.
TGUID MakeBufferID(int32_t n) {
    return TGUID{0xB0FF0000u + uint32_t(n), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x42}};
}

} // namespace

TQZTestStorage::TQZTestStorage(TQZTestSite& site, const std::vector<TGUID>& knownSubDevices) : m_site(site) {
    for (const TGUID& id : knownSubDevices) {
        // Stops at eleven so that the last place stays free for the unknown subdevice; further
        // known ones are dropped.
        if (m_subDevices.size() >= size_t(kTestStorageSubDeviceCount - 1)) break;
        m_subDevices.push_back(id);
    }
    // Fills up to eleven: after three known subdevices it adds eight, n = 1 to 8. The 1 in the
    // seventh byte keeps these IDs apart from kTestStorageUnknownSubDeviceID, which has 0 there.
    for (uint32_t n = 1; m_subDevices.size() < size_t(kTestStorageSubDeviceCount - 1); ++n)
        m_subDevices.push_back(TGUID{0x5707A6E0, 0, 0, {0, 0, 0, 0, 0, 0, 1, uint8_t(n)}});
    m_subDevices.push_back(kTestStorageUnknownSubDeviceID);

    // The list is sized once, here, and holds at least one entry even for a site without servers.
    // Later calls check their index against it with at().
    m_servers.resize(size_t(std::max(site.ServerCount(), 1)));
    for (size_t i = 0; i < m_servers.size(); ++i) {
        std::vector<TBuffer>& buffers = m_servers[i].Buffers;
        if (i == 0) {
            buffers.push_back({MakeBufferID(m_nextID++), "C:\\Video\\", 100 * kTestStorageGB,
                               70 * kTestStorageGB, false, "bsReady"});
            buffers.push_back({MakeBufferID(m_nextID++), "D:\\Video\\", 50 * kTestStorageGB,
                               50 * kTestStorageGB, false, ""});
            // Shares its path with the buffer before it, so only the BufferID tells the two apart.
            buffers.push_back(
                {MakeBufferID(m_nextID++), "D:\\Video\\", 400 * kTestStorageGB, 0, false, "bsAllocating"});
            buffers.push_back(
                {MakeBufferID(m_nextID++), "D:\\Archive\\", 0, 12 * kTestStorageGB, true, "bsScanning"});
        } else {
            // The use grows with the index: 100 GB on server 1, 200 GB on server 2.
            buffers.push_back({MakeBufferID(m_nextID++), "E:\\Rec\\", 300 * kTestStorageGB,
                               int64_t(i) * 100 * kTestStorageGB, false, "bsReady"});
        }
    }
    m_disk.AddDrive({"C", "System", 20 * kTestStorageGB, "dtFixed"});
    m_disk.AddDrive({"D", "Data", 8 * kTestStorageGB, "dtFixed"});
    m_disk.AddDrive({"E", "Recordings", 500 * kTestStorageGB, "dtFixed"});
    for (const char* folder : {"C:\\Video", "D:\\Video", "D:\\Archive", "D:\\Archive\\2026", "E:\\Rec"})
        m_disk.AddFolder(folder);
    // Has to be done before RegisterAll, which goes by the names found in the tables.
    FillProcedures();
}

// Each registered closure carries its server's index, which is how one Handle serves them all. The
// closures hold a bare pointer to this object, so it has to live for as long as the servers can
// call them.
void TQZTestStorage::RegisterAll() {
    for (int32_t i = 0; i < m_site.ServerCount(); ++i) {
        TQZTestServer& server = m_site.Server(i);
        for (const auto& [component, table] :
             {std::pair{"StorageManager", &m_storageProcedures}, std::pair{"DiskManager", &m_diskProcedures}})
            for (const std::string& proc : table->Names())
                server.RegisterProcedure(component, proc, [this, i, proc](const IQZDataPtr& data) {
                    return Handle(i, proc, data);
                });
    }
}

// Hands out a copy taken under the lock; changing it leaves the server alone until it is given
// back through SetBuffers. An index outside the list, a negative one included, throws
// std::out_of_range.
std::vector<TQZTestStorage::TBuffer> TQZTestStorage::Buffers(int32_t server) {
    std::lock_guard lock(m_lock);
    return m_servers.at(size_t(server)).Buffers;
}

void TQZTestStorage::SetBuffers(int32_t server, std::vector<TBuffer> buffers) {
    std::lock_guard lock(m_lock);
    m_servers.at(size_t(server)).Buffers = std::move(buffers);
}

void TQZTestStorage::SetEventBufferLevel(int32_t server, int32_t maxSize, int32_t size,
                                         int32_t tooBusyLimit) {
    std::lock_guard lock(m_lock);
    TServer& s = m_servers.at(size_t(server));
    s.MaxSize = maxSize;
    s.Size = size;
    s.TooBusyLimit = tooBusyLimit;
}

// The name alone decides: the procedure fails on all servers until it is switched off again.
void TQZTestStorage::SetFailing(const std::string& procName, bool on) {
    std::lock_guard lock(m_lock);
    if (on)
        m_failing.insert(procName);
    else
        m_failing.erase(procName);
}

std::vector<IQZDataPtr> TQZTestStorage::Requests(const std::string& procName) {
    std::lock_guard lock(m_lock);
    std::vector<IQZDataPtr> result;
    for (const auto& [name, data] : m_requests)
        if (name == procName) result.push_back(data);
    return result;
}

void TQZTestStorage::ClearRequests() {
    std::lock_guard lock(m_lock);
    m_requests.clear();
}

void TQZTestStorage::SetSilentServer(int32_t server, bool on) {
    std::lock_guard lock(m_lock);
    m_servers.at(size_t(server)).Silent = on;
}

void TQZTestStorage::SetEmptySlot(int32_t server, int32_t slot) {
    std::lock_guard lock(m_lock);
    m_servers.at(size_t(server)).EmptySlot = slot;
}

// Example: subdevice 3 on server 1 in quarter 9 counts (12 - 3) * 2 + (2 + 3) % 6 = 23 events of
// 40960 bytes, 942080 bytes together.
bool TQZTestStorage::QuarterValues(int32_t server, int32_t k, int64_t quarter, int32_t& count,
                                   int64_t& size) {
    // count and size are left as they were, so a caller must look at the result first.
    if (k == 10 && quarter % 2 != 0) return false;
    // A wave of the hour on top of the steady part, so that a graph over a day has a shape.
    count = (kTestStorageSubDeviceCount - k) * (server + 1) + int32_t((quarter / 4 + k) % 6);
    size = int64_t(count) * (k + 1) * 10 * 1024;
    return true;
}

// The caller holds m_lock. The pointer goes into the server's vector and is good only until a
// buffer is added or removed; null when no buffer has the ID.
TQZTestStorage::TBuffer* TQZTestStorage::Find(int32_t server, const TGUID& id) {
    for (TBuffer& buffer : m_servers.at(size_t(server)).Buffers)
        if (buffer.BufferID == id) return &buffer;
    return nullptr;
}

// Builds one item per slot and sums in it, for each wanted subdevice, the quarters the slot
// covers. Runs under the lock taken by Handle.
IQZDataPtr TQZTestStorage::Statistics(int32_t server, const IQZDataPtr& request) {
    if (!request) throw QZException("Invalid data.");
    const TUTCTime start = request->GetUTCTime("StartTime", 0);
    const int32_t resolution = request->GetInteger("ResolutionInQuarters", 1);
    const int32_t slots = request->GetInteger("StatDataNumber", 0);
    const bool showCount = request->GetBoolean("ShowCount", true);
    const bool showSize = request->GetBoolean("ShowSize", true);
    // The product is formed in 64 bits, since a large resolution would overflow 32. Four quarters
    // by 1000 slots just pass the limit of 4000; zero slots pass too and give an empty "Items".
    if (resolution < 1 || slots < 0 || slots > 10000 || int64_t(resolution) * slots > 4000)
        throw QZException("Invalid statistics request.");
    std::vector<int32_t> wanted;
    // A list that is present but empty selects nothing, while a missing list selects all
    // subdevices. IDs not among the twelve are passed over without an error.
    if (request->Exists("SubDeviceIDList")) {
        const IQZDataPtr list = request->GetQZData("SubDeviceIDList");
        for (const TGUID& id : list->GetGUIDs()) {
            const auto it = std::find(m_subDevices.begin(), m_subDevices.end(), id);
            if (it != m_subDevices.end()) wanted.push_back(int32_t(it - m_subDevices.begin()));
        }
    } else {
        for (int32_t k = 0; k < int32_t(m_subDevices.size()); ++k)
            wanted.push_back(k);
    }
    IQZDataPtr answer = CreateQZData();
    // The indexes describe the entries made below, count first and size second. With only one
    // value shown an entry has a single element and no index is written.
    if (showCount && showSize) {
        answer->SetInteger("CountIndex", 0);
        answer->SetInteger("SizeIndex", 1);
    }
    IQZDataPtr items = answer->SetNewQZData("Items");
    // Rounds the start down to its quarter: 2000000 ms falls in quarter 2, which began at 1800000.
    const int64_t firstQuarter = start / kQuarterMs;
    for (int32_t s = 0; s < slots; ++s) {
        IQZDataPtr slot;
        // Added before the slot can be skipped, because a slot is known by its position: an empty
        // one must still take its place.
        items->AddNewQZData(slot);
        const TServer& owner = m_servers.at(size_t(server));
        if (owner.Silent || owner.EmptySlot == s) continue;
        for (int32_t k : wanted) {
            int64_t count = 0, size = 0;
            bool present = false;
            for (int32_t q = 0; q < resolution; ++q) {
                int32_t c = 0;
                int64_t z = 0;
                if (!QuarterValues(server, k, firstQuarter + int64_t(s) * resolution + q, c, z)) continue;
                present = true;
                count += c;
                size += z;
            }
            // Subdevice 10 gets no entry for a single odd quarter, but from a resolution of 2 on
            // each slot has an even quarter and the entry appears.
            if (!present) continue;
            IQZDataPtr entry = CreateQZData();
            if (showCount) entry->AddInteger(int32_t(count));
            if (showSize) entry->AddInt64(size);
            slot->SetQZData(GUIDToName(m_subDevices[size_t(k)]), entry);
        }
    }
    return answer;
}

// The request is recorded before the checks, so Requests also shows the calls that failed. Null
// data is recorded as an empty object, but the answer still receives the null and has to cope with
// it.
IQZDataPtr TQZTestStorage::Handle(int32_t server, const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard lock(m_lock);
    m_requests.emplace_back(procName, data ? data : CreateQZData());
    if (m_failing.count(procName)) throw QZException(Format("StorageManager.%s failed.", {procName}));
    const TAnswer* answer = m_storageProcedures.Find(procName);
    if (!answer) answer = m_diskProcedures.Find(procName);
    if (!answer)
        throw QZException(QZTestUnknownRequest("Unknown procedure StorageManager." + procName + "."));
    return (*answer)(server, data);
}

// The answers run under m_lock with the calling server's index; those that ignore the index give
// the same reply on every server.
void TQZTestStorage::FillProcedures() {
    // "DiskManager": the folder calls go to the synthetic disk as they are.
    for (const char* proc : {"GetDrives", "GetDirectoryList", "GetFullDirectoryList", "CreateDirectory"})
        m_diskProcedures.Add(proc, [this, proc = std::string(proc)](int32_t, const IQZDataPtr& data) {
            return m_disk.Handle(proc, data);
        });
    // "DriveIndex" counts from 1 for A, so 3 becomes 'A' + 2 = "C". Null data or a missing index
    // reads as 0 and is refused.
    m_diskProcedures.Add("GetFreeSpaceOnDrive", [this](int32_t, const IQZDataPtr& data) {
        const int32_t index = data ? data->GetInteger("DriveIndex", 0) : 0;
        if (index < 1 || index > 26) throw QZException("Invalid drive.");
        // Goes through the disk's own drive list, so both calls agree on which drives exist; a
        // letter not in it ends in the error below.
        const IQZDataPtr drives = m_disk.Handle("GetDrives", CreateQZData());
        const std::string letter(1, char('A' + index - 1));
        for (const IQZDataPtr& drive : drives->GetQZDatas()) {
            if (drive && drive->GetString("DriveLetter", "") == letter) {
                IQZDataPtr answer = CreateQZData();
                answer->SetInt64("FreeSpace", drive->GetInt64("FreeSpace", 0));
                return answer;
            }
        }
        throw QZException("Invalid drive.");
    });

    // "StorageManager": the buffers of the calling server.
    m_storageProcedures.Add("GetBuffers", [this](int32_t server, const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        for (const TBuffer& buffer : m_servers.at(size_t(server)).Buffers) {
            IQZDataPtr record;
            answer->AddNewQZData(record);
            record->SetString("Path", buffer.Path);
            record->SetInt64("Size", buffer.Size);
            record->SetInt64("CurrentSize", buffer.CurrentSize);
            if (buffer.Archive) record->SetBoolean("Archive", true);
            if (!buffer.State.empty()) record->SetString("State", buffer.State);
            record->SetGUID("BufferID", buffer.BufferID);
        }
        return answer;
    });
    m_storageProcedures.Add("GetEventBufferLevel", [this](int32_t server, const IQZDataPtr&) {
        const TServer& own = m_servers.at(size_t(server));
        IQZDataPtr answer = CreateQZData();
        answer->SetInteger("EventBufferMaxDataSize", own.MaxSize);
        answer->SetInteger("EventBufferDataSize", own.Size);
        answer->SetInteger("EventBufferTooBusyLimit", own.TooBusyLimit);
        return answer;
    });
    const auto addBuffer = [this](bool archive) {
        return [this, archive](int32_t server, const IQZDataPtr& data) {
            // Null data yields an empty path and is thrown out on the next line, which is why data
            // can be used freely after it.
            const std::string path = data ? data->GetString("Path", "") : "";
            if (path.empty()) throw QZException("Invalid path.");
            // An archive starts with size 0 whatever the request says. An ordinary buffer stays
            // "bsAllocating" until "AllocBuffer" makes it "bsReady".
            TBuffer buffer{MakeBufferID(m_nextID++),
                           path,
                           archive ? 0 : data->GetInt64("Size", 0),
                           0,
                           archive,
                           archive ? "bsScanning" : "bsAllocating"};
            m_servers.at(size_t(server)).Buffers.push_back(buffer);
            IQZDataPtr answer = CreateQZData();
            answer->SetGUID("CreatedBufferID", buffer.BufferID);
            return answer;
        };
    };
    m_storageProcedures.Add("AddBuffer", addBuffer(false));
    m_storageProcedures.Add("AddArchiveBuffer", addBuffer(true));
    // A call on one buffer: what it does to the buffer named by "BufferID".
    const auto onBuffer = [this](std::function<void(TBuffer&, const IQZDataPtr&)> change) {
        return [this, change](int32_t server, const IQZDataPtr& data) {
            TBuffer* buffer = data ? Find(server, data->GetGUID("BufferID", TGUID{})) : nullptr;
            if (!buffer) throw QZException("Buffer not found.");
            change(*buffer, data);
            return CreateQZData();
        };
    };
    // Without "NewSize" the size stays as it is. CurrentSize is not adjusted to the new size.
    m_storageProcedures.Add("ResizeBuffer", onBuffer([](TBuffer& buffer, const IQZDataPtr& data) {
                                buffer.Size = data->GetInt64("NewSize", buffer.Size);
                            }));
    m_storageProcedures.Add("AllocBuffer",
                            onBuffer([](TBuffer& buffer, const IQZDataPtr&) { buffer.State = "bsReady"; }));
    // Each rescan adds 1 GB, so a test can see that it took place: the first server's archive goes
    // from 12 to 13 GB.
    m_storageProcedures.Add("RescanArchiveBuffer", onBuffer([](TBuffer& buffer, const IQZDataPtr&) {
                                buffer.CurrentSize += kTestStorageGB;
                            }));
    // IDs that match no buffer are ignored. The Archive flag is not looked at, so both remove
    // procedures accept either kind.
    const auto removeBuffers = [this](int32_t server, const IQZDataPtr& data) {
        const IQZDataPtr list =
            data && data->Exists("DeleteItems") ? data->GetQZData("DeleteItems") : nullptr;
        if (!list) throw QZException("Invalid data.");
        for (const TGUID& id : list->GetGUIDs())
            std::erase_if(m_servers.at(size_t(server)).Buffers,
                          [&](const TBuffer& b) { return b.BufferID == id; });
        return CreateQZData();
    };
    m_storageProcedures.Add("RemoveBuffers", removeBuffers);
    m_storageProcedures.Add("RemoveArchiveBuffers", removeBuffers);
    m_storageProcedures.Add("GetSubDeviceStatistics", [this](int32_t server, const IQZDataPtr& data) {
        return Statistics(server, data);
    });

    // Site-wide: any server answers for all of them.
    m_storageProcedures.Add("GetBufferSummary", [this](int32_t, const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        for (int32_t i = 0; i < int32_t(m_servers.size()) && i < m_site.ServerCount(); ++i) {
            int64_t full = 0, current = 0;
            int32_t count = 0;
            for (const TBuffer& buffer : m_servers[size_t(i)].Buffers) {
                if (buffer.Archive) continue;
                full += buffer.Size;
                current += buffer.CurrentSize;
                ++count;
            }
            IQZDataPtr item = answer->SetNewQZData(GUIDToName(m_site.ServerID(i)));
            item->SetInt64("FullSize", full);
            item->SetInt64("CurrentSize", current);
            item->SetInteger("BuffersCount", count);
        }
        return answer;
    });
    // Calls Statistics directly, as Handle would lock m_lock a second time. An invalid request
    // throws at the first server and fails the whole answer.
    m_storageProcedures.Add("GetSiteSubDeviceStatistics", [this](int32_t, const IQZDataPtr& data) {
        IQZDataPtr answer = CreateQZData();
        for (int32_t i = 0; i < int32_t(m_servers.size()) && i < m_site.ServerCount(); ++i)
            answer->SetQZData(GUIDToName(m_site.ServerID(i)), Statistics(i, data));
        return answer;
    });
}

// The order matters: a subdevice's place decides its counts in QuarterValues, and the constructor
// keeps only the first eleven. Detectors without an ID are skipped.
std::vector<TGUID> StorageSubDevices(const std::vector<TGUID>& cameraIDs, TQZTestAlarms& alarms) {
    std::vector<TGUID> ids = cameraIDs;
    for (const IQZDataPtr& detector : alarms.Detectors())
        if (detector && detector->Exists("DetectorID"))
            ids.push_back(detector->GetGUID("DetectorID", TGUID{}));
    return ids;
}
