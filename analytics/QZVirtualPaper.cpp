/*
 * Keeps the figures a user draws over a picture, turns mouse input into drawing, selecting and
 * dragging, and paints the result on a rendering device. A figure being drawn sits in NewFigure
 * while Drawing is set and moves to Items, which owns the finished ones, when it is accepted.
 * Selected and the selection list hold plain pointers to those figures, so both must let go of a
 * figure before it is freed. A press is offered to the existing figures first and starts a new one
 * only if none takes it. Painting fills the polygons and then draws the figures over the fills.
 */
#include "analytics/QZVirtualPaper.h"

#include <mutex>

#include <QImage>
#include <algorithm>

#include "analytics/QZPaperPerspectiveCalibrator.h"
#include "analytics/QZPaperThresholdDirection.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

// ---- selection list ----

TQZPaperPoints* TQZSelectionList::GetItem(int index) const {
    // An index outside the list gives null. SelectAt() relies on this: a CurrentIndex of -1
    // becomes "nothing to select".
    return index >= 0 && index < int(Items.size()) ? Items[index] : nullptr;
}

void TQZSelectionList::Clear() {
    Items.clear();
    CurrentIndex = -1;
    // No point inside the control equals this position, so the next press collects its figures
    // anew even where the mouse has not moved.
    LastPosition = {-1, -1};
}

// Compares pointers only, so a figure that is not in the list changes nothing. Must run before the
// figure is freed, as the list does not own it.
void TQZSelectionList::Remove(const TQZPaperPoints* figure) {
    auto found = std::find(Items.begin(), Items.end(), figure);
    if (found == Items.end()) return;
    int index = int(found - Items.begin());
    Items.erase(found);
    // Keeps the index on the same figure or, if that one went, on its successor. With three
    // figures and index 2, removing figure 0 gives 1; removing figure 2 itself also gives 1, the
    // new last one. Removing the only figure gives -1.
    if (CurrentIndex > index || CurrentIndex >= int(Items.size())) --CurrentIndex;
}

// Collects the figures under the point and returns whether the caller has to choose a figure anew.
// False means the same position or the same figures as before, so the present selection stays.
bool TQZSelectionList::Update(int32_t x, int32_t y) {
    if (QPoint(x, y) == LastPosition) return false;
    LastPosition = {x, y};
    std::vector<TQZPaperPoints*> collected;
    for (const auto& item : Paper->Items) {
        if (Paper->HitOnlyModeFigures && item->GetMode() != Paper->Mode) continue;
        if (item->ContainsPoint(x, y)) collected.push_back(item.get());
    }
    // An empty result never counts as unchanged here: a press on another empty spot must return
    // true with CurrentIndex -1, which makes SelectAt() deselect.
    if (collected == Items && !collected.empty()) return false;
    Items = std::move(collected);
    // The preferred figure is the selected one if it lies under the point, else the first of the
    // active group. If only figures of other groups are hit the index stays -1: a single press
    // selects none of them, but Next() then starts at index 0.
    CurrentIndex = -1;
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->Group == Paper->ActiveGroup) {
            CurrentIndex = int(i);
            break;
        }
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == Paper->Selected) CurrentIndex = int(i);
    return true;
}

// Steps round the list, so repeated double clicks reach figures lying under one another: from
// index 2 of three it goes to 0. The selected figure is passed over unless it is the only one.
// Only an empty list gives null.
TQZPaperPoints* TQZSelectionList::Next() {
    int count = int(Items.size());
    for (int step = 0; step < count; ++step) {
        CurrentIndex = (CurrentIndex + 1) % count;
        TQZPaperPoints* figure = Items[CurrentIndex];
        if (figure != Paper->Selected || count == 1) return figure;
    }
    return nullptr;
}

// ---- the paper ----

namespace {

std::mutex g_rendererFactoryLock;
std::function<std::unique_ptr<TQZDirectXObjectRenderer>()> g_rendererFactory;

std::unique_ptr<TQZDirectXObjectRenderer> MakePaperRenderer() {
    // The factory is copied under the lock and called after it is released, since a factory that
    // sets another factory would otherwise block on this non-recursive mutex.
    std::function<std::unique_ptr<TQZDirectXObjectRenderer>()> factory;
    {
        std::lock_guard guard(g_rendererFactoryLock);
        factory = g_rendererFactory;
    }
    std::unique_ptr<TQZDirectXObjectRenderer> renderer = factory ? factory() : nullptr;
    // No factory, or one that returns null, gives the standard renderer, so the paper can use
    // Renderer without a null check.
    return renderer ? std::move(renderer) : std::make_unique<TQZDirectXObjectRenderer>();
}

} // namespace

TQZVirtualPaper::TQZVirtualPaper(QWidget* control, TQZVirtualPaperMode mode)
    : Mode(mode), Control(control), Renderer(MakePaperRenderer()) {
    // Without a limit set for a mode, only MaxObjects restricts the number of its figures.
    std::fill(std::begin(ModeLimits), std::end(ModeLimits), INT_MAX);
    Select(nullptr);
}

// The paper and its renderer must hold the same device, so both change here. Paint() and
// PaintInRect() pass the device in again at each call.
void TQZVirtualPaper::SetDirectX(TQZDirectX* directX) {
    DirectX = directX;
    Renderer->SetDirectX(directX);
}

void TQZVirtualPaper::SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer> renderer) {
    Renderer = renderer ? std::move(renderer) : std::make_unique<TQZDirectXObjectRenderer>();
    // The new renderer knows no device yet; it gets the paper's present one at once instead of
    // waiting for the next paint.
    Renderer->SetDirectX(DirectX);
}

void TQZVirtualPaper::SetRendererFactoryForTest(
    std::function<std::unique_ptr<TQZDirectXObjectRenderer>()> factory) {
    std::lock_guard guard(g_rendererFactoryLock);
    g_rendererFactory = std::move(factory);
}

