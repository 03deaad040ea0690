/*
 * Turns trip wire records into points, crossing flags, counts and figures, draws them over the
 * video, and carries the pane's switches to the drawing for three related detector kinds. The
 * registered factory constructs the information and then calls Init, which creates the kind's data
 * object and fills it; Data is null until then. On drawing, the display detector copies its
 * settings into the information through the setters before handing on to its base class. Points
 * stay in virtual coordinates until Render maps them, and the labels are placed from the mapped
 * points. Derived kinds vary the result by overriding CreateInfoData, ReadCrossings and
 * CountLabels.
 */
#include "analytics/QZTripWireInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/QZTrackerInfo.h"
#include "analytics/QZVirtualPaper.h"
#include "video/QZDirectX.h"
#include "video/core/QZVideoFrame.h"

namespace {

// Each name is the key of a kind's registrations and also the literal that GetKindName of the
// matching data class returns, so both must change together.
const char* const kTripWireKind = "AlarmDetectorTripwire";
const char* const kPeopleCounterKind = "AlarmDetectorPeopleCounter";
const char* const kObjectCounterKind = "AlarmDetectorObjectCounter";

// Both tables share the index of OutCounts and InCounts, so their order must stay the same. The
// keys complete record names such as "Out_SmallObject"; the names appear only in label text.
const char* const kObjectCountKeys[kObjectTypeCount] = {"Human", "Vehicle", "SmallObject", "Other"};
const char* const kObjectCountNames[kObjectTypeCount] = {"Human", "Vehicle", "Small Object", "Other"};

// Gives null for a null parent as well as for an absent child, so Load can pass the result on or
// test it once.
IQZDataPtr WireChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// The result of lround is unspecified for NaN and infinity, hence the 0. Halves round away from
// zero: 2.5 gives 3.
int32_t WireRound(float value) {
    return std::isfinite(value) ? static_cast<int32_t>(std::lround(value)) : 0;
}

// The 200 x 200 rectangle centred on a point.
TQZRect LabelRect(TQZVector2 centre) {
    // The centre is rounded once, before the offsets, so the size stays exactly 200: (110, 70.4)
    // gives {10, -30, 210, 170}.
    const int32_t x = WireRound(centre.x), y = WireRound(centre.y);
    return {x - 100, y - 100, x + 100, y + 100};
}

// A zero count leaves the bare caption: "RTL" for 0, "RTL:3" for 3.
std::string CountCaption(const std::string& caption, int32_t count) {
    return count == 0 ? caption : caption + ":" + std::to_string(count);
}

} // namespace

// ---- figure ----

TQZTripWireFigure::TQZTripWireFigure(const TQZFigure& tracked, const IQZDataPtr& item)
    : TQZFigure(tracked, "Figure_Id", nullptr) {
    // The base constructor cannot reach this class's reader: the item is read here.
    LoadFromQZData(item);
}

// A null item leaves the copied tracker figure as it is, and an item without an ID keeps the
// tracker's.
void TQZTripWireFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ID = data->GetInt64(IDKey, ID);
    Detected = data->GetBoolean("Detected", false);
    AlarmPercent = data->GetDouble("AlarmPercent", 1.0);
    // Must come before the colour is derived, so that AlarmPercentColor does not receive a NaN. A
    // missing level already reads as 1.0 above.
    if (std::isnan(AlarmPercent)) AlarmPercent = 1.0;
    Color = AlarmPercentColor(AlarmPercent);
}

// ---- data ----

