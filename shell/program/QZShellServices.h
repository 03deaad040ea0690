#pragma once
// The main window's view of the real services: its connection manager over the client connection manager,
// and its session services over the notifier and the camera registry. InstallShellServices puts both into
// the window's factories before the window runs its deferred start; components not built yet keep their
// stand-ins.
#include <functional>
#include <string>

#include "foundation/QZUndo.h"
#include "foundation/QZThreads.h"
#include "shell/window/QZMainFormServices.h"
#include "sitecomponents/QZAlarmSoundNotifyThread.h"
#include "sitecomponents/QZClientCameraMgr.h"

class TQZShellClientConnection : public IQZShellConnectionManager {
  public:
    bool IsConnected() override;
    // The primary site's current server connection is connected.
    bool IsPrimarySiteOnline() override;
    bool GetPrimarySite(TQZShellSiteConnection& site) override;
    std::string GetLoginName() override;
    std::vector<TQZShellSiteConnection> GetConnectedSites() override;
    void DisconnectAll() override;
    bool ConnectByName(const std::string& name) override;
    bool ConnectByID(const TGUID& descriptionID) override;
    bool ConnectDefault() override;
    bool ConnectWithLastLogin(const TGUID& descriptionID) override;
    bool ConnectWithLoginDialog() override;
    TGUID GetLastDescriptionID() override;
    // The primary site's alarm manager.
    void AcknowledgeAllEvents() override;
    double GetReceivedSpeed() override;
};

// What a page folder does on every connect (with the primary site connection) and before every disconnect;
// the site maps make and release their client map manager here. Called in the order added.
struct TQZSessionComponentHooks {
    std::function<void(const IQZSiteConnectionPtr& primary)> Connected;
    std::function<void()> Disconnecting;
};
void AddSessionComponentHooks(TQZSessionComponentHooks hooks);
// How many hooks are added, and dropping those added after the first count (the module registry's stop).
size_t SessionComponentHookCount();
void DropSessionComponentHooksFrom(size_t count);

class TQZShellSessionServices : public IQZShellSessionServices {
  public:
    void OpenNotifySession() override;
    void CloseNotifySession() override;
    // The hooks of AddSessionComponentHooks with the primary site connection (none without one); a hook
    // that raises is logged and the others still run.
    void InitComponents() override;
    void DoneComponents() override;
    // The registry's camera by ID (a braced GUID), else by name without regard to case.
    bool FindCamera(const std::string& idOrName, TGUID& cameraID) override;
    // The alarm sound thread while connected: "signal.wav" and "alarm.wav" of the "Sound" folder beside the
    // program, the alarm repeated every 2 s until acknowledged. A missing sound file only leaves that sound
    // silent (the thread logs it).
    void CreateSoundThread() override;
    void FreeSoundThread() override;
    bool HasSoundThread() override;
    void SoundAlarm() override;
    void SoundSignal() override;
    void SoundAcknowledge() override;

    // The folder this session's sound thread reads its files from (the program's "Sound" folder unless set).
    void SetSoundFolder(const std::string& folder);

  private:
    std::string SoundFolder() const;

    TQZThreadPtr<TQZAlarmSoundNotifyThread> m_soundThread;
    std::string m_soundFolder;
};

// The window's connection manager and session services, the camera registry's hooks, and the UI kit's message
// box and working window as the engines' UI services (SetUIServices). The device and camera kinds come with
// the "devices" module (QZKindModules.h), which the program starts before this.
TQZUndoProc InstallShellServices();