std::unique_ptr<TQZVirtualPaper> TQZVirtualPaper::CreateForRect(QWidget* control, TQZVirtualPaperMode mode,
                                                                const TQZRect& rect) {
    auto paper = std::make_unique<TQZVirtualPaper>(control, mode);
    paper->SetPaperRect(rect);
    return paper;
}

TQZVirtualPaper::~TQZVirtualPaper() {
    // The resource manager may already be gone when the program ends, hence the check. A negative
    // number means that no fill texture was made.
    if (FillTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(FillTexture);
    NewFigure.reset();
    Selection.Clear();
    Selected = nullptr;
    Items.clear();
}

void TQZVirtualPaper::SetPaperRect(const TQZRect& rect) {
    PaperRect = TargetRect = rect;
    // From now on Paint() keeps this rectangle; without the flag it would replace it with the
    // control's client rectangle at each paint.
    PaperRectFixed = true;
}

QPoint TQZVirtualPaper::CorrectVirtual(QPoint point) const {
    // Only a complete pair of widths corrects; either one unset (or 0) leaves the point as it is.
    if (CorrectionTargetWidth <= 0 || CorrectionSourceWidth <= 0) return point;
    return CorrectVirtualPoint(point, CorrectionSourceWidth, CorrectionTargetWidth);
}

TQZPaperPoints* TQZVirtualPaper::GetItem(int index) const {
    return index >= 0 && index < int(Items.size()) ? Items[index].get() : nullptr;
}

// A figure that is not found gives the number of items, not -1, so callers must compare with the
// count. A figure still being drawn is not in Items and counts as not found.
int TQZVirtualPaper::IndexOf(const TQZPaperPoints* figure) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].get() == figure) return int(i);
    return int(Items.size());
}

// Compares the ends as control pixels, so virtual points that fall on the same pixel match. The
// order matters: a line from B to A is not found as A to B. Figures of classes derived from the
// line are considered too.
TQZPaperLine* TQZVirtualPaper::FindLine(QPoint virtualA, QPoint virtualB) const {
    QPoint a = ControlVirtualToPixel(Control, virtualA), b = ControlVirtualToPixel(Control, virtualB);
    for (const auto& item : Items)
        if (auto* line = dynamic_cast<TQZPaperLine*>(item.get()))
            if (line->GetPoint(0) == a && line->GetPoint(1) == b) return line;
    return nullptr;
}

int TQZVirtualPaper::GetGroupItemCount(int32_t group) const {
    return int(std::count_if(Items.begin(), Items.end(), [&](const auto& f) { return f->Group == group; }));
}

// The paper takes ownership and the returned pointer is valid until the figure is deleted. The
// handlers run when the figure is already in Items and selected, OnAdd first.
template <class T> T* TQZVirtualPaper::Append(std::unique_ptr<T> figure) {
    T* added = figure.get();
    Items.push_back(std::move(figure));
    // Set directly and not through Select(), so adding a figure from code neither changes the
    // active group nor switches its handles on.
    Selected = added;
    if (OnAdd) OnAdd(this, added);
    if (OnSelect) OnSelect(this, added);
    return added;
}

TQZPaperLine* TQZVirtualPaper::AddLine(QPoint a, QPoint b, bool isVirtual) {
    return Append(std::make_unique<TQZPaperLine>(Control, a, b, isVirtual, this));
}

TQZPaperDirection* TQZVirtualPaper::AddDirection(QPoint a, QPoint b, bool isVirtual) {
    return Append(std::make_unique<TQZPaperDirection>(Control, a, b, isVirtual, this));
}

TQZPaperRectangle* TQZVirtualPaper::AddRectangle(QPoint a, QPoint b, bool isVirtual) {
    return Append(std::make_unique<TQZPaperRectangle>(Control, a, b, isVirtual, this));
}

TQZPaperAutoPTZCalibrator* TQZVirtualPaper::AddAutoPTZCalibrator(QPoint a, QPoint b, bool isVirtual) {
    return Append(std::make_unique<TQZPaperAutoPTZCalibrator>(Control, a, b, isVirtual, this));
}

// The overlays' form: the polygon joins the paper to be drawn in the paper's style, never as selected.
void TQZVirtualPaper::AddPolygon(const TPoints& points, bool isVirtual) {
    AddPolygonFigure(points, isVirtual);
    // Cleared directly, so OnSelect does not get a second call for the same polygon.
    Selected = nullptr;
}

TQZPaperPolygon* TQZVirtualPaper::AddPolygonFigure(const TPoints& points, bool isVirtual) {
    return Append(std::make_unique<TQZPaperPolygon>(Control, points, isVirtual, this));
}

TQZPaperPolygon* TQZVirtualPaper::AddPolygonFromQZData(const IQZDataPtr& data, bool isVirtual) {
    // Fewer than three entries make no area. The caller gets null and no handler is called, so the
    // result must be checked.
    if (!data || data->GetCount() < 3) return nullptr;
    return Append(std::make_unique<TQZPaperPolygon>(Control, data, isVirtual, this));
}

TQZPaperTripWire* TQZVirtualPaper::AddTripWire(const TPoints& points, bool isVirtual) {
    return Append(std::make_unique<TQZPaperTripWire>(Control, points, isVirtual, this));
}

// The constructor takes the last arguments in another order: length, direction angle, threshold
// angle, then the switch. The two angles are both doubles, so exchanging them would still compile.
TQZPaperThresholdDirection* TQZVirtualPaper::AddThresholdDirection(QPoint start, bool showThresholds,
                                                                   double thresholdAngle,
                                                                   double directionAngle, int32_t length) {
    return Append(std::make_unique<TQZPaperThresholdDirection>(Control, start, length, directionAngle,
                                                               thresholdAngle, showThresholds, this));
}

TQZPaperPerspctivedDirection* TQZVirtualPaper::AddPerspectiveDirection(QPoint corner0, QPoint corner1,
                                                                       QPoint corner2, QPoint corner3,
                                                                       int32_t thickness01,
                                                                       int32_t thickness23, bool isVirtual) {
    return Append(std::make_unique<TQZPaperPerspctivedDirection>(Control, corner0, corner1, corner2, corner3,
                                                                 thickness01, thickness23, isVirtual, this));
}

