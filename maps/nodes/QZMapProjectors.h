#pragma once
// Tracked objects on the map. A camera with a tracker sends the boxes of the objects it follows with every
// frame; the camera node renderer hands them to its `TQZTrackerInfoProjector`, which keeps one
// `TQZMapFigure` per object: placed where the camera's view of the object's foot (or centre) meets the
// ground, smoothed over the last 250 ms, turned in the direction fitted through the last second of positions
// (`TLeastSquareFit`), drawn through the map view's model queue with the model of its kind, and removed
// 500 ms after its last report. A figure knows the nearest PTZ camera that can see it; that camera follows
// it when the operator selects it or, with AutoTrack, as soon as the tracker marks the object as tracked.
//
// Threads: `Update` runs on the camera's video delivery thread (under the renderer's frame guard); `Render`,
// `Clear`, the selection and `RefreshPTZCandidates` on the UI thread. The figure list and every figure field
// sit behind the projector's lock, which no call out of the unit (ground picking, PTZ nodes, callbacks) is
// made under. Following a figure is posted to the UI thread; the PTZ cameras a figure may pick are a
// snapshot the UI thread takes of the view's shown node, so the delivery thread never walks the renderer
// tree. The tick count is injectable.
#include <optional>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/nodes/QZMapFigureIntf.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "platform/gl/QZGLMath.h"
#include "video/QZDirectXTypes.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoFrame.h"

class TQZFigure;
class TQZMapNodeCameraRenderer;
class TQZMapNodePTZCameraRenderer;
class TQZTrackerInfoProjector;

// {0AAF8E3E-486C-465A-A2A1-5E9DDFF7DE3A}
inline constexpr TGUID IID_IQZMotionInfoProjector{
    0x0AAF8E3E, 0x486C, 0x465A, {0xA2, 0xA1, 0x5E, 0x9D, 0xDF, 0xF7, 0xDE, 0x3A}};
// {CC082F96-705E-4CCF-9B32-6140B5089A0A}
inline constexpr TGUID IID_IQZTrackerInfoProjector{
    0xCC082F96, 0x705E, 0x4CCF, {0x9B, 0x32, 0x61, 0x40, 0xB5, 0x08, 0x9A, 0x0A}};

// ---- figure kinds

// One kind of figure: the tracker's type text, the object's real size in metres and its model.
struct TQZMapFigureKind {
    const char* TypeText;
    double Size;
    TGUID ModelID;
};
inline constexpr int kMapFigureKindCount = 5;
// Vehicle, Human, SmallObject, Other, and (4) any other text, drawn as a person.
extern const TQZMapFigureKind MapFigureKinds[kMapFigureKindCount];
// The kind of a type text (exact comparison); 4 for any other text, the empty one included.
uint8_t MapFigureKindOf(const std::string& typeText);
// The size in metres and the model of a kind; a kind beyond the table reads as kind 4.
double MapFigureSize(uint8_t kind);
TGUID MapFigureModel(uint8_t kind);

// How long positions are averaged, how far back the direction looks and when a silent figure goes.
inline constexpr int64_t kMapFigureRecentMs = 250, kMapFigureHistoryMs = 1000, kMapFigureRemoveMs = 500;
// The texture of the figure's icon, its size and colours (0xAARRGGBB).
inline constexpr uint8_t kMapTextureFigure = 32;
inline constexpr float kMapFigureIconSize = 512;
inline constexpr uint32_t kMapFigureIconTargeted = 0xFFFF0000, kMapFigureIconPlain = 0xFFFFFFFF;

// ---- least squares

// The normal equations of a linear least-squares fit with Count unknowns: a Count x (Count + 1) matrix of
// extended-precision sums, all 0 at creation.
class TLeastSquareFit {
  public:
    using TMatrix = std::vector<std::vector<long double>>;
    explicit TLeastSquareFit(int32_t count);
    // Adds Row[r] x Row[c] to (r, c) for r < Count and c = r .. Count (upper triangle and right-hand side);
    // row holds Count + 1 values.
    void AddRow(const std::vector<long double>& row);
    // Mirrors the upper triangle and solves by Gauss-Jordan elimination; the right-hand column (Count values)
    // is copied out whatever happens, false when the equations are singular.
    bool Solve(std::vector<long double>& coefficients);

    int32_t Count = 0;
    TMatrix Matrix;
};

// Fits Y = a + b X through the points (X[i], Y[i]); false when the normal equations are singular.
bool LSF(const std::vector<long double>& x, const std::vector<long double>& y, long double& a,
         long double& b);

