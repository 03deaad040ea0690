/*
 * Stores the settings for cameras that can be steered: fixed points per camera with a
 * triangulation built from them, named presets, and guard tours. Each group reads itself from a
 * data tree and writes itself back. Loading a camera's points also feeds them to the triangulation
 * library, whose handle is wrapped so that it is released with its owner. The settings live in
 * lists with locks of their own, and methods that take several steps on a list hold its lock
 * throughout.
 */
#include "comm/QZPTZCommon.h"

#include <algorithm>

#include "foundation/QZDataRead.h"
#include "foundation/QZLib.h"
#include "supportlib/triangulation_exports.h"

namespace {

void LoadRect(IQZData& data, std::string_view name, TQZPTZRect& rect) {
    // Cleared first, so a missing tree yields an all-zero rectangle and not the values left from
    // an earlier load.
    rect = {};
    const IQZDataPtr tree = FindQZData(data, name);
    if (!tree) return;
    rect.Left = tree->GetInteger("Left", 0);
    rect.Top = tree->GetInteger("Top", 0);
    rect.Right = tree->GetInteger("Right", 0);
    rect.Bottom = tree->GetInteger("Bottom", 0);
}

void WriteRect(IQZData& data, std::string_view name, const TQZPTZRect& rect) {
    const IQZDataPtr tree = data.SetNewQZData(name);
    tree->SetInteger("Left", rect.Left);
    tree->SetInteger("Top", rect.Top);
    tree->SetInteger("Right", rect.Right);
    tree->SetInteger("Bottom", rect.Bottom);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Fixed points and the triangulator

void TQZPTZFixedPoint::LoadFromQZData(IQZData& data) {
    // Absent items read as 0 or false, so loading into a used point leaves nothing of its old
    // content.
    Pan = data.GetDouble("Pan", 0);
    Tilt = data.GetDouble("Tilt", 0);
    Zoom = data.GetDouble("Zoom", 0);
    CorrigatedZoom = data.GetDouble("CorrigatedZoom", 0);
    FixPointX = data.GetInteger("FixPointX", 0);
    FixPointY = data.GetInteger("FixPointY", 0);
    LoadRect(data, "PTZPeopleRect", PTZPeopleRect);
    LoadRect(data, "FixedPeopleRect", FixedPeopleRect);
    UsePTZPeopleRect = data.GetBoolean("UsePTZPeopleRect", false);
}

// Writes the same items that LoadFromQZData reads; a new field has to be added to both.
void TQZPTZFixedPoint::WriteToQZData(IQZData& data) const {
    data.SetDouble("Pan", Pan);
    data.SetDouble("Tilt", Tilt);
    data.SetDouble("Zoom", Zoom);
    data.SetDouble("CorrigatedZoom", CorrigatedZoom);
    data.SetInteger("FixPointX", FixPointX);
    data.SetInteger("FixPointY", FixPointY);
    WriteRect(data, "FixedPeopleRect", FixedPeopleRect);
    data.SetBoolean("UsePTZPeopleRect", UsePTZPeopleRect);
    WriteRect(data, "PTZPeopleRect", PTZPeopleRect);
}

// Creates the library object and sets its bounds one unit wider than rect on each side. For a 1920
// x 1080 picture they run from -1, -1 to 1921, 1081, so points on the picture's edge still lie
// strictly inside.
TQZPTZTriangulator::TQZPTZTriangulator(const TQZPTZRect& rect) {
    m_triangulation = QZLibCall([] { return kcr::D_TRIANGULATION_Create(); });
    try {
        QZLibCall([&] {
            kcr::D_TRIANGULATION_Init(m_triangulation, rect.Left - 1, rect.Top - 1, rect.Right + 1,
                                      rect.Bottom + 1, ValuesPerPoint);
        });
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the handle has to be
        // released here before the error goes on.
        kcr::D_TRIANGULATION_Destroy(m_triangulation);
        throw;
    }
}

TQZPTZTriangulator::~TQZPTZTriangulator() {
    // An exception that leaves a destructor ends the program, so the library's error stops here.
    // Its message was allocated by the library and goes back through D_Free.
    try {
        kcr::D_TRIANGULATION_Destroy(m_triangulation);
    } catch (const kcr::LibraryError& error) {
        kcr::D_Free(error.message);
    }
}

// Attaches the camera position and the size of the person rectangle to the picture point
// FixPointX, FixPointY. The order of the values is pan, tilt, corrected zoom, width, height, and
// whoever reads interpolated values must use the same order. Zoom itself is not passed on;
// CorrigatedZoom is.
void TQZPTZTriangulator::AddPoint(const TQZPTZFixedPoint& point) {
    float values[ValuesPerPoint] = {float(point.Pan), float(point.Tilt), float(point.CorrigatedZoom),
                                    float(double(point.FixedPeopleRect.Right - point.FixedPeopleRect.Left)),
                                    float(double(point.FixedPeopleRect.Bottom - point.FixedPeopleRect.Top))};
    QZLibCall([&] {
        kcr::D_TRIANGULATION_AddPoint(m_triangulation, point.FixPointX, point.FixPointY, values,
                                      ValuesPerPoint);
    });
    // Counted only after the library call has returned, so a point that failed with an exception
    // is not included.
    ++m_count;
}

void TQZPTZTriangulator::Finalize() {
    // Fewer than three points form no triangle. In that case the library is not called and
    // m_finalized keeps its value.
    if (m_count <= 2) return;
    QZLibCall([&] { kcr::D_TRIANGULATION_Finalize(m_triangulation); });
    m_finalized = true;
}

// ---------------------------------------------------------------------------------------------------------
// Automatic PTZ settings

TFixCameraSetting::TFixCameraSetting(IQZData& data) {
    SiteID = data.GetGUIDOrNull("SiteID");
    CameraID = data.GetGUIDOrNull("CameraID");
    // A record without this item counts as enabled.
    Enabled = data.GetBoolean("Enabled", true);
    Width = data.GetInteger("Width", 0);
    Height = data.GetInteger("Height", 0);
    if (const IQZDataPtr points = FindQZData(data, "Points"))
        for (const IQZDataPtr& tree : points->GetQZDatas()) {
            TQZPTZFixedPoint point;
            point.LoadFromQZData(*tree);
            Points.push_back(point);
        }
    // Comes last because it needs Width, Height and all the points.
    BuildTriangulator();
}

void TFixCameraSetting::WriteToQZData(IQZData& data) const {
    data.SetGUID("SiteID", SiteID);
    data.SetGUID("CameraID", CameraID);
    data.SetBoolean("Enabled", Enabled);
    data.SetInteger("Width", Width);
    data.SetInteger("Height", Height);
    // The points are written in order and without names, so an index given to
    // GetFixedPointPosition means the same point after a reload.
    const IQZDataPtr points = data.SetNewQZData("Points");
    for (const TQZPTZFixedPoint& point : Points) {
        IQZDataPtr tree;
        points->AddNewQZData(tree);
        point.WriteToQZData(*tree);
    }
}

// Has to run again after a change to Points, Width or Height, as the triangulation holds its own
// copy of the values. The old one is dropped first and the new one stored only when complete, so a
// failure leaves none rather than a partly filled one.
void TFixCameraSetting::BuildTriangulator() {
    m_triangulator.reset();
    auto triangulator = std::make_unique<TQZPTZTriangulator>(TQZPTZRect{0, 0, Width, Height});
    for (const TQZPTZFixedPoint& point : Points)
        triangulator->AddPoint(point);
    triangulator->Finalize();
    m_triangulator = std::move(triangulator);
}

// The list owns its settings, which is why LoadFromQZData releases its pointers when it adds them.
TQZAutoPTZSettings::TQZAutoPTZSettings()
    : m_fixCameras(std::make_shared<TQZGUIDObjectList<TFixCameraSetting>>(true)) {}

TQZAutoPTZSettings::~TQZAutoPTZSettings() = default;

// Gives a bare pointer into the list, which a reload destroys. Callers in this class therefore
// hold the list's lock for as long as they use it.
TFixCameraSetting* TQZAutoPTZSettings::FindFixCamera(const TGUID& cameraID) const {
    return m_fixCameras->GetValueByKey(cameraID);
}

// A camera without a setting counts as not enabled.
bool TQZAutoPTZSettings::IsFixCameraEnabled(const TGUID& cameraID) const {
    TQZListLocker locker(*m_fixCameras);
    const TFixCameraSetting* setting = FindFixCamera(cameraID);
    return setting && setting->Enabled;
}

bool TQZAutoPTZSettings::GetFixedPointPosition(const TGUID& cameraID, int32_t index,
                                               TQZPTZPosition& position) const {
    TQZListLocker locker(*m_fixCameras);
    const TFixCameraSetting* setting = FindFixCamera(cameraID);
    // Valid indexes run from 0 to the number of points less one. On failure position is left
    // untouched.
    if (!setting || index < 0 || index >= int32_t(setting->Points.size())) return false;
    const TQZPTZFixedPoint& point = setting->Points[size_t(index)];
    position = {point.Pan, point.Tilt, point.Zoom, point.CorrigatedZoom};
    return true;
}

void TQZAutoPTZSettings::GetFixedPoints(const TGUID& cameraID, TQZPTZFixedPointArray& points) const {
    TQZListLocker locker(*m_fixCameras);
    const TFixCameraSetting* setting = FindFixCamera(cameraID);
    // The caller gets a copy, which stays usable after the lock is released; an unknown camera
    // gives an empty array.
    points = setting ? setting->Points : TQZPTZFixedPointArray{};
}

// Fills two parallel arrays under one lock: entry i of siteIDs is the site of camera i in
// cameraIDs.
void TQZAutoPTZSettings::GetFixCameraIDs(std::vector<TGUID>& cameraIDs, std::vector<TGUID>& siteIDs) const {
    TQZListLocker locker(*m_fixCameras);
    cameraIDs.clear();
    siteIDs.clear();
    for (int32_t i = 0; i < m_fixCameras->GetCount(); ++i) {
        cameraIDs.push_back(m_fixCameras->GetKey(i));
        siteIDs.push_back(m_fixCameras->GetValue(i)->SiteID);
    }
}

void TQZAutoPTZSettings::SaveToQZData(IQZDataPtr& data) const {
    data = CreateQZData();
    const IQZDataPtr fixCameras = data->SetNewQZData("FixCameras");
    TQZListLocker locker(*m_fixCameras);
    for (int32_t i = 0; i < m_fixCameras->GetCount(); ++i) {
        const TFixCameraSetting* setting = m_fixCameras->GetValue(i);
        // Cameras without points are left out, so their Enabled flag and size do not survive
        // saving and loading.
        if (setting->Points.empty()) continue;
        setting->WriteToQZData(*fixCameras->SetNewQZData(GUIDToName(setting->CameraID)));
    }
}

void TQZAutoPTZSettings::LoadFromQZData(IQZData& data) {
    // Read aside first, so that a damaged item leaves the settings as they were.
    std::vector<std::unique_ptr<TFixCameraSetting>> settings;
    if (const IQZDataPtr fixCameras = FindQZData(data, "FixCameras"))
        for (int32_t i = 0; i < fixCameras->GetCount(); ++i) {
            const IQZDataPtr tree = fixCameras->GetQZDataByIndex(i);
            // An empty tree carries no camera and is skipped.
            if (tree->GetCount() > 0) settings.push_back(std::make_unique<TFixCameraSetting>(*tree));
        }
    TQZListLocker locker(*m_fixCameras);
    // By now all records have been read, and the lock keeps other threads from seeing the list
    // between clearing and refilling.
    m_fixCameras->Clear();
    for (auto& setting : settings) {
        // Copied beforehand because release() empties the pointer, and the order in which call
        // arguments are evaluated is not fixed.
        const TGUID cameraID = setting->CameraID;
        m_fixCameras->Add(cameraID, setting.release());
    }
}

// ---------------------------------------------------------------------------------------------------------
// Presets and guard tours

TQZPTZSettings::TQZPTZSettings() : m_presets(std::make_shared<TQZStringIntegerList>()) {}

int32_t TQZPTZSettings::GetPresetCount() const {
    return m_presets->GetCount();
}

void TQZPTZSettings::GetPresetName(int32_t index, std::string& name) const {
    name = m_presets->GetKey(index);
}

int32_t TQZPTZSettings::GetPresetPosition(int32_t index) const {
    return m_presets->GetValue(index);
}

void TQZPTZSettings::SetPresetPosition(int32_t index, int32_t position) {
    m_presets->SetValue(index, position);
}

int32_t TQZPTZSettings::IndexOfPreset(const std::string& name) const {
    return m_presets->IndexOfKey(name);
}

// A name that already exists keeps its position and the call does nothing. Search and insertion
// share one lock, so two threads cannot both add the same name.
void TQZPTZSettings::AddPreset(const std::string& name, int32_t position) {
    TQZListLocker locker(*m_presets);
    if (m_presets->IndexOfKey(name) < 0) m_presets->Add(name, position);
}

void TQZPTZSettings::DeletePreset(const std::string& name) {
    m_presets->RemoveKey(name);
}

void TQZPTZSettings::SaveToQZData(IQZDataPtr& data) const {
    data = CreateQZData();
    // Names and positions go into two parallel lists, linked only by their order. The lock spans
    // the loop so that the pairs stay matched.
    const IQZDataPtr presets = data->SetNewQZData("Presets");
    const IQZDataPtr positions = data->SetNewQZData("Positions");
    TQZListLocker locker(*m_presets);
    for (int32_t i = 0; i < m_presets->GetCount(); ++i) {
        presets->AddString(m_presets->GetKey(i));
        positions->AddInteger(m_presets->GetValue(i));
    }
}

void TQZPTZSettings::LoadFromQZData(IQZData& data) {
    const IQZDataPtr presets = FindQZData(data, "Presets");
    const IQZDataPtr positions = FindQZData(data, "Positions");
    const std::vector<std::string> names = presets ? presets->GetStrings() : std::vector<std::string>{};
    const std::vector<int32_t> numbers = positions ? positions->GetIntegers() : std::vector<int32_t>{};
    TQZListLocker locker(*m_presets);
    m_presets->Clear();
    // Each preset starts at position 0, and the numbers follow in a second pass. AddPreset locks
    // the list again on the same thread, which this method already holds.
    for (const std::string& name : names)
        AddPreset(name, 0);
    // A short "Positions" leaves the rest at 0; a long one is read only as far as the presets reach.
    const int32_t count = std::min(m_presets->GetCount(), int32_t(numbers.size()));
    // With three different presets and the positions 5 and 7, the first two get 5 and 7 and the
    // third stays at 0.
    for (int32_t i = 0; i < count; ++i)
        m_presets->SetValue(i, numbers[size_t(i)]);
}

TQZPTZGuardTour::TGuardTour::TGuardTour() : Presets(std::make_shared<TQZStringIntegerList>()) {}

// The outer list owns the tours and is keyed by tour name; inside a tour, the list maps each
// preset name to its wait time.
TQZPTZGuardTour::TQZPTZGuardTour() : m_tours(std::make_shared<TQZStringObjectList<TGuardTour>>(true)) {}

TQZPTZGuardTour::~TQZPTZGuardTour() = default;

namespace {

// Appends the tree under the name, keeping an item whose name differs only in letter case (or not at all):
// guard tours are named by the operator, and "A" and "a" are two tours. The data tree's own renaming refuses
// a name that matches another item without regard to case.
void AppendNamedQZData(IQZData& parent, std::string_view name, const IQZDataPtr& tree) {
    // The concrete tree class can append an item together with its name, which avoids Rename.
    // Other implementations take the two-step way below, where Rename's own rules on names apply.
    if (auto* data = dynamic_cast<TQZData*>(&parent)) {
        data->AppendItem(name, TQZVariant(tree));
        return;
    }
    parent.Rename(parent.AddQZData(tree), name);
}

} // namespace

// Writes a tree for each tour with its order flag and its presets, in list order. The tour's name
// is stored only as the name of its item.
void TQZPTZGuardTour::SaveToQZData(IQZDataPtr& data) const {
    data = CreateQZData();
    const IQZDataPtr tours = data->SetNewQZData("Tours");
    TQZListLocker locker(*m_tours);
    for (int32_t i = 0; i < m_tours->GetCount(); ++i) {
        const TGuardTour* tour = m_tours->GetValue(i);
        IQZDataPtr tree = CreateQZData();
        tree->SetBoolean("RandomOrder", tour->RandomOrder);
        const IQZDataPtr presets = tree->SetNewQZData("Presets");
        // Locks are taken from the outside in, tours before a tour's presets; code that needs both
        // should keep this order.
        TQZListLocker presetLocker(*tour->Presets);
        for (int32_t j = 0; j < tour->Presets->GetCount(); ++j) {
            IQZDataPtr preset;
            presets->AddNewQZData(preset);
            preset->SetString("Name", tour->Presets->GetKey(j));
            preset->SetInteger("WaitTime", tour->Presets->GetValue(j));
        }
        AppendNamedQZData(*tours, m_tours->GetKey(i), tree);
    }
}

void TQZPTZGuardTour::LoadFromQZData(IQZData& data) {
    TQZListLocker locker(*m_tours);
    // The old tours go even if "Tours" is absent, so loading such data leaves an empty list.
    m_tours->Clear();
    const IQZDataPtr tours = FindQZData(data, "Tours");
    if (!tours) return;
    for (int32_t i = 0; i < tours->GetCount(); ++i) {
        const IQZDataPtr tree = tours->GetQZDataByIndex(i);
        auto tour = std::make_unique<TGuardTour>();
        tour->RandomOrder = tree->GetBoolean("RandomOrder", false);
        if (const IQZDataPtr presets = FindQZData(*tree, "Presets"))
            for (const IQZDataPtr& preset : presets->GetQZDatas())
                tour->Presets->Add(preset->GetString("Name", ""), preset->GetInteger("WaitTime", 0));
        // The name comes from the item, matching how SaveToQZData stores it, and the list takes
        // over ownership of the tour.
        m_tours->Add(tours->GetName(i), tour.release());
    }
}