void TQZTripWireInfoData::Load(const IQZDataPtr& data, const IQZVideoFramePtr& frame) {
    if (data) {
        const std::string direction = data->GetString("Direction", "Both");
        // Every text other than the two one-way names, a misspelt one included, counts as both
        // directions.
        Direction = direction == "LeftToRight" ? 1 : direction == "RightToLeft" ? 2 : 0;
    }
    ReadCrossings(WireChild(data, "Crossings"));
    LoadAreaFromQZData(WireChild(data, "Lines"), false, 0, Points);
    // An entry that is not a boolean is stored as not crossed instead of being skipped, so later
    // flags keep their positions: true, "x", true becomes 1, 0, 1.
    if (IQZDataPtr crossed = WireChild(data, "Crossed"))
        for (int32_t i = 0; i < crossed->GetCount(); ++i)
            Crossed.push_back(crossed->GetDataTypeByIndex(i) == dtBoolean && crossed->GetBooleanByIndex(i));
    for (uint8_t flag : Crossed)
        SegmentColors.push_back(flag ? kTripWireCrossedColor : kTripWireQuietColor);
    // Without flags one quiet colour stands in, so the list Render hands to the wire is not empty.
    if (SegmentColors.empty()) SegmentColors.push_back(kTripWireQuietColor);

    // Objects are known only through the tracker of the same frame.
    IQZDataPtr figures = WireChild(data, "Figures");
    // Wire, counts and colours are already loaded here, so a missing figure list, frame or tracker
    // costs only the objects.
    if (!figures || !frame) return;
    auto tracker =
        std::dynamic_pointer_cast<IQZTrackerInfo>(frame->GetMotionInfos().GetInfoByID(TrackerDetectorID));
    if (!tracker) return;
    // Items whose ID the tracker does not know are dropped, so an index into Figures need not
    // match the position in the record. A missing ID is looked up as -1.
    for (const IQZDataPtr& item : figures->GetQZDatas()) {
        if (!item) continue;
        const int64_t id = item->GetInt64("Figure_Id", -1);
        if (TQZFigure* tracked = tracker->GetFigureByID(static_cast<int32_t>(id)))
            Figures.push_back(std::make_unique<TQZTripWireFigure>(*tracked, item));
    }
}

// The fallback is chosen for each count separately. With the keys "OUT" and "IN", a record holding
// RTL = 4 and IN = 2 gives 4 and 2; a count found under neither key is 0.
void TQZTripWireInfoData::ReadCrossings(const IQZDataPtr& crossings) {
    if (!crossings) return;
    auto read = [&](const std::string& key, const char* fallback) {
        return crossings->GetInteger(crossings->Exists(key) ? key : std::string(fallback), 0);
    };
    FirstCount = read(FirstKey, "RTL");
    SecondCount = read(SecondKey, "LTR");
}

// Keys are put together from direction and type, such as "Out_Human"; a type the record lacks
// counts 0.
void TQZObjectCounterInfoData::ReadCrossings(const IQZDataPtr& crossings) {
    if (!crossings) return;
    for (int i = 0; i < kObjectTypeCount; ++i) {
        OutCounts[i] = crossings->GetInteger(std::string("Out_") + kObjectCountKeys[i], 0);
        InCounts[i] = crossings->GetInteger(std::string("In_") + kObjectCountKeys[i], 0);
    }
}

// ---- information ----

TQZTripWireInfo::TQZTripWireInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                 const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {}

// Cannot be folded into the constructor: a virtual call there would reach this class's
// CreateInfoData, and a derived kind would get the wrong data object. It must run before figures,
// bounds or drawing are asked for, since those use Data without a null check.
void TQZTripWireInfo::Init() {
    Data = CreateInfoData();
    Data->Load(WireChild(Record, "Data"), GetFrame());
}

std::unique_ptr<TQZTripWireInfoData> TQZTripWireInfo::CreateInfoData() const {
    return std::make_unique<TQZTripWireInfoData>("RTL", "LTR");
}

TQZFigure* TQZTripWireInfo::GetFigure(int32_t index) {
    return FigureAt(Data->Figures, index);
}

// The leading :: is needed because the plain name would find this member and hide the shared
// function.
void TQZTripWireInfo::RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) {
    ::RenderFigures(Data->Figures, directX, renderData);
}

void TQZTripWireInfo::SetShowObjectType(bool value) {
    ShowObjectType = value;
    for (auto& figure : Data->Figures)
        figure->ShowType = value;
}

// Starts from the first point, not from zero, so the origin is not drawn into the bound: (10, 40)
// and (30, 20) give left 10, top 20, right 30, bottom 40. When it returns false, bound is left
// untouched.
bool TQZTripWireInfo::GetBound(TQZFloatRect& bound) {
    const TPoints& points = Data->Points;
    if (points.size() < 2) return false;
    bound = TQZFloatRect::Create(float(points[0].x()), float(points[0].y()), float(points[0].x()),
                                 float(points[0].y()));
    for (QPoint p : points) {
        bound.Left = std::min(bound.Left, float(p.x()));
        bound.Top = std::min(bound.Top, float(p.y()));
        bound.Right = std::max(bound.Right, float(p.x()));
        bound.Bottom = std::max(bound.Bottom, float(p.y()));
    }
    return true;
}

