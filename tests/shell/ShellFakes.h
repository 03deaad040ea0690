/*
 * Replaces the parts a TMainForm hosts with doubles that do almost no work and write named calls
 * to one list of strings. ShellFakes owns that list and the doubles, and points the main window's
 * factories at them. A test sets the public switches on a double, calls MakeForm, drives the
 * window, and then checks the order, presence or number of journal entries. Some calls leave no
 * journal entry and show up as state instead, such as the sound thread flag or the data given to
 * the bandwidth frame. The ShellFakes object must outlive the windows made from it, because the
 * doubles and factories refer back into it.
 */
#pragma once
// Test doubles of the components the main window hosts. Every call that matters is written to one shared
// journal, so a test can assert the order of calls across components.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "foundation/QZBaseException.h"
#include "foundation/QZGuid.h"
#include "shell/window/MainFrm.h"
#include "shell/window/QZMainFormServices.h"

// Thrown by the ThrowOn... switches below, so a test can tell a failure it asked for from one
// raised by other code.
QZ_EXCEPTION_CLASS(ETestFault, Exception)

struct ShellJournal {
    // Entries stay in call order with duplicates kept, so comparing positions shows which
    // component was called first.
    std::vector<std::string> Calls;
    void Add(std::string call) { Calls.push_back(std::move(call)); }
    // Matches a whole entry, not a prefix: after "SetMode 1 " style calls, searching for "SetMode"
    // alone finds nothing, because the mode number is part of the text.
    bool Has(const std::string& call) const {
        return std::find(Calls.begin(), Calls.end(), call) != Calls.end();
    }
    int Count(const std::string& call) const { return int(std::count(Calls.begin(), Calls.end(), call)); }
};

