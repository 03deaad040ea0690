/*
 * Stands in for both ends of the display manager's frame path, so that a benchmark needs no real
 * panes or camera connection. A benchmark derives its display from the first class, overriding
 * ShowImage there, and hands an object of the second to LiveFrameReceived with each frame.
 */
#pragma once
// Doubles the display manager's benchmarks share: a live display that does nothing but take pictures (a
// benchmark says in ShowImage what it keeps of them) and a camera's stream that only names its camera.
#include <string>

#include "shell/display/QZDisplayManager.h"

class TQZBenchDisplay : public IQZManagedDisplay {
  public:
    TGUID GetMonitorID() override { return {}; }
    // Stays live whatever mode is set, as SetDisplayMode ignores its argument.
    uint8_t GetDisplayMode() override { return kQZDisplayModeLive; }
    void SetDisplayMode(uint8_t) override {}
    void SetCameraState(const TGUID&, uint8_t) override {}
    void CheckCameraStatus() override {}
    void CameraRemoved(const TGUID&) override {}
    void ClearLayout() override {}
    void SelectPane(int32_t, bool) override {}
    void SelectCameraPanels(const TGUID&) override {}
    TQZSpotCandidate GetSpotCandidate(const TGUID&) override { return {}; }
    void ApplySpotCandidate(const TQZSpotCandidate&, const TQZBaseClientCameraPtr&) override {}
    void LoadLayout(const TQZLayout&, bool) override {}
    std::unique_ptr<TQZLayout> StoreLayout() override { return nullptr; }
    void AssignCamera(int32_t, const TGUID&, const TGUID&) override {}
    // Reports no match and leaves both output arguments as the caller set them.
    bool FindCameraItem(const TGUID&, uint8_t&, IQZVideoFramePtr&) override { return false; }
    void Paint() override {}
};

class TQZBenchStream : public IQZVideoStream {
  public:
    explicit TQZBenchStream(const TGUID& cameraID) : m_cameraID(cameraID) {}
    TQZVideoStream* GetObject() override { return nullptr; }
    TGUID GetSiteID() override { return {}; }
    // The one answer that differs between streams; the benchmarks pass the same ID to
    // AddCameraReference, so a frame and its camera's reference agree.
    TGUID GetCameraID() override { return m_cameraID; }
    std::string GetCameraName() override { return {}; }
    double GetCompressionRatio() override { return 0; }
    int32_t GetTargetWidth() override { return 0; }
    int32_t GetTargetHeight() override { return 0; }
    int64_t GetTargetPixelCount() override { return 0; }
    uint8_t GetPriority() override { return 0; }

  private:
    TGUID m_cameraID;
};
