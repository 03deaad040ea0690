#pragma once
// The four process-wide drag objects. Cameras, catalogue layouts, saved views and map nodes are dragged
// between the side panels, the panes of every display, the slide show and the remote-monitor panel; each
// drag carries the one global object of its kind. A source fills that object, registers a finish handler
// on it and starts the drag (BeginDrag); a target recognises the kind and reads the carried data. What a
// drop does is the target's business.
//
// Qt moves the drag: a QDrag whose MIME data names only the kind and this process, so a drop from another
// program is never taken for one of ours. The drag picture and its hot spot are the QDrag's pixmap; a
// picture replaced while the drag runs (a snapshot that arrived late) is shown by a frameless translucent
// window that follows the cursor.
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZList.h"
#include "foundation/QZScopedOverride.h"

class QDrag;
class QMimeData;
class TQZDirectX;
class IQZMap;
class IQZMapNode;

// ---------------------------------------------------------------------------------------------------------
// Finish handlers: method pointers (code, data) kept in a TQZMethodList, so registering the same method of
// the same object twice keeps one entry.

using TQZDragFinishCode = void (*)(const void* data, bool accepted);

namespace qzdrag_detail {
template <auto Member, class T> void InvokeFinish(const void* data, bool accepted) {
    (static_cast<T*>(const_cast<void*>(data))->*Member)(accepted);
}
} // namespace qzdrag_detail

// The finish handler "object->Member(accepted)".
template <auto Member, class T> TQZMethod DragFinishHandler(T* object) {
    TQZDragFinishCode code = &qzdrag_detail::InvokeFinish<Member, T>;
    return TQZMethod{reinterpret_cast<const void*>(code), object};
}

// ---------------------------------------------------------------------------------------------------------

enum TQZDragKind : uint8_t { dkCamera = 0, dkLayout = 1, dkView = 2, dkMap = 3 };

// The window that shows a drag picture replaced during a drag, under the cursor at the hot spot.
class TQZDragImageWindow;

class TQZCustomDragObject {
  public:
    explicit TQZCustomDragObject(TQZDragKind kind);
    virtual ~TQZCustomDragObject();
    TQZCustomDragObject(const TQZCustomDragObject&) = delete;
    TQZCustomDragObject& operator=(const TQZCustomDragObject&) = delete;

    TQZDragKind GetKind() const { return m_kind; }

    // Text and frame drawn onto a drag picture; the base draws nothing.
    virtual void DrawDragText(QImage& bitmap) {}
    virtual void DrawDragFrame(QImage& bitmap) {}
    // Makes the picture the drag image; hot spot (width div 2, height div 3).
    virtual void SetDragImage(const QImage& bitmap);
    // Replaces the drag image while a drag is under way (100 x 75).
    virtual void UpdateDragImage(const QImage& bitmap);

    void AddFinishHandler(TQZMethod handler);
    void RemoveFinishHandler(TQZMethod handler);
    // Every registered handler, from the last registered to the first; a handler may remove itself.
    void NotifyFinished(bool accepted);
    // Called when the drag ends (target nil when none took it).
    virtual void Finished(QObject* target, int x, int y, bool accepted);

    // The screen rectangle the drag image covers with the cursor at point.
    QRect GetDragImageRect(QPoint point) const;
    // Around every repaint that could paint over the drag image.
    void HideDragImage();
    void ShowDragImage();

    const QImage& GetDragImage() const { return DragImages; }
    QPoint GetHotSpot() const { return m_hotSpot; }
    bool IsDragging() const { return m_dragging; }
    // The window showing a replaced picture, nil while none is shown (tests look at it).
    QWidget* GetDragImageWindow() const;

    // Hands the object to Qt's drag machinery from source and returns when the drag has ended and the
    // finish handlers ran; true when a target accepted the drop.
    bool BeginDrag(QWidget* source);

    int32_t ImageWidth = 100;
    int32_t ImageHeight = 75;

  protected:
    TQZMethodList FinishHandlers;
    QImage DragImages;

  private:
    void ShowImageWindow();

    TQZDragKind m_kind;
    QPoint m_hotSpot;
    bool m_dragging = false;
    bool m_imageHidden = false;
    std::unique_ptr<TQZDragImageWindow> m_window;
};

// ---------------------------------------------------------------------------------------------------------
// Camera drags.

// A pane camera item's states.
enum TQZDragCameraState : int32_t {
    dcsImage = 0,
    dcsWaitingForRefresh = 1,
    dcsCameraLost = 2,
    dcsServerLost = 3,
    dcsNoData = 4,
};

// What a camera drag needs of a dragged pane camera item; the pane camera item implements it.
class IQZDragCameraItem {
  public:
    virtual ~IQZDragCameraItem() = default;
    virtual TGUID GetCameraID() const = 0;
    virtual std::string GetCameraName() const = 0;
    virtual int32_t GetState() const = 0;
    // The camera is shown upright.
    virtual bool IsPortrait() const = 0;
    // The item's current picture copied from the renderer at that size; raises when it cannot.
    virtual QImage CopyPicture(TQZDirectX* directX, int width, int height) = 0;
};
using TQZDragCameraItems = std::vector<std::unique_ptr<IQZDragCameraItem>>;

// What a camera drag needs of a display; the display of one monitor implements it.
class IQZDragDisplay {
  public:
    virtual ~IQZDragDisplay() = default;
    virtual TQZDirectX* GetDirectX() = 0;
};