// Puts the labels 40 pixels to either side of the segment's middle, along its normal. For (0, 0)
// to (100, 0) the middle is (50, 0) and k is 0.4, so the centres are (50, -40) for the first count
// and (50, 40) for the second. Swapping the end points swaps the sides.
std::vector<TQZCountLabel> TQZTripWireInfo::CountLabels(TQZDirectX*, TQZVector2 p0, TQZVector2 p1) {
    const TQZVector2 d{p1.x - p0.x, p1.y - p0.y};
    const float length = std::hypot(d.x, d.y);
    // Written as a negation so that a NaN length is refused along with zero, before the division
    // by length.
    if (!(length > 0)) return {};
    const TQZVector2 m{p0.x + d.x / 2, p0.y + d.y / 2};
    const float k = 40 / length;
    return {{CountCaption(FirstCaption, Data->FirstCount), LabelRect({m.x + d.y * k, m.y - d.x * k})},
            {CountCaption(SecondCaption, Data->SecondCount), LabelRect({m.x - d.y * k, m.y + d.x * k})}};
}

// CountLabels is virtual, so the object counter's own texts and positions are drawn through this
// same loop.
void TQZTripWireInfo::DrawCounts(TQZDirectX* directX, TQZVector2 p0, TQZVector2 p1) {
    for (const TQZCountLabel& label : CountLabels(directX, p0, p1))
        directX->DrawLabel(label.Text, label.Rect, kCountLabelFormat, true);
}

// Draws the wire first, then the counts, then the figures, so later parts lie over earlier ones.
// The early return comes before any device state is changed.
void TQZTripWireInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    // The segment colours have an alpha of 0x80 and let the picture show through only while
    // blending is on.
    directX->SetAlphaBlending(true);
    TPoints mapped;
    for (QPoint p : Data->Points)
        mapped.push_back(MagnifyVirtualPoint(p, renderData));
    // Blending is switched off on both ways out; an exception goes on to the caller after that.
    try {
        if (!mapped.empty()) {
            auto paper =
                TQZVirtualPaper::CreateForRect(directX->Control, pmTripWire, renderData.DestRect.ToRect());
            TQZPaperTripWire* wire = paper->AddTripWire(mapped, false);
            // The wire is shown here, not edited, so nothing is selected and no handles appear.
            paper->Selected = nullptr;
            wire->ShowHandles = false;
            // Hands over an address, not a copy: the list belongs to Data, which outlives the
            // paper, and must not change before the paint below.
            wire->PointColours = &Data->SegmentColors;
            wire->CrossDirection = Data->Direction;
            wire->ShowDirectionArrows = ShowForbiddenDirections;
            paper->PaintInRect(directX, renderData.DestRect);
        }
        // The labels need a first segment, hence two points; the figures below are drawn even
        // without a wire.
        if (ShowTripCounts && mapped.size() >= 2)
            DrawCounts(directX, {float(mapped[0].x()), float(mapped[0].y())},
                       {float(mapped[1].x()), float(mapped[1].y())});
        if (!renderData.HideFigures) {
            // Looks redundant but is not: a constructor may set ShowObjectType directly, and only
            // this call carries the value into the figures.
            SetShowObjectType(ShowObjectType);
            RenderFigures(directX, renderData);
        }
    } catch (...) {
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

TQZPeopleCounterInfo::TQZPeopleCounterInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                           const IQZVideoFramePtr& frame)
    : TQZTripWireInfo(infoClass, data, frame) {
    // Plain assignments, because Data is still null here and SetShowObjectType would walk its
    // figures. They replace the trip wire's defaults, which are set before this body runs.
    FirstCaption = "OUT", SecondCaption = "IN";
    ShowTripCounts = true, ShowObjectType = false;
}

