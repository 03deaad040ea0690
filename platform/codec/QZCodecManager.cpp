/*
 * Keeps a process-wide table of video codec drivers and passes messages to them through their
 * single entry point. Table functions first make sure the default drivers are listed, then work
 * under the manager's mutex. Opening looks a driver up there, loads it outside that mutex on first
 * use and returns a handle holding a shared reference, so removal or unloading leaves open
 * instances working. Compression calls are thin wrappers that send one message through the handle,
 * and closing the handle may drop the last reference and so free the driver.
 */
#include "platform/codec/QZCodecManager.h"

#include <dlfcn.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "platform/codec/QZDIBDriver.h"
#include "platform/codec/QZMJPGDriver.h"
#include "platform/codec/QZQRV1PlainDriver.h"

namespace {

// Folds ASCII lower-case letters byte by byte, leaving other bytes alone, so that codes differing
// only in case match: 0x67706A6D becomes 0x47504A4D.
uint32_t UpperFourCC(uint32_t fourCC) {
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = (fourCC >> shift) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        result |= c << shift;
    }
    return result;
}

// One installed driver. Loaded (DRV_LOAD, DRV_ENABLE) on the first open; freed (DRV_DISABLE, DRV_FREE,
// dlclose) when the last reference goes: the table's and every open instance's.
class TQZDriver {
  public:
    // A driver has either an entry point in the program (proc) or a library path that is resolved
    // on the first load. The fallback serves only when the library yields no entry point.
    TQZDriver(uint32_t fccType, uint32_t fccHandler, TQZDriverProc proc, std::string libraryPath,
              TQZDriverProc fallback)
        : FccType(fccType), FccHandler(fccHandler), m_proc(proc), m_libraryPath(std::move(libraryPath)),
          m_fallback(fallback) {}

    // Undoes Load in reverse order, and only if it succeeded. The library is closed last because
    // the entry point may lie in it, and exceptions stop here since one leaving a destructor would
    // end the program.
    ~TQZDriver() {
        if (m_loaded) {
            try {
                m_proc(0, this, DRV_DISABLE, 0, 0);
                m_proc(0, this, DRV_FREE, 0, 0);
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"TQZDriver.Free", ExceptionMsg(e)});
            }
        }
        if (m_library) dlclose(m_library);
    }
    TQZDriver(const TQZDriver&) = delete;
    TQZDriver& operator=(const TQZDriver&) = delete;

    // The entry point, loading the driver first; nullptr when it cannot be used.
    TQZDriverProc Load() {
        // Two threads opening the same driver for the first time must not both send DRV_LOAD. This
        // lock is per driver, so a slow load holds up neither the table nor other drivers.
        std::lock_guard lock(m_mutex);
        if (m_loaded) return m_proc;
        // A failure is remembered, so a library added to the folder later is not noticed until the
        // table gets a new entry for this code.
        if (m_failed) return nullptr;
        if (!m_libraryPath.empty() && !m_proc) LoadLibrary();
        if (!m_proc) m_proc = m_fallback;
        if (!m_proc) {
            m_failed = true;
            return nullptr;
        }
        // A refusal here is final even for a library driver: the fallback is not tried. An
        // exception instead leaves both flags unset and reaches ICOpen, so the next open tries
        // again.
        if (m_proc(0, this, DRV_LOAD, 0, 0) == 0) {
            DebugPrint("Codec driver " + FourCCToString(FccHandler) + " refused to load");
            m_failed = true;
            return nullptr;
        }
        m_proc(0, this, DRV_ENABLE, 0, 0);
        m_loaded = true;
        return m_proc;
    }

    // Read without the mutex: a handle exists only after Load succeeded, and m_library does not
    // change from then on.
    bool FromLibrary() const { return m_library != nullptr; }

    const uint32_t FccType;
    const uint32_t FccHandler;

  private:
    void LoadLibrary() {
        std::error_code error;
        // An absent library is an ordinary case and goes unlogged; Load then turns to the
        // fallback. The error_code overload keeps a file system error from throwing.
        if (!std::filesystem::is_regular_file(m_libraryPath, error)) return;
        // A driver stays mapped after its last close (RTLD_NODELETE): its own copies of the foundation keep
        // objects that are never freed (the debug log's state, the events' lock), which unmapping would
        // leak on every unload and load.
        m_library = dlopen(m_libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!m_library) {
            const char* text = dlerror();
            DebugPrint("Cannot load codec driver " + m_libraryPath + ": " + (text ? text : ""));
            return;
        }
        m_proc = reinterpret_cast<TQZDriverProc>(dlsym(m_library, kDriverProcName));
        if (!m_proc) {
            DebugPrint("Codec driver " + m_libraryPath + " has no " + kDriverProcName);
            dlclose(m_library);
            // Cleared so that the destructor does not close it twice and FromLibrary answers false
            // when the fallback takes over.
            m_library = nullptr;
            return;
        }
        // A library's own statics go at exit before those of the program that loaded it: its drivers are
        // freed by a handler registered after it was loaded (so it runs first), never from a static
        // destructor of the program, which would call into the torn-down library.
        static std::once_flag exitHandler;
        std::call_once(exitHandler, [] { std::atexit([] { ICUnloadDrivers(); }); });
    }

    std::mutex m_mutex;
    TQZDriverProc m_proc;
    std::string m_libraryPath;
    TQZDriverProc m_fallback;
    void* m_library = nullptr;
    bool m_loaded = false;
    bool m_failed = false;
};