TQZPaperPerspctivedDirection* TQZVirtualPaper::AddPerspectiveDirectionFromQZData(const IQZDataPtr& data) {
    if (!data || data->GetQZDatas().size() < 4) return nullptr;
    return Append(std::make_unique<TQZPaperPerspctivedDirection>(Control, data, this));
}

TQZPaperPerspctiveCalibrator* TQZVirtualPaper::AddPerspectiveCalibrator(QPoint corner0, QPoint corner1,
                                                                        QPoint corner2, QPoint corner3,
                                                                        QPoint height0Top, QPoint height1Top,
                                                                        bool isVirtual) {
    return Append(std::make_unique<TQZPaperPerspctiveCalibrator>(Control, corner0, corner1, corner2, corner3,
                                                                 height0Top, height1Top, isVirtual, this));
}

TQZPaperThresholdDirection* TQZVirtualPaper::GetThresholdDirection(int n) const {
    return GetItemOfClass<TQZPaperThresholdDirection>(n);
}

TQZPaperTripWire* TQZVirtualPaper::AddTripWireFromQZData(const IQZDataPtr& data, bool isVirtual) {
    return Append(std::make_unique<TQZPaperTripWire>(Control, data, isVirtual, this));
}

void TQZVirtualPaper::Delete(TQZPaperPoints* figure) {
    if (!figure) return;
    // The selection list must not hand the freed figure back on the next double click.
    Selection.Remove(figure);
    // Whatever figure was selected is deselected, and OnSelect reports this while the figure still
    // exists, so a handler can let go of it before the next line frees it.
    Select(nullptr);
    std::erase_if(Items, [&](const auto& f) { return f.get() == figure; });
    Repaint();
}

// Frees the finished figures after the pointers to them are dropped. A figure still being drawn,
// the groups and the active group stay as they are.
void TQZVirtualPaper::Clear() {
    Select(nullptr);
    Selection.Clear();
    Items.clear();
}

// Makes the figure's group the active one, so a handler hears of a group change before it hears of
// the selection. Null leaves the active group alone. OnSelect is called even if the figure was
// already selected.
void TQZVirtualPaper::Select(TQZPaperPoints* figure) {
    Selected = figure;
    if (figure) {
        figure->ShowHandles = true;
        // False is needed here: with true the group's first figure would replace the one just
        // selected.
        SetActiveGroup(figure->Group, false);
    }
    if (OnSelect) OnSelect(this, Selected);
}

// Groups are numbered from 0 to GroupCount - 1; a number beyond that is ignored. With selectFirst
// the group's first figure is selected, or null if the group is empty, and OnSelect then comes
// before OnGroupChange.
void TQZVirtualPaper::SetActiveGroup(int32_t group, bool selectFirst) {
    if (group >= GroupCount) return;
    int32_t old = ActiveGroup;
    ActiveGroup = group;
    if (selectFirst) {
        Selection.Clear();
        TQZPaperPoints* first = nullptr;
        for (const auto& item : Items) {
            if (item->Group == group) {
                item->ShowHandles = true;
                first = item.get();
                break;
            }
            item->ShowHandles = false;
        }
        Selected = first;
        if (OnSelect) OnSelect(this, first);
    }
    if (old != ActiveGroup && OnGroupChange) OnGroupChange(this, ActiveGroup);
}

void TQZVirtualPaper::AddGroup() {
    // The new group's number is the old count: with two groups, 0 and 1, the new one is 2 and the
    // count becomes 3. SetActiveGroup() would refuse this number, as the count is raised only
    // afterwards.
    ActiveGroup = GroupCount;
    ++GroupCount;
    Select(nullptr);
}

// Frees the active group's figures and closes the gap in the numbers; the last group cannot be
// deleted. With three groups and group 1 active, its figures go, those of group 2 move to 1, group
// 0 becomes active and two groups remain.
void TQZVirtualPaper::DeleteGroup() {
    if (GroupCount == 1) return;
    // Dropped before the figures are freed. SetActiveGroup() below selects another figure and
    // makes the one OnSelect call.
    Selected = nullptr;
    // Runs backwards, because erasing moves the later figures down; the indexes still to be
    // visited stay right.
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
        TQZPaperPoints* figure = Items[i].get();
        if (figure->Group == ActiveGroup) {
            Selection.Remove(figure);
            Items.erase(Items.begin() + i);
        } else if (figure->Group > ActiveGroup) {
            --figure->Group;
        }
    }
    SetActiveGroup(std::max(ActiveGroup - 1, 0), true);
    --GroupCount;
}

// Group -1 saves the polygons of all groups. Other kinds of figure and a polygon still being drawn
// are left out.
IQZDataPtr TQZVirtualPaper::SavePolygonsToQZData(int32_t group) const {
    IQZDataPtr data = CreateQZData();
    for (const auto& item : Items)
        if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(item.get()))
            if (group == -1 || polygon->Group == group) data->AddQZData(polygon->SaveToQZData(true));
    return data;
}

void TQZVirtualPaper::LoadPolygonsFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    // The polygons are added to those already on the paper. A child with fewer than three entries
    // is skipped by AddPolygonFromQZData().
    for (const IQZDataPtr& child : data->GetQZDatas())
        AddPolygonFromQZData(child, true);
}

// ---- mouse ----

void TQZVirtualPaper::Repaint() {
    if (Control) Control->update();
}

QPoint TQZVirtualPaper::Confined(int32_t x, int32_t y) const {
    TQZRect client = ControlClientRect(Control);
    // An empty client rectangle would give std::clamp an upper bound below the lower one, which is
    // undefined, so the point is returned as it came.
    if (client.Width() <= 0 || client.Height() <= 0) return {x, y};
    // Right and Bottom lie just outside the area: in a client rectangle of 640 by 480 the point
    // (700, -5) becomes (639, 0).
    return {std::clamp(x, client.Left, client.Right - 1), std::clamp(y, client.Top, client.Bottom - 1)};
}