class FakeDisplayManager : public IQZShellDisplayManager {
  public:
    explicit FakeDisplayManager(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    bool ViewStore = false;
    std::vector<TQZShellView> Local, Global;
    bool ThrowOnSave = false;
    uint64_t Dropped = 0;
    uint64_t GetDroppedPictureCount() override { return Dropped; }
    // The mode is written as its number, so a mode whose value is 2 gives "Begin 2". Expected
    // strings in tests depend on the enum's numeric values and change if it is renumbered.
    void BeginModeChange(TQZMainFormMode mode) override { J.Add("Begin " + std::to_string(mode)); }
    void EndModeChange() override { J.Add("End"); }
    void SwitchMode(TQZMainFormMode mode) override { J.Add("SwitchMode " + std::to_string(mode)); }
    // The two flags are dropped, so calls that differ just in them give the same entry.
    void SetMode(TQZMainFormMode mode, bool, bool) override { J.Add("SetMode " + std::to_string(mode)); }
    void SetAcceptFrames(bool accept) override { J.Add(accept ? "AcceptFrames 1" : "AcceptFrames 0"); }
    void DeselectAllPanes() override { J.Add("DeselectAllPanes"); }
    // The two variants are separate entries: Count("SetLayout") leaves out the calls made with
    // load set. The layout's GUID is not recorded.
    void SetLayoutOnAllDisplays(const TGUID&, bool load) override {
        J.Add(load ? "SetLayout load" : "SetLayout");
    }
    void ClearAllDisplays() override { J.Add("ClearAllDisplays"); }
    // Leaves no journal entry. The "Saved" value marks the data, so a test can recognise it
    // wherever the window passes it on.
    IQZDataPtr SaveToQZData() override {
        if (ThrowOnSave) throw ETestFault("views unavailable");
        auto data = CreateQZData();
        data->SetString("Saved", "yes");
        return data;
    }
    // Records just the empty flag; the data itself is ignored.
    void LoadFromQZData(const IQZDataPtr&, bool empty) override {
        J.Add(empty ? "LoadDisplays empty" : "LoadDisplays cameras");
    }
    void OpenCameraInPlayback(const TGUID& camera, const TGUID&, TUTCTime) override {
        J.Add("OpenCameraInPlayback " + GUIDToName(camera));
    }
    bool HasViewStore() override { return ViewStore; }
    std::vector<TQZShellView> GetLocalViews() override { return Local; }
    std::vector<TQZShellView> GetGlobalViews() override { return Global; }
    void LoadTours(const IQZDataPtr&) override { J.Add("LoadTours"); }
    void LoadView(const TGUID& id) override { J.Add("LoadView " + GUIDToName(id)); }
    void DeleteView(const TGUID& id) override { J.Add("DeleteView " + GUIDToName(id)); }
};

class FakeMainFrame : public IQZShellMainFrame {
  public:
    explicit FakeMainFrame(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    bool ThrowOnEnterPlayback = false;
    void EnterLive() override { J.Add("EnterLive"); }
    void LeaveLive() override { J.Add("LeaveLive"); }
    // The entry is written before the throw, so the journal shows the attempt even when entering
    // playback fails.
    void EnterPlayback() override {
        J.Add("EnterPlayback");
        if (ThrowOnEnterPlayback) throw ETestFault("time line broken");
    }
    void LeavePlayback() override { J.Add("LeavePlayback"); }
    void ClearMonitoringAlarmList() override { J.Add("ClearMonitoringAlarmList"); }
};

class FakeControlCentre : public IQZShellControlCentre {
  public:
    explicit FakeControlCentre(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    // Makes both methods below return false. The call is still journaled, so a test can check that
    // the window asked and then respected the refusal.
    bool Refuse = false;
    bool LeaveCurrentPage() override {
        J.Add("LeaveCurrentPage");
        return !Refuse;
    }
    bool ReleaseActivePage() override {
        J.Add("ReleaseActivePage");
        return !Refuse;
    }
};

class FakeBandwidthFrame : public IQZShellBandwidthFrame {
  public:
    explicit FakeBandwidthFrame(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    // Holds the last data loaded and is handed back by SaveToQZData, so a load followed by a save
    // returns the same pointer. A test can also set it directly.
    IQZDataPtr Loaded;
    void LoadFromQZData(const IQZDataPtr& data) override { Loaded = data; }
    IQZDataPtr SaveToQZData() override { return Loaded; }
};

class FakeConnectionManager : public IQZShellConnectionManager {
  public:
    explicit FakeConnectionManager(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    bool Connected = false;
    // What a successful connect connects to.
    TQZShellSiteConnection Site{
        NameToGUID("{11111111-2222-3333-4444-555555555555}"), "Test site", "127.0.0.1", 53540, {}};
    TGUID Description = NameToGUID("{AAAAAAAA-0000-0000-0000-000000000001}");
    bool ConnectSucceeds = true;
    // The login dialog is cancelled unless a test says otherwise.
    bool DialogConnects = false;
    bool ThrowOnDisconnectAll = false;
    std::vector<TQZShellSiteConnection> Sites;

    // Shared by the connects that show no dialog. The result overwrites Connected, so a failed
    // attempt while connected also ends the connection: Connected true with ConnectSucceeds false
    // becomes false.
    bool Connect(const std::string& call) {
        J.Add(call);
        Connected = ConnectSucceeds;
        return Connected;
    }
    bool IsConnected() override { return Connected; }
    // The primary site's server connection (a site stays connected while its server is away).
    bool Online = true;
    bool IsPrimarySiteOnline() override { return Connected && Online; }
    // Leaves the caller's site untouched when not connected.
    bool GetPrimarySite(TQZShellSiteConnection& site) override {
        if (!Connected) return false;
        site = Site;
        return true;
    }
    std::string GetLoginName() override { return "admin"; }
    // Independent of Connected: the list stays empty after a successful connect unless the test
    // fills Sites.
    std::vector<TQZShellSiteConnection> GetConnectedSites() override { return Sites; }
    void DisconnectAll() override {
        J.Add("DisconnectAll");
        // Throws before Connected is cleared, so after this failure the double still reports a
        // connection.
        if (ThrowOnDisconnectAll) throw ETestFault("socket gone");
        Connected = false;
    }
    bool ConnectByName(const std::string& name) override { return Connect("ConnectByName " + name); }
    bool ConnectByID(const TGUID& id) override { return Connect("ConnectByID " + GUIDToName(id)); }
    bool ConnectDefault() override { return Connect("ConnectDefault"); }
    bool ConnectWithLastLogin(const TGUID& id) override {
        return Connect("ConnectWithLastLogin " + GUIDToName(id));
    }
    // Follows DialogConnects and ignores ConnectSucceeds, so a test can let the direct connects
    // fail and the dialog succeed.
    bool ConnectWithLoginDialog() override {
        J.Add("ConnectWithLoginDialog");
        Connected = DialogConnects;
        return Connected;
    }
    TGUID GetLastDescriptionID() override { return Description; }
};

class FakeSessionServices : public IQZShellSessionServices {
  public:
    explicit FakeSessionServices(ShellJournal& journal) : J(journal) {}
    ShellJournal& J;
    bool ThrowOnFreeSound = false;
    bool Sound = false;
    void OpenNotifySession() override { J.Add("OpenNotifySession"); }
    void CloseNotifySession() override { J.Add("CloseNotifySession"); }
    // Knows one camera, found by its GUID text or by its name in any letter case: "Cam ONE" is
    // lowered to "cam one" and matches. On a miss cameraID is left as it was.
    bool FindCamera(const std::string& idOrName, TGUID& cameraID) override {
        TGUID id;
        const TGUID known = NameToGUID("{CCCCCCCC-0000-0000-0000-000000000001}");
        if ((TryStrToGUID(idOrName, id) && id == known) ||
            QString::fromStdString(idOrName).toLower() == "cam one") {
            cameraID = known;
            return true;
        }
        return false;
    }
    void PlaybackPlay() override { J.Add("PlaybackPlay"); }
    void CreateSoundThread() override { Sound = true; }
    void FreeSoundThread() override {
        // Cleared before the throw, so HasSoundThread reports false even when freeing fails,
        // unlike DisconnectAll, which keeps its state.
        Sound = false;
        if (ThrowOnFreeSound) throw ETestFault("sound device stuck");
    }
    bool HasSoundThread() override { return Sound; }
};

// Installs the doubles as the main window's factories for the lifetime of the object.
struct ShellFakes {
    // Must stay the first member: the doubles below bind a reference to it while they are
    // constructed, and members are destroyed in reverse order, so it also goes after them.
    ShellJournal J;
    std::shared_ptr<FakeDisplayManager> DisplayManager = std::make_shared<FakeDisplayManager>(J);
    std::shared_ptr<FakeMainFrame> MainFrame = std::make_shared<FakeMainFrame>(J);
    std::shared_ptr<FakeControlCentre> ControlCentre = std::make_shared<FakeControlCentre>(J);
    std::shared_ptr<FakeBandwidthFrame> BandwidthFrame = std::make_shared<FakeBandwidthFrame>(J);
    std::shared_ptr<FakeConnectionManager> Connection = std::make_shared<FakeConnectionManager>(J);
    std::shared_ptr<FakeSessionServices> Session = std::make_shared<FakeSessionServices>(J);
    int WorkingShown = 0;
    std::vector<std::string> WorkingTexts;

