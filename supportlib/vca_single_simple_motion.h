#pragma once
// One area of the simple motion analysis: its mask as pixel spans, its two reference frames, the picture of
// changed pixels, and the alarm state machine that turns per-frame percentages into an alarm with a
// violation time and a restore delay.
#include <cstdint>
#include <vector>

#include "supportlib/vca_base.h"

namespace kcr {

// ---- Mask ----

struct TMaskSpan {
    int32_t start = 0; // first column inside
    int32_t end = 0;   // first column after
    friend bool operator==(const TMaskSpan&, const TMaskSpan&) = default;
};

// A vertex in virtual coordinates (0..16384 across the frame).
struct TMaskVertex {
    int32_t x = 0;
    int32_t y = 0;
};
using TMaskPolygon = std::vector<TMaskVertex>;

// The mask as pixel spans: one ordered list of disjoint spans per pixel row.
class CMaskSpans {
  public:
    using Row = std::vector<TMaskSpan>;

    // The union of the even-odd fills of the polygons, rasterised as fan triangles over a width x height
    // frame. When no polygon has a vertex the whole frame is covered.
    void Build(const std::vector<TMaskPolygon>& polygons, uint32_t width, uint32_t height);
    // Reads the polygons of a "Mask" tree (children are polygons, their children vertices with "X" and "Y").
    void Build(const CRefDataObj& mask, uint32_t width, uint32_t height);

    const std::vector<Row>& GetRows() const { return m_rows; }
    // Pixels covered: the sum of end - start over all spans.
    int32_t GetArea() const;

  private:
    std::vector<Row> m_rows;
};

// Compares frame with reference pixel by pixel over size: difference := 255 where the brightness differs
// by more than threshold, else 0. Returns how many changed pixels lie inside the spans.
int32_t CountChangedPixels(const TCImage& frame, const TCImage& reference, TCImage& difference,
                           int32_t threshold, const CMaskSpans& spans, TVCASize size);

// ---- Alarm state ----

class CAlarmState {
  public:
    // Copies the thresholds and times, forgets pending violations and restores, leaves the alarm.
    void Reset(float alarmThreshold, float restoreThreshold, int64_t violationTime, int64_t restoreDelay);
    // Feeds one frame's percentage; returns whether the area is in alarm after it.
    bool Update(float percent, int64_t time);

    float GetAlarmPercent() const { return m_alarmPercent; }
    bool IsInAlarm() const { return m_inAlarm; }
    float GetAlarmThreshold() const { return m_alarmThreshold; }
    float GetRestoreThreshold() const { return m_restoreThreshold; }
    int64_t GetViolationTime() const { return m_violationTime; }
    int64_t GetRestoreDelay() const { return m_restoreDelay; }

  private:
    static constexpr int64_t kNone = -1;

    float m_alarmPercent = 0;
    int64_t m_violationStart = kNone;
    int64_t m_restoreStart = kNone;
    int64_t m_violationTime = 0;
    int64_t m_restoreDelay = 0;
    float m_alarmThreshold = 0;
    float m_restoreThreshold = 0;
    bool m_inAlarm = false;
};

// threshold_ from sensitivity_: (100 - sensitivity) x 0.4 truncated toward zero (50 gives 20, 90 gives 4).
int32_t ThresholdFromSensitivity(float sensitivity);

// ---- The area ----

class CVCASingleSimpleMotion : public CVCABase {
  public:
    CVCASingleSimpleMotion() = default;
    ~CVCASingleSimpleMotion() override;

    uint64_t ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time) override;
    bool Configure(const TRefDataPtr& config, TVCASize size) override;
    bool Reconfigure(const TRefDataPtr& config) override;
    TRefDataPtr& GetConfig(TRefDataPtr& out) override;
    virtual bool ConfigureFull(const TRefDataPtr& config, TVCASize size);
    virtual TRefDataPtr& GetFullConfig(TRefDataPtr& out);

    // Evaluates one frame: warm-up, reference refresh, changed pixels inside the mask. Returns the
    // percentage of the mask that changed (0 while warming up); with metadata on, out becomes a new tree
    // holding "Motion", the mask and "motion_percent".
    float Measure(TRefDataPtr& out, const TCImage& frame, uint64_t time);

    void SetName(const std::string& name) { m_name = name; }

    CAlarmState& GetAlarmState() { return m_alarmState; }
    const CAlarmState& GetAlarmState() const { return m_alarmState; }
    const CMaskSpans& GetMaskSpans() const { return m_maskSpans; }
    int32_t GetMaskArea() const { return m_maskArea; }
    float GetSensitivity() const { return m_sensitivity; }
    float GetMotionPercent() const { return m_motionPercent; }
    float GetMotionPercentRestore() const { return m_motionPercentRestore; }
    bool GetGenerateMetadata() const { return m_generateMetadata; }
    int64_t GetViolationTimeMs() const { return m_violationTimeMs; }
    int64_t GetRestoreDelayMs() const { return m_restoreDelayMs; }
    int64_t GetCompareTimeDiffMs() const { return m_compareTimeDiffMs; }
    int32_t GetThreshold() const { return m_threshold; }
    const TCImage& GetBck() const { return m_bck; }
    const TCImage& GetPrebck() const { return m_prebck; }
    const TCImage& GetDifference() const { return m_difference; }

  private:
    bool ConfigureArea(const TRefDataPtr& config, TVCASize size, bool full);
    void ConfigureSteps(const TRefDataPtr& config, TVCASize size, bool full);
    void AddDebugData(int32_t count);

    float m_sensitivity = 50;
    float m_motionPercent = 0.9f;
    float m_motionPercentRestore = 0;
    bool m_generateMetadata = true;
    int64_t m_violationTimeMs = 0;
    int64_t m_restoreDelayMs = 0;
    int64_t m_compareTimeDiffMs = 1000;
    int32_t m_threshold = 20;
    CMaskSpans m_maskSpans;
    int32_t m_maskArea = 0;
    TCImage m_bck;
    TCImage m_prebck;
    TCImage m_difference;
    int64_t m_referenceMark = 0;
    CAlarmState m_alarmState;
};

} // namespace kcr
