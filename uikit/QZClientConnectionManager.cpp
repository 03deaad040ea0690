/*
 * Runs the client's connects to a site behind a "Working..." window with progress and Cancel, and
 * keeps the connection descriptions in the settings store. The public connect calls end in
 * Connect, which makes the attempt through ConnectToAddresses, picks internal or external
 * addresses and may start a pool run that connects the remaining sites. Window work goes through
 * RunOnUIThread or PostProgress, so an attempt on another thread never touches a window itself.
 * Reports find their window by m_workingSerial, which is 0 while there is none. The pool run uses
 * this object by plain pointer, so destruction waits for it through m_allSitesCounter.
 */
#include "uikit/QZClientConnectionManager.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>

#include <algorithm>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZServerWait.h"
#include "foundation/qt/QZQueuedCall.h"
#include "platform/net/QZHostResolver.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZServerWork.h"
#include "uikit/QZSiteConnectionDescDialog.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "uikit/QZWorkingForm.h"

namespace {

constexpr const char* kSection = "ClientConnectionManager";
constexpr const char* kCancelledText = "Connecting cancelled by user.";
constexpr const char* kAlreadyConnectedText = "Already connected.";
constexpr const char* kInvalidConnectionText = "Cannot connect, invalid connection.";

// True also when no application object exists: RunOnUIThread then does the work in place instead
// of queueing it to a null receiver.
bool OnUIThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs Work on the UI thread: at once on it (an exception goes to the caller), else queued without waiting
// (an exception is logged). A worker never waits for the UI thread here: it may hold the site connection
// list's lock, which the UI thread may be waiting for.
void RunOnUIThread(std::function<void()> work) {
    if (OnUIThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work = std::move(work)] {
            // Qt does not support exceptions that leave an event handler, so a queued call ends
            // its own here; its caller has long gone on.
            try {
                work();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        },
        Qt::QueuedConnection);
}

} // namespace

TQZClientConnectionManager::TQZClientConnectionManager(TQZConfig* store, TQZCommunication* communication)
    : TQZConnectionManager(communication), m_store(store),
      m_allSitesCounter(std::make_shared<TQZAsyncMethodCounter>(INFINITE)) {
    // While the UI thread waits for an attempt it keeps serving queued calls (progress, workers' calls).
    SetPumpHook([] {
        // The instance test is not redundant, since OnUIThread also answers true without an
        // application.
        if (OnUIThread() && QCoreApplication::instance()) QCoreApplication::processEvents();
    });
}

TQZClientConnectionManager::~TQZClientConnectionManager() {
    WaitForConnectAllSites();
}

// Waits before the base class begins its own teardown, so a run still connecting sites finds the
// manager whole. The destructor waits again for the case that this call was not made.
void TQZClientConnectionManager::BeforeDestruction() {
    WaitForConnectAllSites();
    TQZConnectionManager::BeforeDestruction();
}

// The fallback is looked up at each call, not kept from construction. The result can still be
// null, which loading and saving take as nothing to do.
TQZConfig* TQZClientConnectionManager::Store() const {
    return m_store ? m_store : LocalConfig;
}

void TQZClientConnectionManager::SetLoginDialogProc(TLoginDialogProc proc) {
    m_loginDialogProc = std::move(proc);
}