// Call it after the figure's own MouseDown(), which decides whether a part was grabbed and shows
// it in DragState. The figure must be the selected one, since MouseMove() passes the moves of an
// edit to Selected.
bool TQZVirtualPaper::StartedDrag(TQZPaperPoints* figure) {
    if (!figure || figure->DragState == dsNone) return false;
    figure->SetDragCursor();
    Repaint();
    Editing = true;
    return true;
}

// True means that an existing figure took the press, so MouseDown() starts no new one on top of
// it. False means that nothing is selected at this point and a new figure may begin.
bool TQZVirtualPaper::SelectAt(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift) {
    if (shift & ssDouble) {
        // A double click collects nothing itself: it steps through the list that an earlier press
        // built.
        TQZPaperPoints* next = Selection.Next();
        Select(next);
        Editing = next != nullptr;
        if (Editing) Repaint();
        return Editing;
    }
    TQZPaperPoints* candidate;
    TQZPaperPoints* pressed = nullptr;
    if (Selection.Update(x, y)) {
        // The figure already selected gets the press before any other, so one of its handles can
        // be grabbed even where another figure lies over it.
        if (Selected) {
            pressed = Selected;
            Selected->MouseDown(button, shift, x, y);
            if (StartedDrag(Selected)) return true;
        }
        candidate = Selection.GetItem(Selection.CurrentIndex);
    } else {
        // Same place or same figures: the selection stays, so a figure reached by double clicks is
        // not lost to the next single press.
        candidate = Selected;
    }
    Select(candidate);
    // One press reaches a figure once: a second one would undo what the first did (a point inserted on an
    // edge by the right button would be deleted again at once).
    if (candidate && candidate != pressed) {
        candidate->MouseDown(button, shift, x, y);
        if (StartedDrag(candidate)) return true;
    }
    // Editing is set even without a drag. Until the release, moves then go to the selected figure
    // alone and not to the others.
    Editing = candidate != nullptr;
    if (Editing) Repaint();
    return Editing;
}

void TQZVirtualPaper::StopDrawing() {
    Drawing = false;
    NewFigure.reset();
}

// Checks the total first and then the limit of the present mode. The figure being drawn is not in
// Items and does not count. A mode without a case draws nothing and returns before ModeLimits is
// indexed.
bool TQZVirtualPaper::CanCreate() const {
    if (int(Items.size()) >= MaxObjects) return false;
    int count = 0;
    switch (Mode) {
    case pmDot:
        count = GetItemCountOfClass<TQZPaperDot>();
        break;
    case pmLine:
        count = GetItemCountOfClass<TQZPaperLine>();
        break;
    case pmTripWire:
        count = GetItemCountOfClass<TQZPaperTripWire>();
        break;
    case pmRectangle:
        count = GetItemCountOfClass<TQZPaperRectangle>();
        break;
    case pmPolygon:
        count = GetItemCountOfClass<TQZPaperPolygon>();
        break;
    case pmDirection:
        count = GetItemCountOfClass<TQZPaperDirection>();
        break;
    case pmThresholdedDirection:
        count = GetItemCountOfClass<TQZPaperThresholdDirection>();
        break;
    case pmAutoPTZCalibrator:
        count = GetItemCountOfClass<TQZPaperAutoPTZCalibrator>();
        break;
    case pmPersDirection:
        count = GetItemCountOfClass<TQZPaperPerspctivedDirection>();
        break;
    case pmCalibrator:
        count = GetItemCountOfClass<TQZPaperPerspctiveCalibrator>();
        break;
    default:
        return false;
    }
    return count < ModeLimits[Mode];
}

// The handlers already get the figure here, although it is neither in Items nor in Selected yet.
// It may still be discarded, in which case they hear of it through OnSelect with null.
void TQZVirtualPaper::StartFigure(std::unique_ptr<TQZPaperPoints> figure) {
    NewFigure = std::move(figure);
    Drawing = true;
    if (OnAdd) OnAdd(this, NewFigure.get());
    if (OnSelect) OnSelect(this, NewFigure.get());
}

// Ends the trip wire or polygon being drawn: kept and selected with enough points, else freed.
void TQZVirtualPaper::FinishDrawing(int minimumPoints) {
    Drawing = false;
    // Moving the figure out leaves NewFigure empty whichever way this ends. A figure with too few
    // points lives until the return, so OnSelect with null runs before it is freed.
    std::unique_ptr<TQZPaperPoints> figure = std::move(NewFigure);
    if (!figure || figure->GetPointCount() < minimumPoints) {
        Select(nullptr);
        return;
    }
    TQZPaperPoints* kept = figure.get();
    Items.push_back(std::move(figure));
    Select(kept);
}

void TQZVirtualPaper::FinishDrawnFigure() {
    if (!Drawing) return;
    if (dynamic_cast<TQZPaperTripWire*>(NewFigure.get()))
        FinishDrawing(2);
    else if (dynamic_cast<TQZPaperPolygon*>(NewFigure.get()))
        FinishDrawing(3);
    else
        return; // a figure drawn by dragging ends with the button's release
    Repaint();
}