class TQZDisplayDragObject : public TQZCustomDragObject {
  public:
    TQZDisplayDragObject();
    ~TQZDisplayDragObject() override;

    void DrawDragText(QImage& bitmap) override;
    void DrawDragFrame(QImage& bitmap) override;
    // 100 x 75 and 75 x 100 are taken as they are; others are stretched to 100 x 75 (wider than high) or
    // 75 x 100; then the text and the frame.
    void SetDragImage(const QImage& bitmap) override;
    void UpdateDragImage(const QImage& bitmap) override;

    // Clears the carried data and sets the source; a non-null picture becomes the drag image.
    void Initialize(QWidget* source, const QImage& bitmap);
    // One camera; the drag image is the picture when one is given, else built from the item.
    void SetCamera(QWidget* source, std::unique_ptr<IQZDragCameraItem> item, const QImage& bitmap,
                   uint8_t sourceMode, IQZDataPtr paneData, IQZDragDisplay* sourceDisplay);
    // Several cameras; without a picture the stock several-cameras picture when multiple, else built from
    // the first item.
    void SetCameras(QWidget* source, TQZDragCameraItems items, IQZDragDisplay* sourceDisplay,
                    IQZDataPtr paneData, uint8_t sourceMode, const QImage& bitmap, bool multiple);
    IQZDragCameraItem* GetCameraItem() const;
    void FreeCameraItems();

    // The drag image of a camera item: its picture, a status picture or a text.
    void BuildCameraDragImage(IQZDragCameraItem* item, bool update);
    // ImageWidth x ImageHeight, grey with a yellow border, the text in white, word-wrapped.
    QImage CreateNonSupportedBitmap(const std::string& text) const;

    // For sources: a still image of a camera arrived. While a drag runs and it belongs to the first dragged
    // camera it becomes the drag image; true then.
    bool SnapshotArrived(const TGUID& cameraID, const QImage& picture);
    // For sources' finish handlers when the drop was not accepted: frees the items and cancels the pending
    // still-image request of the first item's camera.
    void DropNotAccepted(const std::function<void(const TGUID& cameraID)>& cancelImageRequest);

    IQZDataPtr PaneData;
    uint8_t SourceMode = 0;
    IQZDragDisplay* TargetDisplay = nullptr;
    QPointer<QWidget> Source;
    bool AddOnDrop = false;
    TQZDragCameraItems CameraItems;
    IQZDragDisplay* SourceDisplay = nullptr;
    TQZDirectX* DirectX = nullptr;
};

class TQZLayoutDragObject : public TQZCustomDragObject {
  public:
    TQZLayoutDragObject() : TQZCustomDragObject(dkLayout) {}
    TGUID LayoutID;
};

class TQZViewDragObject : public TQZCustomDragObject {
  public:
    TQZViewDragObject() : TQZCustomDragObject(dkView) {}
    TGUID ViewID;
};

class TQZMapDragObject : public TQZCustomDragObject {
  public:
    TQZMapDragObject() : TQZCustomDragObject(dkMap) {}
    std::shared_ptr<IQZMap> Map;
    std::shared_ptr<IQZMapNode> Node;
};

// The global objects: made by InitDragObjects (map, view, layout, camera), freed by DoneDragObjects (map,
// view, camera, layout). Nil outside that time.
extern TQZDisplayDragObject* DisplayDragObject;
extern TQZLayoutDragObject* LayoutDragObject;
extern TQZViewDragObject* ViewDragObject;
extern TQZMapDragObject* MapDragObject;
void InitDragObjects();
void DoneDragObjects();

// ---------------------------------------------------------------------------------------------------------
// Qt's side.

// The MIME type of our drags; its data is "<kind> <process ID>".
inline constexpr const char* kQZDragMimeType = "application/x-quorvane-drag";
QMimeData* CreateDragMimeData(TQZDragKind kind);
// The global object a drag carries: nil unless the MIME data is ours, of this process, of a known kind.
TQZCustomDragObject* DragObjectFromMimeData(const QMimeData* mime);

// Runs a prepared drag and returns the action the target took (Qt::IgnoreAction: none). The default runs
// QDrag::exec; a test plays the target's part for the life of a TQZScopedDragExecProc, which puts the
// previous procedure back when it goes.
using TQZDragExecProc = std::function<Qt::DropAction(QDrag& drag)>;
class TQZScopedDragExecProc : TQZScopedOverride<TQZDragExecProc> {
  public:
    explicit TQZScopedDragExecProc(TQZDragExecProc proc);
    ~TQZScopedDragExecProc();
};

// What a drop target implements: the displays, the remote-monitor panel, the slide show.
class IQZDragTarget {
  public:
    virtual ~IQZDragTarget() = default;
    // The cursor entered or moved over the target (pos in the widget's coordinates); true when a drop
    // there would be taken.
    virtual bool DragOver(TQZCustomDragObject& object, QPoint pos) = 0;
    virtual void DragLeave(TQZCustomDragObject& object) {}
    // True when the target took the drop.
    virtual bool DragDrop(TQZCustomDragObject& object, QPoint pos) = 0;
};

// Makes a widget a drop target: Qt's drag events over it go to the target as our drag objects. Owned by
// the widget.
class TQZDragTargetBinding : public QObject {
    Q_OBJECT
  public:
    TQZDragTargetBinding(QWidget* widget, IQZDragTarget* target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    IQZDragTarget* m_target;
    TQZCustomDragObject* m_over = nullptr;
};
