#pragma once
// The site the vendor cameras' dialogs are tested against: the test server's cameras of every kind, their
// direct-command settings (TQZTestVendorSettings), a camera registry whose streams are counted, a scripted
// modal run and a timer the test fires itself.
#include <QDialog>
#include <functional>
#include <memory>

#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZVendorCameraForm.h"
#include "testserver/QZTestDeviceKinds.h"
#include "tests/devices/RecordingStreamEngine.h"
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

class VendorDialogSiteTest : public ConnectedManagerFixture {
  protected:
    // The device kinds' cameras: 6 HIKvision, 7 DynaColor.
    static TGUID HikvisionID() { return TQZTestDeviceKinds::CameraID(6); }
    static TGUID DynaColorID() { return TQZTestDeviceKinds::CameraID(7); }

    VendorDialogSiteTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        RegisterClientDeviceKinds();
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        m_vendor.AddDynaColorCamera(DynaColorID(), true);
        m_vendor.AddHikvisionCamera(HikvisionID());
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            m_kinds->Register(m_testSite->Server(i));
            m_vendor.Register(m_testSite->Server(i));
        }
        SetClientCameraVideoMonitoringSource([this] { return m_engine; });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        SetCameraDialogRegistrySource([this] { return m_registry; });
        SetVendorCameraFormRunProc([this](TQZVendorCameraForm& form) {
            ++runs;
            return script ? script(form) : int(QDialog::Rejected);
        });
        SetVendorCameraFormTimerSource([this] {
            auto timer = std::make_unique<ManualFormTimer>();
            m_timer = timer.get();
            return timer;
        });
        ConnectPrimary();
    }
    void TearDown() override {
        SetVendorCameraFormRunProc(nullptr);
        SetCameraDialogRegistrySource(nullptr);
        SetVendorCameraFormTimerSource(nullptr);
        m_registry.reset();
        SetClientCameraVideoMonitoringSource(nullptr);
        SetCreateClientCameraProc(nullptr);
        SetCreateClientDeviceProc(nullptr);
        SetClientCameraUIHooks({});
        SetClientCameraSharpenProc(nullptr);
        for (int32_t d = 0; d < cdCount; ++d) SetCameraDialogEntry(TQZCameraDialog(d), nullptr);
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }

    template <typename T>
    std::shared_ptr<T> Camera(const TGUID& id) {
        return std::dynamic_pointer_cast<T>(m_registry->GetCamera(id));
    }

    std::function<int(TQZVendorCameraForm&)> script;
    int runs = 0;
    ManualFormTimer* m_timer = nullptr;
    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    TQZTestVendorSettings m_vendor;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZClientCameraMgrPtr m_registry;
};

// Presses a button inside the modal run and gives the dialog's result.
inline int Press(TQZVendorCameraForm& form, QPushButton* button) {
    button->click();
    return form.result();
}