void TQZClientConnectionManager::WaitForConnectAllSites() {
    const std::shared_ptr<TQZAsyncMethodCounter> counter = m_allSitesCounter;
    // The pool thread's run connects site after site and hands calls to the UI thread: there the wait goes
    // through the server waiter, which keeps the windows painting and serves those calls. Without Cancel,
    // since the run works on this manager until it has ended.
    if (counter->Count() > 0)
        RunServerWork(
            "the connections to all sites",
            [counter] {
                // The count is tested again after each wait, so a wait that merely runs out of
                // time does not end the loop.
                while (counter->Count() > 0)
                    counter->WaitFor(50);
            },
            false);
    // What the last run queued for the "Working..." window.
    if (OnUIThread() && QCoreApplication::instance()) QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------------------
// Progress and cancel

void TQZClientConnectionManager::HandleWorkingMessage(uint32_t message, const TQZConnectProgress& progress) {
    // The code decides which fields of the report are read: 1 and 2 use the connector's address
    // and login, 102 the pass, 103 the message and seconds. Pass 2 gives the caption "Connecting
    // to Site [attempt 2]". Unknown codes change nothing, and an error while showing a report is
    // only logged, so it cannot end the connect.
    if (message != kConnectProgressMessage) return;
    try {
        switch (progress.Code) {
        case 1:
            SetWorkingStatusFmt("Establishing connection to %s:%d...", {progress.IP, progress.TCPPort});
            break;
        case 2:
            SetWorkingStatusFmt("Logging in as %s...", {progress.LoginName});
            break;
        case 3:
            SetWorkingStatus("Retrieving site information...");
            break;
        case 100:
            EnableWorkingButton();
            break;
        case 101:
            SetWorkingStatus("Preparing connection");
            break;
        case 102:
            SetWorkingCaption(std::string("Connecting to Site") + Format(" [attempt %d]", {progress.Pass}));
            break;
        case 103:
            SetWorkingStatusFmt("%s\r\n%d seconds till reconnecting...",
                                {progress.Message, progress.Seconds});
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Callable from any thread: the serial is read here and compared again on delivery. If the window
// had serial 7 when the report was posted and a window with serial 8 is up when it arrives, the
// report is dropped. The report is captured by value because it outlives this call.
void TQZClientConnectionManager::PostProgress(const TQZConnectProgress& progress) {
    const uint64_t serial = m_workingSerial.load();
    QCoreApplication* app = QCoreApplication::instance();
    if (serial == 0 || !app) return;
    // The report goes to the window of this connect; when that window is gone by the time the report
    // arrives, it is dropped. While the window is up its connect runs, so the manager is alive.
    QZQueuedCall::Post(app, [this, serial, progress] {
        TQZWorkingForm* form = WorkingForm();
        if (form && form->Serial() == serial) HandleWorkingMessage(kConnectProgressMessage, progress);
    });
}

// Each report is also a cancel point: after a Cancel the exception unwinds the attempt from
// inside, before anything is posted.
void TQZClientConnectionManager::ReportProgress(int32_t code, const TQZConnectProgressValue& value) {
    // The attempt's thread: never take the manager's lock here, the waiting caller holds it.
    if (IsCancelled()) throw EQZConnectionManager(kCancelledText);
    TQZConnectProgress progress;
    progress.Code = code;
    // The value holds one of several alternatives, and the pointer ones may be null. Fields
    // without a matching value keep their defaults. What is needed is taken out of the record now,
    // since the report is shown later.
    if (auto descriptor = std::get_if<const TQZSiteConnectorDescriptor*>(&value); descriptor && *descriptor) {
        progress.IP = (*descriptor)->Address.IP;
        progress.TCPPort = (*descriptor)->Address.TCPPort;
        progress.LoginName = (*descriptor)->LoginName;
    } else if (auto pass = std::get_if<int32_t>(&value)) {
        progress.Pass = *pass;
    } else if (auto retry = std::get_if<const TErrorRetryRec*>(&value); retry && *retry) {
        progress.Message = (*retry)->Message;
        progress.Seconds = (*retry)->Seconds;
    }
    PostProgress(progress);
}

void TQZClientConnectionManager::CheckCancelled() {
    // A click on Cancel waits in the event queue while the UI thread is busy, so it has to be
    // delivered before the flag is tested.
    if (OnUIThread() && QCoreApplication::instance()) QCoreApplication::processEvents();
    if (IsCancelled()) throw EQZConnectionManager(kCancelledText);
}

// An empty handler leaves just the manager's own cancel. When called from a worker the handler is
// queued, so it takes effect a little later than the call returns.
void TQZClientConnectionManager::SetCancelHandler(std::function<void()> handler) {
    RunOnUIThread([this, handler = std::move(handler)] {
        // The manager's own cancel stays: a press between two attempts still stops the connect.
        SetOnWorkingCancelClick([this, handler](QObject*) {
            Cancel();
            if (handler) handler();
        });
    });
}

// Wraps the base class's attempt in the window. From a worker the opening and the closing are both
// queued to the UI thread and run in the order they were posted, so the window cannot be closed
// before it was opened.
IQZSiteConnectionPtr TQZClientConnectionManager::ConnectToAddresses(const TQZNetworkAddressArray& addresses) {
    RunOnUIThread([this] {
        StartWorking("Connecting to Site", "", true);
        SetOnWorkingCancelClick([this](QObject*) { Cancel(); });
        // Read only after StartWorking, as the serial belongs to the window just opened. From here
        // on PostProgress delivers reports; without a window it stays 0 and they are dropped.
        m_workingSerial = WorkingForm() ? WorkingForm()->Serial() : 0;
    });
    // Clears the serial before closing, so no further reports are posted for this window. Errors
    // are swallowed because this runs on both ways out: they must neither replace the attempt's
    // own exception nor lose a connection already made.
    const auto closeWindow = [this] {
        try {
            RunOnUIThread([this] {
                m_workingSerial = 0;
                EndWorking();
            });
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    };
    IQZSiteConnectionPtr site;
    try {
        site = TQZConnectionManager::ConnectToAddresses(addresses);
    } catch (...) {
        closeWindow();
        throw;
    }
    closeWindow();
    return site;
}

void TQZClientConnectionManager::ConnectFailed() {
    throw EQZConnectionManager("Cannot connect to site.");
}

// Call it only from inside a catch block: it rethrows the exception being handled to learn its
// type, and without one std::rethrow_exception would get a null pointer.
void TQZClientConnectionManager::ShowConnectError() {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowUnknownException();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Descriptions in the settings store

void TQZClientConnectionManager::LoadSiteConnectionDescs() {
    // Replaces the descriptions in memory by the stored ones. Without a store the list stays as it
    // is.
    TQZConfig* store = Store();
    if (!store) return;
    {
        TQZStorageAccess section(*store, kSection, TQZStorageAccess::Read);
        TGUID defaultID = section->GetGUID("DefaultConnectionID", GUID_NULL);
        {
            // Held from the removal to the choice of the default, so a thread that takes the same
            // lock does not meet a half-filled list.
            std::lock_guard<std::recursive_mutex> guard(ManagerLock());
            for (const auto& desc : GetSiteConnectionDescs()) {
                TGUID id;
                desc->GetID(id);
                RemoveSiteConnectionDesc(id);
            }
            if (const IQZDataPtr descs = FindQZData(section.Data(), "ConnectionDescs")) {
                for (int32_t i = 0; i < descs->GetCount(); ++i)
                    if (descs->GetDataTypeByIndex(i) == dtQZData)
                        AddSiteConnectionDesc(CreateSiteConnectionDesc(*descs->GetQZDataByIndex(i)));
            }
            // With descriptions A and B and a stored default that names neither, A's ID becomes
            // the default; the same happens when no default was stored. With an empty list the ID
            // stays as it was read.
            const TQZSiteConnectionDescArray descs = GetSiteConnectionDescs();
            // A default that names no stored description falls back to the first one.
            if (!descs.empty() && !FindSiteConnectionDesc(defaultID)) descs.front()->GetID(defaultID);
        }
        SetDefaultConnectionID(defaultID);
        SetSelectedSiteConnectionDescID(defaultID);
    }
    // Stores a default that was replaced above. It comes after the block so that the section is no
    // longer open for reading when it is opened for writing.
    SaveSiteConnectionDescs();
}

void TQZClientConnectionManager::SaveSiteConnectionDescs() {
    TQZConfig* store = Store();
    if (!store) return;
    TQZStorageAccess section(*store, kSection, TQZStorageAccess::Write);
    // Without this, descriptions removed since the last save would stay in the store and return at
    // the next load. It empties the whole section, so anything else put there must be written
    // again below.
    section->Clear();
    section->SetGUID("DefaultConnectionID", GetDefaultConnectionID());
    IQZDataPtr descs = section->SetNewQZData("ConnectionDescs");
    for (const auto& desc : GetSiteConnectionDescs()) {
        // One description that cannot be saved is logged and left out; the others are still
        // written.
        try {
            TGUID id;
            desc->GetID(id);
            IQZDataPtr stored;
            desc->SaveToQZData(stored);
            descs->SetQZData(GUIDToName(id), stored);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZClientConnectionManager::EditSiteConnectionDescs() {
    ExecuteManageSiteConnections(this);
}

// ---------------------------------------------------------------------------------------------------------
// Connect

void TQZClientConnectionManager::TryResolveHost(TQZNetworkAddress& address, const std::string& siteName) {
    // Replaces a host name by its IPv4 address, in place. An address that is already numeric needs
    // no lookup, and when the lookup fails the name stays, so the caller compares with that.
    if (IsIPAddress(address.IP)) return;
    try {
        // The texts are built before the call, because on a worker the work runs later, when the
        // address may already have been replaced. The window stays open after this method; Connect
        // closes it.
        RunOnUIThread(
            [caption = Format("Connected to site: %s", {siteName}),
             status = Format("Resolving host: %s", {address.IP})] { StartWorking(caption, status, false); });
        address.IP = ResolveHostIPv4(address.IP);
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Cannot resolve host (%s):", {address.IP}, e);
    }
}

// A null description or an existing connection throws before anything is changed. A failure inside
// the try block below is shown to the user, everything is disconnected and the result is false.
bool TQZClientConnectionManager::Connect(const IQZSiteConnectionDescPtr& desc, const std::string& loginName,
                                         const std::string& password) {
    if (!desc) throw EQZConnectionManager(kInvalidConnectionText);
    {
        std::lock_guard<std::recursive_mutex> guard(ManagerLock());
        if (GetConnected()) throw EQZConnectionManager(kAlreadyConnectedText);
        SetLogin(loginName, password);
        SetRetryPolicy(desc->GetTryOtherServersIfFailed(), desc->GetRetryCount(),
                       desc->GetSecondsBetweenAttempts());
    }
    bool result = false;
    // A call of the connect's site notices whose wait the operator cancelled cancels the connect. The
    // notices that reach windows are queued and run while the error box is up, before everything is
    // disconnected: the Cancel holds for their calls too, until the connect has ended.
    const TQZServerWaitOperation operation;
    // The starting point for the test after the notices: if it was 4 here and is 5 there, a wait
    // was cancelled in between and the connect is given up.
    const int64_t cancelsBefore = ServerWaitCancelCount();
    try {
        IQZSiteConnectionPtr primary;
        {
            std::lock_guard<std::recursive_mutex> guard(ManagerLock());
            // No site is known yet, so the notices for connecting and failing carry the null ID;
            // the one for success carries the site's own.
            NotifySiteChange(GUID_NULL, sckConnecting);
            try {
                TQZNetworkAddressArray addresses;
                desc->GetAddresses(addresses);
                primary = ConnectToAddresses(addresses);
            } catch (...) {
                // Counts failures of fetching the addresses and of the attempt itself. Once the
                // connect count below has gone up, a later error does not change either counter.
                desc->IncConnectFailCount();
                NotifySiteChange(GUID_NULL, sckConnectFailed);
                throw;
            }
            SetPrimarySiteConnection(primary);
            TGUID descID;
            desc->GetID(descID);
            SetConnectedSiteConnectionDescID(descID);
            desc->IncConnectCount();
            AddSiteConnection(primary);

            // Internal or external addresses: the ones through which this client reached the server.
            TQZNetworkAddress connected = primary->GetConnectedAddress();
            TQZNetworkAddress internal, external;
            const TGUID serverID = primary->GetServerID();
            try {
                internal = primary->GetServerNetworkAddress(serverID, false);
                external = primary->GetServerNetworkAddress(serverID, true);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            if (DifferentNetworkAddress(connected, internal) &&
                DifferentNetworkAddress(connected, external)) {
                // A host name that stands for one of them is not a different address.
                try {
                    const std::string siteName = primary->GetDisplayName();
                    TryResolveHost(connected, siteName);
                    // The second lookup is made only if the first did not settle it. If the
                    // connected name resolves to the external address, the internal one is left
                    // alone.
                    if (DifferentNetworkAddress(connected, internal) &&
                        DifferentNetworkAddress(connected, external))
                        TryResolveHost(internal, siteName);
                    RunOnUIThread([] { SetWorkingStatus("Retrieving site information..."); });
                } catch (const std::exception& e) {
                    DebugPrintProcException(e);
                }
                // Outside the try block, so the window opened by TryResolveHost closes also when
                // one of the steps failed.
                RunOnUIThread([] { EndWorking(); });
            }
            // Only a match with the internal address selects internal addresses. Connected by a
            // name that resolves to the external address, the two differ and external ones are
            // used; an address that matches neither also counts as external.
            primary->SetUseExternalAddresses(DifferentNetworkAddress(connected, internal));
        }
        SyncDescriptionAddresses();
        NotifySiteChange(primary->GetSiteID(), sckConnected);
        if (ServerWaitCancelCount() != cancelsBefore) throw EQZConnectionManager(kCancelledText);
        // Started last, so a cancelled connect does not begin it. The lambda holds a plain this;
        // the counter is what lets WaitForConnectAllSites keep the manager alive until the run has
        // ended.
        if (desc->GetConnectToAllSites())
            CallMethodAsync(m_allSitesCounter, "ConnectToAllSites", 0, [this] { ConnectAllSites(); });
        result = true;
    } catch (...) {
        // Has to stay in this handler, since it reads the current exception. The disconnect
        // afterwards is needed because the error may come after the primary connection was added,
        // for instance from the cancel test above.
        ShowConnectError();
        try {
            DisconnectAll();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        result = false;
    }
    // The counters are stored also after a failed connect.
    SaveSiteConnectionDescs();
    return result;
}

bool TQZClientConnectionManager::ConnectDesc(const IQZSiteConnectionDescPtr& desc) {
    // Connect makes the same test, but the description is used here before that.
    if (!desc) throw EQZConnectionManager(kInvalidConnectionText);
    std::string loginName, password;
    desc->GetLoginName(loginName);
    desc->GetPassword(password);
    return Connect(desc, loginName, password);
}

// Meant for callers that want just yes or no: what Connect or the lookup throws, such as "Already
// connected.", goes to the log and gives false.
bool TQZClientConnectionManager::ConnectByID(const TGUID& descID) {
    try {
        return ConnectDesc(GetSiteConnectionDesc(descID));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientConnectionManager::ConnectDefault() {
    return ConnectByID(GetDefaultConnectionID());
}

bool TQZClientConnectionManager::ConnectByName(const std::string& name) {
    try {
        const QString wanted = QString::fromStdString(name);
        for (const auto& desc : GetSiteConnectionDescs()) {
            std::string descName;
            desc->GetName(descName);
            // Upper and lower case are not told apart, and the names are compared as Unicode text
            // rather than bytes. With duplicate names the first description is taken; without a
            // match the result is false and nothing is logged.
            if (QString::fromStdString(descName).compare(wanted, Qt::CaseInsensitive) == 0)
                return ConnectDesc(desc);
        }
        return false;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientConnectionManager::ConnectWithLogin(const TGUID& descID, const std::string& loginName,
                                                  const std::string& password) {
    try {
        return Connect(GetSiteConnectionDesc(descID), loginName, password);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Connect sets the login before its attempt, so this can also repeat one that failed.
bool TQZClientConnectionManager::ConnectWithLastLogin(const TGUID& descID) {
    return ConnectWithLogin(descID, GetLoginName(), GetLoginPassword());
}

// Asks until a connect succeeds or the dialog is cancelled. Unlike the calls above, it throws to
// the caller when already connected.
bool TQZClientConnectionManager::ConnectWithLoginDialog() {
    if (GetConnected()) throw EQZConnectionManager(kAlreadyConnectedText);
    std::string loginName = GetLoginName();
    for (;;) {
        TGUID descID = GetSelectedSiteConnectionDescID();
        // Declared inside the loop, so after a failed connect the dialog starts with an empty
        // password, while the login name and the selected description carry over.
        std::string password;
        const bool ok = m_loginDialogProc
                            ? m_loginDialogProc(descID, loginName, password)
                            : ExecuteSiteConnectionLoginDialog(descID, loginName, password, this);
        // Kept also when the dialog was cancelled, so the next dialog opens with the description
        // last chosen.
        SetSelectedSiteConnectionDescID(descID);
        if (!ok) return false;
        if (ConnectWithLogin(descID, loginName, password)) return true;
    }
}

// Runs on a pool thread after a successful connect. Standard exceptions are logged here, as no
// caller waits for a result.
void TQZClientConnectionManager::ConnectAllSites() {
    try {
        IQZDomainSitePtr root = GetRootSite();
        if (!root) {
            RefreshRootSite();
            root = GetRootSite();
        }
        if (!root) throw EQZConnectionManager("No root site.");
        // The tree's SiteIDs: each node before its children, each ID once.
        std::vector<TGUID> ids;
        // A std::function, because the lambda has to call itself by name. For root R with children
        // A and B, both of which have a child C, the list becomes R, A, C, B.
        std::function<void(const IQZDomainSitePtr&)> collect = [&](const IQZDomainSitePtr& node) {
            TGUID id;
            node->GetSiteID(id);
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            TQZSiteArray children;
            node->GetSites(children);
            for (const auto& child : children)
                collect(child);
        };
        collect(root);
        // The IDs were gathered beforehand, so connecting does not walk the tree while it may be
        // changing. A site that cannot be reached is logged and the next one is tried.
        for (const TGUID& id : ids) {
            try {
                ConnectSite(id);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The process's manager

std::unique_ptr<TQZConnectionManagerOwner> CreateClientConnectionManager(TQZConfig* store,
                                                                         TQZCommunication* communication) {
    return std::make_unique<TQZConnectionManagerOwner>(
        std::make_shared<TQZClientConnectionManager>(store, communication));
}

// The process's manager when it is the client's: one installed manager answers both accessors.
std::shared_ptr<TQZClientConnectionManager> GetClientConnectionManager() {
    // The cast gives an empty pointer when no manager is installed or when it is of another type,
    // so callers have to test the result.
    return std::dynamic_pointer_cast<TQZClientConnectionManager>(GetConnectionManager());
}
