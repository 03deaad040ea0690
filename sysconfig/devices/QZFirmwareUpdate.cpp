/*
 * Reads version and product details from a firmware tree and sends that tree to devices on a
 * worker thread behind a modal window. Run ties the parts together: the window's callback starts
 * the worker, the worker stores Answer or Error and queues the window's closing, and Run joins it
 * before reading either result.
 */
#include "sysconfig/devices/QZFirmwareUpdate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <memory>

#include "foundation/QZDataRead.h"
#include "foundation/QZKeys.h"
#include "uikit/QZWorkingForm.h"

TQZFirmwareVersion FirmwareVersionOf(IQZData& firmware) {
    TQZFirmwareVersion version;
    version.Version = uint32_t(firmware.GetInteger("FirmwareVersion", int32_t(DeviceVersion(1, 0))));
    version.Build = firmware.GetString("FirmwareBuild", "");
    return version;
}

std::string FirmwareProductText(IQZData& firmware) {
    std::string text;
    const IQZDataPtr products = FindQZData(firmware, "SupportedProducts");
    if (!products) return text;
    for (int32_t i = 0; i < products->GetCount(); ++i) {
        text += products->GetName(i);
        // A product without a nested version tree still gets its line, holding just the name.
        if (products->GetDataTypeByIndex(i) == dtQZData) {
            const IQZDataPtr versions = products->GetQZDataByIndex(i);
            bool first = true;
            for (int32_t v = 0; v < versions->GetCount(); ++v) {
                // Entries of other types are skipped without touching first, so no stray comma
                // appears.
                if (versions->GetDataTypeByIndex(v) != dtInteger) continue;
                text +=
                    (first ? " " : ", ") + DeviceVersionToString(uint32_t(versions->GetIntegerByIndex(v)));
                first = false;
            }
        }
        text += "\r\n";
    }
    return text;
}

IQZDataPtr LoadFirmwareFile(const std::string& fileName) {
    IQZDataPtr firmware = CreateQZData();
    firmware->LoadFromEncryptedFile(fileName, CrypKey2);
    return firmware;
}

// ---------------------------------------------------------------------------------------------------------

TFirmwareUpdaterThread::TFirmwareUpdaterThread(TQZDeviceManagerControlCenterItem& item, IQZDataPtr firmware,
                                               TQZDeviceList devices, TQZWorkingForm* window)
    : m_item(item), m_firmware(std::move(firmware)), m_devices(std::move(devices)), m_window(window) {}

// Destroying a std::thread that is still joinable terminates the program, so the destructor always
// waits.
TFirmwareUpdaterThread::~TFirmwareUpdaterThread() {
    Wait();
}

void TFirmwareUpdaterThread::Wait() {
    if (!m_thread.joinable()) return;
    // The UI thread keeps serving queued calls while it waits, so a worker waiting on it cannot dead-lock.
    while (!m_finished.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_thread.join();
}

void TFirmwareUpdaterThread::Resume() {
    // Makes repeated calls harmless; Run relies on this when it calls Resume a second time.
    if (m_thread.joinable() || m_finished.load()) return;
    m_thread = std::thread([this] { Execute(); });
}

void TFirmwareUpdaterThread::Execute() {
    try {
        Answer = m_item.UpdateFirmware(m_devices, m_firmware);
    } catch (...) {
        // An exception leaving a thread function would end the program, so it is stored for Run to
        // rethrow on the calling thread.
        Error = std::current_exception();
    }
    // The worker touches no widget: the UI thread ends the window's modal loop.
    if (m_window)
        QMetaObject::invokeMethod(
            m_window,
            [window = QPointer<TQZWorkingForm>(m_window)] {
                if (window) window->done(1);
            },
            Qt::QueuedConnection);
    // Set last, after Answer or Error is stored and the closing is queued, because Wait stops
    // serving events once it sees this flag.
    m_finished.store(true);
}

IQZDataPtr TFirmwareUpdaterThread::Run(TQZDeviceManagerControlCenterItem& item, const TQZDeviceList& devices,
                                       const IQZDataPtr& firmware) {
    auto window = std::make_unique<TQZWorkingForm>();
    IQZDataPtr answer;
    std::exception_ptr error;
    {
        // The inner scope destroys the thread object before the window, so the worker never
        // outlives the window it points to.
        TFirmwareUpdaterThread thread(item, firmware, devices, window.get());
        window->ShowModalWorking("Firmware update", "Updating firmware...", false,
                                 [&thread](TQZWorkingForm*) { thread.Resume(); });
        // A modal loop that ended before the window was up has not started the worker yet.
        thread.Resume();
        thread.Wait();
        answer = thread.Answer;
        error = thread.Error;
    }
    // The window is removed before a stored exception is rethrown, so the caller's error handling
    // doesn't run behind it.
    window.reset();
    if (error) std::rethrow_exception(error);
    return answer;
}
