#pragma once
// The view manager: the site component of "DisplayViewManager". It holds the site's saved views in two
// lists: local views, kept in the local settings store's section "DisplayViewManager" and seen only on this
// computer, and global views, kept by the site's server component and shared by every client. The displays
// save, delete, find and list views through it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sitecomponents/QZClientSiteComponent.h"
#include "video/core/QZLayout.h"

class TQZConfig;

using TQZDisplayViewListPtr = std::shared_ptr<TQZDisplayViewList>;
using TQZDisplayViewListArray = std::vector<TQZDisplayViewListPtr>;

class TQZClientViewMgr : public TQZClientSiteComponent {
  public:
    using TOnChange = std::function<void(TQZClientViewMgr* sender)>;

    // Local views come from the process-wide local settings store (LocalConfig) as it is at each use.
    explicit TQZClientViewMgr(IQZSiteConnectionPtr siteConnection);
    // Local views come from the given store; nil keeps no local views.
    TQZClientViewMgr(IQZSiteConnectionPtr siteConnection, TQZConfig* store);

    std::string GetComponentID() const override { return "DisplayViewManager"; }
    // LoadServerViews.
    void Refresh() override;
    // Saves the local views, empties both lists, then calls the change handler.
    void SiteDisconnecting() override;

    // The server-view list's lock, for callers that walk the list (re-entrant on one thread).
    void LockServerViews() { m_serverLock.lock(); }
    void UnlockServerViews() { m_serverLock.unlock(); }
    // Local: added and the local views saved. Global: "AddView" at the server, then added to the server
    // views. False when the server call failed (logged; the view is not added).
    bool AddView(int32_t viewType, const TQZDisplayViewListPtr& view);
    // A local view with the ID is removed and the local views saved; otherwise "DeleteView" at the server,
    // then the server view is removed. False when the server call failed (logged; the list keeps the view).
    bool DeleteView(const TGUID& viewID);
    // The local views first, then the server views; nil when neither holds the ID.
    TQZDisplayViewListPtr FindView(const TGUID& viewID);
    // The first view of the list of view's own type whose display name equals view's, ignoring case.
    bool ViewNameExists(const TQZDisplayViewList& view, TGUID& viewID);
    // "GetViewList": rebuilds the server views. Errors pass on; the change handler is called in any case.
    void LoadServerViews();
    void SetOnChange(TOnChange handler);

    // Snapshots of the lists, in list order.
    TQZDisplayViewListArray GetLocalViews();
    TQZDisplayViewListArray GetServerViews();

  private:
    using TViewList = std::vector<std::pair<TGUID, TQZDisplayViewListPtr>>;
    TQZConfig* Store() const;
    void LoadLocalViews();
    void SaveLocalViews();
    void DoChange();
    static TQZDisplayViewListPtr Find(const TViewList& list, const TGUID& viewID);

    bool m_useGlobalStore = false;
    TQZConfig* m_store = nullptr;
    std::mutex m_handlerLock;
    TOnChange m_onChange;
    std::recursive_mutex m_localLock;
    TViewList m_localViews;
    std::recursive_mutex m_serverLock;
    TViewList m_serverViews;
};

// Upper-cases a UTF-8 text by the user's locale (the C.UTF-8 rules when the locale gives no case mapping
// beyond ASCII); bytes that are no valid UTF-8 stay as they are.
std::string ViewNameUpperCase(const std::string& text);
