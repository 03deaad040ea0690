/*
 * Turns tracked objects reported for a camera picture into figures on the map, and steers PTZ
 * cameras after them. For each reported object the projector finds or creates a figure, which
 * picks a ground point from its box, averages recent points into a position, fits a line through
 * older ones for its heading, and looks up the nearest usable PTZ camera. Rendering runs
 * separately: it refreshes the PTZ candidates and the scale, chooses the figure under the mouse
 * and adds one mesh per placed figure. Figures share the projector's non-recursive mutex, so
 * callbacks, renderer calls and locking getters are called with it released.
 */
#include "maps/nodes/QZMapProjectors.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapRenderer.h"
#include "video/QZDrawUtils.h"
#include "shell/program/QZClientSites.h"

using namespace qzgl;

// The index into this table is the figure kind used everywhere else, and MapFigureKindOf treats
// the last row as the fallback, so a new kind has to go before that row. Size is the figure's
// largest extent before it is multiplied by the map scale.
const TQZMapFigureKind MapFigureKinds[kMapFigureKindCount] = {
    {"Vehicle", 4.5, {0x9E977576, 0xED8D, 0x44B8, {0x86, 0x49, 0x3E, 0x82, 0xDB, 0x9E, 0xD2, 0xEB}}},
    {"Human", 3.5, {0x118B7AF8, 0xFBC4, 0x489C, {0x85, 0x87, 0x85, 0x76, 0xA1, 0x09, 0x9C, 0x4F}}},
    {"SmallObject", 2.0, {0x05FC3AF6, 0x6D7A, 0x4A57, {0x9E, 0xD8, 0xB6, 0x1A, 0x23, 0xE4, 0x35, 0xF8}}},
    {"Other", 2.0, {0x33DB13D8, 0x2229, 0x4676, {0xB4, 0x11, 0x5B, 0x82, 0x13, 0xE9, 0x86, 0xD9}}},
    // Any other text: the human model and size.
    {"", 3.5, {0x118B7AF8, 0xFBC4, 0x489C, {0x85, 0x87, 0x85, 0x76, 0xA1, 0x09, 0x9C, 0x4F}}},
};

// Matching is exact and case-sensitive: "Human" gives 1, while "human" matches no row and gets the
// last kind.
uint8_t MapFigureKindOf(const std::string& typeText) {
    for (uint8_t kind = 0; kind < kMapFigureKindCount - 1; ++kind)
        if (typeText == MapFigureKinds[kind].TypeText) return kind;
    return kMapFigureKindCount - 1;
}

// Kinds past the end are clamped to the last row, so a value of 200 yields the fallback size
// instead of reading beyond the table.
double MapFigureSize(uint8_t kind) {
    return MapFigureKinds[std::min<int>(kind, kMapFigureKindCount - 1)].Size;
}

TGUID MapFigureModel(uint8_t kind) {
    return MapFigureKinds[std::min<int>(kind, kMapFigureKindCount - 1)].ModelID;
}