// Trip wires and polygons grow by one point with each left press and end with the right button.
// The other figures start with the press, follow the mouse and end in MouseUp().
void TQZVirtualPaper::MouseDown(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift) {
    if (!Drawing || (shift & ssDouble)) {
        // A double click while drawing drops the unfinished figure and is then treated as a
        // selection.
        if (Drawing) StopDrawing();
        if (SelectAt(button, x, y, shift)) return;
    }
    // Drawing is read again because the lines above may have ended it. Points of a figure in
    // progress are kept inside the control.
    QPoint p = Drawing ? Confined(x, y) : QPoint(x, y);
    if (button == mbLeft) {
        if (Mode == pmTripWire || Mode == pmPolygon) {
            if (NewFigure) {
                // A press on a point the figure already has adds no second one there.
                if (!NewFigure->FindPointAt(p.x(), p.y())) NewFigure->AddPoint(p.x(), p.y(), false);
                auto* wire = dynamic_cast<TQZPaperTripWire*>(NewFigure.get());
                // A wire of n segments has n + 1 points: with MaxSegments 2 the third point ends
                // the drawing without a right click. Zero or less means no limit.
                if (wire && wire->MaxSegments > 0 && wire->GetPointCount() >= wire->MaxSegments + 1)
                    FinishDrawing(2);
            } else if (CanCreate()) {
                if (Mode == pmTripWire)
                    StartFigure(
                        std::make_unique<TQZPaperTripWire>(Control, std::vector<QPoint>{p}, false, this));
                else
                    StartFigure(std::make_unique<TQZPaperPolygon>(Control, p.x(), p.y(), false, this));
            }
            Repaint();
            return;
        }
        if (CanCreate()) {
            switch (Mode) {
            case pmDot:
                StartFigure(std::make_unique<TQZPaperDot>(Control, p.x(), p.y(), false, this));
                break;
            case pmLine:
                StartFigure(std::make_unique<TQZPaperLine>(Control, p, p, false, this));
                break;
            case pmRectangle:
                StartFigure(std::make_unique<TQZPaperRectangle>(Control, p, p, false, this));
                // Both corners start at the pressed point; the right and bottom edges follow the
                // mouse until MouseMove() finds it on the other side.
                RubberRight = RubberBottom = true;
                break;
            case pmDirection: {
                QPoint start = UsePresetStart ? PresetStart : p;
                // The end starts one pixel to the right, so the new figure has a direction before
                // the first move.
                StartFigure(
                    std::make_unique<TQZPaperDirection>(Control, start, start + QPoint(1, 0), false, this));
                break;
            }
            case pmAutoPTZCalibrator:
                StartFigure(std::make_unique<TQZPaperAutoPTZCalibrator>(Control, p, p, false, this));
                break;
            case pmThresholdedDirection:
                // Starts with length 130, direction angle 0 and threshold angle 90, thresholds
                // shown; moving the mouse then turns it.
                StartFigure(std::make_unique<TQZPaperThresholdDirection>(
                    Control, UsePresetStart ? PresetStart : p, 130, 0, 90, true, this));
                break;
            case pmPersDirection:
                StartFigure(std::make_unique<TQZPaperPerspctivedDirection>(Control, p, p, this));
                break;
            case pmCalibrator:
                StartFigure(std::make_unique<TQZPaperPerspctiveCalibrator>(Control, p, p, this));
                break;
            default:
                break;
            }
        }
    } else if (button == mbRight && Drawing && (Mode == pmTripWire || Mode == pmPolygon)) {
        FinishDrawing(Mode == pmTripWire ? 2 : 3);
        if (Selected == nullptr) return; // discarded: no repaint
    }
    Repaint();
}

// While drawing, the new figure follows the mouse. During an edit only the selected figure gets
// the move. Otherwise the figures of the active group are asked in turn whether the mouse is over
// one of their parts.
void TQZVirtualPaper::MouseMove(TQZShiftState shift, int32_t x, int32_t y) {
    if (!Drawing) {
        if (Editing) {
            if (Selected) {
                // Only a drag is held inside the control; without one the figure sees the real
                // position.
                QPoint p = Selected->DragState != dsNone ? Confined(x, y) : QPoint(x, y);
                Selected->MouseMove(shift, p.x(), p.y());
            }
            return;
        }
        // Set before the figures get the move, so that a cursor one of them sets is not
        // overwritten.
        if (Control) Control->setCursor(Qt::CrossCursor);
        for (const auto& item : Items) {
            if (item->Group != ActiveGroup) continue;
            if (HitOnlyModeFigures && item->GetMode() != Mode) continue;
            item->MouseMove(shift, x, y);
            // The first figure that reports a part under the mouse wins; asking the later ones
            // could replace its answer.
            if (item->DragState != dsNone) break;
        }
        Repaint();
        return;
    }
    QPoint p = Confined(x, y);
    // The calibrator is handled here too, as its class derives from this one.
    if (auto* perspective = dynamic_cast<TQZPaperPerspctivedDirection*>(NewFigure.get())) {
        perspective->DrawingMove(p.x(), p.y());
    } else if (auto* threshold = dynamic_cast<TQZPaperThresholdDirection*>(NewFigure.get())) {
        // The new figure turns towards the mouse.
        threshold->HitPart = tpMain;
        // This branch must stay ahead of the one for lines, because a threshold direction is also
        // a line and would match there.
        threshold->TipDrag(p.x(), p.y());
    } else if (auto* line = dynamic_cast<TQZPaperLine*>(NewFigure.get());
               line && (Mode == pmLine || Mode == pmDirection)) {
        line->EndPoint->SetPoint(p);
        line->UpdateBounds();
    } else if (auto* wire = dynamic_cast<TQZPaperTripWire*>(NewFigure.get())) {
        // The loose end only follows the mouse for display. It becomes a point of the wire with
        // the next left press.
        wire->FloatingEnd = {float(p.x()), float(p.y())};
    } else if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(NewFigure.get())) {
        polygon->FloatingEnd = {float(p.x()), float(p.y())};
    } else if (auto* rect = dynamic_cast<TQZPaperRectangle*>(NewFigure.get())) {
        // Chooses the edge that follows the mouse by comparing with the edges before this move.
        // After a press at x 100, a move to 80 is left of Left, so the left edge takes over and
        // the rectangle spans 80 to 100. Going beyond 100 hands over to the right edge again. Top
        // and bottom work alike.
        if (!RubberRight && p.x() > rect->GetRight()) RubberRight = true;
        if (p.x() < rect->GetLeft()) RubberRight = false;
        if (!RubberBottom && p.y() > rect->GetBottom()) RubberBottom = true;
        if (p.y() < rect->GetTop()) RubberBottom = false;
        if (RubberRight)
            rect->SetRight(p.x());
        else
            rect->SetLeft(p.x());
        if (RubberBottom)
            rect->SetBottom(p.y());
        else
            rect->SetTop(p.y());
        rect->UpdateBounds();
    } else if (auto* calibrator = dynamic_cast<TQZPaperAutoPTZCalibrator*>(NewFigure.get())) {
        calibrator->DrawingMove(p.x(), p.y());
    }
    Repaint();
}

