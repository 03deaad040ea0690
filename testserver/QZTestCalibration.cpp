/*
 * Keeps camera calibrations in memory and answers the calls that read and set them. A set call is
 * checked, logged, answered with a prepared or built result, and stored under its camera, where
 * the next read finds it ahead of the shared calibration. The static builders make results and
 * stored trees from numbers alone and touch no shared state, so they need no lock. The handlers
 * and the other public methods share one mutex, and the private helpers expect it to be held.
 */
#include "testserver/QZTestCalibration.h"

#include <algorithm>

#include "foundation/QZBaseException.h"

namespace {

// Null gives an empty tree, which is what a read answers while nothing is stored.
IQZDataPtr CopyCalibrationData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

void AddCalibrationLine(const IQZDataPtr& list, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    IQZDataPtr line;
    list->AddNewQZData(line);
    line->SetInteger("X0Virtual", x0);
    line->SetInteger("Y0Virtual", y0);
    line->SetInteger("X1Virtual", x1);
    line->SetInteger("Y1Virtual", y1);
}

void AddPoint(const IQZDataPtr& list, int32_t x, int32_t y) {
    IQZDataPtr point;
    list->AddNewQZData(point);
    point->SetInteger("X", x);
    point->SetInteger("Y", y);
}

// Lines every 2048 from 4096 across and from 3072 down (shifted up); the first X line may end elsewhere.
void AddPlane(const IQZDataPtr& grid, const char* name, int32_t count, int32_t shift, int32_t farX,
              int32_t farY) {
    IQZDataPtr plane = grid->SetNewQZData(name);
    IQZDataPtr xLines = plane->SetNewQZData("XLines"), yLines = plane->SetNewQZData("YLines");
    // With three lines and no shift, right is 4096 + 4096 = 8192 and bottom is 3072 + 4096 = 7168.
    // A shift of 1024 moves only the vertical values, giving a bottom of 6144.
    const int32_t right = 4096 + 2048 * (count - 1), bottom = 3072 + 2048 * (count - 1) - shift;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = 4096 + 2048 * i, y = 3072 + 2048 * i - shift;
        // Only the first X line takes its end from the caller, so it can be made slanted or of
        // another length. The others run straight down to the bottom.
        if (i == 0)
            AddCalibrationLine(xLines, x, 3072 - shift, farX, farY);
        else
            AddCalibrationLine(xLines, x, 3072 - shift, x, bottom);
        AddCalibrationLine(yLines, 4096, y, right, y);
    }
    // The four corners of the straight grid, clockwise from the upper left. They do not follow a
    // changed end of the first X line.
    IQZDataPtr points = plane->SetNewQZData("AdditionalPoints")->SetNewQZData("Points");
    for (auto [x, y] :
         {std::pair{4096, 3072 - shift}, {right, 3072 - shift}, {right, bottom}, {4096, bottom}})
        AddPoint(points, x, y);
}

} // namespace

IQZDataPtr TQZTestCalibration::MakeResult(const TQZTestCalibrationResult& options) {
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr info = answer->SetNewQZData("Info");
    info->SetBoolean("Success", options.Success);
    IQZDataPtr horizon = info->SetNewQZData("Horizon");
    horizon->SetInteger("XVirtual", options.HorizonX);
    horizon->SetInteger("YVirtual", options.HorizonY);
    horizon->SetDouble("DirectionXVirtual", options.DirectionX);
    horizon->SetDouble("DirectionYVirtual", options.DirectionY);
    IQZDataPtr areas = info->SetNewQZData("ValidAreas");
    // More than three areas are cut to three; zero or less leaves an empty list.
    for (int i = 0; i < std::min(options.ValidAreas, 3); ++i) {
        IQZDataPtr area;
        areas->AddNewQZData(area);
        // The left edges are 1024, 5120 and 9216. Each square is 2048 wide, so the first spans
        // 1024 to 3072 and a gap of 2048 follows it.
        const int32_t left = 1024 + 4096 * i;
        for (auto [x, y] : {std::pair{left, 512}, {left + 2048, 512}, {left + 2048, 2560}, {left, 2560}})
            AddPoint(area, x, y);
    }
    IQZDataPtr grid = info->SetNewQZData("Grid");
    // Other counts are brought to the nearer limit: 1 becomes 2, and 5 becomes 3.
    const int32_t count = std::clamp(options.GridLines, 2, 3);
    const int32_t bottom = 3072 + 2048 * (count - 1);
    // The default end (4096, 7168) fits a grid of three lines only. With two lines the bottom is
    // 3072 + 2048 = 5120, so an untouched default is replaced by it; otherwise the first line
    // would run past the grid. Asking for exactly (4096, 7168) counts as the default.
    const bool farEnd = options.FarLineEndX != 4096 || options.FarLineEndY != 7168;
    AddPlane(grid, "Plane0", count, 0, options.FarLineEndX, farEnd ? options.FarLineEndY : bottom);
    // The upper plane ignores the chosen far end, so its first line stays straight and only the
    // ground plane can be distorted.
    AddPlane(grid, "Plane1", count, 1024, 4096, bottom - 1024);
    return answer;
}

// Works on copies, so the trees passed in stay unchanged. Only "Info" is taken from the result; a
// null result or one without "Info" adds nothing.
IQZDataPtr TQZTestCalibration::MakeStored(const IQZDataPtr& input, const IQZDataPtr& result,
                                          const IQZDataPtr& clientDatas) {
    IQZDataPtr stored = CopyCalibrationData(input);
    if (result && result->Exists("Info"))
        stored->SetQZData("Info", CopyCalibrationData(result->GetQZData("Info")));
    if (clientDatas) stored->SetQZData("ClientDatas", CopyCalibrationData(clientDatas));
    return stored;
}

