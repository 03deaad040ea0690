#pragma once
// The operator client's connection manager: the connection manager of comm/ plus the interactive connect.
// A connect starts from a stored connection description, with its stored login or with the login dialog,
// runs inside the "Working..." window (progress texts, a Cancel button), then decides whether this client
// reaches the site's servers through their internal or their external addresses, and, when the description
// asks for it, connects every other site of the domain tree on a pool thread. The descriptions live in the
// "ClientConnectionManager" section of the local settings store.
//
// Start-up and shut-down (the program's composition root):
//
//   auto owner = CreateClientConnectionManager();   // after the communication manager and the local settings
//                                                   // store; loads the descriptions and becomes the
//                                                   process's
//                                                   // manager (GetConnectionManager() answers it too)
//   GetClientConnectionManager()->ConnectWithLoginDialog();   // the Connect action, on the UI thread
//   owner.reset();                          // before the communication manager and the settings store go
//
// Every connect operation runs on the UI thread (Qt's main thread): it waits for the attempt with the event
// loop running, so queued calls from workers are served meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/QZConnectionManager.h"

class TQZConfig;

// What a progress report of an attempt carries to the "Working..." window: copies of the values, since the
// attempt's records may be gone by the time the UI thread shows them.
struct TQZConnectProgress {
    int32_t Code = 0;
    std::string IP;        // 1
    int32_t TCPPort = 0;   // 1
    std::string LoginName; // 2
    int32_t Pass = 0;      // 102
    std::string Message;   // 103: the last attempt's error
    int32_t Seconds = 0;   // 103
};

// The message number of a connect progress report (the user message plus one).
inline constexpr uint32_t kConnectProgressMessage = 1025;

class TQZClientConnectionManager : public TQZConnectionManager {
  public:
    // store: the settings store of the descriptions (nil: the process's LocalConfig at the time of use);
    // communication: as for the base (nil: the client's CommunicationManager).
    explicit TQZClientConnectionManager(TQZConfig* store = nullptr,
                                        TQZCommunication* communication = nullptr);
    ~TQZClientConnectionManager() override;

    // ---- the base's virtual steps ----
    // Shows one progress report in the "Working..." window; acts only on kConnectProgressMessage. UI thread.
    void HandleWorkingMessage(uint32_t message, const TQZConnectProgress& progress);
    // Any thread. Raises "Connecting cancelled by user." once Cancel was pressed; otherwise queues a copy of
    // the report to the "Working..." window, when one is shown.
    void ReportProgress(int32_t code, const TQZConnectProgressValue& value) override;
    // Serves the UI thread's waiting events (on the UI thread), then raises like ReportProgress.
    void CheckCancelled() override;
    // The handler becomes the "Working..." window's Cancel button handler.
    void SetCancelHandler(std::function<void()> handler) override;
    // Connect with retry inside the "Working..." window ("Connecting to Site", Cancel shown), which is
    // closed in every case. From a worker thread the window's calls are queued to the UI thread.
    IQZSiteConnectionPtr ConnectToAddresses(const TQZNetworkAddressArray& addresses) override;
    // Raises "Cannot connect to site.".
    void ConnectFailed() override;
    // Shows the exception being handled in the error box. Call it only from a handler.
    void ShowConnectError() override;
    void LoadSiteConnectionDescs() override;
    void SaveSiteConnectionDescs() override;
    // The description list in its "Manage site connections" form.
    void EditSiteConnectionDescs() override;

    // ---- connect operations (UI thread) ----
    // The interactive connect through Desc with the login (Password: the RIPEMD-160 digest). Raises "Already
    // connected." when connected and "Cannot connect, invalid connection." for nil; any later error is shown,
    // everything is disconnected and the result is false. The counters are saved in every case.
    bool Connect(const IQZSiteConnectionDescPtr& desc, const std::string& loginName,
                 const std::string& password);
    // Connect with the description's stored login.
    bool ConnectDesc(const IQZSiteConnectionDescPtr& desc);
    // These log every error and answer false.
    bool ConnectByID(const TGUID& descID);
    bool ConnectDefault();
    // The first description whose name equals Name without regard to case.
    bool ConnectByName(const std::string& name);
    bool ConnectWithLogin(const TGUID& descID, const std::string& loginName, const std::string& password);
    // ConnectWithLogin with the login of the last connect (its name and password digest, kept here).
    bool ConnectWithLastLogin(const TGUID& descID);
    // Raises "Already connected." when connected. Shows the login dialog until a connect succeeds (true) or
    // the operator cancels it (false).
    bool ConnectWithLoginDialog();
    // Connects every site of the domain tree that is not connected yet, one after the other; errors are
    // logged. Runs on the pool thread "ConnectToAllSites" after a connect whose description asks for it.
    void ConnectAllSites();

    // ---- hooks ----
    // Replaces the login dialog of ConnectWithLoginDialog (tests).
    using TLoginDialogProc =
        std::function<bool(TGUID& descID, std::string& loginName, std::string& passwordDigest)>;
    void SetLoginDialogProc(TLoginDialogProc proc);
    // Counts the pool-thread runs of ConnectAllSites; tests wait with WaitForConnectAllSites.
    void WaitForConnectAllSites();
    // Waits for the pool-thread work, then as the base.
    void BeforeDestruction() override;

  private:
    TQZConfig* Store() const;
    // Turns a host name into its IPv4 address, inside the "Working..." window; failures are logged and leave
    // the address as it was.
    void TryResolveHost(TQZNetworkAddress& address, const std::string& siteName);
    void PostProgress(const TQZConnectProgress& progress);

    TQZConfig* m_store;
    // The serial of the "Working..." window of the running connect (0: none); read by the attempt's thread.
    std::atomic<uint64_t> m_workingSerial{0};
    TLoginDialogProc m_loginDialogProc;
    std::shared_ptr<TQZAsyncMethodCounter> m_allSitesCounter;
};

// The client connection manager, made, its descriptions loaded and installed as the process's connection
// manager (GetConnectionManager) for the owner's life; the owner's end waits for its pool-thread work,
// disconnects every site and takes it out. Nil arguments: LocalConfig and CommunicationManager.
std::unique_ptr<TQZConnectionManagerOwner>
CreateClientConnectionManager(TQZConfig* store = nullptr, TQZCommunication* communication = nullptr);
// The process's connection manager (GetConnectionManager) when it is a client one: nil before
// CreateClientConnectionManager and after its owner's end.
std::shared_ptr<TQZClientConnectionManager> GetClientConnectionManager();