void TQZVirtualPaper::MouseUp(TQZMouseButton button, int32_t x, int32_t y, TQZShiftState shift) {
    // Releasing the right button cancels a figure that is being dragged out with the left one.
    // Trip wires and polygons normally do not get here, since the right press has already ended
    // them.
    if (button == mbRight && Drawing) {
        StopDrawing();
        Select(nullptr);
        Repaint();
        return;
    }
    if (!Drawing) {
        // The release goes to each finished figure, not just the selected one, so none of them
        // misses the end of a drag.
        for (const auto& item : Items)
            item->MouseUp(button, shift, x, y);
        Editing = false;
        Repaint();
        return;
    }
    if (Mode == pmTripWire || Mode == pmPolygon) {
        // For these modes a release ends one point, not the figure: the handler is called after
        // each point, and the figure stays in NewFigure.
        if (OnFigureDrawn) OnFigureDrawn(this, NewFigure.get());
        Repaint();
        return;
    }
    Drawing = false;
    bool accepted = false;
    // Taken before NewFigure is moved into Items below, because the handler and Select() need the
    // pointer on both sides of that move.
    TQZPaperPoints* figure = NewFigure.get();
    if (!figure) return;
    switch (Mode) {
    case pmDot:
        accepted = true;
        break;
    case pmLine:
    case pmThresholdedDirection:
        // A click without a move must leave no line behind: both ends are then on the same point
        // and the length is 0. Directions need 20, as they start with an end set one pixel off.
        accepted = static_cast<TQZPaperLine*>(figure)->Length() >= 10;
        break;
    case pmDirection:
        accepted = static_cast<TQZPaperLine*>(figure)->Length() >= 20;
        break;
    case pmRectangle:
    case pmAutoPTZCalibrator:
        accepted = figure->Bounds.Right - figure->Bounds.Left >= 1 &&
                   figure->Bounds.Bottom - figure->Bounds.Top >= 1;
        break;
    case pmPersDirection:
    case pmCalibrator:
        accepted = static_cast<TQZPaperPerspctivedDirection*>(figure)->IsValidShape();
        break;
    default:
        break;
    }
    if (!accepted) {
        NewFigure.reset();
        Select(nullptr);
        return;
    }
    // The handler runs before the figure enters Items, so counting the items there does not
    // include it yet. Select() reports it once it is in.
    if (OnFigureDrawn) OnFigureDrawn(this, figure);
    Items.push_back(std::move(NewFigure));
    Select(figure);
    Repaint();
}

// ---- painting ----

std::vector<TQZPaperPolygon*> TQZVirtualPaper::FillOrder() const {
    std::vector<TQZPaperPolygon*> polygons;
    // The polygon being drawn comes first, so the finished ones are filled over it.
    if (auto* drawn = dynamic_cast<TQZPaperPolygon*>(NewFigure.get())) polygons.push_back(drawn);
    for (const auto& item : Items)
        if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(item.get())) polygons.push_back(polygon);
    return polygons;
}

namespace {
// A polygon whose fan covers every inside pixel once: all turns one way, no edge going back along the last
// one, and the edges' direction once round (two changes of the sign of dx). Such a polygon needs no stencil,
// as long as its points lie in its box (the stencil fill colours no more than the box).
bool IsConvexFan(const TQZPaperPolygon& polygon) {
    std::vector<QPoint> points;
    const TQZRect& box = polygon.Bounds;
    for (int i = 0; i < polygon.GetPointCount(); ++i) {
        const QPoint p = polygon.GetPoint(i);
        if (p.x() < box.Left || p.x() > box.Right || p.y() < box.Top || p.y() > box.Bottom) return false;
        // Repeated points are dropped, here and at the closing end, since an edge of length zero
        // has no direction and would spoil the turn tests.
        if (points.empty() || p != points.back()) points.push_back(p);
    }
    while (points.size() > 1 && points.front() == points.back())
        points.pop_back();
    const size_t n = points.size();
    if (n < 3) return false;
    int turn = 0, changes = 0, firstDx = 0, lastDx = 0;
    for (size_t i = 0; i < n; ++i) {
        const QPoint a = points[i], b = points[(i + 1) % n], c = points[(i + 2) % n];
        // Taken in 64 bits because the products of two pixel distances can exceed 32 bits.
        const int64_t ex = b.x() - a.x(), ey = b.y() - a.y(), fx = c.x() - b.x(), fy = c.y() - b.y();
        const int64_t cross = ex * fy - ey * fx;
        // A zero product with edges pointing opposite ways is a spike that runs back over itself,
        // and the fan would cover those pixels more than once.
        if (cross == 0 && ex * fx + ey * fy < 0) return false;
        const int sign = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (sign != 0 && turn != 0 && sign != turn) return false;
        if (sign != 0) turn = sign;
        // Vertical edges have no sign in x and are passed over, so they neither add a change nor
        // hide one.
        if (ex != 0) {
            const int dx = ex > 0 ? 1 : -1;
            if (lastDx != 0 && dx != lastDx) ++changes;
            if (firstDx == 0) firstDx = dx;
            lastDx = dx;
        }
    }
    if (firstDx != lastDx) ++changes; // round from the last edge to the first
    // The square (0,0), (10,0), (10,10), (0,10) has four products of 100 and x directions right,
    // then left: one change plus the closing one makes 2, so it passes. A five-pointed star drawn
    // in one stroke also turns one way only, but goes round twice and has 4 changes. Points all on
    // one line leave turn at 0.
    return turn != 0 && changes <= 2;
}
} // namespace

