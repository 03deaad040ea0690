#pragma once
// The layout catalogue: the layouts a display can take. It reads "Layouts.qze" from the program's "Data"
// folder and shows its layouts as thumbnail buttons on the "Layouts" page, one tab per group of the file.
// A click on a thumbnail sets its layout on the primary display; a drag carries it (the layout drag object)
// to any display or remote monitor. Two built-in layouts (one pane, 2 x 2 panes) exist without any file.
// The catalogue also answers layout look-ups by GUID and tells how many panes the video card can afford.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZList.h"
#include "video/core/QZLayout.h"

class TQZLayoutEx;
class TQZLayoutGroup;
class TQZLayoutMgr;

QZ_EXCEPTION_CLASS(EQZLayoutMgrException, Exception)

// The tab caption of a group key ("Unknown group" for a key the catalogue does not know).
std::string LayoutGroupCaption(const std::string& groupKey);

// Draws a layout's panes onto the whole picture: black ground, cream pane borders, spots silver, other
// panes grey.
void DrawLayoutThumbnail(const TQZLayout& layout, QImage& picture);

// Where the thumbnails of a group go on a scroll box of the given client size.
struct TQZThumbnailArrangement {
    int Columns = 0;
    int Rest = 0;
    int Gap = 0;
    bool ScrollBar = false;
    std::vector<QPoint> Positions; // top-left corner of each button, in list order
};
TQZThumbnailArrangement ArrangeThumbnails(int clientWidth, int clientHeight, int scrollBarWidth,
                                          int thumbWidth, int thumbHeight, int count);

// The panes the video card affords, from the start-up card test (32 when it did not run to its end).
int32_t GetMaxPanelCountFor(bool cardTestDone, uint32_t textureMemoryMB);

// A thumbnail button; its mouse goes to the group.
class TQZLayoutButton : public QToolButton {
    Q_OBJECT
  public:
    TQZLayoutButton(TQZLayoutEx* entry, QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

  private:
    TQZLayoutEx* m_entry;
};

// One catalogue entry.
class TQZLayoutEx {
  public:
    TQZLayoutEx(TQZLayoutGroup* group, int32_t index, const IQZDataPtr& data);
    ~TQZLayoutEx();

    int32_t Index = 0;
    QImage Thumbnail;
    // Guarded: the page list may go before the catalogue.
    QPointer<TQZLayoutButton> Button;
    std::unique_ptr<TQZLayout> Layout;
    TQZLayoutGroup* Group = nullptr;
};

// One group of the file: one tab and one page.
class TQZLayoutGroup : public QObject {
    Q_OBJECT
  public:
    TQZLayoutGroup(TQZLayoutMgr* manager, int32_t index, const std::string& caption, const IQZDataPtr& data,
                   QScrollArea* scrollBox, QWidget* page);
    ~TQZLayoutGroup() override;

    void LoadFromQZData(const IQZDataPtr& data);
    void Arrange();
    // The entry of a layout GUID, nil when the group has none.
    TQZLayoutEx* FindLayout(const TGUID& id) const;

    // Thumbnail mouse.
    void ThumbMouseDown(TQZLayoutEx* entry, QPoint pos);
    void ThumbMouseMove(TQZLayoutEx* entry, QPoint pos, bool leftDown);
    void ThumbMouseUp(TQZLayoutEx* entry);
    void StartDrag(TQZLayoutEx* entry);
    void DragEnd(bool accepted);
    // What the repaint timer does once after a drag started.
    void RepaintTimerFired();

    QPointer<QWidget> Page;
    QTimer RepaintTimer;
    float Aspect = 0;
    TQZGUIDObjectList<TQZLayoutEx> Layouts{true};
    std::string Caption;
    bool Dragging = false;
    bool Vertical = false;
    int32_t ThumbWidth = 0;
    int32_t ThumbHeight = 0;
    TQZLayoutMgr* Manager = nullptr;
    int32_t Index = 0;
    int32_t MouseDownX = 0;
    int32_t MouseDownY = 0;
    QPointer<QScrollArea> ScrollBox;
    TGUID SelectedLayoutID;
    bool MouseIsDown = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A drag started since the last press, so the release sets nothing.
    bool m_draggedSincePress = false;
    // The scroll box whose events are filtered, compared as an object: the filter also sees its events while
    // it is being destroyed, when it is no longer a scroll area to cast to.
    QObject* m_filtered = nullptr;
};

class TQZLayoutMgr : public QObject {
    Q_OBJECT
  public:
    // Reads the catalogue file when it exists; a file that cannot be read raises.
    TQZLayoutMgr(QTabBar* tabSet, QStackedWidget* pageList, const std::string& fileName);
    ~TQZLayoutMgr() override;

    // The layout of that GUID (the built-in ones, else the first group holding it); the single-pane layout
    // for any other GUID or when the look-up fails. Owned by the catalogue: callers copy it.
    const TQZLayout* GetLayout(const TGUID& id) const;
    TGUID GetSinglePaneLayoutID() const { return SinglePaneLayout->ID; }
    TGUID GetQuadLayoutID() const { return QuadLayout->ID; }
    int32_t GetMaxPanelCount() const;
    void ArrangeAll();

    // The error text when a display may not take a layout of paneCount panes (playback: the display is in
    // playback mode); empty when it may.
    std::string GetLayoutLimitError(int32_t paneCount, bool playback) const;

    // Sets a layout on a display (index, layout, empty, keep modified); the display manager installs it.
    std::function<void(int32_t displayIndex, const TGUID& layoutID, bool empty, bool keepModified)>
        SetDisplayLayout;

    QPointer<QTabBar> TabSet;
    QPointer<QStackedWidget> PageList;
    TQZObjectList<TQZLayoutGroup> Groups{true};
    std::unique_ptr<TQZLayout> SinglePaneLayout;
    std::unique_ptr<TQZLayout> QuadLayout;

  private:
    void TabChanged(int index);
};

// The process's catalogue: made by InitLayoutManager from DataFolder() + "/Layouts.qze", freed by
// DoneLayoutManager. Nil outside that time.
extern TQZLayoutMgr* LayoutMgr;
void InitLayoutManager(QTabBar* tabSet, QStackedWidget* pageList);
void DoneLayoutManager();