// One fitted line through ground points: its ends above the first and last point and the mean distance of
// the points from it; Valid false when the fit's equations were singular.
struct TQZMapLineFit {
    bool Valid = false;
    D3DXVECTOR3 S{0, 0, 0}, E{0, 0, 0};
    long double Error = 0;
};
// Z = a + b X over (X, Z).
TQZMapLineFit FitGroundLine(const std::vector<D3DXVECTOR3>& points);
// X = a' + b' Z over (X, Z), the axes exchanged.
TQZMapLineFit FitGroundLineFlipped(const std::vector<D3DXVECTOR3>& points);
// The direction of motion of ground points in order of arrival, normalised: none (0, 0, 0) below two
// points, oldest to newest below five, otherwise the better fit (the flipped one when its error is
// smaller); a fit with singular equations gives way to the other, and both failing to oldest to newest.
D3DXVECTOR3 MapFigureDirection(const std::vector<D3DXVECTOR3>& points);
// The figure's turn: the signed angle from (0, -1) to (X, Z) of the direction, 0 for none.
float MapFigureAngle(const D3DXVECTOR3& direction);

// ---- the PTZ follow relay

using TQZMapNodePTZCameraRendererPtr = std::shared_ptr<TQZMapNodePTZCameraRenderer>;
// The PTZ camera renderer's follow: the node follows the figure (nil stops) and, with a figure, the
// renderer takes the figure's positions (`MapFigurePositionForPTZ`). UI thread.
void FollowFigureWithPTZRenderer(const TQZMapNodePTZCameraRendererPtr& renderer,
                                 const IQZMapFigurePtr& figure, const D3DXVECTOR3& point, double size);
// A followed figure's predicted position: with InstantlyRotatePTZ every position turns the camera; otherwise
// a point farther than RotationSensitivity x size from the line through the footprint's first outline
// segment only changes the zoom (a figure well inside the view), a nearer one turns the camera.
void MapFigurePositionForPTZ(const TQZMapNodePTZCameraRendererPtr& renderer, const D3DXVECTOR3& point,
                             double size);
// That rule for the outline segment a-b: true when the step only zooms.
bool MapFigureZoomOnly(bool instantlyRotate, int32_t rotationSensitivity, const D3DXVECTOR3& a,
                       const D3DXVECTOR3& b, const D3DXVECTOR3& point, double size);

// ---- figures

class TQZMapFigure : public IQZMapFigure, public std::enable_shared_from_this<TQZMapFigure> {
  public:
    // One position of the figure's history.
    struct TPosition {
        int64_t Time = 0;
        D3DXVECTOR3 GroundPoint{0, 0, 0};
        D3DXVECTOR2 ImagePoint{0, 0};
    };

    explicit TQZMapFigure(std::shared_ptr<TQZTrackerInfoProjector> projector);

    // ---- IQZMapFigure
    int32_t GetObjectID() const override;
    bool HasPosition() const override;
    bool IsTracked() const override;
    bool IsTargeted() const override;
    D3DXVECTOR3 GetPosition() const override;
    D3DXMATRIX GetTransform() const override;
    int64_t GetLastUpdate() const override;
    uint8_t GetKind() const override;
    D3DXMATRIX CombineTransform(const D3DXMATRIX& m) const override;
    void ClearTargeted() override;
    // With a PTZ renderer and (force, or its node's AutoTrack): Targeted, and the renderer's follow posted to
    // the UI thread (run at once there).
    void Target(const D3DXVECTOR3& point, bool force) override;
    void NotifyRemoved() override;
    void SetPositionCallback(TQZMapFigurePositionCallback callback) override;
    void SetRemovedCallback(TQZMapFigureRemovedCallback callback) override;

    TQZMapNodePTZCameraRendererPtr GetPTZRenderer() const;
    TQZFloatRect GetBox() const;
    D3DXVECTOR3 GetDirection() const;
    std::vector<TPosition> GetRecent() const;
    std::vector<TPosition> GetHistory() const;

    // The object of a frame whose picture is imageSize: ID, kind, Tracked flag and box, a new ground point,
    // position, direction and transform, the nearest PTZ camera, automatic following and the position
    // callback; LastUpdate := now (also without a ground point).
    void Update(QSize imageSize, const TQZFigure& object);

  private:
    friend class TQZTrackerInfoProjector;
    // Target; alwaysPost: the follow is queued even on the UI thread (an update may run under the camera
    // renderer's frame lock).
    void DoTarget(const D3DXVECTOR3& point, bool force, bool alwaysPost);
    // Bottom: the ground point of the box's bottom centre, else of its centre. False without one.
    bool AddNewPosition(bool bottom, QSize imageSize);
    // Under the lock.
    void CalculatePosition();
    void CalculateDirection();
    void UpDateTransformation();