using TQZDriverPtr = std::shared_ptr<TQZDriver>;

class TQZCodecManager {
  public:
    // The caller must hold Mutex, as for the other methods that touch the table.
    void EnsureDefaults() {
        if (!m_defaultsInstalled) InstallDefaults();
    }

    // Runs only on an empty table: at first use, after ICUnloadDrivers, or after
    // ICRestoreDefaultDrivers has swapped the old entries out. Nothing is loaded yet; the entries
    // only record where each driver comes from.
    void InstallDefaults() {
        m_defaultsInstalled = true;
        std::string folder = m_driverFolder.empty() ? GetProgramDir() : m_driverFolder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        // The library in the driver folder is preferred, with the plain driver built into the
        // program as its fallback.
        Put(std::make_shared<TQZDriver>(ICTYPE_VIDEO, kQRV1FourCC, nullptr, folder + kQRV1DriverLibraryName,
                                        &QRV1PlainDriverProc));
        Put(std::make_shared<TQZDriver>(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), &MJPGDriverProc,
                                        std::string(), nullptr));
        Put(std::make_shared<TQZDriver>(ICTYPE_VIDEO, comptypeDIB, &DIBDriverProc, std::string(), nullptr));
    }

    // Returns the driver replaced, so that the caller frees it outside the lock.
    TQZDriverPtr Put(TQZDriverPtr driver) {
        // Replacing in place keeps one entry per type and handler and leaves the positions that
        // ICInfo counts unchanged.
        for (auto& existing : m_drivers)
            if (Matches(*existing, driver->FccType, driver->FccHandler)) {
                std::swap(existing, driver);
                return driver;
            }
        m_drivers.push_back(std::move(driver));
        return nullptr;
    }

    // Returns a counted copy, so the driver outlives a removal that happens after the lock is
    // released.
    TQZDriverPtr Find(uint32_t fccType, uint32_t fccHandler) {
        for (auto& driver : m_drivers)
            if (Matches(*driver, fccType, fccHandler)) return driver;
        return nullptr;
    }

    // Zero is no wildcard here, unlike the type given to ICInfo.
    static bool Matches(const TQZDriver& driver, uint32_t fccType, uint32_t fccHandler) {
        return UpperFourCC(driver.FccType) == UpperFourCC(fccType) &&
               UpperFourCC(driver.FccHandler) == UpperFourCC(fccHandler);
    }

    std::mutex Mutex;
    std::vector<TQZDriverPtr> m_drivers;
    std::string m_driverFolder;
    bool m_defaultsInstalled = false;
};

// Never destroyed: drivers are freed by ICUnloadDrivers, not by static destruction in an unknown order.
TQZCodecManager& Manager() {
    static TQZCodecManager* manager = new TQZCodecManager;
    return *manager;
}

} // namespace