namespace {

D3DXMATRIX IdentityMatrixMapProjectors() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Without an application object the answer is false, which sends callers down the posting path.
bool OnUIThreadMapProjectors() {
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void PostToApplication(std::function<void()> call) {
    UIThreadPoster()(std::move(call));
}

// The mean distance of the points (X, Z) from the line through s and e (from s itself when the two meet).
long double MeanDistance(const std::vector<D3DXVECTOR3>& points, const D3DXVECTOR3& s, const D3DXVECTOR3& e) {
    const long double dx = (long double)e.x - s.x, dz = (long double)e.z - s.z;
    const long double length = std::sqrt(dx * dx + dz * dz);
    long double sum = 0;
    for (const D3DXVECTOR3& p : points) {
        const long double px = (long double)p.x - s.x, pz = (long double)p.z - s.z;
        // The cross product divided by the length is the perpendicular distance. With s (0, 0), e
        // (4, 0) and p (1, 3) in X and Z it is |1*0 - 3*4| / 4 = 3.
        sum += length > 0 ? std::fabs(px * dz - pz * dx) / length : std::sqrt(px * px + pz * pz);
    }
    return points.empty() ? 0 : sum / (long double)points.size();
}

// Gives the zero vector for a length that is zero, infinite or NaN; the negated comparison is what
// catches NaN. Callers can therefore take zero to mean that no heading is known.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
    return {float(v.x / length), float(v.y / length), float(v.z / length)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Least squares

TLeastSquareFit::TLeastSquareFit(int32_t count)
    : Count(std::max(0, count)), Matrix(size_t(Count), std::vector<long double>(size_t(Count) + 1, 0.0L)) {}

// Adds one sample to the normal equations. The row holds Count factors followed by the right-hand
// value; a shorter row is ignored. The products are symmetric, so only the upper triangle and the
// right-hand column are summed, and Solve mirrors the rest.
void TLeastSquareFit::AddRow(const std::vector<long double>& row) {
    if (row.size() < size_t(Count) + 1) return;
    for (int32_t r = 0; r < Count; ++r)
        for (int32_t c = r; c <= Count; ++c)
            Matrix[size_t(r)][size_t(c)] += row[size_t(r)] * row[size_t(c)];
}

// Gauss-Jordan elimination carried out in place: the collected sums are used up, so a fit is
// solved once, after its last row. The coefficients get Count entries even when false is returned,
// which lets LSF index them without checking first.
bool TLeastSquareFit::Solve(std::vector<long double>& coefficients) {
    const size_t n = size_t(Count);
    for (size_t r = 1; r < n; ++r)
        for (size_t c = 0; c < r; ++c)
            Matrix[r][c] = Matrix[c][r];
    bool solved = true;
    for (size_t r = 0; r < n && solved; ++r) {
        std::vector<long double>& row = Matrix[r];
        // A zero pivot is repaired by adding a lower row divided by its own entry in this column,
        // which makes the pivot exactly 1. If no lower row has a nonzero entry here, the equations
        // are singular and solving stops.
        if (row[r] == 0) {
            size_t i = r + 1;
            while (i < n && Matrix[i][r] == 0)
                ++i;
            if (i == n) {
                solved = false;
                break;
            }
            const long double divisor = Matrix[i][r];
            for (size_t c = r; c <= n; ++c)
                row[c] += Matrix[i][c] / divisor;
        }
        if (row[r] != 1) {
            const long double pivot = row[r];
            // Starts right of the pivot because the pivot is still needed as the divisor; it is
            // set to exactly 1 afterwards, free of rounding.
            for (size_t c = r + 1; c <= n; ++c)
                row[c] /= pivot;
            row[r] = 1;
        }
        // Clears this column in the rows above as well as below, so no back substitution is needed
        // and the last column ends up holding the coefficients.
        for (size_t i = 0; i < n; ++i) {
            if (i == r || Matrix[i][r] == 0) continue;
            const long double factor = Matrix[i][r];
            for (size_t c = r; c <= n; ++c)
                Matrix[i][c] -= factor * row[c];
        }
    }
    coefficients.assign(n, 0.0L);
    for (size_t r = 0; r < n; ++r)
        coefficients[r] = Matrix[r][n];
    return solved;
}

// Fits y = a + b*x by least squares, using as many pairs as the shorter list has. For x 0, 1, 2
// and y 1, 3, 5 the sums are [3 3 9] and [3 5 13]; elimination leaves a = 1 and b = 2. Singular
// equations or results that are not finite as doubles give false.
bool LSF(const std::vector<long double>& x, const std::vector<long double>& y, long double& a,
         long double& b) {
    TLeastSquareFit fit(2);
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        fit.AddRow({1.0L, x[i], y[i]});
    std::vector<long double> coefficients;
    const bool solved = fit.Solve(coefficients);
    a = coefficients[0];
    b = coefficients[1];
    return solved && std::isfinite((double)a) && std::isfinite((double)b);
}

// Fits Z as a function of X and cuts the line at the X of the first and last points, so S to E
// runs in the order of the points. When all X are equal the equations are singular: five points at
// X = 2 give sums 5, 10 and 20, and the second pivot becomes 20 - 10*2 = 0.
TQZMapLineFit FitGroundLine(const std::vector<D3DXVECTOR3>& points) {
    TQZMapLineFit fit;
    if (points.empty()) return fit;
    std::vector<long double> x, z;
    for (const D3DXVECTOR3& p : points)
        x.push_back(p.x), z.push_back(p.z);
    long double a = 0, b = 0;
    fit.Valid = LSF(x, z, a, b);
    const long double x1 = points.front().x, xn = points.back().x;
    fit.S = {float(x1), 0, float(a + b * x1)};
    fit.E = {float(xn), 0, float(a + b * xn)};
    fit.Error = MeanDistance(points, fit.S, fit.E);
    return fit;
}

// The same fit with the axes exchanged, X as a function of Z. It handles movement along Z, where
// the other fit is steep or singular, and is itself singular when all Z are equal.
TQZMapLineFit FitGroundLineFlipped(const std::vector<D3DXVECTOR3>& points) {
    TQZMapLineFit fit;
    if (points.empty()) return fit;
    std::vector<long double> x, z;
    for (const D3DXVECTOR3& p : points)
        x.push_back(p.x), z.push_back(p.z);
    long double a = 0, b = 0;
    fit.Valid = LSF(z, x, a, b);
    const long double z1 = points.front().z, zn = points.back().z;
    fit.S = {float(a + b * z1), 0, float(z1)};
    fit.E = {float(a + b * zn), 0, float(zn)};
    fit.Error = MeanDistance(points, fit.S, fit.E);
    return fit;
}

// Expects the points from oldest to newest, since the sign of the result comes from that order.
// Fewer than two points give zero, and two to four use the straight line between the ends, without
// a fit.
D3DXVECTOR3 MapFigureDirection(const std::vector<D3DXVECTOR3>& points) {
    const size_t n = points.size();
    if (n < 2) return {0, 0, 0};
    D3DXVECTOR3 direction = points.back() - points.front();
    if (n >= 5) {
        const TQZMapLineFit fit = FitGroundLine(points), flipped = FitGroundLineFlipped(points);
        // A fit whose equations are singular has no line: the other one is taken, and with neither the
        // straight line from the oldest to the newest point stays.
        const TQZMapLineFit* chosen = nullptr;
        // Each fit minimises the error along one axis only, so they are compared by mean
        // perpendicular distance, which treats both axes alike. A tie keeps the unflipped fit.
        if (fit.Valid && flipped.Valid)
            chosen = fit.Error > flipped.Error ? &flipped : &fit;
        else if (fit.Valid)
            chosen = &fit;
        else if (flipped.Valid)
            chosen = &flipped;
        if (chosen) direction = chosen->E - chosen->S;
    }
    return Normalised(direction);
}

// Measured in the ground plane from the -Z direction. The height part is dropped, so a slope
// changes neither the heading nor the tilt of the model.
float MapFigureAngle(const D3DXVECTOR3& direction) {
    return AngleBetween(TQZVector2{0, -1}, TQZVector2{direction.x, direction.z}, true);
}

// ---------------------------------------------------------------------------------------------------------
// The PTZ relay

void FollowFigureWithPTZRenderer(const TQZMapNodePTZCameraRendererPtr& renderer,
                                 const IQZMapFigurePtr& figure, const D3DXVECTOR3& point, double size) {
    TQZMapNodePTZCameraPtr node = renderer ? renderer->GetPTZNode() : nullptr;
    if (!node) return;
    // The node is told even when the figure is null; only the position callback below needs a real
    // figure.
    node->FollowFigure(figure, point, size);
    if (!figure) return;
    // The callback is stored in the figure, so it holds the renderer weakly: a followed figure
    // must not keep a removed camera renderer alive. Once the renderer is gone the callback does
    // nothing.
    std::weak_ptr<TQZMapNodePTZCameraRenderer> weak = renderer;
    figure->SetPositionCallback([weak](const D3DXVECTOR3& position, double figureSize) {
        if (TQZMapNodePTZCameraRendererPtr self = weak.lock())
            MapFigurePositionForPTZ(self, position, figureSize);
    });
}

// Reached through the figure's position callback, on whichever thread updates the figure, so the
// point is queued on the node instead of being followed here directly.
void MapFigurePositionForPTZ(const TQZMapNodePTZCameraRendererPtr& renderer, const D3DXVECTOR3& point,
                             double size) {
    TQZMapNodePTZCameraPtr node = renderer ? renderer->GetPTZNode() : nullptr;
    if (!node) return;
    const TQZMapCameraSettings settings = node->GetSettings();
    const TQZMapVertex* outline = renderer->GetFootprint().GetOutline();
    // The first two outline points of the footprint define the line from which the figure's
    // distance is measured.
    const bool zoomOnly = MapFigureZoomOnly(settings.InstantlyRotatePTZ, settings.RotationSensitivity,
                                            {outline[0].x, outline[0].y, outline[0].z},
                                            {outline[1].x, outline[1].y, outline[1].z}, point, size);
    node->QueueFollowPoint(point, zoomOnly, size);
}

// Compares the point's ground-plane distance from the line through a and b with the sensitivity
// times the figure size. With sensitivity 2 and size 3.5 the limit is 7: a distance of 10 gives
// true, while 5 or exactly 7 gives false. Instant rotation always gives false.
bool MapFigureZoomOnly(bool instantlyRotate, int32_t rotationSensitivity, const D3DXVECTOR3& a,
                       const D3DXVECTOR3& b, const D3DXVECTOR3& point, double size) {
    if (instantlyRotate) return false;
    const double d =
        DistanceFromLine(TQZVector2{a.x, a.z}, TQZVector2{b.x, b.z}, TQZVector2{point.x, point.z});
    return double(rotationSensitivity) * size < d;
}

// ---------------------------------------------------------------------------------------------------------
// TQZMapFigure

TQZMapFigure::TQZMapFigure(std::shared_ptr<TQZTrackerInfoProjector> projector)
    : Projector(projector), Lock(projector ? projector->GetLock() : std::make_shared<std::mutex>()),
      World(IdentityMatrixMapProjectors()) {}

// This and the getters below lock the mutex taken from the projector, or a private one when the
// figure was made without a projector. Code already holding it must read the fields directly, as a
// second lock on the same thread would deadlock.
int32_t TQZMapFigure::GetObjectID() const {
    std::lock_guard guard(*Lock);
    return ObjectID;
}

bool TQZMapFigure::HasPosition() const {
    std::lock_guard guard(*Lock);
    return HasGroundPosition;
}

bool TQZMapFigure::IsTracked() const {
    std::lock_guard guard(*Lock);
    return Tracked;
}

bool TQZMapFigure::IsTargeted() const {
    std::lock_guard guard(*Lock);
    return Targeted;
}

D3DXVECTOR3 TQZMapFigure::GetPosition() const {
    std::lock_guard guard(*Lock);
    return Position;
}

D3DXMATRIX TQZMapFigure::GetTransform() const {
    std::lock_guard guard(*Lock);
    return World;
}

int64_t TQZMapFigure::GetLastUpdate() const {
    std::lock_guard guard(*Lock);
    return LastUpdate;
}

uint8_t TQZMapFigure::GetKind() const {
    std::lock_guard guard(*Lock);
    return Kind;
}

D3DXMATRIX TQZMapFigure::CombineTransform(const D3DXMATRIX& m) const {
    D3DXMATRIX result;
    const D3DXMATRIX world = GetTransform();
    // The given matrix is applied first and the figure's world matrix second, so a model scaling
    // acts about the model's own origin and does not scale the map position.
    D3DXMatrixMultiply(&result, m, world);
    return result;
}

void TQZMapFigure::ClearTargeted() {
    std::lock_guard guard(*Lock);
    Targeted = false;
}

TQZMapNodePTZCameraRendererPtr TQZMapFigure::GetPTZRenderer() const {
    std::lock_guard guard(*Lock);
    return PTZRenderer.lock();
}

TQZFloatRect TQZMapFigure::GetBox() const {
    std::lock_guard guard(*Lock);
    return Box;
}

D3DXVECTOR3 TQZMapFigure::GetDirection() const {
    std::lock_guard guard(*Lock);
    return Direction;
}

std::vector<TQZMapFigure::TPosition> TQZMapFigure::GetRecent() const {
    std::lock_guard guard(*Lock);
    return Recent;
}

std::vector<TQZMapFigure::TPosition> TQZMapFigure::GetHistory() const {
    std::lock_guard guard(*Lock);
    return History;
}

void TQZMapFigure::Target(const D3DXVECTOR3& point, bool force) {
    DoTarget(point, force, false);
}

// Needs a PTZ renderer from an earlier update. Without force the camera's AutoTrack setting must
// also be on; otherwise nothing changes, not even the targeted flag. With alwaysPost the follow is
// queued even when the caller is on the UI thread.
void TQZMapFigure::DoTarget(const D3DXVECTOR3& point, bool force, bool alwaysPost) {
    TQZMapNodePTZCameraRendererPtr renderer = GetPTZRenderer();
    if (!renderer) return;
    TQZMapNodePTZCameraPtr node = renderer->GetPTZNode();
    if (!force && !(node && node->GetSettings().AutoTrack)) return;
    {
        std::lock_guard guard(*Lock);
        Targeted = true;
    }
    // Called on the delivery thread too: the node and its timers live on the UI thread. Through the
    // projector, whose one waiting follow bounds what a tracker faster than the UI thread leaves there.
    if (TQZTrackerInfoProjectorPtr projector = Projector.lock()) {
        projector->PostFollow(renderer, shared_from_this(), point, alwaysPost);
        return;
    }
    // A figure its projector left: no tracker update comes for it any more, only the user's own target.
    std::weak_ptr<TQZMapNodePTZCameraRenderer> weakRenderer = renderer;
    // Weak pointers, because the call may run after the figure or the renderer has been released;
    // it is then dropped.
    std::weak_ptr<TQZMapFigure> weakFigure = weak_from_this();
    auto follow = [weakRenderer, weakFigure, point] {
        TQZMapNodePTZCameraRendererPtr target = weakRenderer.lock();
        TQZMapFigurePtr figure = weakFigure.lock();
        if (target && figure) FollowFigureWithPTZRenderer(target, figure, point, 0);
    };
    if (OnUIThreadMapProjectors() && !alwaysPost)
        follow();
    else
        PostToApplication(std::move(follow));
}

// The callback is copied under the lock and called after releasing it, so it may use the figure's
// getters or set another callback without deadlocking.
void TQZMapFigure::NotifyRemoved() {
    TQZMapFigureRemovedCallback callback;
    {
        std::lock_guard guard(*Lock);
        callback = RemovedCallback;
    }
    if (callback) callback(shared_from_this());
}

void TQZMapFigure::SetPositionCallback(TQZMapFigurePositionCallback callback) {
    std::lock_guard guard(*Lock);
    PositionCallback = std::move(callback);
}

void TQZMapFigure::SetRemovedCallback(TQZMapFigureRemovedCallback callback) {
    std::lock_guard guard(*Lock);
    RemovedCallback = std::move(callback);
}

// Works in alternating locked and unlocked stretches, because the projector's methods take the
// same mutex. The order matters: the sample comes first, then position and heading, then the
// camera choice that depends on the position, and last the callback with the predicted point.
void TQZMapFigure::Update(QSize imageSize, const TQZFigure& object) {
    TQZTrackerInfoProjectorPtr projector = Projector.lock();
    const TQZFloatRect box =
        TQZFloatRect::FromRect(ConvertVirtualRectToScreen(object.BoundingBox, imageSize));
    TQZMapNodePTZCameraRendererPtr ptzRenderer;
    {
        std::lock_guard guard(*Lock);
        // Keeps the low 32 bits of the tracker's ID, so 0x100000005 becomes 5. The projector looks
        // figures up with the same narrowing, and the two must stay alike.
        ObjectID = int32_t(uint32_t(uint64_t(object.ID)));
        Kind = MapFigureKindOf(object.ObjectType);
        Tracked = object.Tracked;
        Box = box;
        // This is the camera chosen in the previous update, since the new position is not known
        // yet. Its settings decide how the new sample is taken; on a first update there is none
        // and the defaults below apply.
        ptzRenderer = PTZRenderer.lock();
    }
    int32_t predictSensitivity = 1;
    bool bottom = true;
    if (TQZMapNodePTZCameraPtr node = ptzRenderer ? ptzRenderer->GetPTZNode() : nullptr) {
        const TQZMapCameraSettings settings = node->GetSettings();
        predictSensitivity = settings.PredictSensitivity;
        bottom = settings.ProjectFigureBottom;
    }
    // The result can be ignored: after a failed pick the earlier samples stay, and a figure placed
    // once keeps its last position. One never placed skips the position, camera and callback
    // steps.
    AddNewPosition(bottom, imageSize);

    bool hasPosition = false, tracked = false;
    D3DXVECTOR3 position, direction;
    {
        std::lock_guard guard(*Lock);
        hasPosition = HasGroundPosition;
        if (hasPosition) {
            // These three helpers expect the lock to be held and take none themselves. The matrix
            // is built from the position and direction, so it comes last.
            CalculatePosition();
            CalculateDirection();
            UpDateTransformation();
        }
        position = Position;
        direction = Direction;
        tracked = Tracked;
    }
    if (hasPosition) {
        ptzRenderer = projector ? projector->FindPTZRendererFor(position) : nullptr;
        {
            std::lock_guard guard(*Lock);
            // Stored even when null, so a figure that has left the reach of the cameras loses its
            // former one.
            PTZRenderer = ptzRenderer;
        }
        TQZMapNodePTZCameraPtr node = ptzRenderer ? ptzRenderer->GetPTZNode() : nullptr;
        // Automatic targeting starts only while the camera is not following anything, so a second
        // tracked figure does not take it over. The follow is posted even on the UI thread, which
        // keeps it out of the current update.
        if (node && tracked && !node->IsFollowing()) DoTarget(position, false, true);
    }

    TQZMapFigurePositionCallback callback;
    uint8_t kind = 4;
    {
        std::lock_guard guard(*Lock);
        callback = PositionCallback;
        kind = Kind;
    }
    if (hasPosition && callback) {
        const double scale = projector ? projector->GetScale() : 0;
        const double length =
            std::sqrt(double(direction.x) * direction.x + double(direction.y) * direction.y +
                      double(direction.z) * direction.z);
        // The camera is aimed ahead along the heading by the sensitivity times the map scale. From
        // (10, 0, 5) heading (1, 0, 0), sensitivity 2 and scale 0.5 aim at (11, 0, 5). Without a
        // usable heading the current position is sent.
        D3DXVECTOR3 predicted = position;
        if (!std::isnan(direction.x) && !std::isnan(direction.y) && length > 0.001) {
            const double factor = predictSensitivity * scale / length;
            predicted = {float(position.x + direction.x * factor), float(position.y + direction.y * factor),
                         float(position.z + direction.z * factor)};
        }
        callback(predicted, MapFigureSize(kind) * scale);
    }

    // The time is read before locking because the projector's Now takes the same mutex. The stamp
    // is renewed even if no ground point was found, so an object that is still reported is not
    // removed.
    const int64_t now = projector ? projector->Now() : GetTickCount64();
    std::lock_guard guard(*Lock);
    LastUpdate = now;
}

// Leaves all samples untouched and returns false when the projector is gone or the image point
// meets no ground.
bool TQZMapFigure::AddNewPosition(bool bottom, QSize imageSize) {
    TQZTrackerInfoProjectorPtr projector = Projector.lock();
    if (!projector) return false;
    D3DXVECTOR2 imagePoint;
    {
        std::lock_guard guard(*Lock);
        // The bottom edge is where an upright object touches the ground; the box centre is used
        // when the camera's settings ask for it.
        imagePoint = {Box.CenterX, bottom ? Box.Bottom : Box.CenterY};
    }
    D3DXVECTOR3 ground;
    if (!projector->PickGroundPoint(D3DXVECTOR2(float(imageSize.width()), float(imageSize.height())),
                                    imagePoint, ground))
        return false;
    const int64_t now = projector->Now();
    std::lock_guard guard(*Lock);
    // A sample exactly as old as the window is kept. With a window of 500 ms, one taken at 1000
    // stays at 1500 and goes at 1501. Both lists are trimmed before the new sample is added, so
    // neither is empty after a successful pick.
    std::erase_if(Recent, [now](const TPosition& p) { return p.Time + kMapFigureRecentMs < now; });
    std::erase_if(History, [now](const TPosition& p) { return p.Time + kMapFigureHistoryMs < now; });
    Recent.push_back({now, ground, imagePoint});
    History.push_back({now, ground, imagePoint});
    HasGroundPosition = true;
    return true;
}

// The mean over the short window damps jitter of the box, at the price of trailing a moving object
// slightly. Expects the lock to be held.
void TQZMapFigure::CalculatePosition() {
    if (Recent.empty()) return;
    double x = 0, y = 0, z = 0;
    for (const TPosition& p : Recent)
        x += p.GroundPoint.x, y += p.GroundPoint.y, z += p.GroundPoint.z;
    const double n = double(Recent.size());
    Position = {float(x / n), float(y / n), float(z / n)};
}

// Uses the longer history and not the recent samples, so the heading rests on more movement than
// the position does. The list is in time order, as MapFigureDirection requires.
void TQZMapFigure::CalculateDirection() {
    std::vector<D3DXVECTOR3> points;
    points.reserve(History.size());
    for (const TPosition& p : History)
        points.push_back(p.GroundPoint);
    Direction = MapFigureDirection(points);
}

void TQZMapFigure::UpDateTransformation() {
    D3DXMATRIX rotation, translation;
    D3DXMatrixRotationY(&rotation, MapFigureAngle(Direction));
    D3DXMatrixTranslation(&translation, Position.x, Position.y, Position.z);
    // Rotation comes before translation; the other way round the figure would swing about the map
    // origin instead of turning on the spot.
    D3DXMatrixMultiply(&World, rotation, translation);
}

// ---------------------------------------------------------------------------------------------------------
// Projectors

TQZMotionInfoProjector::TQZMotionInfoProjector(IQZMapNodeRendererHostPtr mapView,
                                               const TQZMapNodeCameraRendererPtr& cameraRenderer)
    : MapView(mapView), CameraRenderer(cameraRenderer) {}

TQZTrackerInfoProjector::~TQZTrackerInfoProjector() = default;

void TQZTrackerInfoProjector::SetTickSource(std::function<int64_t()> tick) {
    std::lock_guard guard(*Lock);
    Tick = std::move(tick);
}

// The tick source is copied out and called without the lock, so it may call back into the
// projector. Callers must not hold the lock either. Without a source the system tick count is
// used.
int64_t TQZTrackerInfoProjector::Now() const {
    std::function<int64_t()> tick;
    {
        std::lock_guard guard(*Lock);
        tick = Tick;
    }
    return tick ? tick() : GetTickCount64();
}

void TQZTrackerInfoProjector::SetUIPoster(std::function<void(std::function<void()>)> poster) {
    std::lock_guard guard(*Lock);
    Poster = std::move(poster);
}

// A poster that has been set takes every call and alone decides when it runs, whatever alwaysPost
// says. Otherwise the call runs at once on the UI thread, or is posted to the application.
void TQZTrackerInfoProjector::RunOnUIThread(std::function<void()> call, bool alwaysPost) const {
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard guard(*Lock);
        poster = Poster;
    }
    if (poster)
        poster(std::move(call));
    else if (OnUIThreadMapProjectors() && !alwaysPost)
        call();
    else
        PostToApplication(std::move(call));
}

// Keeps at most one waiting follow, and a newer one replaces it. If three arrive before the UI
// thread gets to them, the first posts a call, the next two only overwrite the point and count two
// skips, and the call then carries out the third.
void TQZTrackerInfoProjector::PostFollow(const TQZMapNodePTZCameraRendererPtr& renderer,
                                         const TQZMapFigurePtr& figure, const D3DXVECTOR3& point,
                                         bool alwaysPost) {
    bool now = false, post = false;
    {
        std::lock_guard guard(*Lock);
        now = !Poster && !alwaysPost && OnUIThreadMapProjectors();
        if (PendingFollow) ++SkippedFollows;
        if (now) {
            // The waiting call, when it runs, finds nothing: this newer follow is carried out first.
            PendingFollow.reset();
        } else {
            PendingFollow = TPendingFollow{renderer, figure, point};
            // FollowPosted tells whether a call is still queued, not whether a follow is waiting.
            // It stays set after a direct follow has emptied PendingFollow, so a later follow
            // reuses the queued call.
            post = !FollowPosted;
            FollowPosted = true;
        }
    }
    if (now) {
        if (renderer && figure) FollowFigureWithPTZRenderer(renderer, figure, point, 0);
        return;
    }
    if (!post) return;
    // The queued call must not keep the projector alive, nor run on one that has been destroyed.
    std::weak_ptr<TQZTrackerInfoProjector> weak = weak_from_this();
    RunOnUIThread(
        [weak] {
            if (TQZTrackerInfoProjectorPtr self = weak.lock()) self->RunPendingFollow();
        },
        true);
}

void TQZTrackerInfoProjector::RunPendingFollow() {
    std::optional<TPendingFollow> follow;
    {
        std::lock_guard guard(*Lock);
        // Taking the follow and clearing the flag happen under one lock. A follow arriving before
        // this is picked up here, and one arriving after it posts its own call, so none is left
        // waiting without a call.
        follow.swap(PendingFollow);
        FollowPosted = false;
    }
    if (!follow) return;
    // Outside the lock: the follow takes the figures' lock (the projector's own) itself.
    TQZMapNodePTZCameraRendererPtr renderer = follow->Renderer.lock();
    TQZMapFigurePtr figure = follow->Figure.lock();
    if (renderer && figure) FollowFigureWithPTZRenderer(renderer, figure, follow->Point, 0);
}

// Reports the queued call, so it can be true while that call has nothing left to do.
bool TQZTrackerInfoProjector::IsFollowPending() const {
    std::lock_guard guard(*Lock);
    return FollowPosted;
}

uint64_t TQZTrackerInfoProjector::GetSkippedFollowCount() const {
    std::lock_guard guard(*Lock);
    return SkippedFollows;
}

void TQZTrackerInfoProjector::SetGroundPicker(TGroundPicker picker) {
    std::lock_guard guard(*Lock);
    GroundPicker = std::move(picker);
}

// A picker that has been set replaces the camera renderer entirely, including its failures. It is
// called without the lock; with neither a picker nor a renderer the result is false.
bool TQZTrackerInfoProjector::PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint,
                                              D3DXVECTOR3& mapPoint) const {
    TGroundPicker picker;
    {
        std::lock_guard guard(*Lock);
        picker = GroundPicker;
    }
    if (picker) return picker(imageSize, imagePoint, mapPoint);
    TQZMapNodeCameraRendererPtr renderer = GetCameraRenderer();
    return renderer && renderer->PickGroundPoint(imageSize, imagePoint, mapPoint);
}

// While a source is set, Render asks it alone and does not fall back to the map view's mouse
// point, even when the source returns false.
void TQZTrackerInfoProjector::SetMouseGroundSource(std::function<bool(D3DXVECTOR3&)> source) {
    MouseGroundSource = std::move(source);
}

void TQZTrackerInfoProjector::SetScale(double scale) {
    std::lock_guard guard(*Lock);
    Scale = scale;
}

double TQZTrackerInfoProjector::GetScale() const {
    std::lock_guard guard(*Lock);
    return Scale;
}

IQZMapFigurePtr TQZTrackerInfoProjector::GetSelected() const {
    std::lock_guard guard(*Lock);
    return Selected;
}

std::vector<TQZMapFigurePtr> TQZTrackerInfoProjector::GetFigures() const {
    std::lock_guard guard(*Lock);
    return Figures;
}

TQZMapFigurePtr TQZTrackerInfoProjector::FindFigure(int32_t objectID) const {
    // Walks a copy of the list, because GetObjectID takes the lock that guards the list itself.
    for (const TQZMapFigurePtr& figure : GetFigures())
        if (figure->GetObjectID() == objectID) return figure;
    return nullptr;
}

// Returns the cached scaling as it stands, without computing it; the scale handed back tells which
// map scale the matrix was made for.
D3DXMATRIX TQZTrackerInfoProjector::GetModelScaling(uint8_t kind, double& scale) const {
    const TModelCacheEntry& entry = ModelCache[std::min<size_t>(kind, kMapFigureKindCount - 1)];
    scale = entry.Scale;
    return entry.Matrix;
}

// A frame without tracker information (or without a picture to place it on) still ends figures no longer
// reported.
void TQZTrackerInfoProjector::Update(const IQZImagePtr& image, const IQZMotionInfoPtr& trackerInfo) {
    if (!image) return Update(QSize(), nullptr);
    Update(QSize(image->GetDxInPixels(), image->GetDyInPixels()), trackerInfo);
}

// Creates and updates the reported figures first and looks for expired ones afterwards, so a
// figure seen in this call has a fresh time stamp when the check runs. Null information skips
// straight to that check.
void TQZTrackerInfoProjector::Update(QSize imageSize, const IQZMotionInfoPtr& info) {
    if (info) {
        const int32_t count = info->GetFigureCount();
        for (int32_t i = 0; i < count; ++i) {
            const TQZFigure* object = info->GetFigure(i);
            if (!object) continue;
            const int32_t id = int32_t(uint32_t(uint64_t(object->ID)));
            TQZMapFigurePtr figure;
            {
                std::lock_guard guard(*Lock);
                // ObjectID is read directly: figures share this mutex, and calling GetObjectID
                // here would deadlock.
                for (const TQZMapFigurePtr& existing : Figures)
                    if (existing->ObjectID == id) {
                        figure = existing;
                        break;
                    }
            }
            if (!figure) {
                // The figure gets its ID before it enters the list, so lookups by other threads do
                // not find it without one. The lock ends with this block, as the figure's own
                // Update has to take it.
                figure = std::make_shared<TQZMapFigure>(shared_from_this());
                std::lock_guard guard(*Lock);
                figure->ObjectID = id;
                Figures.push_back(figure);
            }
            figure->Update(imageSize, *object);
        }
    }
    const int64_t now = Now();
    std::vector<TQZMapFigurePtr> removed;
    {
        std::lock_guard guard(*Lock);
        // Runs backwards so that erasing an entry does not shift those still to be checked. The
        // removed figures are therefore reported newest first.
        for (size_t i = Figures.size(); i-- > 0;)
            if (Figures[i]->LastUpdate + kMapFigureRemoveMs < now) {
                removed.push_back(Figures[i]);
                Figures.erase(Figures.begin() + std::ptrdiff_t(i));
            }
    }
    // Called after the lock is released, since NotifyRemoved takes it again for each figure.
    NotifyAll(removed);
}

// Each callback has its own try block, so a standard exception from one is logged and the
// remaining figures are still told of their removal.
void TQZTrackerInfoProjector::NotifyAll(const std::vector<TQZMapFigurePtr>& removed) {
    for (const TQZMapFigurePtr& figure : removed) {
        try {
            figure->NotifyRemoved();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZTrackerInfoProjector::Clear() {
    std::vector<TQZMapFigurePtr> removed;
    {
        std::lock_guard guard(*Lock);
        // Reverse order matches the order in which Update reports expired figures.
        removed.assign(Figures.rbegin(), Figures.rend());
        Figures.clear();
        Selected = nullptr;
    }
    NotifyAll(removed);
}

// Takes a snapshot of the PTZ renderers directly below the shown node, so that FindPTZRendererFor
// need not walk the renderer tree while figures are updated. If the view has no current node
// renderer, the parent of this camera's renderer is used. The weak pointers let renderers go
// between refreshes.
void TQZTrackerInfoProjector::RefreshPTZCandidates() {
    std::vector<std::weak_ptr<TQZMapNodePTZCameraRenderer>> candidates;
    IQZMapNodeRendererPtr shown;
    if (auto view = std::dynamic_pointer_cast<TQZMapRenderer>(GetMapView()))
        shown = view->GetCurrentNodeRenderer();
    if (!shown)
        if (TQZMapNodeCameraRendererPtr camera = GetCameraRenderer()) shown = camera->GetParentRenderer();
    if (shown)
        for (int32_t i = 0; i < shown->GetChildRendererCount(); ++i)
            if (auto ptz = std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(shown->GetChildRenderer(i)))
                candidates.push_back(ptz);
    std::lock_guard guard(*Lock);
    PTZCandidates = std::move(candidates);
}

TQZMapNodePTZCameraRendererPtr TQZTrackerInfoProjector::FindPTZRendererFor(const D3DXVECTOR3& point) const {
    std::vector<std::weak_ptr<TQZMapNodePTZCameraRenderer>> candidates;
    {
        std::lock_guard guard(*Lock);
        candidates = PTZCandidates;
    }
    TQZMapNodePTZCameraRendererPtr best;
    double bestDistance = 1.7e308;
    for (const auto& weak : candidates) {
        TQZMapNodePTZCameraRendererPtr renderer = weak.lock();
        TQZMapNodePTZCameraPtr node = renderer ? renderer->GetPTZNode() : nullptr;
        // A camera counts only if it has a known PTZ position, can show its footprint and is not
        // in its calibration view.
        if (!node || !node->GetHasPTZPosition() || !node->CanShowFootprint() || node->GetCalibrationView())
            continue;
        const double distance = node->GetDistanceInMeters(point);
        // The negated comparisons also reject NaN, and zero distances are skipped. With distances
        // 12, 7 and 0 the camera at 7 is chosen; between equal distances the first candidate
        // stays.
        if (!(distance > 0) || !(distance < bestDistance)) continue;
        best = renderer;
        bestDistance = distance;
    }
    return best;
}

// Fills the cache entry for one kind. The kind must lie inside the table, as Render ensures by
// clamping. An early return leaves the old entry and its scale alone, so Render sees the mismatch
// and tries again at the next frame.
void TQZTrackerInfoProjector::GetScaleForModel(uint8_t kind) {
    IQZMapNodeRendererHostPtr view = GetMapView();
    IQZMapPtr map = view ? view->GetMap() : nullptr;
    IQZMapItemRendererManagerPtr items = MapItemRendererManager();
    if (!map || !items) return;
    auto model = std::dynamic_pointer_cast<IQZMapModelRenderer>(
        items->GetItemRenderer(map->GetID(), MapFigureModel(kind), true, stModel, view->GetDirectX()));
    if (!model) return;
    // A placeholder stands in while the model loads: tried again at the next frame.
    if (TQZClientMapManagerPtr manager = ClientMapManager(); manager && !manager->IsItemLoaded(model)) return;
    D3DXVECTOR3 boxMin, boxMax;
    model->GetBoundingBox(IdentityMatrixMapProjectors(), boxMin, boxMax);
    const double extent =
        std::max({double(boxMax.x) - boxMin.x, double(boxMax.y) - boxMin.y, double(boxMax.z) - boxMin.z});
    if (!(extent > 0) || !std::isfinite(extent)) return;
    const double scale = GetScale();
    // Makes the model's longest side equal the figure size in map units. Size 3.5 at map scale 2
    // with an extent of 14 gives 7 / 14 = 0.5; one factor for all axes keeps the proportions.
    const float factor = float(MapFigureSize(kind) * scale / extent);
    TModelCacheEntry& entry = ModelCache[kind];
    D3DXMatrixScaling(&entry.Matrix, factor, factor, factor);
    // Records the map scale and not the factor, because Render compares this value with the
    // current scale to decide whether the entry is out of date.
    entry.Scale = scale;
}

// Draws nothing until a usable scale is known. The candidates are refreshed before that check, so
// camera lookup for figure updates works even while the picture is still loading.
void TQZTrackerInfoProjector::Render() {
    RefreshPTZCandidates();
    IQZMapNodeRendererHostPtr view = GetMapView();
    TQZMapNodeCameraRendererPtr camera = GetCameraRenderer();
    if (IQZMapNodeRendererPtr parent = camera ? camera->GetParentRenderer() : nullptr) {
        if (IQZMapImageRendererPtr image = parent->GetCurrentImageRenderer(true)) {
            TQZClientMapManagerPtr manager = ClientMapManager();
            IQZMapImagePtr picture = image->GetImage();
            // The pixel aspect is taken only from a loaded picture; until then the earlier scale
            // stays in force.
            if (picture && manager && manager->IsItemLoaded(image))
                SetScale(picture->GetImageInfo().PixelAspect);
        }
    }
    const double scale = GetScale();
    if (std::abs(scale) < 0.001) return;

    {
        std::lock_guard guard(*Lock);
        Selected = nullptr;
    }
    D3DXVECTOR3 mouse{0, 0, 0};
    bool hasMouse = false;
    if (MouseGroundSource) {
        hasMouse = MouseGroundSource(mouse);
    } else if (auto mapView = std::dynamic_pointer_cast<TQZMapRenderer>(view); mapView && mapView->GetMap()) {
        hasMouse = mapView->GetMouseGroundPoint(mouse);
    }
    double best = 1.7e308;
    IQZMapFigurePtr selected;
    std::vector<TQZMapFigurePtr> shown;
    std::vector<D3DXMATRIX> transforms;
    for (const TQZMapFigurePtr& figure : GetFigures()) {
        if (!figure->HasPosition()) continue;
        const uint8_t kind = std::min<uint8_t>(figure->GetKind(), kMapFigureKindCount - 1);
        if (std::abs(ModelCache[kind].Scale - scale) > 0.001) GetScaleForModel(kind);
        // Both lists grow together, so a transform belongs to the figure at the same index.
        // Figures without a ground position enter neither.
        shown.push_back(figure);
        transforms.push_back(figure->CombineTransform(ModelCache[kind].Matrix));
        // Only a figure within reach of a PTZ camera can be selected; the others are drawn but
        // ignore the mouse.
        if (!hasMouse || !figure->GetPTZRenderer()) continue;
        const D3DXVECTOR3 position = figure->GetPosition();
        const double dx = double(position.x) - mouse.x, dy = double(position.y) - mouse.y,
                     dz = double(position.z) - mouse.z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The catch radius is four times the figure's size on the map: size 3.5 at scale 2 gives
        // 28 units. Among figures within their radius the nearest wins.
        if (MapFigureSize(kind) * scale * 4 > distance && distance < best) {
            best = distance;
            selected = figure;
        }
    }
    {
        std::lock_guard guard(*Lock);
        Selected = selected;
    }
    RenderFigureMeshes(shown, transforms, selected);
}

// Expects one transform per figure, in the same order. Without a map view there is nothing to draw
// into, and it returns.
void TQZTrackerInfoProjector::RenderFigureMeshes(const std::vector<TQZMapFigurePtr>& figures,
                                                 const std::vector<D3DXMATRIX>& transforms,
                                                 const IQZMapFigurePtr& selected) {
    IQZMapNodeRendererHostPtr view = GetMapView();
    if (!view) return;
    const int texture = view->GetTexture(kMapTextureFigure);
    const int32_t selectedID = selected ? selected->GetObjectID() : -1;
    for (size_t i = 0; i < figures.size(); ++i) {
        const TQZMapFigurePtr& figure = figures[i];
        const bool targeted = figure->IsTargeted();
        const TQZMapCaptionData caption =
            CreateMapCaptionData(texture, {kMapFigureIconSize, kMapFigureIconSize},
                                 targeted ? kMapFigureIconTargeted : kMapFigureIconPlain, true);
        // The selected pointer is tested as well as the ID, because -1 can also be a real ID after
        // the narrowing to 32 bits.
        const bool highlight = targeted || (selected && figure->GetObjectID() == selectedID);
        view->AddMeshWithCaption(MapFigureModel(figure->GetKind()), transforms[i], 1.0f, caption, highlight);
    }
}

TQZTrackerInfoProjectorPtr CreateTrackerInfoProjector(const IQZMapNodeRendererHostPtr& mapView,
                                                      const TQZMapNodeCameraRendererPtr& cameraRenderer) {
    // The projector has to be owned by a shared pointer, since its updates and posted follows call
    // shared_from_this and weak_from_this.
    auto projector = std::make_shared<TQZTrackerInfoProjector>(mapView, cameraRenderer);
    // Collects the PTZ cameras at once, so figures updated before the first Render can already
    // find one.
    projector->RefreshPTZCandidates();
    return projector;
}

// Registers a factory whose lambda returns the projector as the interface the map code works with.
// The registration goes through an undo list, and the caller receives its undo procedure.
TQZUndoProc InstallMapProjectors() {
    TQZUndoList undo;
    undo.Set(
        &SetMapTrackerProjectorFactory,
        [](const IQZMapNodeRendererHostPtr& view, const std::shared_ptr<TQZMapNodeCameraRenderer>& renderer)
            -> IQZMapCameraTrackerProjectorPtr { return CreateTrackerInfoProjector(view, renderer); });
    return undo.Release();
}