    std::weak_ptr<TQZTrackerInfoProjector> Projector;
    std::shared_ptr<std::mutex> Lock;

    int32_t ObjectID = -1;
    uint8_t Kind = 4;
    bool HasGroundPosition = false;
    TQZFloatRect Box;
    bool Tracked = false;
    D3DXVECTOR3 Position{0, 0, 0};
    bool Targeted = false;
    D3DXVECTOR3 Direction{0, 0, 0};
    D3DXMATRIX World;
    std::vector<TPosition> Recent, History;
    int64_t LastUpdate = 0;
    std::weak_ptr<TQZMapNodePTZCameraRenderer> PTZRenderer;
    TQZMapFigureRemovedCallback RemovedCallback;
    TQZMapFigurePositionCallback PositionCallback;
};
using TQZMapFigurePtr = std::shared_ptr<TQZMapFigure>;

// ---- projectors

using TQZMapNodeCameraRendererPtr = std::shared_ptr<TQZMapNodeCameraRenderer>;

// What a camera's analytics send per frame turned into things on the map.
class IQZMotionInfoProjector {
  public:
    virtual ~IQZMotionInfoProjector() = default;
    virtual IQZMapNodeRendererHostPtr GetMapView() const = 0;
    virtual TQZMapNodeCameraRendererPtr GetCameraRenderer() const = 0;
    // One frame's information of the projector's kind; imageSize is the frame's picture.
    virtual void Update(QSize imageSize, const IQZMotionInfoPtr& info) = 0;
};
using IQZMotionInfoProjectorPtr = std::shared_ptr<IQZMotionInfoProjector>;

// Holds the map view and the camera renderer weakly: the renderer owns its projector.
class TQZMotionInfoProjector : public IQZMotionInfoProjector {
  public:
    TQZMotionInfoProjector(IQZMapNodeRendererHostPtr mapView,
                           const TQZMapNodeCameraRendererPtr& cameraRenderer);
    IQZMapNodeRendererHostPtr GetMapView() const override { return MapView.lock(); }
    TQZMapNodeCameraRendererPtr GetCameraRenderer() const override { return CameraRenderer.lock(); }

  protected:
    std::weak_ptr<IQZMapNodeRendererHost> MapView;
    std::weak_ptr<TQZMapNodeCameraRenderer> CameraRenderer;
};