    // The mode steps' working window, counted instead of shown.
    class TCountedWorking : public IQZUIServices {
      public:
        explicit TCountedWorking(ShellFakes& fakes) : m_fakes(fakes) {}
        void ShowInfo(const std::string&) override {}
        // Counts each start and keeps its status text, so WorkingShown matches the size of
        // WorkingTexts. The counters live in ShellFakes and can be read after the window has gone.
        void StartWorking(const std::string&, const std::string& status, bool) override {
            ++m_fakes.WorkingShown;
            m_fakes.WorkingTexts.push_back(status);
        }
        void EndWorking() override {}

      private:
        ShellFakes& m_fakes;
    };

    // The lambdas capture this, so the object must stay at its address while they are installed; a
    // copy would leave them pointing at the original. Keep one instance alive at a time, since the
    // factories are shared and the destructor resets them for everyone.
    ShellFakes() {
        auto& f = MainFormFactories();
        // Hands out the member itself, so switches set on it before or after the window is made
        // take effect. The "make" entry shows when creation happened relative to other calls.
        f.DisplayManager = [this](QWidget*) {
            J.Add("make DisplayManager");
            return DisplayManager;
        };
        f.MainFrame = [this] { return MainFrame; };
        f.ControlCentre = [this] { return ControlCentre; };
        f.BandwidthFrame = [this] {
            J.Add("make BandwidthFrame");
            return BandwidthFrame;
        };
        // Unlike the doubles held as members, this builds a new object per call from the interface
        // class itself, as does LayoutCatalogue.
        f.DragObjects = [this] {
            J.Add("make DragObjects");
            return std::make_shared<IQZShellDragObjects>();
        };
        f.LayoutCatalogue = [this] {
            J.Add("make LayoutCatalogue");
            return std::make_shared<IQZShellLayoutCatalogue>();
        };
        f.ConnectionManager = [this] { return Connection; };
        f.SessionServices = [this] { return Session; };
    }
    ~ShellFakes() { ResetMainFormFactories(); }

    // A window past its deferred start, with the working window counted instead of shown.
    std::unique_ptr<TMainForm> MakeForm(bool monitoringAllowed, std::vector<std::string> arguments = {}) {
        auto form = std::make_unique<TMainForm>(monitoringAllowed, std::move(arguments));
        // Set before DeferredStart, so working windows opened through it during the start are
        // counted too.
        form->WorkingServices = std::make_shared<TCountedWorking>(*this);
        form->DeferredStart();
        return form;
    }
};
