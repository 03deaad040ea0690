#pragma once
// The event query pages the Alarm Events page holds, as far as that page drives them (TQZEventQueryPage): a
// page starts its query from the interval pickers for a site, keeps and shows a finished result, drops it,
// reloads its lists and fills its detector tree for the site chosen. The event search (search/) implements
// the pages and installs them with SetEventQueryPageClasses; the stand-ins here serve until a page exists:
// "&Events" runs a real query of every event of the site's camera detectors and keeps its result, the
// others only record what they are asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZControlFrameCommon.h"

QZ_EXCEPTION_CLASS(EQZEventQueryFrame, QZException)

struct TQZEventQueryStart {
    TUTCTime StartTime = 0;
    TUTCTime EndTime = 0;
    bool Compression = false;
    int32_t CacheEventCount = 100;
    // Where the query reports its progress and end.
    std::weak_ptr<IQZEventQueryReceiver> Receiver;
    IQZSiteConnectionPtr SiteConnection;
};

// What the Alarm Events page calls on its pages.
class TQZEventQueryPage : public TQZControlSingleToolBarFrame {
    Q_OBJECT
  public:
    using TQZControlSingleToolBarFrame::TQZControlSingleToolBarFrame;

    // Starts the page's query over the pickers' interval (a page may round it and writes the rounded values
    // back); Query nil when the page runs none or answered at once. Raises on invalid input.
    virtual void StartQuery(const IQZDateTimeControlsPtr& startControls,
                            const IQZDateTimeControlsPtr& endControls, const IQZSiteConnectionPtr& site,
                            std::weak_ptr<IQZEventQueryReceiver> notifyWindow, int32_t cacheEventCount,
                            bool compression, IQZEventQueryPtr& query) = 0;
    // The finished query this page started; never raises.
    virtual void SetQueryResult(const IQZEventQueryPtr& query) = 0;
    virtual IQZEventQueryPtr GetQueryResult() = 0;
    // The site selection changes: first every page reloads its lists, then fills its detector tree.
    virtual void ReloadSiteLists(const IQZSiteConnectionPtr& site) = 0;
    virtual void FillDetectorTree(const IQZSiteConnectionPtr& site) = 0;
    virtual void ClearResult() = 0;
};

// The stand-in page: checks the interval as the pickers give it and records what it is asked.
class TQZStandInEventQueryPage : public TQZEventQueryPage {
    Q_OBJECT
  public:
    using TQZEventQueryPage::TQZEventQueryPage;

    // "Invalid time interval" for an end before the start, "Too long time interval (max 40 days)" beyond 40
    // days.
    void StartQuery(const IQZDateTimeControlsPtr& startControls, const IQZDateTimeControlsPtr& endControls,
                    const IQZSiteConnectionPtr& site, std::weak_ptr<IQZEventQueryReceiver> notifyWindow,
                    int32_t cacheEventCount, bool compression, IQZEventQueryPtr& query) override;
    void SetQueryResult(const IQZEventQueryPtr& query) override { Result = query; }
    IQZEventQueryPtr GetQueryResult() override { return Result; }
    void ClearResult() override { Result = nullptr; }
    void ReloadSiteLists(const IQZSiteConnectionPtr& site) override { PreparedSite = site; }
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override { SelectedSite = site; }

    IQZEventQueryPtr Result;
    IQZSiteConnectionPtr PreparedSite, SelectedSite;
    int32_t StartCount = 0;

  protected:
    // The query itself; the stand-in runs none.
    virtual IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start);
};

// "&Events": every event of the detectors of the site's cameras.
class TQZStandInAlarmQueryFrame : public TQZStandInEventQueryPage {
    Q_OBJECT
  public:
    using TQZStandInEventQueryPage::TQZStandInEventQueryPage;

  protected:
    IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start) override;
};

// The pages by what they query; their captions carry the tabs' accelerators.
enum class TQZEventQueryPageID : int32_t {
    None,
    Events,
    Traffic,
    MovementPath,
    FaceCounter,
    FaceBrowser,
    PeopleCounter,
    ObjectCounter,
    LicensePlate
};

// The eight pages in the order of their tabs: caption, frame class and id.
struct TQZEventQueryPageClass {
    std::string Caption;
    TQZControlFrameClass FrameClass;
    TQZEventQueryPageID ID = TQZEventQueryPageID::None;
};
std::vector<TQZEventQueryPageClass> EventQueryPageClasses();
// The classes installed with SetEventQueryPageClasses (empty: the stand-ins serve).
std::vector<TQZEventQueryPageClass> InstalledEventQueryPageClasses();
// Tests and the event search install their own classes; empty restores the stand-ins.
void SetEventQueryPageClasses(std::vector<TQZEventQueryPageClass> classes);
