/*
 * Answers the questions panes ask and logs what they report, so pane code can run with neither a
 * display manager nor a live server. FakeServices reads its variable answers from public fields at
 * the moment of the call, so a test can change them midway, and appends reports to lists that a
 * test compares afterwards. JournalCamera logs in the same way on the camera side. Frame and
 * LossFrame build a record and hand it to ReadVideoFrameFromStream, so panes receive what that
 * reader yields. The fixed IDs join the parts: a camera from MakeCamera without arguments matches
 * the frames of LossFrame.
 */
#pragma once
// Doubles of the pane tests: the display manager's pane services, a camera that records its detector uses,
// and test-server frames read as the stream reader reads them.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZTickCount.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "testserver/QZTestPaneFrames.h"
#include "video/QZPopUpManager.h"

namespace panetest {

// The three IDs differ in their first field alone, so look there when a failed comparison prints
// two of them.
inline const TGUID kSite{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const TGUID kCamera{0xAAAA0001, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const TGUID kDetector{0xDE7EC701, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Time stands still until a test changes this value. It is one variable for the whole test program
// and PaneTest does not set it back, so a test should reckon from the current value, not from
// 100000.
inline uint32_t g_tick = 100000;
inline uint32_t TestTick() {
    return g_tick;
}

// ---------------------------------------------------------------------------------------------------------
// Doubles

struct Notice {
    TGUID CameraID;
    // False when the caller passed a null size. Size then holds a default value, so notices
    // without a size can still be compared as a whole.
    bool HasSize;
    TQZPictureSize Size;
    uint8_t Notification;
    // Holds the display's mode when the notice came through FakeDisplay::CameraNotify.
    uint8_t Kind;
    bool operator==(const Notice&) const = default;
};

class FakeServices : public IQZPaneServices {
  public:
    // Logs the path before deciding, so refused requests show up in rights too. With
    // grantDetectors false every path is refused; otherwise the paths in refused are. With refused
    // = {"A"}, asking for "A" and "B" gives false and true, and rights holds both.
    bool HasRight(const TGUID&, const std::string& rightPath) override {
        rights.push_back(rightPath);
        return grantDetectors && !refused.count(rightPath);
    }
    bool IsExporting(const TGUID&) override { return exporting; }
    void PaneSelected(IQZPaneDisplay*, const TGUID& cameraID, uint8_t) override {
        selected.push_back(cameraID);
    }
    void CameraNotify(const TGUID&, const TGUID& cameraID, const TQZPictureSize* size, uint8_t notification,
                      uint8_t kind) override {
        // Stores the size by value, so the log does not depend on the caller's pointer after the
        // call.
        notices.push_back({cameraID, size != nullptr, size ? *size : TQZPictureSize{}, notification, kind});
    }
    void SetPlaybackMotionInfo(const TGUID&, const TGUID&, const TGUID& detectorID, bool on) override {
        playbackInfos.emplace_back(detectorID, on);
    }
    bool GetOptimizeToPerformance() override { return optimize; }
    bool GetFitImages() override { return fitImages; }
    bool GetDisableTexts() override { return true; } // titles are glyphs; pixel tests look at the rest
    bool GetHideCameraLost() override { return hideCameraLost; }
    bool GetRestoreSpotEnabled() override { return restoreSpot; }
    int32_t GetRestoreSpotTime() override { return restoreSeconds; }
    bool MultipleSitesConnected() override { return false; }
    std::string GetSiteName(const TGUID&) override { return "Site"; }
    // Null until a test fills popup. The double keeps ownership, so the pointer must not be used
    // after the double is gone.
    TQZPopUpManager* GetPopupManager() override { return popup.get(); }
    bool IsPlaybackMode() override { return playbackMode; }
    bool GetFitLayout() override { return fitLayout; }
    void SaveSelectedFrame() override { ++savedFrames; }
    void ToggleSelectedExport() override { ++exportToggles; }
    std::shared_ptr<IQZSiteConnection> GetSiteConnection(const TGUID& siteID) override {
        // The key is the text GUIDToName gives, so a test must fill sites with keys made the same
        // way; a site not found there yields a null connection.
        auto found = sites.find(GUIDToName(siteID));
        return found == sites.end() ? nullptr : found->second;
    }
    uint8_t GetPlaybackState() override { return playbackState; }
    void RefreshPlayback(const std::vector<std::pair<TGUID, TGUID>>& cameras) override {
        // Logged before the throw, so a test with failRefresh set can still see which cameras were
        // asked for. Calls add up: one with two cameras and one with one leave three entries.
        refreshed.insert(refreshed.end(), cameras.begin(), cameras.end());
        if (failRefresh) throw Exception("refresh failed");
    }

    bool grantDetectors = true, exporting = false, optimize = false, fitImages = false,
         hideCameraLost = false;
    bool restoreSpot = false, playbackMode = false, fitLayout = false, failRefresh = false;
    int32_t restoreSeconds = 20;
    uint8_t playbackState = 2;
    int savedFrames = 0, exportToggles = 0;
    std::set<std::string> refused;
    std::map<std::string, std::shared_ptr<IQZSiteConnection>> sites; // by braced site ID
    std::vector<std::pair<TGUID, TGUID>> refreshed;
    std::vector<std::string> rights;
    std::vector<TGUID> selected;
    std::vector<Notice> notices;
    std::vector<std::pair<TGUID, bool>> playbackInfos;
    std::unique_ptr<TQZPopUpManager> popup;
};

// A camera that records the detector uses of its streams.
class JournalCamera : public TQZBaseClientCamera {
  public:
    void UseDetector(const std::string& streamName, const TGUID& detectorID, bool on) override {
        uses.push_back({streamName, detectorID, on});
    }
    bool SupportsFeature(uint8_t feature) override { return features.count(feature) > 0; }
    // Opens nothing: the request is logged and result is cleared, so a value the caller had there
    // before does not survive.
    void ShowSettingDialog(uint8_t code, const IQZSiteConnectionPtr& host, IQZDataPtr& result) override {
        dialogs.emplace_back(code, host);
        result = nullptr;
    }
    std::set<uint8_t> features{kQZCameraFeatureAutoZoom};
    std::vector<std::pair<uint8_t, IQZSiteConnectionPtr>> dialogs;
    struct Use {
        std::string Stream;
        TGUID DetectorID;
        bool On;
        bool operator==(const Use&) const = default;
    };
    std::vector<Use> uses;
};

// The camera has one active detector entry, kDetector, unless withDetector is false.
inline std::shared_ptr<JournalCamera> MakeCamera(const TGUID& cameraID = kCamera,
                                                 const std::string& name = "Gate", bool withDetector = true) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", cameraID);
    record->SetString("Name", name);
    // The site is kSite whatever cameraID is passed, and the detector added below has the same ID
    // for each camera. Two cameras made here therefore differ by camera ID, not by detector ID.
    auto camera = MakeClientCamera<JournalCamera>(record, kSite);
    if (withDetector)
        camera->AddDetector(std::make_shared<TQZCameraDetector>(kSite, cameraID, kDetector, true,
                                                                "AlarmDetectorMotion", "Motion", "", ltSystem,
                                                                ctSystem, nullptr));
    return camera;
}

// The reader writes the IDs it finds into site and camera; both are dropped here, and the caller
// gets just the frame.
inline IQZVideoFramePtr Frame(const TQZTestPaneFrame& options) {
    TGUID site, camera;
    return ReadVideoFrameFromStream(MakeTestPaneFrameRecord(options), site, camera, nullptr, 0, 0, 0);
}

// Made for kCamera on kSite, so it does not fit a camera that MakeCamera built with another ID.
inline IQZVideoFramePtr LossFrame(bool server) {
    TGUID site, camera;
    return ReadVideoFrameFromStream(MakeTestLossFrameRecord(kSite, kCamera, 1000, server), site, camera,
                                    nullptr, 0, 0, 0);
}

} // namespace panetest