class TQZTrackerInfoProjector : public TQZMotionInfoProjector,
                                public IQZMapCameraTrackerProjector,
                                public std::enable_shared_from_this<TQZTrackerInfoProjector> {
  public:
    using TQZMotionInfoProjector::TQZMotionInfoProjector;
    ~TQZTrackerInfoProjector() override;

    // ---- as the camera renderer drives it
    // A frame's picture (at whatever scale it was decoded: boxes are taken relative to it) and its tracker
    // information. Delivery thread, under the renderer's frame lock.
    void Update(const IQZImagePtr& image, const IQZMotionInfoPtr& trackerInfo) override;
    IQZMapFigurePtr GetSelectedFigure() override { return GetSelected(); }

    // The tracker's objects in order (figures made as new IDs come), then figures silent for more than
    // 500 ms told (`NotifyRemoved`) and removed, last first. Delivery thread.
    void Update(QSize imageSize, const IQZMotionInfoPtr& info) override;
    // Map units per metre of the camera's floor or site picture; 0 until read.
    double GetScale() const;
    // The figure under the mouse at the last Render, or nil.
    IQZMapFigurePtr GetSelected() const;
    // Every figure told and removed, last first; no selection. UI thread.
    void Clear() override;
    // The overlay pass (UI thread): the scale, the PTZ snapshot, the selection and the figures' models.
    void Render() override;

    // The PTZ camera renderers among the children of the view's shown node (the camera's parent renderer
    // when the view is not the map view), for the delivery thread's nearest-camera search. UI thread.
    void RefreshPTZCandidates();
    // The nearest PTZ camera renderer of the snapshot that can see the point (smallest positive distance in
    // metres; with its position, showing its footprint and not being calibrated); nil when none.
    TQZMapNodePTZCameraRendererPtr FindPTZRendererFor(const D3DXVECTOR3& point) const;
    std::vector<TQZMapFigurePtr> GetFigures() const;
    TQZMapFigurePtr FindFigure(int32_t objectID) const;

    // ---- what the tests and the camera renderer replace
    // The tick count (nil: GetTickCount64).
    void SetTickSource(std::function<int64_t()> tick);
    int64_t Now() const;
    // Where calls for the UI thread go (nil: queued on the application object).
    void SetUIPoster(std::function<void(std::function<void()>)> poster);
    // Runs the call on the UI thread: at once when already there (unless always posted), else posted.
    void RunOnUIThread(std::function<void()> call, bool alwaysPost = false) const;
    // A figure's follow by a PTZ camera renderer (`FollowFigureWithPTZRenderer`), for the UI thread. At
    // most one call waits there per projector: a newer follow replaces the waiting one and the call, when it
    // runs, carries out the latest, so a UI thread that falls behind the tracker skips follows instead of
    // piling calls up. At once when already on the UI thread with no poster set (unless always posted); that
    // voids a waiting older follow.
    void PostFollow(const TQZMapNodePTZCameraRendererPtr& renderer, const TQZMapFigurePtr& figure,
                    const D3DXVECTOR3& point, bool alwaysPost);
    // Whether a follow call is posted and not yet run, and the follows replaced while one waited (tests,
    // diagnostics).
    bool IsFollowPending() const;
    uint64_t GetSkippedFollowCount() const;
    // The ground point of an image point (nil: the camera renderer's PickGroundPoint).
    using TGroundPicker = std::function<bool(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint,
                                             D3DXVECTOR3& mapPoint)>;
    void SetGroundPicker(TGroundPicker picker);
    bool PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint,
                         D3DXVECTOR3& mapPoint) const;
    // The mouse's point on the ground (nil: the map view's, when it is the map view).
    void SetMouseGroundSource(std::function<bool(D3DXVECTOR3&)> source);
    // The scale used until the camera's picture gives one (the picture's wins when ready).
    void SetScale(double scale);
    // The kind's model scaling as last made, and the scale it was made for (0: not yet).
    D3DXMATRIX GetModelScaling(uint8_t kind, double& scale) const;

    std::shared_ptr<std::mutex> GetLock() const { return Lock; }

  private:
    friend class TQZMapFigure;
    struct TModelCacheEntry {
        D3DXMATRIX Matrix = [] {
            D3DXMATRIX m;
            D3DXMatrixIdentity(&m);
            return m;
        }();
        double Scale = 0;
    };
    void GetScaleForModel(uint8_t kind);
    void RenderFigureMeshes(const std::vector<TQZMapFigurePtr>& figures,
                            const std::vector<D3DXMATRIX>& transforms, const IQZMapFigurePtr& selected);
    // Tells the figures and drops them (none of them under the lock).
    static void NotifyAll(const std::vector<TQZMapFigurePtr>& removed);
    // The posted call of PostFollow: takes the waiting follow and carries it out. UI thread.
    void RunPendingFollow();

    // The follow waiting for the UI thread, and whether a call for it is posted (under the lock).
    struct TPendingFollow {
        std::weak_ptr<TQZMapNodePTZCameraRenderer> Renderer;
        std::weak_ptr<TQZMapFigure> Figure;
        D3DXVECTOR3 Point{0, 0, 0};
    };
    std::optional<TPendingFollow> PendingFollow;
    bool FollowPosted = false;
    uint64_t SkippedFollows = 0;

    std::shared_ptr<std::mutex> Lock = std::make_shared<std::mutex>();
    double Scale = 0;
    // In insertion order; an object ID appears once.
    std::vector<TQZMapFigurePtr> Figures;
    std::array<TModelCacheEntry, kMapFigureKindCount> ModelCache{};
    IQZMapFigurePtr Selected;
    std::vector<std::weak_ptr<TQZMapNodePTZCameraRenderer>> PTZCandidates;
    std::function<int64_t()> Tick;
    std::function<void(std::function<void()>)> Poster;
    TGroundPicker GroundPicker;
    std::function<bool(D3DXVECTOR3&)> MouseGroundSource;
};
using TQZTrackerInfoProjectorPtr = std::shared_ptr<TQZTrackerInfoProjector>;

// A tracker projector of the camera renderer in the map view, with the PTZ snapshot taken. UI thread.
// Makes the camera renderers' tracker projectors these (the maps module; tests too). The returned procedure
// puts the factory it replaced back.
TQZUndoProc InstallMapProjectors();

TQZTrackerInfoProjectorPtr CreateTrackerInfoProjector(const IQZMapNodeRendererHostPtr& mapView,
                                                      const TQZMapNodeCameraRendererPtr& cameraRenderer);