void TQZVirtualPaper::FillPolygons() {
    TQZGLDevice* device = DirectX ? DirectX->GetDevice() : nullptr;
    if (!device) return;
    if (PolygonFillMode == 0) {
        const TQZViewport own = device->GetViewport();
        const TQZRect target{std::max(TargetRect.Left, 0), std::max(TargetRect.Top, 0), TargetRect.Right,
                             TargetRect.Bottom};
        // The stencil starts at zero under each polygon: a hook that prepares the stencil gets the whole
        // target cleared first, else each polygon clears only the box its fan can touch (one pixel wider: the
        // fan's edges round to either side), and leaves it zero again. The colouring quad zeroes what the fan
        // inverted inside the paper; a fan reaching past the paper gets its box cleared once more.
        const TQZGLSurfacePtr renderTarget = device->GetRenderTarget();
        const TQZRect surface{0, 0, renderTarget ? int32_t(renderTarget->Width()) : 0,
                              renderTarget ? int32_t(renderTarget->Height()) : 0};
        auto clearStencil = [&](const TQZRect& area) {
            if (area.Width() <= 0 || area.Height() <= 0) return;
            // The clear is limited to the viewport, which is why the viewport is narrowed for it
            // and put back afterwards.
            device->SetViewport(CreateViewPortFromRect(area));
            device->Clear(D3DCLEAR_STENCIL, 0, 1, 0);
            device->SetViewport(own);
        };
        // The points' box (the polygon's box unless that is stale) and the stencil a fan in it can touch.
        auto pointsBox = [](const TQZPaperPolygon& polygon) {
            TQZRect box = polygon.Bounds;
            for (int i = 0; i < polygon.GetPointCount(); ++i) {
                const QPoint p = polygon.GetPoint(i);
                box = {std::min(box.Left, int32_t(p.x())), std::min(box.Top, int32_t(p.y())),
                       std::max(box.Right, int32_t(p.x())), std::max(box.Bottom, int32_t(p.y()))};
            }
            return box;
        };
        auto stencilArea = [&](const TQZRect& box) {
            // Right and Bottom of the box are its last pixels, those of the result lie outside it.
            // A box from 10 to 20 gives 9 to 22, that is the pixels 9 to 21, cut to the render
            // target. Without a target the area is empty and nothing is cleared.
            return TQZRect{std::max(box.Left - 1, surface.Left), std::max(box.Top - 1, surface.Top),
                           std::min(box.Right + 2, surface.Right), std::min(box.Bottom + 2, surface.Bottom)};
        };
        // With a hook the stencil belongs to it: clearing for single polygons would wipe out what
        // it prepared, so those clears are left out.
        const bool wholeTarget = bool(OnBeforeFill);
        if (wholeTarget) clearStencil(target);
        if (OnBeforeFill) OnBeforeFill(this);
        DirectX->BeginStencilWrite(D3DSTENCILOP_INVERT, true);
        if (TexturedFill) {
            DirectX->SetLinearFiltering(true);
        } else {
            DirectX->SetTexture(-1);
            DirectX->SetLinearFiltering(false);
        }
        DirectX->SetBlendOp(D3DBLENDOP_ADD);
        DirectX->SetAlphaTest(false);
        DirectX->SetAlphaBlending(true);
        // The triangles of a fan may turn either way, and each must invert the stencil. Culling
        // would lose some and spoil the odd and even count.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Texture coordinates come from the position on the paper, so the pattern runs on from one
        // polygon to the next. With a divider of 4 and a paper 800 wide, x 200 gives 1, one full
        // width of the texture. The lower bound of 1 avoids dividing by zero.
        const float divider = float(GetPaintPaperTextCoorGenerationDivider());
        const float paperWidth = float(std::max(PaperRect.Width(), 1)),
                    paperHeight = float(std::max(PaperRect.Height(), 1));
        for (TQZPaperPolygon* polygon : FillOrder()) {
            if (!polygon->Visible || polygon->GetPointCount() < 3) continue;
            const TQZRect& box = polygon->Bounds;
            // The short way holds only if nothing else shapes the fill: no stencil from the hook,
            // no texture, and the box wholly inside the paper, since the fan itself is not clipped
            // to it.
            if (!wholeTarget && !TexturedFill && box.Left >= PaperRect.Left && box.Top >= PaperRect.Top &&
                box.Right + 1 <= PaperRect.Right && box.Bottom + 1 <= PaperRect.Bottom &&
                IsConvexFan(*polygon)) {
                // The fan itself in the fill colour gives the pixels the stencil and the box's quad would.
                DirectX->DisableStencil();
                polygon->RenderToStencil(DirectX, polygon == Selected);
                // Back to inverting, because the next polygon may need the stencil again.
                DirectX->BeginStencilWrite(D3DSTENCILOP_INVERT, true);
                continue;
            }
            const TQZRect fan = pointsBox(*polygon);
            // The colouring quad (the polygon's box and one pixel, inside the paper) covers the whole fan.
            const bool quadCoversFan = fan.Left == box.Left && fan.Top == box.Top && fan.Right == box.Right &&
                                       fan.Bottom == box.Bottom && box.Left >= PaperRect.Left &&
                                       box.Top >= PaperRect.Top && box.Right + 1 <= PaperRect.Right &&
                                       box.Bottom + 1 <= PaperRect.Bottom;
            if (!wholeTarget) clearStencil(stencilArea(fan));
            polygon->RenderToStencil(DirectX, polygon == Selected);
            // Where the fan left the stencil odd, the polygon is inside (even-odd rule); colour it there.
            DirectX->SetStencilTest(D3DCMP_LESS, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, 0);
            TQZFloatRect quad =
                TQZFloatRect::Create(float(polygon->Bounds.Left), float(polygon->Bounds.Top),
                                     float(polygon->Bounds.Right + 1), float(polygon->Bounds.Bottom + 1));
            quad.ClipTo(TQZFloatRect::FromRect(PaperRect));
            quad.Update();
            if (TexturedFill)
                Renderer->DrawQuadTexCoords(quad, polygon->CurrentFillColour(),
                                            TQZFloatRect::Create(quad.Left * divider / paperWidth,
                                                                 quad.Top * divider / paperHeight,
                                                                 quad.Right * divider / paperWidth,
                                                                 quad.Bottom * divider / paperHeight));
            else
                Renderer->DrawQuad(quad, polygon->CurrentFillColour());
            if (!wholeTarget && !quadCoversFan) clearStencil(stencilArea(fan));
            DirectX->BeginStencilWrite(D3DSTENCILOP_INVERT, true);
        }
        DirectX->SetLinearFiltering(true);
        DirectX->SetAlphaBlending(false);
        DirectX->DisableStencil();
        // The figures drawn after the fill expect the usual culling, so the change made above must
        // not outlast it.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    } else if (PolygonFillMode == 1) {
        const int width = PaperRect.Width(), height = PaperRect.Height();
        if (width <= 0 || height <= 0 || !QZDirectXResources) return;
        // The texture is made once, at the first fill in this mode, and kept until the paper is
        // destroyed.
        if (FillTexture < 0)
            QZDirectXResources->CreateTexture(DirectX, uint32_t(width), uint32_t(height), 1, 0,
                                              D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, FillTexture);
        TQZDirectXTexture* texture = FillTexture >= 0 ? QZDirectXResources->GetTexture(FillTexture) : nullptr;
        if (!texture || !texture->Texture || int(texture->Width) != width || int(texture->Height) != height) {
            // No texture of the paper's size: outlines only.
            for (TQZPaperPolygon* polygon : FillOrder())
                polygon->RenderOutline(DirectX);
            return;
        }
        QImage bitmap(width, height, QImage::Format_ARGB32);
        // The bitmap is later added to the picture with both blend factors at one. Black adds
        // nothing, so only the pixels the polygons paint show.
        bitmap.fill(Qt::black);
        // The polygons use the control's coordinates; the origin moves the paper's corner to pixel
        // (0, 0) of the bitmap.
        QPoint origin(PaperRect.Left, PaperRect.Top);
        for (TQZPaperPolygon* polygon : FillOrder())
            polygon->PaintToBitmap(DirectX, bitmap, origin, polygon == Selected);
        // The bitmap's ARGB32 pixels have the layout of the A8R8G8B8 texture and go over
        // unconverted. The row length is passed because rows may be padded.
        texture->Texture->WriteLevel(0, bitmap.constBits(), int32_t(bitmap.bytesPerLine()));
        TQZGLStates states = device->SaveStates();
        DirectX->SetTexture(FillTexture);
        DirectX->SetLinearFiltering(false);
        DirectX->SetBlendOp(D3DBLENDOP_ADD);
        DirectX->SetAlphaTest(true);
        DirectX->SetAlphaFunc(D3DCMP_GREATER);
        DirectX->SetAlphaBlending(true);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        DirectX->SetDestBlend(D3DBLEND_ONE);
        DirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
        TQZFloatRect quad = TQZFloatRect::FromRect(PaperRect);
        // The quad has exactly the texture's size. The half pixel shift is the usual Direct3D 9
        // one that puts texels on pixel centres, so each texel fills one pixel.
        Renderer->DrawQuadTexCoords(
            TQZFloatRect::Create(quad.Left - 0.5f, quad.Top - 0.5f, quad.Right - 0.5f, quad.Bottom - 0.5f),
            0xFFFFFFFF, TQZFloatRect::Create(0, 0, 1, 1));
        device->RestoreStates(states);
        DirectX->SetTexture(-1);
        DirectX->SetLinearFiltering(true);
        DirectX->SetTextureAddressMode(D3DTADDRESS_WRAP);
    }
}

