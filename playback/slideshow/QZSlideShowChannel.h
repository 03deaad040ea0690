#pragma once
// A row of the slide show: one camera's band along the time axis with its title above it. This is the row
// as the slide show lays it out and draws it; the stills along it and the fetching of their pictures are
// the row's own business (a later unit). Until then a row draws its band, outline and title.
// UI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "video/QZDirectXTypes.h"

class TQZSlideShow;

class IQZSlideShowChannel {
  public:
    virtual ~IQZSlideShowChannel() = default;
    virtual TGUID GetSiteID() const = 0;
    virtual TGUID GetCameraID() const = 0;
    virtual std::string GetName() const = 0;
    // The band's rectangle; the title lies TitleHeight pixels above it.
    virtual void SetBounds(const TQZFloatRect& rect) = 0;
    virtual TQZFloatRect GetBounds() const = 0;
    virtual TQZFloatRect GetTitleRect() const = 0;
    virtual void Draw() = 0;
    // Fills the row with stills from the window's start (time 0) or around the time.
    virtual void FillFrames(TUTCTime time) = 0;
    // Frees the row's stills.
    virtual void ClearFrames() = 0;
    // The device was reset: every picture of the row is requested again (with force).
    virtual void DeviceReset() = 0;
    // Stills whose time has come since the last call are requested; the number requested.
    virtual int32_t RefreshFutureFrames() = 0;
};
using IQZSlideShowChannelPtr = std::shared_ptr<IQZSlideShowChannel>;

// The row as it is drawn today: its band in the row colour, a grey outline and its title.
class TQZSlideShowChannel : public IQZSlideShowChannel {
  public:
    TQZSlideShowChannel(TQZSlideShow* owner, const TGUID& siteID, const TGUID& cameraID, const std::string& name,
                        bool showConnecting);
    TGUID GetSiteID() const override { return m_siteID; }
    TGUID GetCameraID() const override { return m_cameraID; }
    std::string GetName() const override { return m_name; }
    void SetBounds(const TQZFloatRect& rect) override { m_bounds = rect; }
    TQZFloatRect GetBounds() const override { return m_bounds; }
    TQZFloatRect GetTitleRect() const override;
    void Draw() override;
    void FillFrames(TUTCTime) override {}
    void ClearFrames() override {}
    void DeviceReset() override { ++m_resets; }
    int32_t RefreshFutureFrames() override { return 0; }

    int32_t ResetCount() const { return m_resets; }
    bool ShowConnecting() const { return m_showConnecting; }

  private:
    TQZSlideShow* m_owner;
    TGUID m_siteID, m_cameraID;
    std::string m_name;
    bool m_showConnecting;
    TQZFloatRect m_bounds;
    int32_t m_resets = 0;
};
