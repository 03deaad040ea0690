#pragma once
// The event query pages the Alarm Events page holds, as far as that page drives them: a page starts its
// query for a site and an interval, shows a result, drops it, and hears of the site chosen. The pages of the
// event search are built later; until then "&Events" runs a real query of every event of the site's camera
// detectors and keeps its result, and the other seven only record what they are asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "uikit/QZControlFrame.h"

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

class TQZBaseEventQueryFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    using TQZControlFrame::TQZControlFrame;

    // Starts the page's query; nil when the page runs none. "Invalid time interval" for an end before the
    // start, "Too long time interval (max 40 days)" beyond 40 days.
    virtual IQZEventQueryPtr StartQuery(const TQZEventQueryStart& start);
    virtual void SetQueryResult(const IQZEventQueryPtr& query) { Result = query; }
    virtual void ClearResult() { Result = nullptr; }
    // The site selection changes: first every page is prepared, then told.
    virtual void PrepareForSite(const IQZSiteConnectionPtr& site) { PreparedSite = site; }
    virtual void SiteSelected(const IQZSiteConnectionPtr& site) { SelectedSite = site; }

    IQZEventQueryPtr Result;
    IQZSiteConnectionPtr PreparedSite, SelectedSite;
    int32_t StartCount = 0;

  protected:
    // The query itself; the base runs none.
    virtual IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start);
};

// "&Events": every event of the detectors of the site's cameras.
class TQZAlarmQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    using TQZBaseEventQueryFrame::TQZBaseEventQueryFrame;

  protected:
    IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start) override;
};

// The eight pages in the order of their tabs: caption and frame class.
struct TQZEventQueryPageClass {
    std::string Caption;
    TQZControlFrameClass FrameClass;
};
std::vector<TQZEventQueryPageClass> EventQueryPageClasses();
// Tests and the event search install their own classes; empty restores the stand-ins.
void SetEventQueryPageClasses(std::vector<TQZEventQueryPageClass> classes);