// One open instance, created by ICOpen and deleted by ICClose. Its reference keeps the driver
// loaded, and DriverId is the non-zero value the driver returned for DRV_OPEN.
struct TQZCompressorHandle {
    TQZDriverPtr Driver;
    TQZDriverProc Proc = nullptr;
    uintptr_t DriverId = 0;
};

bool ICInstall(uint32_t fccType, uint32_t fccHandler, TQZDriverProc driverProc) {
    if (!driverProc) return false;
    TQZCodecManager& manager = Manager();
    // Declared before the lock so that it is destroyed after it: the replaced driver's shutdown
    // calls then run with the mutex free.
    TQZDriverPtr replaced;
    std::lock_guard lock(manager.Mutex);
    // The defaults must go in first; installed later, they would replace an entry the caller had
    // put under the same code.
    manager.EnsureDefaults();
    replaced =
        manager.Put(std::make_shared<TQZDriver>(fccType, fccHandler, driverProc, std::string(), nullptr));
    return true;
}

bool ICInstallLibrary(uint32_t fccType, uint32_t fccHandler, const std::string& libraryPath) {
    if (libraryPath.empty()) return false;
    TQZCodecManager& manager = Manager();
    TQZDriverPtr replaced;
    std::lock_guard lock(manager.Mutex);
    manager.EnsureDefaults();
    replaced = manager.Put(std::make_shared<TQZDriver>(fccType, fccHandler, nullptr, libraryPath, nullptr));
    return true;
}

// A removed default stays away until the table is rebuilt by ICRestoreDefaultDrivers or by the
// first use after ICUnloadDrivers.
bool ICRemove(uint32_t fccType, uint32_t fccHandler) {
    TQZDriverPtr removed;
    TQZCodecManager& manager = Manager();
    {
        std::lock_guard lock(manager.Mutex);
        manager.EnsureDefaults();
        for (auto it = manager.m_drivers.begin(); it != manager.m_drivers.end(); ++it)
            if (TQZCodecManager::Matches(**it, fccType, fccHandler)) {
                removed = std::move(*it);
                manager.m_drivers.erase(it);
                break;
            }
    }
    return removed != nullptr; // freed here, outside the lock, unless an instance still holds it
}

void ICRestoreDefaultDrivers() {
    // Outlives the lock declared below, so the old drivers are freed after the mutex is released.
    std::vector<TQZDriverPtr> old;
    TQZCodecManager& manager = Manager();
    std::lock_guard lock(manager.Mutex);
    old.swap(manager.m_drivers);
    manager.InstallDefaults();
}

TQZScopedCodecDriverFolder::TQZScopedCodecDriverFolder(const std::string& folder) {
    TQZCodecManager& manager = Manager();
    std::lock_guard lock(manager.Mutex);
    // The folder is read only when the defaults are installed. Entries already in the table keep
    // their paths until ICRestoreDefaultDrivers or ICUnloadDrivers makes way for new ones.
    m_previous = std::exchange(manager.m_driverFolder, folder);
}

TQZScopedCodecDriverFolder::~TQZScopedCodecDriverFolder() {
    TQZCodecManager& manager = Manager();
    std::lock_guard lock(manager.Mutex);
    manager.m_driverFolder = std::move(m_previous);
}

// Drops the drivers installed by callers as well as the defaults. Clearing the flag makes the next
// table call list the defaults again, and drivers with open handles are freed when the last of
// these closes.
void ICUnloadDrivers() {
    std::vector<TQZDriverPtr> old;
    TQZCodecManager& manager = Manager();
    {
        std::lock_guard lock(manager.Mutex);
        old.swap(manager.m_drivers);
        manager.m_defaultsInstalled = false;
    }
}