std::unique_ptr<TQZTripWireInfoData> TQZPeopleCounterInfo::CreateInfoData() const {
    return std::make_unique<TQZPeopleCounterInfoData>();
}

// Must return this type or one derived from it, since CountText casts Data to it without a check.
std::unique_ptr<TQZTripWireInfoData> TQZObjectCounterInfo::CreateInfoData() const {
    return std::make_unique<TQZObjectCounterInfoData>();
}

// For OUT counts of 3, 1, 0 and 2 the short form is "All OUT : 6"; the detailed form has the
// caption and then one line for each type, zeros included.
std::string TQZObjectCounterInfo::CountText(bool first) const {
    const auto* data = static_cast<const TQZObjectCounterInfoData*>(Data.get());
    const int32_t* counts = first ? data->OutCounts : data->InCounts;
    const std::string& caption = first ? FirstCaption : SecondCaption;
    if (!ShowDetails) {
        // Wider than the counts, so adding four 32-bit values cannot overflow.
        int64_t sum = 0;
        for (int i = 0; i < kObjectTypeCount; ++i)
            sum += counts[i];
        return "All " + caption + " : " + std::to_string(sum);
    }
    std::string text = caption;
    for (int i = 0; i < kObjectTypeCount; ++i)
        text += std::string("\r\n") + kObjectCountNames[i] + " : " + std::to_string(counts[i]);
    return text;
}

// Works like the trip wire's version, but the distance follows the text size instead of being
// fixed at 40 pixels. A text of 60 x 80 has h = 50, so on a wire from (0, 0) to (200, 0) u is (55,
// 0) and the centres are (100, -55) and (100, 55).
std::vector<TQZCountLabel> TQZObjectCounterInfo::CountLabels(TQZDirectX* directX, TQZVector2 p0,
                                                             TQZVector2 p1) {
    const TQZVector2 d{p1.x - p0.x, p1.y - p0.y};
    const float length = std::hypot(d.x, d.y);
    if (!(length > 0)) return {};
    const TQZVector2 m{p0.x + d.x / 2, p0.y + d.y / 2};
    std::vector<TQZCountLabel> labels;
    for (bool first : {true, false}) {
        const std::string text = CountText(first);
        // The label sits just clear of the wire: half the diagonal of its text away, and a tenth more.
        TQZRect measured{0, 0, 50, 50};
        // Without a device the 50 x 50 default stands, which makes h about 35.4 and the distance
        // about 38.9.
        if (directX) directX->CalcTextRect(text, {0, 0, 50, 50}, kCountLabelFormat, measured);
        // Half the diagonal is the radius of the circle around the text box, so the text clears
        // the wire at any slope.
        const float h = std::hypot(float(measured.Width()), float(measured.Height())) / 2;
        const TQZVector2 u{d.x * (h / length) * 1.1f, d.y * (h / length) * 1.1f};
        const TQZVector2 centre = first ? TQZVector2{m.x + u.y, m.y - u.x} : TQZVector2{m.x - u.y, m.y + u.x};
        labels.push_back({text, LabelRect(centre)});
    }
    return labels;
}

// ---- pane side ----

IQZDataPtr TQZTripWireDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowTripCounts", ShowTripCounts);
    data->SetBoolean("ShowForbiddenDirections", ShowForbiddenDirections);
    data->SetBoolean("ShowObjectType", ShowObjectType);
    return data;
}

// A null record keeps the current values, whereas a missing key takes the fallback given here.
void TQZTripWireDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ShowTripCounts = data->GetBoolean("ShowTripCounts", false);
    ShowForbiddenDirections = data->GetBoolean("ShowForbiddenDirections", false);
    ShowObjectType = data->GetBoolean("ShowObjectType", true);
}

IQZDataPtr TQZObjectCounterDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowDetails", ShowDetails);
    return data;
}

void TQZObjectCounterDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    if (data) ShowDetails = data->GetBoolean("ShowDetails", true);
}