// Both axes use the scale of the width, 16384 / 640 = 25.6 units per pixel, so a pixel has the
// same size across and down. For example, x 220 becomes 5632 and y 260 becomes 6656.
IQZDataPtr TestStoredCalibration() {
    // Virtual coordinates: 16384 across the picture's width.
    auto v = [](int32_t pixels) { return int32_t(int64_t(pixels) * 16384 / 640); };
    IQZDataPtr input = CreateQZData();
    // Corners in the order upper left, upper right, lower right, lower left: a trapezoid 200
    // pixels wide at the top and 280 at the bottom, as a rectangle on the ground looks from above.
    const int32_t corners[8] = {v(220), v(260), v(420), v(260), v(460), v(400), v(180), v(400)};
    const char* keys[8] = {"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual",
                           "X2Virtual", "Y2Virtual", "X3Virtual", "Y3Virtual"};
    for (int i = 0; i < 8; ++i)
        input->SetInteger(keys[i], corners[i]);
    input->SetDouble("Distance01", 2.5);
    input->SetDouble("Distance03", 4);
    input->SetDouble("HighInMeter", 1.8);
    IQZDataPtr highs = input->SetNewQZData("Highs");
    // The markers stand on the two lower corners and reach 90 pixels up, from y 400 (10240) to y
    // 310 (7936).
    for (auto [x, y] : {std::pair{180, 400}, {460, 400}}) {
        IQZDataPtr marker;
        highs->AddNewQZData(marker);
        marker->SetInteger("X0Virtual", v(x));
        marker->SetInteger("Y0Virtual", v(y));
        marker->SetInteger("X1Virtual", v(x));
        marker->SetInteger("Y1Virtual", v(y - 90));
    }
    return TQZTestCalibration::MakeStored(input, TQZTestCalibration::MakeResult({}), nullptr);
}

// Both handlers keep a pointer to this object, so it must outlive their use by the server.
void TQZTestCalibration::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetCalibration3D", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        const TGUID cameraID = CameraOf(data);
        const auto own = FindCamera(cameraID);
        // A camera's own calibration wins over the shared one, and the copy keeps the stored tree
        // apart from the answer.
        return CopyCalibrationData(own != m_perCamera.end() ? own->second : m_stored);
    });
    server.RegisterProcedure("CameraManager", "SetCalibration3D", [this](const IQZDataPtr& data) {
        std::lock_guard guard(m_lock);
        const TGUID cameraID = CameraOf(data);
        // Thrown before the input is logged, as is the refusal of a camera that is not served, so
        // neither kind of call shows up among the sent trees.
        if (m_failSet) throw Exception("Calibration failed.");
        // A call without "Calibration" is logged as an empty tree, so each call that gets this far
        // adds one entry.
        const IQZDataPtr input = CopyCalibrationData(
            data && data->Exists("Calibration") ? data->GetQZData("Calibration") : nullptr);
        m_sent.push_back(input);
        IQZDataPtr answer = m_answer ? CopyCalibrationData(m_answer) : MakeResult({});
        // A call without a camera ID is logged and answered but stored nowhere.
        if (!IsNullGUID(cameraID)) StoreFor(cameraID, MakeStored(input, answer, nullptr));
        return answer;
    });
}

TGUID TQZTestCalibration::CameraOf(const IQZDataPtr& data) const {
    // A call without data counts as the null ID, which is refused like another unknown camera once
    // a list of cameras is set.
    const TGUID cameraID = data ? data->GetGUIDOrNull("CameraID") : GUID_NULL;
    if (!m_cameras.empty() && std::find(m_cameras.begin(), m_cameras.end(), cameraID) == m_cameras.end())
        throw Exception("Camera not found.");
    return cameraID;
}

void TQZTestCalibration::SetStored(const IQZDataPtr& stored) {
    std::lock_guard guard(m_lock);
    m_stored = CopyCalibrationData(stored);
}
void TQZTestCalibration::SetStored(const TGUID& cameraID, const IQZDataPtr& stored) {
    std::lock_guard guard(m_lock);
    StoreFor(cameraID, CopyCalibrationData(stored));
}
// Gives the end iterator when the camera has no entry. Adding an entry can invalidate the
// iterator, so use it before the list changes.
std::vector<std::pair<TGUID, IQZDataPtr>>::iterator TQZTestCalibration::FindCamera(const TGUID& cameraID) {
    return std::find_if(m_perCamera.begin(), m_perCamera.end(),
                        [&](const auto& entry) { return entry.first == cameraID; });
}
// Replaces the camera's entry or adds one, so a camera has at most one. The tree is taken over
// without a copy, so callers pass one made for this purpose.
void TQZTestCalibration::StoreFor(const TGUID& cameraID, IQZDataPtr stored) {
    const auto own = FindCamera(cameraID);
    if (own != m_perCamera.end())
        own->second = std::move(stored);
    else
        m_perCamera.emplace_back(cameraID, std::move(stored));
}
void TQZTestCalibration::SetCameras(std::vector<TGUID> cameraIDs) {
    std::lock_guard guard(m_lock);
    m_cameras = std::move(cameraIDs);
}
// Null is kept as an empty tree, which is then the answer; the built result is used only while no
// answer was set.
void TQZTestCalibration::SetAnswer(const IQZDataPtr& answer) {
    std::lock_guard guard(m_lock);
    m_answer = CopyCalibrationData(answer);
}
void TQZTestCalibration::SetFailSet(bool on) {
    std::lock_guard guard(m_lock);
    m_failSet = on;
}
std::vector<IQZDataPtr> TQZTestCalibration::Sent() const {
    std::lock_guard guard(m_lock);
    return m_sent;
}
