/*
 * Measures how much of one masked area changes between the current frame and an older reference,
 * and decides when that change counts as an alarm. Configuring rasterises the mask polygons into
 * pixel spans, derives the brightness threshold, resets the alarm state and allocates the
 * reference images. Measure then refreshes the references, marks changed pixels and counts those
 * inside the spans. It does not touch the alarm state: the caller passes the returned percentage
 * to CAlarmState::Update, once per frame and in time order. Measuring is refused until
 * configuration has succeeded.
 */
#include "supportlib/vca_single_simple_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/qzmem.h"

namespace kcr {

namespace {

// Added before the division in ToPixel, so that it rounds to the nearest pixel instead of down.
constexpr int32_t kVirtualHalf = kVirtualSize / 2;

// Differences of caller times wrap as 64-bit two's complement numbers do, instead of overflowing.
int64_t Elapsed(uint64_t later, uint64_t earlier) {
    return static_cast<int64_t>(later - earlier);
}
// Computes value x factor + addend in unsigned arithmetic, so a huge configured time wraps instead
// of causing undefined signed overflow. A compare time of 1000 with 3 and 100 gives 3100.
int64_t Times(int64_t value, int64_t factor, int64_t addend) {
    return static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor) +
                                static_cast<uint64_t>(addend));
}

// Virtual coordinate -> pixel, clamped into the frame. Computed in 64 bits so that a wild coordinate from
// the configuration cannot overflow; every coordinate inside 0..16384 gives what 32-bit arithmetic gives.
int32_t ToPixel(int32_t virtualValue, int32_t size) {
    // For a size of 640, coordinate 8192 gives pixel 320, while 16384 gives 640 and is pinned to
    // 639 below.
    int64_t pixel = (int64_t{virtualValue} * size + kVirtualHalf) / kVirtualSize;
    if (pixel < 0) pixel = 0;
    if (pixel > size - 1) pixel = size - 1;
    return static_cast<int32_t>(pixel);
}

struct TPixel {
    int32_t x;
    int32_t y;
};

// One crossing per row the edge passes, the lower end included and the upper end excluded.
void AddEdgeCrossings(std::vector<std::vector<int32_t>>& crossings, TPixel a, TPixel b) {
    // A horizontal edge adds no crossing, as the edges meeting it already bound the row; returning
    // here also avoids a division by zero in the slope.
    if (a.y == b.y) return;
    const float slope = static_cast<float>(a.x - b.x) / static_cast<float>(a.y - b.y);
    const int32_t yTop = std::min(a.y, b.y);
    const int32_t yBottom = std::max(a.y, b.y);
    // The slope is in columns per row, so a positive one means the upper end has the smaller x. An
    // edge from (10,0) to (20,5) has slope 2 and crosses rows 0 to 4 at columns 10, 12, 14, 16 and
    // 18.
    const int32_t xTop = slope > 0 ? std::min(a.x, b.x) : std::max(a.x, b.x);
    // Leaving out yBottom lets a vertex between two descending edges count once, which keeps the
    // number of crossings in a row even for the pairing in Build.
    for (int32_t k = 0; yTop + k < yBottom; ++k) {
        const float x = static_cast<float>(xTop) + slope * static_cast<float>(k) + 0.5f;
        crossings[static_cast<size_t>(yTop + k)].push_back(static_cast<int32_t>(x));
    }
}