// The switches must reach the information before the base call. The cast gives null for absent
// settings and for those of another kind, and the defaults then apply; if MotionInfo is no trip
// wire, only the base call happens.
void TQZTripWireDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                          TQZBaseDisplayDetectorSettings* settings) {
    auto* switches = dynamic_cast<TQZTripWireDisplayDetectorSettings*>(settings);
    if (auto info = std::dynamic_pointer_cast<IQZTripWireInfo>(MotionInfo)) {
        info->SetShowTripCounts(switches ? switches->ShowTripCounts : false);
        info->SetShowForbiddenDirections(switches ? switches->ShowForbiddenDirections : true);
        info->SetShowObjectType(switches ? switches->ShowObjectType : true);
    }
    TQZBaseDisplayDetector::DoRender(directX, renderData, settings);
}

// The base goes first so that its entry heads the menu, and it runs even when there are no
// switches to list.
void TQZTripWireDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                              TQZBaseDisplayDetectorSettings* settings,
                                              TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* switches = dynamic_cast<TQZTripWireDisplayDetectorSettings*>(settings);
    if (!item || !switches) return;
    AddSwitchMenuItem(item, "Show trip counts", switches->ShowTripCounts);
    AddSwitchMenuItem(item, "Show forbidden directions", switches->ShowForbiddenDirections);
    AddSwitchMenuItem(item, "Show object type", switches->ShowObjectType);
}

void TQZPeopleCounterDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                                   TQZBaseDisplayDetectorSettings* settings,
                                                   TQZPopUpItemEvent onClick) {
    TQZTripWireDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    if (!item) return;
    // Entries are found by their text, so these strings must match those the trip wire's menu
    // adds.
    item->RemoveChild("Show forbidden directions");
    item->RemoveChild("Show object type");
}

// Sets only the detail switch; the inherited DoRender then sets the other three.
void TQZObjectCounterDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                               TQZBaseDisplayDetectorSettings* settings) {
    auto* switches = dynamic_cast<TQZObjectCounterDisplayDetectorSettings*>(settings);
    if (auto info = std::dynamic_pointer_cast<IQZObjectCounterInfo>(MotionInfo))
        info->SetShowDetails(switches ? switches->ShowDetails : true);
    TQZPeopleCounterDisplayDetector::DoRender(directX, renderData, settings);
}

void TQZObjectCounterDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                                   TQZBaseDisplayDetectorSettings* settings,
                                                   TQZPopUpItemEvent onClick) {
    TQZPeopleCounterDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* switches = dynamic_cast<TQZObjectCounterDisplayDetectorSettings*>(settings);
    if (!item || !switches) return;
    AddSwitchMenuItem(item, "Show details", switches->ShowDetails);
    IQZPopUpItemPtr counts = item->FindChild("Show trip counts");
    // Details matter only while the counts are drawn. "Show details" was added just above; the
    // counts entry is looked up and tested.
    item->FindChild("Show details")->SetEnabled(counts && counts->GetChecked());
}

// ---- registration ----

namespace {

// Registers information, display detector and settings under one name, which ties the three
// together. The factories capture nothing, so they do not depend on kindName later.
template <class TInfo, class TDetector, class TSettings> void RegisterWireKind(const char* kindName) {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kindName;
    GetDetectorKindInterfaceID(kindName, infoClass.InterfaceID);
    infoClass.HasFigures = true;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        auto info = std::make_shared<TInfo>(c, data, frame);
        // Runs on the finished object, so the virtual calls inside reach the kind's own overrides.
        info->Init();
        return info;
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kindName, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TDetector>(id, directX);
    });
    RegisterDisplayDetectorSettingsClass(kindName, [] { return std::make_unique<TSettings>(); });
}

} // namespace

// The three types must belong together: a detector given settings of an unrelated class fails its
// cast and draws with its built-in defaults.
void RegisterTripWireKind() {
    RegisterWireKind<TQZTripWireInfo, TQZTripWireDisplayDetector, TQZTripWireDisplayDetectorSettings>(
        kTripWireKind);
}

void RegisterPeopleCounterKind() {
    RegisterWireKind<TQZPeopleCounterInfo, TQZPeopleCounterDisplayDetector,
                     TQZPeopleCounterDisplayDetectorSettings>(kPeopleCounterKind);
}

void RegisterObjectCounterKind() {
    RegisterWireKind<TQZObjectCounterInfo, TQZObjectCounterDisplayDetector,
                     TQZObjectCounterDisplayDetectorSettings>(kObjectCounterKind);
}
