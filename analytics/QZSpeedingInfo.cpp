/*
 * Adds a measured speed to the entry kind's figures and registers two kinds built on that kind. A
 * registered class creates the information, whose CreateInfoData picks the data type, whose
 * CreateFigure in turn makes a speed figure from a record. The figure reads its own number after
 * the entry figure's values and draws it as a label over the entry drawing.
 */
#include "analytics/QZSpeedingInfo.h"

#include "analytics/QZKindRegistration.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"

namespace {

const char* const kSpeedingKind = "AlarmDetectorSpeeding";
const char* const kIntelligentMotionKind = "AlarmDetectorIntelligentMotion";

// An entry-based kind: the information is read in its second construction step.
template <class TInfo> TQZMotionInfoClass EntryClassOf(const char* kindName) {
    TQZMotionInfoClass infoClass = MotionInfoClassOf<TInfo>(kindName, true);
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        auto info = std::make_shared<TInfo>(c, data, frame);
        // Virtual calls reach the overrides of TInfo only once its constructor has finished, so
        // Init has to run on the complete object.
        info->Init();
        return std::shared_ptr<TQZMotionInfo>(info);
    };
    return infoClass;
}

} // namespace

TQZSpeedFigure::TQZSpeedFigure(const IQZDataPtr& data, const std::string& idKey)
    : TQZEntryFigure(data, idKey) {
    // The base constructors read their own keys only.
    LoadFromQZData(data);
}

void TQZSpeedFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    TQZEntryFigure::LoadFromQZData(data);
    // Only an integer counts: a missing "Speed" or one stored as another type gives 0, also when
    // the figure held a speed before.
    Speed = data->Exists("Speed") && data->GetDataTypeByName("Speed") == dtInteger
                ? data->GetInteger("Speed", 0)
                : 0;
}

bool TQZSpeedFigure::SpeedLabel(const TQZRect& rect, std::string& text, TQZRect& box) const {
    // A box 30 high gets no label, one 31 high does; on false, text and box stay untouched. With
    // Speed 72, a rect from 200 to 260 across gives "72km/h" in a box from 100 to 360.
    if (rect.Height() <= 30) return false;
    text = std::to_string(Speed) + "km/h";
    box = {rect.Left - 100, rect.Top, rect.Right + 100, rect.Bottom};
    return true;
}

void TQZSpeedFigure::Render(TQZDirectX* directX, const TQZRect& rect) {
    TQZEntryFigure::Render(directX, rect);
    std::string text;
    TQZRect box;
    if (SpeedLabel(rect, text, box)) directX->DrawLabel(text, box, qzgl::DT_CENTER, false);
}

std::unique_ptr<TQZFigure> TQZSpeedingInfoData::CreateFigure(const IQZDataPtr& record) {
    return std::make_unique<TQZSpeedFigure>(record, "Figure_Id");
}

std::unique_ptr<TQZEntryInfoData> TQZSpeedingInfo::CreateInfoData(const IQZDataPtr&,
                                                                  const IQZVideoFramePtr&) {
    return std::make_unique<TQZSpeedingInfoData>();
}

void RegisterSpeedingKind() {
    RegisterMotionInfoClass(EntryClassOf<TQZSpeedingInfo>(kSpeedingKind));
    RegisterDisplayClassesOf<TQZSpeedingDisplayDetector, TQZSpeedingDisplayDetectorSettings>(kSpeedingKind);
}

void RegisterIntelligentMotionKind() {
    // The pane draws it with the base display detector and settings.
    RegisterMotionInfoClass(EntryClassOf<TQZIntelligentMotionInfo>(kIntelligentMotionKind));
}
