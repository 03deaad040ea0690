/*
 * Runs motion analysis over a list of areas and offers it to outside callers through plain
 * exported functions. Configuring builds one area per entry of "configs" and hands the shared
 * settings down. For each frame, BeginEvaluation checks and counts it, then the areas measure it
 * in turn; Detect also feeds each percentage to that area's alarm state, while ProcessTimed only
 * times the work and reports the largest percentage. The object must be configured before frames
 * are evaluated. The exports check their pointers, convert between memory blocks and trees, and
 * run inside TranslateExceptions.
 */
#include "supportlib/vca_simple_motion.h"

#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/qzdata.h"

namespace kcr {

CVCASimpleMotion::~CVCASimpleMotion() {
    DestroyAreas();
}

// m_children holds plain pointers to the areas owned by m_areas, so the lists are emptied
// together; otherwise the base would keep pointers to deleted areas.
void CVCASimpleMotion::DestroyAreas() {
    m_areas.clear();
    m_children.clear();
    m_childNames.clear();
}

bool CVCASimpleMotion::Configure(const TRefDataPtr& config, TVCASize size) {
    return ConfigureAreas(config, size, false);
}

bool CVCASimpleMotion::ConfigureFull(const TRefDataPtr& config, TVCASize size) {
    return ConfigureAreas(config, size, true);
}

bool CVCASimpleMotion::ConfigureAreas(const TRefDataPtr& config, TVCASize size, bool full) {
    try {
        // Must come first, since m_configuration is read below. The old areas go only after the
        // base has accepted the new configuration.
        CVCABase::Configure(config, size);
        DestroyAreas();
        const CRefDataObj& tree = *m_configuration;
        TRefDataPtr configs = ReadChild(tree, "configs");
        m_generateMetadata = true;
        ReadBool(tree, "generate_metadata_", m_generateMetadata);
        if (full) {
            m_violationTimeMs = 0;
            ReadInt64(tree, "violation_time_ms_", m_violationTimeMs);
            if (m_violationTimeMs < 0) m_violationTimeMs = 0;
            m_restoreDelayMs = 0;
            ReadInt64(tree, "restore_delay_ms_", m_restoreDelayMs);
        }
        // An empty list still yields one area, which runs on the defaults plus the values handed
        // down below.
        if (configs->GetCount() == 0) configs->AddChild("", TRefDataPtr(new CRefDataObj));

        for (int i = 0; i < configs->GetCount(); ++i) {
            // The object's own values go last: an area tree that already holds a key keeps its own value,
            // since lookups take the first item of a name.
            TRefDataPtr areaTree = full ? configs->GetChildAt(i) : configs->GetChildAt(i)->Clone();
            // In plain mode these values go into a clone and leave the child in configs unchanged;
            // in full mode they are appended to the child itself.
            areaTree->AddBool("generate_metadata_", m_generateMetadata);
            if (full) {
                areaTree->AddInt64("violation_time_ms_", m_violationTimeMs);
                areaTree->AddInt64("restore_delay_ms_", m_restoreDelayMs);
            }
            CVCASingleSimpleMotion* area =
                m_areas.emplace_back(std::make_unique<CVCASingleSimpleMotion>()).get();
            m_children.push_back(area);
            const std::string name = "Motion " + std::to_string(i);
            m_childNames.push_back(name);
            // Named before it is configured, because a full configuration may log a message under
            // this name.
            area->SetName(name);
            const bool configured =
                full ? area->ConfigureFull(areaTree, size) : area->Configure(areaTree, size);
            if (!configured) m_state = kStateNotConfigured;
        }
    } catch (...) {
        // An area left half configured must not be measured.
        m_state = kStateNotConfigured;
        throw;
    }
    return IsConfigured();
}

bool CVCASimpleMotion::Reconfigure(const TRefDataPtr& config) {
    return IsConfigured();
}

TRefDataPtr& CVCASimpleMotion::GetConfig(TRefDataPtr& out) {
    return WriteConfig(out, false);
}

TRefDataPtr& CVCASimpleMotion::GetFullConfig(TRefDataPtr& out) {
    return WriteConfig(out, true);
}

TRefDataPtr& CVCASimpleMotion::WriteConfig(TRefDataPtr& out, bool full) {
    CVCABase::GetConfig(out);
    TRefDataPtr configs(new CRefDataObj);
    // Areas are written in index order, so entry i of the list belongs to the area named "Motion
    // i".
    for (const auto& area : m_areas) {
        TRefDataPtr areaConfig;
        configs->AddChild("", full ? area->GetFullConfig(areaConfig) : area->GetConfig(areaConfig));
    }
    out->AddChild("Configs", configs);
    out->AddBool("generate_metadata_", m_generateMetadata);
    if (full) {
        out->AddInt64("violation_time_ms_", m_violationTimeMs);
        out->AddInt64("restore_delay_ms_", m_restoreDelayMs);
    }
    return out;
}

TRefDataPtr CVCASimpleMotion::BeginEvaluation(TRefDataPtr& result, const TCImage& frame, uint64_t time) {
    GuardFalse(!IsConfigured(), "! IsConfigured()");
    CheckFrameSize(frame, GetSize());
    CountFrame(time);
    // The areas measure this frame only after this method returns, so the states read here are
    // those left by the previous frame. The object therefore turns to running one frame after its
    // last area does.
    bool allRunning = true;
    for (const auto& area : m_areas)
        allRunning = allRunning && area->GetState() == kStateRunning;
    if (allRunning) m_state = kStateRunning;
    if (!result) result = TRefDataPtr(new CRefDataObj);
    return result->GetOrAddChild("Motions");
}

bool CVCASimpleMotion::Detect(TRefDataPtr& result, const TCImage& frame, uint64_t time) {
    const TRefDataPtr motions = BeginEvaluation(result, frame, time);
    bool any = false;
    for (const auto& area : m_areas) {
        // Measure leaves this tree alone when the area's own metadata is off. The empty tree is
        // then still added, which keeps the position in "Motions" equal to the area index.
        TRefDataPtr areaTree(new CRefDataObj);
        const float percent = area->Measure(areaTree, frame, time);
        // Called for each area even when an earlier one is already in alarm, because the violation
        // and restore times advance only through Update.
        const bool inAlarm = area->GetAlarmState().Update(percent, static_cast<int64_t>(time));
        if (area->GetGenerateMetadata())
            areaTree->AddDouble("AlarmPercent", area->GetAlarmState().GetAlarmPercent());
        if (inAlarm) any = true;
        if (m_generateMetadata) motions->AddChild("", areaTree);
    }
    return any;
}

// Leaves the alarm states untouched. The return value is a difference of time stamp counter
// readings, not a time in the unit of the time argument.
uint64_t CVCASimpleMotion::ProcessTimed(TRefDataPtr& result, const TCImage& frame, uint64_t time) {
    const uint64_t start = ReadTimeStampCounter();
    const TRefDataPtr motions = BeginEvaluation(result, frame, time);
    float largest = 0;
    for (const auto& area : m_areas) {
        TRefDataPtr areaTree(new CRefDataObj);
        const float percent = area->Measure(areaTree, frame, time);
        // The not-a-number percentage of an empty mask fails this comparison and so never becomes
        // the largest.
        if (percent > largest) largest = percent;
        if (m_generateMetadata) motions->AddChild("", areaTree);
    }
    if (m_generateMetadata) result->AddDouble("", largest);
    return ReadTimeStampCounter() - start;
}

// ---- Exports ----

namespace {

// Has to be called inside the TranslateExceptions lambda, so that a null pointer is reported like
// other failures.
template <typename T> T& CheckedMotionObject(T* object) {
    if (!object) throw CException("Using null-pointer");
    return *object;
}

} // namespace

CVCASimpleMotion* D_SIMPLEMOTION_Create() {
    return TranslateExceptions([] { return new CVCASimpleMotion; });
}

void D_SIMPLEMOTION_Configure(CVCASimpleMotion* motion, CQZMem* config, uint32_t width, uint32_t height) {
    TranslateExceptions([&] {
        CVCASimpleMotion& object = CheckedMotionObject(motion);
        const CQZMem& block = CheckedMotionObject(config);
        CQZData options;
        // A block that cannot be parsed is refused before the object is touched, so its previous
        // configuration stays in force.
        if (!options.ReadFromBuffer(block.GetSize(), block.GetPtr()))
            throw CException("configuration is not a data tree");
        object.Configure(ToRefData(options), {width, height});
    });
}

unsigned char D_SIMPLEMOTION_Detect(CVCASimpleMotion* motion, CQZMem* metadata, CQZImage* frame,
                                    uint64_t time) {
    return TranslateExceptions([&]() -> unsigned char {
        CVCASimpleMotion& object = CheckedMotionObject(motion);
        CQZMem& block = CheckedMotionObject(metadata);
        const CQZImage& image = CheckedMotionObject(frame);
        // The frame is read one byte per pixel: anything but an assigned grey image would be misread.
        if (!image.IsAssigned() || image.GetImpl()->GetPixelFormat() != kPixelFormatGray)
            throw CException("frame is not an 8-bit grey image");

        TRefDataPtr result(new CRefDataObj);
        const bool any = object.Detect(result, image.GetImpl()->GetSamples(), time);

        // From here on the frame is already counted and the alarm states updated. If writing the
        // metadata fails, passing the same frame again evaluates it a second time.
        CQZData options;
        FromRefData(options, *result);
        const int size = options.GetSavedSize();
        block.SetSize(size);
        if (size > 0 && !block.GetPtr()) throw std::bad_alloc();
        QZDataBuffer buffer{0, size, block.GetPtr()};
        if (!options.WriteToBuffer(buffer)) throw CException("metadata cannot be written");
        return any ? 1 : 0;
    });
}

void D_SIMPLEMOTION_Destroy(CVCASimpleMotion* motion) {
    TranslateExceptions([&] { delete motion; });
}

} // namespace kcr