void TQZVirtualPaper::PaintFigures(bool, bool newFigureSelected) {
    if (NewFigure) {
        if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(NewFigure.get())) {
            polygon->RenderDrawing(DirectX, PaperRect);
        } else if (auto* wire = dynamic_cast<TQZPaperTripWire*>(NewFigure.get())) {
            // The loose end is drawn only once the mouse has left the last point; otherwise it
            // would be a segment of length zero. The switch is on for this one call, so it is off
            // again whatever happens to the wire next.
            TQZVector2 last = wire->GetFloatPoint(wire->GetPointCount() - 1);
            wire->ShowFloatingEnd = wire->FloatingEnd.x != last.x || wire->FloatingEnd.y != last.y;
            wire->Render(DirectX, PaperRect, false);
            wire->ShowFloatingEnd = false;
        } else {
            NewFigure->Render(DirectX, PaperRect, newFigureSelected);
        }
    }
    // Two passes put the active group on top: figures of the other groups are drawn first, each
    // pass in the order of Items.
    for (bool activePass : {false, true})
        for (const auto& item : Items) {
            if ((item->Group == ActiveGroup) != activePass) continue;
            if (DrawOnlyModeFigures && item->GetMode() != Mode) continue;
            item->Render(DirectX, PaperRect, item.get() == Selected);
        }
}

void TQZVirtualPaper::Paint(TQZDirectX* directX) {
    SetDirectX(directX);
    if (!PaperRectFixed) PaperRect = TargetRect = ControlClientRect(Control);
    // The fills go first so that outlines and handles stay visible over them.
    if (Mode == pmPolygon || FillAllPolygons) FillPolygons();
    PaintFigures(true, true);
}

void TQZVirtualPaper::PaintInRect(TQZDirectX* directX, const TQZFloatRect& rect) {
    SetDirectX(directX);
    // Only the target changes. The figures are still clipped and textured by PaperRect, which must
    // have been set by SetPaperRect() or an earlier Paint().
    TargetRect = rect.ToRect();
    if (Mode == pmPolygon) FillPolygons();
    PaintFigures(true, true);
}
