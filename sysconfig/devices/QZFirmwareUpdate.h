#pragma once
// The firmware update of the Devices page: what the client reads of a firmware file (an encrypted data tree,
// CrypKey2) to ask the operator, and the worker that sends it ("UpdateFirmware", 360 s a device) while a
// modal working window keeps the user interface waiting.
//
// A file that deciphers is not thereby authentic: the client shows "SupportedProducts" and sends the tree as
// read; the devices verify the image themselves.
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZData.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"

class TQZWorkingForm;

// {"FirmwareVersion" (DeviceVersion(1, 0) when absent), "FirmwareBuild" (empty when absent)}.
TQZFirmwareVersion FirmwareVersionOf(IQZData& firmware);
// One line a supported product: its name, then " " and its versions joined by ", ", then "\r\n".
std::string FirmwareProductText(IQZData& firmware);
// Reads a firmware file (raises what the reading raises).
IQZDataPtr LoadFirmwareFile(const std::string& fileName);

class TFirmwareUpdaterThread {
  public:
    // Runs one "UpdateFirmware" of the item on a worker thread behind the modal working window "Firmware
    // update" and returns its answer, or raises the call's exception on the calling (UI) thread once the
    // window has closed.
    static IQZDataPtr Run(TQZDeviceManagerControlCenterItem& item, const TQZDeviceList& devices,
                          const IQZDataPtr& firmware);

    TFirmwareUpdaterThread(TQZDeviceManagerControlCenterItem& item, IQZDataPtr firmware,
                           TQZDeviceList devices, TQZWorkingForm* window);
    // Waits for the worker's end, serving queued calls to the UI thread meanwhile.
    ~TFirmwareUpdaterThread();
    TFirmwareUpdaterThread(const TFirmwareUpdaterThread&) = delete;
    TFirmwareUpdaterThread& operator=(const TFirmwareUpdaterThread&) = delete;

    // Starts the worker (once).
    void Resume();
    // Waits for the worker's end (when started), serving queued calls to the UI thread meanwhile.
    void Wait();
    IQZDataPtr Answer;
    std::exception_ptr Error;

  private:
    void Execute();

    TQZDeviceManagerControlCenterItem& m_item;
    IQZDataPtr m_firmware;
    TQZDeviceList m_devices;
    TQZWorkingForm* m_window;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
};