bool ICInfo(uint32_t fccType, uint32_t index, ICINFO* info) {
    if (!info) return false;
    TQZCodecManager& manager = Manager();
    std::lock_guard lock(manager.Mutex);
    manager.EnsureDefaults();
    uint32_t seen = 0;
    for (const auto& driver : manager.m_drivers) {
        if (fccType != 0 && UpperFourCC(driver->FccType) != UpperFourCC(fccType)) continue;
        // Only drivers of the wanted type advance the count. With types A, B, A in the table, type
        // A and index 1 skip the first, pass over B uncounted and report the third.
        if (seen++ != index) continue;
        *info = ICINFO{};
        info->dwSize = sizeof(ICINFO);
        info->fccType = driver->FccType;
        info->fccHandler = driver->FccHandler;
        return true;
    }
    return false;
}

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode) {
    TQZDriverPtr driver;
    {
        TQZCodecManager& manager = Manager();
        std::lock_guard lock(manager.Mutex);
        manager.EnsureDefaults();
        driver = manager.Find(fccType, fccHandler);
    }
    if (!driver) return nullptr;
    try {
        TQZDriverProc proc = driver->Load();
        if (!proc) return nullptr;
        ICOPEN open;
        open.fccType = driver->FccType;
        // The driver sees the handler code as the caller spelled it, which may differ in case from
        // the one it is listed under.
        open.fccHandler = fccHandler;
        open.dwFlags = mode;
        const intptr_t id = proc(0, driver.get(), DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open));
        // Zero means the driver refused this instance; it stays loaded for later opens as long as
        // the table holds it.
        if (id == 0) return nullptr;
        return new TQZCompressorHandle{std::move(driver), proc, uintptr_t(id)};
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"ICOpen", ExceptionMsg(e)});
        return nullptr;
    }
}

// The handle is deleted even when the driver reports failure or throws, so it must not be used
// again whatever the result. DRV_CLOSE answers non-zero for success, which is mapped to ICERR_OK.
intptr_t ICClose(HIC hic) {
    if (!hic) return ICERR_BADPARAM;
    intptr_t result = ICERR_OK;
    try {
        result = hic->Proc(hic->DriverId, hic->Driver.get(), DRV_CLOSE, 0, 0) != 0 ? ICERR_OK : ICERR_ERROR;
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"ICClose", ExceptionMsg(e)});
        result = ICERR_ERROR;
    }
    delete hic;
    return result;
}

// No lock is taken and exceptions from the driver pass through to the caller, unlike in ICOpen and
// ICClose.
intptr_t ICSendMessage(HIC hic, uint32_t message, intptr_t param1, intptr_t param2) {
    if (!hic) return ICERR_BADPARAM;
    return hic->Proc(hic->DriverId, hic->Driver.get(), message, param1, param2);
}

bool ICIsLibraryDriver(HIC hic) {
    return hic && hic->Driver->FromLibrary();
}

intptr_t ICGetInfo(HIC hic, ICINFO* info, uint32_t size) {
    return ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<intptr_t>(info), intptr_t(size));
}

intptr_t ICCompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
    return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(input),
                         reinterpret_cast<intptr_t>(output));
}

intptr_t ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(input),
                         reinterpret_cast<intptr_t>(output));
}

intptr_t ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input) {
    // A null output asks for the size of the format in bytes instead of the format itself.
    return ICCompressGetFormat(hic, input, nullptr);
}

intptr_t ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<intptr_t>(input),
                         reinterpret_cast<intptr_t>(output));
}

intptr_t ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
    return ICSendMessage(hic, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(input),
                         reinterpret_cast<intptr_t>(output));
}

intptr_t ICCompressEnd(HIC hic) {
    return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0);
}

intptr_t ICCompress(HIC hic, ICCOMPRESS& params) {
    return ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<intptr_t>(&params),
                         intptr_t(sizeof(ICCOMPRESS)));
}

uint32_t ICGetDefaultQuality(HIC hic) {
    uint32_t quality = ICQUALITY_DEFAULT;
    // A null handle or a driver that does not answer ICERR_OK gives ICQUALITY_DEFAULT, even if the
    // variable was written meanwhile.
    if (ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&quality), sizeof(quality)) !=
        ICERR_OK)
        return ICQUALITY_DEFAULT;
    return quality;
}

// Reads the lowest byte first and shows unprintable bytes as bracketed decimals: 0x00424944 gives
// DIB[0].
std::string FourCCToString(uint32_t fourCC) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (fourCC >> shift) & 0xFF;
        if (c >= 0x20 && c < 0x7F)
            text += char(c);
        else
            text += "[" + std::to_string(c) + "]";
    }
    return text;
}
