#pragma once
// A connected test site whose servers answer for cameras of every kind (TQZTestDeviceKinds), a camera
// registry over it, an engine that records the "dlg" subscriptions, and the camera dialogs' modal run
// replaced by the test's script. The device kinds and their dialogs are registered as the program does.
// Dialogs with a modal run of their own install it in InstallHooks.
#include <optional>
#include <QDialog>
#include <functional>
#include <memory>

#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestMotionDetectors.h"
#include "tests/devices/RecordingStreamEngine.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"

class CameraDialogSiteFixture : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    std::optional<TQZScopedCameraDialogRegistrySource> m_scopedCameraDialogRegistrySource;
    std::optional<TQZScopedCameraDialogRunProc> m_scopedCameraDialogRunProc;
    CameraDialogSiteFixture() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        m_installs.Add(InstallClientDeviceKinds());
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            m_kinds->Register(m_testSite->Server(i));
            RegisterServer(m_testSite->Server(i));
        }
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        m_scopedCameraDialogRegistrySource.emplace([this] { return m_registry; });
        m_scopedCameraDialogRunProc.emplace([this](QDialog& dialog) {
            ++runs;
            return script ? script(dialog) : int(QDialog::Rejected);
        });
        InstallHooks();
        ConnectPrimary();
    }
    void TearDown() override {
        RemoveHooks();
        m_registry.reset();
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }
    // The test's own server components, registered on each server after the device kinds (which they may
    // replace).
    virtual void RegisterServer(TQZTestServer&) {}
    // The test's own hooks of a dialog (its modal run, its timers): installed before the site connects,
    // removed first.
    virtual void InstallHooks() {}
    virtual void RemoveHooks() {}
    // The camera of the kind's index (TQZTestDeviceKinds::Kinds, from 1).
    TQZBaseClientCameraPtr Camera(int32_t n) {
        return m_registry->GetCamera(TQZTestDeviceKinds::CameraID(n));
    }

    std::function<int(QDialog&)> script;
    int runs = 0;
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZClientCameraMgrPtr m_registry;
};

// The vendor cameras' own motion detection answered: the HIKvision camera (kind 6) and the DynaColor one (7).
class VendorMotionSiteFixture : public CameraDialogSiteFixture {
  protected:
    void RegisterServer(TQZTestServer& server) override { m_motion.Register(server); }
    TQZTestMotionDetectors m_motion{TQZTestDeviceKinds::CameraID(6), TQZTestDeviceKinds::CameraID(7)};
};

// A dialog of the expected class inside a script; fails the test (and returns nil) otherwise.
template <class T> T* DialogAs(QDialog& dialog) {
    auto* form = dynamic_cast<T*>(&dialog);
    if (!form) ADD_FAILURE() << "unexpected dialog " << dialog.metaObject()->className();
    return form;
}