// The union of two rows as the maximal runs of covered columns: overlapping and touching spans join,
// empty spans vanish.
CMaskSpans::Row Union(const CMaskSpans::Row& a, const CMaskSpans::Row& b) {
    CMaskSpans::Row all;
    all.reserve(a.size() + b.size());
    for (const TMaskSpan& span : a)
        if (span.start < span.end) all.push_back(span);
    for (const TMaskSpan& span : b)
        if (span.start < span.end) all.push_back(span);
    // With spans ordered by start, a new span can only overlap or touch the last merged one, so a
    // single pass is enough.
    std::sort(all.begin(), all.end(),
              [](const TMaskSpan& l, const TMaskSpan& r) { return l.start < r.start; });
    CMaskSpans::Row merged;
    for (const TMaskSpan& span : all) {
        // Spans 2 to 5 and 5 to 9 touch and become 2 to 9. The result is disjoint, which GetArea
        // and the pixel count need so as not to count a pixel twice.
        if (!merged.empty() && span.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

unsigned char* Row(const TCImage& view, uint32_t y) {
    // Rows are stride bytes apart, which need not equal the width, so pixels must be reached row
    // by row.
    return view.data + static_cast<ptrdiff_t>(y) * view.stride;
}

void FillZero(TCImage& view) {
    for (int32_t y = 0; y < view.dy; ++y)
        std::memset(Row(view, static_cast<uint32_t>(y)), 0, size_t(view.dx));
}

// The stored form of a view of the difference or a reference frame, in the given pixel format.
std::unique_ptr<CQZMem> StoredForm(const TCImage& grey, int format) {
    CQZImage image;
    AttachGraySamples(image, grey);
    if (format == kPixelFormatGray) return SaveToNewQZMem(image);
    CQZImage converted;
    ConvertInto(image, format, converted);
    return SaveToNewQZMem(converted);
}

} // namespace

// ---- Mask ----

void CMaskSpans::Build(const std::vector<TMaskPolygon>& polygons, uint32_t width, uint32_t height) {
    // Both sizes are handled as signed 32-bit values from here on, so larger ones are refused
    // before the conversion.
    if (width > uint32_t(std::numeric_limits<int32_t>::max()) ||
        height > uint32_t(std::numeric_limits<int32_t>::max()))
        throw CException("frame size too large");
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    m_rows.assign(static_cast<size_t>(h), Row{});
    bool anyVertex = false;
    std::vector<std::vector<int32_t>> crossings(static_cast<size_t>(h));
    std::vector<TPixel> pixels;
    for (const TMaskPolygon& polygon : polygons) {
        if (!polygon.empty()) anyVertex = true;
        // One or two vertices enclose nothing, yet they have set anyVertex. A mask holding only
        // such a polygon is therefore empty and does not fall back to the whole frame.
        if (polygon.size() < 3 || h == 0) continue;
        pixels.clear();
        for (const TMaskVertex& vertex : polygon)
            pixels.push_back({ToPixel(vertex.x, w), ToPixel(vertex.y, h)});
        // The crossings are reused, so they must be emptied per polygon. Even-odd pairing then
        // applies within one polygon only, and overlapping polygons add up in Union instead of
        // cancelling each other.
        for (auto& row : crossings)
            row.clear();
        // Fan triangles: the interior diagonals P0-Pi are added twice and cancel in the even-odd pairing.
        for (size_t i = 1; i + 1 < pixels.size(); ++i) {
            AddEdgeCrossings(crossings, pixels[0], pixels[i]);
            AddEdgeCrossings(crossings, pixels[i], pixels[i + 1]);
            AddEdgeCrossings(crossings, pixels[0], pixels[i + 1]);
        }
        for (size_t y = 0; y < crossings.size(); ++y) {
            std::vector<int32_t>& row = crossings[y];
            if (row.empty()) continue;
            std::sort(row.begin(), row.end());
            Row spans;
            // Sorted crossings are taken in pairs. Outline crossings at 3 and 7 with a diagonal at
            // 5 give 3, 5, 5, 7, hence spans 3 to 5 and 5 to 7, which Union joins to 3 to 7.
            for (size_t k = 0; k + 1 < row.size(); k += 2)
                spans.push_back({row[k], row[k + 1]});
            m_rows[y] = Union(m_rows[y], spans);
        }
    }
    // Only a mask without a single vertex selects the whole frame, as one span per row.
    if (!anyVertex)
        for (Row& row : m_rows)
            row.assign(1, TMaskSpan{0, w});
}

void CMaskSpans::Build(const CRefDataObj& mask, uint32_t width, uint32_t height) {
    std::vector<TMaskPolygon> polygons;
    for (int i = 0; i < mask.GetCount(); ++i) {
        const TRefDataPtr polygonTree = mask.GetChildAt(i);
        TMaskPolygon& polygon = polygons.emplace_back();
        for (int j = 0; j < polygonTree->GetCount(); ++j) {
            const TRefDataPtr vertexTree = polygonTree->GetChildAt(j);
            // A new vertex starts at 0,0, so a coordinate the tree does not supply stays 0.
            TMaskVertex& vertex = polygon.emplace_back();
            ReadInt(*vertexTree, "X", vertex.x);
            ReadInt(*vertexTree, "Y", vertex.y);
        }
    }
    Build(polygons, width, height);
}

int32_t CMaskSpans::GetArea() const {
    int64_t area = 0;
    for (const Row& row : m_rows)
        for (const TMaskSpan& span : row)
            area += span.end - span.start;
    return static_cast<int32_t>(area);
}

int32_t CountChangedPixels(const TCImage& frame, const TCImage& reference, TCImage& difference,
                           int32_t threshold, const CMaskSpans& spans, TVCASize size) {
    // A threshold outside 0..254 decides every pixel alike: below 0 all changed, from 255 on none.
    const bool allChanged = threshold < 0;
    const auto limit = static_cast<unsigned char>(std::clamp(threshold, 0, 255));
    // The difference is filled for the whole frame, also outside the mask, because it is stored as
    // a picture; the mask matters only for the count below.
    for (uint32_t y = 0; y < size.height; ++y) {
        const unsigned char* f = Row(frame, y);
        const unsigned char* b = Row(reference, y);
        unsigned char* d = Row(difference, y);
        if (allChanged) {
            std::memset(d, 255, size.width);
            continue;
        }
        for (uint32_t x = 0; x < size.width; ++x) {
            // Subtracting the smaller value from the larger keeps the result within 0 to 255. With
            // a threshold of 20, a difference of 20 is unchanged and 21 is marked.
            const unsigned char delta = f[x] > b[x] ? f[x] - b[x] : b[x] - f[x];
            d[x] = delta > limit ? 255 : 0;
        }
    }
    // The shift by 7 turns 255 into 1 and 0 into 0, so the sum is the number of marked pixels. The
    // spans must have been built for the same width, as their columns are not checked here.
    int32_t count = 0;
    const auto& rows = spans.GetRows();
    for (uint32_t y = 0; y < size.height && y < rows.size(); ++y) {
        const unsigned char* d = Row(difference, y);
        for (const TMaskSpan& span : rows[y])
            for (int32_t x = span.start; x < span.end; ++x)
                count += d[x] >> 7;
    }
    return count;
}

// ---- Alarm state ----

void CAlarmState::Reset(float alarmThreshold, float restoreThreshold, int64_t violationTime,
                        int64_t restoreDelay) {
    m_alarmThreshold = alarmThreshold;
    m_restoreThreshold = restoreThreshold;
    m_violationTime = violationTime;
    m_restoreDelay = restoreDelay;
    m_violationStart = kNone;
    m_restoreStart = kNone;
    m_inAlarm = false;
}

// Moves between idle, violation pending, in alarm and restore pending. With thresholds 0.9 and
// 0.6, a violation time of 500 and a restore delay of 200, a value of 1 at time 1000 starts a
// violation and the alarm begins at 1500 if it holds. A value of 0.5 at 2000 starts the restore,
// and the alarm ends with the first frame after 2200 if the value stays low.
bool CAlarmState::Update(float percent, int64_t time) {
    if (!m_inAlarm) {
        // Leaving the alarm does not clear the restore start; it is cleared here, before a new
        // alarm can begin, so that the next alarm cannot end on an old time.
        m_restoreStart = kNone;
        if (m_violationStart == kNone) {
            if (percent >= m_alarmThreshold) {
                m_violationStart = time;
                if (m_violationTime <= 0) m_inAlarm = true;
            }
        } else if (percent < m_alarmThreshold) {
            // One frame below the threshold discards the time gathered so far; the violation time
            // has to pass without a break.
            m_violationStart = kNone;
        } else if (Elapsed(time, m_violationStart) >= m_violationTime) {
            m_inAlarm = true;
        }
    } else if (m_restoreStart == kNone) {
        if (percent <= m_restoreThreshold) {
            m_restoreStart = time;
            // A delay of 0 still waits for a second frame at or below the threshold.
            if (m_restoreDelay < 0) {
                m_violationStart = kNone;
                m_inAlarm = false;
            }
        }
    } else if (percent > m_restoreThreshold) {
        // Change above the restore threshold cancels the pending restore and the alarm goes on;
        // the delay starts over at the next low frame.
        m_restoreStart = kNone;
    } else if (Elapsed(time, m_restoreStart) > m_restoreDelay) {
        m_violationStart = kNone;
        m_inAlarm = false;
    }

    if (m_violationStart == kNone) {
        m_alarmPercent = 0;
    } else {
        // The value is either 0 or 1. It becomes 1 once a hundredth of the violation time has
        // passed, so with 5000 it is 0 up to 49 and 1 from 50 on. The product is formed in
        // floating point, where it cannot overflow.
        const int64_t elapsed = Elapsed(time, m_violationStart);
        if (elapsed >= m_violationTime)
            m_alarmPercent = 1;
        else
            m_alarmPercent =
                100.0 * static_cast<double>(elapsed) >= static_cast<double>(m_violationTime) ? 1 : 0;
    }
    return m_inAlarm;
}

int32_t ThresholdFromSensitivity(float sensitivity) {
    const double value = (100.0 - static_cast<double>(sensitivity)) * 0.4;
    // Sensitivities are not range-checked; only values no integer can hold are pinned.
    if (std::isnan(value)) return 0;
    // Converting a double outside the integer range is undefined in C++, hence the explicit
    // limits. Negative results are kept: a sensitivity of 110 gives -4, which makes
    // CountChangedPixels mark every pixel.
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// ---- The area ----

CVCASingleSimpleMotion::~CVCASingleSimpleMotion() {
    // Measure swaps the first two views, but each still holds a buffer of its own, so each is
    // released once.
    ClearView(m_bck);
    ClearView(m_prebck);
    ClearView(m_difference);
}

uint64_t CVCASingleSimpleMotion::ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time) {
    const uint64_t start = ReadTimeStampCounter();
    // The percentage is dropped here, so a timed run does not advance the alarm state.
    Measure(result, frame, time);
    return ReadTimeStampCounter() - start;
}

bool CVCASingleSimpleMotion::Configure(const TRefDataPtr& config, TVCASize size) {
    return ConfigureArea(config, size, false);
}

bool CVCASingleSimpleMotion::ConfigureFull(const TRefDataPtr& config, TVCASize size) {
    return ConfigureArea(config, size, true);
}

bool CVCASingleSimpleMotion::ConfigureArea(const TRefDataPtr& config, TVCASize size, bool full) {
    try {
        ConfigureSteps(config, size, full);
    } catch (...) {
        // Half configured, the reference images may not match the size: the area must not measure.
        m_state = kStateNotConfigured;
        throw;
    }
    return true;
}

void CVCASingleSimpleMotion::ConfigureSteps(const TRefDataPtr& config, TVCASize size, bool full) {
    CVCABase::Configure(config, size);
    const CRefDataObj& tree = *m_configuration;
    // Needs the size and configuration stored by the base call above; m_maskArea, the divisor of
    // the percentage in Measure, must be taken from the same spans.
    m_maskSpans.Build(*tree.GetMask(), m_width, m_height);
    m_maskArea = m_maskSpans.GetArea();

    // Each setting returns to its default before it is read, so a second configuration does not
    // inherit values from the first.
    m_sensitivity = 50;
    ReadFloat(tree, "sensitivity_", m_sensitivity);
    m_motionPercent = 0.9f;
    ReadFloat(tree, "motion_percent_", m_motionPercent);
    // The default restore threshold is two thirds of the motion percentage just read, so it must
    // follow that read: 0.9 gives about 0.6. An explicit value then replaces it.
    m_motionPercentRestore =
        static_cast<float>(static_cast<double>(m_motionPercent) * static_cast<double>(0.66667f));
    ReadFloat(tree, "motion_percent_restore_", m_motionPercentRestore);
    m_generateMetadata = true;
    ReadBool(tree, "generate_metadata_", m_generateMetadata);

    // In plain mode both times stay 0 even if the tree holds others, so the alarm starts with the
    // first frame that reaches the threshold.
    m_violationTimeMs = 0;
    m_restoreDelayMs = 0;
    if (full) {
        ReadInt64(tree, "violation_time_ms_", m_violationTimeMs);
        ReadInt64(tree, "restore_delay_ms_", m_restoreDelayMs);
    }
    m_threshold = ThresholdFromSensitivity(m_sensitivity);
    m_compareTimeDiffMs = 1000;
    ReadInt64(tree, "compare_time_diff_ms_", m_compareTimeDiffMs);
    // The alarm state keeps its own copies, so this call has to follow the reads of both
    // thresholds and both times.
    m_alarmState.Reset(m_motionPercent, m_motionPercentRestore, m_violationTimeMs, m_restoreDelayMs);

    if (full) {
        const uint32_t frameArea = m_width * m_height; // 32-bit, as the stored percentages were computed
        const auto maskAreaPercent =
            static_cast<float>(static_cast<double>(m_maskArea) * 100.0 / static_cast<double>(frameArea));
        if (m_motionPercent > maskAreaPercent)
            m_message = "mask_area_percent < motion_percent_ -> alarm not possible";
        if (m_motionPercentRestore > maskAreaPercent)
            m_message = "mask_area_percent < motion_percent_restore_ -> allways in restore";
        if (!m_message.empty()) GetLogger()->Print(2, "%s: %s", m_name.c_str(), m_message.c_str());
    }

    // The references start black rather than with whatever the allocator left, so an early comparison is
    // at least repeatable.
    SizeView(m_bck, 1, static_cast<int>(m_width), static_cast<int>(m_height));
    SizeView(m_prebck, 1, static_cast<int>(m_width), static_cast<int>(m_height));
    SizeView(m_difference, 1, static_cast<int>(m_width), static_cast<int>(m_height));
    FillZero(m_bck);
    FillZero(m_prebck);
    FillZero(m_difference);
    m_referenceMark = 0;
    // Set last, so the area accepts frames only once the mask, alarm state and images all fit the
    // new size.
    m_state = kStateConfigured;
}

bool CVCASingleSimpleMotion::Reconfigure(const TRefDataPtr& config) {
    // Unlike a new configuration, this starts from the current values: a key that is absent leaves
    // its setting unchanged, and a null tree changes nothing.
    if (config) {
        const CRefDataObj& tree = *config;
        ReadFloat(tree, "sensitivity_", m_sensitivity);
        ReadFloat(tree, "motion_percent_", m_motionPercent);
        ReadFloat(tree, "motion_percent_restore_", m_motionPercentRestore);
        ReadBool(tree, "generate_metadata_", m_generateMetadata);
        ReadInt64(tree, "violation_time_ms_", m_violationTimeMs);
        ReadInt64(tree, "restore_delay_ms_", m_restoreDelayMs);
        ReadInt(tree, "threshold_", m_threshold);
        ReadInt64(tree, "compare_time_diff_ms_", m_compareTimeDiffMs);
    }
    return IsConfigured();
}

TRefDataPtr& CVCASingleSimpleMotion::GetConfig(TRefDataPtr& out) {
    CVCABase::GetConfig(out);
    // Without a configuration an empty mask tree is written, so the entry is present either way.
    out->AddChild("Mask", m_configuration ? m_configuration->GetMask() : TRefDataPtr(new CRefDataObj));
    out->AddDouble("sensitivity_", m_sensitivity);
    return out;
}

TRefDataPtr& CVCASingleSimpleMotion::GetFullConfig(TRefDataPtr& out) {
    GetConfig(out);
    out->AddDouble("motion_percent_", m_motionPercent);
    out->AddDouble("motion_percent_restore_", m_motionPercentRestore);
    out->AddBool("generate_metadata_", m_generateMetadata);
    out->AddInt64("violation_time_ms_", m_violationTimeMs);
    out->AddInt64("restore_delay_ms_", m_restoreDelayMs);
    return out;
}

// The percentage relates to the mask, not the frame: 50 changed pixels in a mask of 2000 give 2.5.
float CVCASingleSimpleMotion::Measure(TRefDataPtr& out, const TCImage& frame, uint64_t time) {
    GuardFalse(!IsConfigured(), "! IsConfigured()");
    // Refused before anything changes: the area reads width x height bytes through the frame's rows.
    CheckFrameSize(frame, GetSize());
    CountFrame(time);

    // With a compare time of 1000, the area starts comparing once more than 3100 has passed since
    // its first frame, which gives the references time to fill with real frames.
    if (m_state == kStateConfigured && Elapsed(time, m_firstFrameTime) > Times(m_compareTimeDiffMs, 3, 100))
        m_state = kStateRunning;

    // bck is always the frame taken one refresh before prebck; the buffers trade places, no pixels move.
    if (Elapsed(time, static_cast<uint64_t>(m_referenceMark)) > Times(m_compareTimeDiffMs, 2, 0)) {
        // The swap must precede the copy: the newer reference becomes m_bck, and the oldest buffer
        // is the one overwritten.
        std::swap(m_bck, m_prebck);
        // The mark lies one compare time in the past. A refresh at 10000 with a compare time of
        // 1000 sets it to 9000, so the next refresh comes with the first frame after 11000.
        m_referenceMark = static_cast<int64_t>(time - static_cast<uint64_t>(m_compareTimeDiffMs));
        const int32_t rows = std::min(frame.dy, m_prebck.dy);
        const auto bytes = static_cast<size_t>(std::min(frame.dx, m_prebck.dx));
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(Row(m_prebck, uint32_t(y)), Row(frame, uint32_t(y)), bytes);
    }

    // During warm-up the count stays 0 and the difference is blanked, so the metadata shows no
    // changes.
    int32_t count = 0;
    if (m_state == kStateRunning)
        count = CountChangedPixels(frame, m_bck, m_difference, m_threshold, m_maskSpans, GetSize());
    else
        FillZero(m_difference);

    // An empty mask gives 0 / 0: not a number, which no threshold comparison lets start an alarm.
    const auto percent = static_cast<float>(static_cast<long double>(count) * 100 / m_maskArea);

    if (m_isDbg) AddDebugData(count);

    if (m_generateMetadata) {
        // The caller's tree is replaced, not extended. With metadata off, out is left as it was
        // passed in.
        out = TRefDataPtr(new CRefDataObj);
        out->AddRaw("Motion", *StoredForm(m_difference, kPixelFormatBool8));
        out->AddChild("", m_configuration->GetMask());
        out->AddDouble("motion_percent", percent);
    }
    // Returning a plain 0 during warm-up also keeps the not-a-number value of an empty mask from
    // the caller until the area is running.
    return m_state == kStateConfigured ? 0 : percent;
}

void CVCASingleSimpleMotion::AddDebugData(int32_t count) {
    // Only the latest frame is kept: a tree that grew by three frames' worth of images on every frame
    // would exhaust memory within minutes.
    if (!m_debugData) m_debugData = TRefDataPtr(new CRefDataObj);
    m_debugData->Clear();
    m_debugData->AddInt("num_of_diffs", count);
    m_debugData->AddRaw("bck_", *StoredForm(m_bck, kPixelFormatGray));
    m_debugData->AddRaw("prebck_", *StoredForm(m_prebck, kPixelFormatGray));
    // The difference is kept in grey here, whereas "Motion" stores the same picture in the Bool8
    // format.
    m_debugData->AddRaw("diff_bin_", *StoredForm(m_difference, kPixelFormatGray));
}

} // namespace kcr
