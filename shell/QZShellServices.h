#pragma once
// The main window's view of the real services: its connection manager over the client connection manager,
// and its session services over the notifier and the camera registry. InstallShellServices puts both into
// the window's factories before the window runs its deferred start; components not built yet keep their
// stand-ins.
#include "shell/QZMainFormServices.h"

class TQZShellClientConnection : public IQZShellConnectionManager {
  public:
    bool IsConnected() override;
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

class TQZShellSessionServices : public IQZShellSessionServices {
  public:
    void OpenNotifySession() override;
    void CloseNotifySession() override;
    // The registry's camera by ID (a braced GUID), else by name without regard to case.
    bool FindCamera(const std::string& idOrName, TGUID& cameraID) override;
};

void InstallShellServices();
