#pragma once
// The site the vendor cameras' dialogs are tested against: the test server's cameras of every kind, their
// direct-command settings (TQZTestVendorSettings), a camera registry whose streams are counted, a scripted
// modal run and a timer the test fires itself.
#include <optional>
#include <QDialog>
#include <functional>
#include <memory>

#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZDynaColorVideoAdjustmentForm.h"
#include "devices/QZHikvisionSettingsForms.h"
#include "devices/QZVendorCameraForm.h"
#include "testserver/QZTestDeviceKinds.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "testserver/QZTestVendorSettings.h"
#include "tests/sitecomponents/SiteFixture.h"

// A one-shot timer the test fires.
class ManualFormTimer : public IQZVendorFormTimer {
  public:
    void Start(int32_t intervalMs, std::function<void()> call) override {
        ++Starts;
        Interval = intervalMs;
        m_call = std::move(call);
        m_running = true;
    }
    void Stop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    // Runs the call when started; false when the timer was not running.
    bool Fire() {
        if (!m_running) return false;
        m_running = false;
        m_call();
        return true;
    }
    int Starts = 0;
    int32_t Interval = 0;

  private:
    std::function<void()> m_call;
    bool m_running = false;
};

class VendorDialogSiteTest : public CameraDialogSiteFixture {
  protected:
    // The device kinds' cameras: 6 HIKvision, 7 DynaColor.
    static TGUID HikvisionID() { return TQZTestDeviceKinds::CameraID(6); }
    static TGUID DynaColorID() { return TQZTestDeviceKinds::CameraID(7); }

    VendorDialogSiteTest() {
        m_vendor.AddDynaColorCamera(DynaColorID(), true);
        m_vendor.AddHikvisionCamera(HikvisionID());
    }
    void RegisterServer(TQZTestServer& server) override { m_vendor.Register(server); }
    // The cameras open the vendor dialogs through the dialog table: the test's entries run them by script.
    void InstallHooks() override {
        for (TQZCameraDialog dialog : {cdHikvisionImage, cdHikvisionVideo, cdDynaColorVideoAdjust})
            m_installs.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, dialog);
        RegisterHikvisionSettingsDialogs(Driver());
        RegisterDynaColorVideoAdjustmentDialog(Driver());
    }
    // The dialog run by the test's script, with timers the test fires.
    TQZVendorCameraFormRun Driver() {
        return {[this](TQZVendorCameraForm& form) {
                    ++runs;
                    return script ? script(form) : int(QDialog::Rejected);
                },
                [this] {
                    auto timer = std::make_unique<ManualFormTimer>();
                    m_timer = timer.get();
                    return timer;
                }};
    }

    template <typename T> std::shared_ptr<T> Camera(const TGUID& id) {
        return std::dynamic_pointer_cast<T>(m_registry->GetCamera(id));
    }

    // The vendor forms' own modal run (it hides the base's script of plain dialogs).
    std::function<int(TQZVendorCameraForm&)> script;
    ManualFormTimer* m_timer = nullptr;
    TQZTestVendorSettings m_vendor;
};

// Presses a button inside the modal run and gives the dialog's result.
inline int Press(TQZVendorCameraForm& form, QPushButton* button) {
    button->click();
    return form.result();
}
