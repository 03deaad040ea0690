/*
 * Lets the user paint a motion detection mask over a camera's live picture and set the
 * sensitivity. Mouse and key events change a selection of grid cells; releasing the button writes
 * that selection into a byte-per-cell mask, which is copied into a small texture that the paint
 * callback stretches over the video. The mask is the master copy, so a change to it needs a
 * texture update and a repaint to become visible. Starting a run clears the mask and drops the
 * texture, so settings have to be loaded after that, and the texture is built again by the next
 * paint.
 */
#include "devices/QZHikVisionMotionDetectorForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "foundation/QZDebugLog.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// One texel stands for one mask cell, so the grid may have at most 32 columns and 32 rows; cells
// beyond that would not be copied into the texture.
constexpr int kMaskTextureSize = 32;
// Colours are ARGB: the fills have alpha 0x80 so the video shows through them, the frames are
// opaque. Green marks cells about to be set, red cells about to be cleared.
constexpr uint32_t kHighlightFill = 0x80008000, kHighlightFrame = 0xFF00C000;
constexpr uint32_t kEraseFill = 0x80800000, kEraseFrame = 0xFFC00000;
// The mask texture's tint. Direct3D's default first stage takes the texel's alpha alone; our device
// modulates alpha as well, so the tint's alpha is full and the texel's 0x80 shows as it would there.
constexpr uint32_t kMaskQuadColour = 0xFFC0C0C0;

} // namespace

TQZHikVisionMotionDetectorForm::TQZHikVisionMotionDetectorForm(QWidget* owner)
    : TQZVendorMotionDetectorForm(owner) {
    setObjectName("HikVisionMotionDetectorForm");
    resize(523, 524);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Logo = NewDialogLogo(this);
    layout->addWidget(Logo);
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* panelLayout = new QVBoxLayout(panel);
    VideoMonitor = NewDialogVideoMonitor(panel, 490, 360);
    // Without tracking, Qt reports moves only while a button is held, and the highlight would not
    // follow a hovering mouse.
    VideoMonitor->setMouseTracking(true);
    VideoMonitor->PopUpMenuEnabled = false;
    panelLayout->addWidget(VideoMonitor, 0, Qt::AlignCenter);
    layout->addWidget(panel, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    auto* caption = new QLabel("Sensitivity:", this);
    caption->setToolTip("Sensitivity level. Higher value means higher sensitivity.");
    Sensitivity = new QSlider(Qt::Horizontal, this);
    Sensitivity->setObjectName("Sensitivity");
    Sensitivity->setRange(0, 5);
    Sensitivity->setValue(2);
    Sensitivity->setTickPosition(QSlider::TicksBelow);
    row->addWidget(caption);
    row->addWidget(new QLabel("Low", this));
    row->addWidget(Sensitivity, 1);
    row->addWidget(new QLabel("High", this));
    layout->addLayout(row);
    ShowGrid = new QCheckBox("Show Grid", this);
    ShowGrid->setObjectName("ShowGrid");
    ShowGrid->setChecked(true);
    layout->addWidget(ShowGrid);
    layout->addWidget(new QLabel("Note: Press ctrl key to delete mask", this));
    BuildFooter();
    layout->addWidget(Footer);

    VideoMonitor->OnMouseDown = [this](QObject*, TQZMouseButton, TQZShiftState shift, int x, int y) {
        MouseDown((shift & ssCtrl) != 0, x, y);
    };
    VideoMonitor->OnMouseMove = [this](QObject*, TQZShiftState, int x, int y) { MouseMove(x, y); };
    VideoMonitor->OnMouseUp = [this](QObject*, TQZMouseButton, TQZShiftState, int, int) { MouseUp(); };
    VideoMonitor->OnPaint = [this](TQZDirectX* directX) { Paint(directX); };
    VideoMonitor->installEventFilter(this);
    // Paint reads the check box itself, so toggling it needs no more than a repaint.
    connect(ShowGrid, &QCheckBox::toggled, VideoMonitor, qOverload<>(&QWidget::update));
    // The dialog previews every key pressed while it is open.
    qApp->installEventFilter(this);
    // Comes last because it measures VideoMonitor, which must exist by then.
    InitMask();
}

// The application-wide filter goes first, so no event reaches this form while it is being taken
// apart.
TQZHikVisionMotionDetectorForm::~TQZHikVisionMotionDetectorForm() {
    qApp->removeEventFilter(this);
    ReleaseTexture();
}

// An id of -1 means no texture. Resetting it makes a second call harmless and tells
// ReCreateMaskTexture to build a new one at the next paint.
void TQZHikVisionMotionDetectorForm::ReleaseTexture() {
    if (MaskTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(MaskTexture);
    MaskTexture = -1;
}

IQZDataPtr TQZHikVisionMotionDetectorForm::ReadMotionDetector() {
    return Camera->GetMotionDetector(SiteConnection);
}

void TQZHikVisionMotionDetectorForm::WriteMotionDetector(const IQZDataPtr& tree) {
    Camera->SetMotionDetector(SiteConnection, tree);
}

// Must run before LoadSettings: InitMask zeroes the mask and would wipe out a loaded one.
void TQZHikVisionMotionDetectorForm::BeginRun() {
    Dragging = false;
    MouseInside = false;
    EraseMode = false;
    ReleaseTexture();
    InitMask();
}

// Cell sizes come from the control's size at the time of the call, so a later resize needs another
// call to keep the mouse, the grid and the mask in step.
void TQZHikVisionMotionDetectorForm::InitMask() {
    Columns = kHikVisionMaskColumns;
    Rows = kHikVisionMaskRows;
    const float width = float(VideoMonitor->width()), height = float(VideoMonitor->height());
    CellWidth = width / float(Columns);
    CellHeight = height / float(Rows);
    Mask.fill(0);
    // Only inner lines are drawn, Columns - 1 vertical and Rows - 1 horizontal; the outer border
    // has none. Each line adds two vertices below.
    GridLineCount = Columns + Rows - 2;
    GridVertices.clear();
    for (int32_t k = 1; k < Columns; ++k) {
        GridVertices.push_back(CreateVertex({k * CellWidth, 0}, {0, 0}, kHikVisionGridColour));
        GridVertices.push_back(CreateVertex({k * CellWidth, height}, {0, 0}, kHikVisionGridColour));
    }
    for (int32_t k = 1; k < Rows; ++k) {
        GridVertices.push_back(CreateVertex({0, k * CellHeight}, {0, 0}, kHikVisionGridColour));
        GridVertices.push_back(CreateVertex({width, k * CellHeight}, {0, 0}, kHikVisionGridColour));
    }
}

// Null settings leave everything as it is, and a missing sensitivity becomes 2. Before the first
// paint there is no texture, so the update at the end does nothing and ReCreateMaskTexture copies
// the mask later.
void TQZHikVisionMotionDetectorForm::LoadSettings(const IQZDataPtr& settings) {
    if (!settings) return;
    Sensitivity->setValue(settings->GetInteger("Sensitivity", 2));
    // A shorter mask fills only the cells it covers; the others stay clear.
    if (settings->IndexOfName("Mask") >= 0) settings->ReadRawData("Mask", Mask.data(), kHikVisionMaskSize);
    UpdateMaskTexture();
}

// The mask goes out as raw bytes, row after row, in the same layout that LoadSettings reads: cell
// (column, row) is at row * Columns + column.
IQZDataPtr TQZHikVisionMotionDetectorForm::GetSettings() {
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("Sensitivity", Sensitivity->value());
    settings->SetRawDataFromBuffer("Mask", Mask.data(), kHikVisionMaskSize);
    return settings;
}

void TQZHikVisionMotionDetectorForm::SetReadOnly(bool readOnly) {
    OkButton->setEnabled(!readOnly);
    ApplyButton->setEnabled(!readOnly);
    // Qt sends no mouse events to a disabled widget, so the mask can still be seen but not
    // painted.
    VideoMonitor->setEnabled(!readOnly);
}

TQZGridCell TQZHikVisionMotionDetectorForm::PointToCell(int32_t x, int32_t y) const {
    // A control without width or height has no cells to speak of: everything lies in cell 0.
    const auto cell = [](int32_t value, float size) {
        // Rounding down rather than towards zero keeps points left of or above the picture out of
        // cell 0: with cells 10 wide, x = 25 gives 2 and x = -3 gives -1. The clamp keeps the
        // conversion to an integer within range.
        return size > 0 ? int32_t(std::clamp(std::floor(float(value) / size), -1e6f, 1e6f)) : 0;
    };
    return {cell(x, CellWidth), cell(y, CellHeight)};
}

// The corners may come in either order and may lie outside the grid. A selection wholly outside
// fills nothing: columns -3 to -1 give left 0 and right -1, so the loop does not run.
void TQZHikVisionMotionDetectorForm::FillCells(TQZGridCell selStart, TQZGridCell selEnd, bool value) {
    const int32_t left = std::max(0, std::min(selStart.Column, selEnd.Column));
    const int32_t right = std::min(Columns - 1, std::max(selStart.Column, selEnd.Column));
    const int32_t top = std::max(0, std::min(selStart.Row, selEnd.Row));
    const int32_t bottom = std::min(Rows - 1, std::max(selStart.Row, selEnd.Row));
    for (int32_t row = top; row <= bottom; ++row)
        for (int32_t column = left; column <= right; ++column)
            Mask[size_t(row * Columns + column)] = value ? 1 : 0;
}

// The end cell is included, hence the + 1 on it; the one pixel added at the start keeps the
// highlight off the grid line. With cells 10 wide, column 2 alone spans 21 to 30.
void TQZHikVisionMotionDetectorForm::UpdateHighlight() {
    HighlightRect =
        TQZFloatRect::Create(float(SelStart.Column) * CellWidth + 1, float(SelStart.Row) * CellHeight + 1,
                             float(SelEnd.Column + 1) * CellWidth, float(SelEnd.Row + 1) * CellHeight);
}

void TQZHikVisionMotionDetectorForm::MouseEnter() {
    MouseInside = true;
    VideoMonitor->setCursor(Qt::CrossCursor);
    VideoMonitor->update();
}

// A drag in progress keeps its highlight after the mouse has left, since Paint also tests
// Dragging.
void TQZHikVisionMotionDetectorForm::MouseLeave() {
    VideoMonitor->unsetCursor();
    MouseInside = false;
    VideoMonitor->update();
}

// The pressed cell becomes the anchor of the drag. Both directions start as growing forward, which
// is the state FollowAxis expects while first and last are equal.
void TQZHikVisionMotionDetectorForm::MouseDown(bool ctrl, int32_t x, int32_t y) {
    GrowRight = true;
    GrowDown = true;
    Dragging = true;
    EraseMode = ctrl;
    SelStart = SelEnd = PointToCell(x, y);
    UpdateHighlight();
    VideoMonitor->update();
}

namespace {

// One axis of a drag: the moving edge follows the cell; crossing the anchor swaps the edges.
void FollowAxis(int32_t cell, int32_t count, bool& growForward, int32_t& first, int32_t& last) {
    // While growing forward the anchor is first, otherwise it is last. From an anchor of 5, moving
    // to 8 gives 5..8, on to 3 gives 3..5 with the direction reversed, and back to 7 gives 5..7
    // again.
    if (growForward) {
        if (cell < first) {
            last = first;
            first = std::max(0, cell);
            growForward = false;
        } else {
            last = std::min(count - 1, cell);
        }
    } else if (last < cell) {
        first = last;
        last = std::min(count - 1, cell);
        growForward = true;
    } else {
        first = std::max(0, cell);
    }
}

} // namespace

// Without a drag the selection is just the cell under the mouse. In a drag each axis is followed
// on its own, so the selection can reverse horizontally while still growing downwards.
void TQZHikVisionMotionDetectorForm::MouseMove(int32_t x, int32_t y) {
    const TQZGridCell cell = PointToCell(x, y);
    if (!Dragging) {
        SelStart = SelEnd = cell;
    } else {
        FollowAxis(cell.Column, Columns, GrowRight, SelStart.Column, SelEnd.Column);
        FollowAxis(cell.Row, Rows, GrowDown, SelStart.Row, SelEnd.Row);
    }
    UpdateHighlight();
    VideoMonitor->update();
}

void TQZHikVisionMotionDetectorForm::MouseUp() {
    // A release without a press must not fill the cell that is merely hovered over.
    if (!Dragging) return;
    // EraseMode is read here, at the release, so pressing or letting go of Ctrl during the drag
    // changes what the whole selection does.
    FillCells(SelStart, SelEnd, !EraseMode);
    Dragging = false;
    UpdateMaskTexture();
    VideoMonitor->update();
}

// Repaints at once so the highlight changes colour without a mouse move.
void TQZHikVisionMotionDetectorForm::KeyChanged(bool ctrl) {
    EraseMode = ctrl;
    VideoMonitor->update();
}

bool TQZHikVisionMotionDetectorForm::eventFilter(QObject* watched, QEvent* event) {
    // This filter sits on both the monitor and the application, so one event can pass through it
    // twice. That does no harm because the handlers only set states and request repaints.
    if (watched == VideoMonitor) {
        if (event->type() == QEvent::Enter)
            MouseEnter();
        else if (event->type() == QEvent::Leave)
            MouseLeave();
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The application filter sees the keys of every window; only those going to widgets of
        // this dialog count.
        if (widget && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
            // The Ctrl key itself: its own press or release decides, whatever the platform reports.
            if (key->key() == Qt::Key_Control) ctrl = event->type() == QEvent::KeyPress;
            KeyChanged(ctrl);
        }
    }
    return TQZVendorMotionDetectorForm::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

void TQZHikVisionMotionDetectorForm::ReCreateMaskTexture(TQZDirectX* directX) {
    // Called on each paint but creates the texture only when there is none; after a failure the id
    // stays -1 and the next paint tries again.
    if (MaskTexture != -1 || !QZDirectXResources) return;
    if (Failed(QZDirectXResources->CreateTexture(directX, kMaskTextureSize, kMaskTextureSize, 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, MaskTexture)))
        MaskTexture = -1;
    // A new texture has no defined content, so the current mask is copied in before it is drawn.
    UpdateMaskTexture();
}

void TQZHikVisionMotionDetectorForm::UpdateMaskTexture() {
    if (MaskTexture < 0 || !QZDirectXResources) return;
    TQZDirectXTexture* record = QZDirectXResources->GetTexture(MaskTexture);
    if (!record || !record->Texture) return;
    TQZLockedRect locked;
    if (record->Texture->LockRect(0, locked) != D3D_OK || !locked.Bits) return;
    const int32_t rows = std::min<int32_t>(Rows, int32_t(record->Texture->LevelHeight(0)));
    const int32_t columns = std::min<int32_t>(Columns, int32_t(record->Texture->LevelWidth(0)));
    for (int32_t r = 0; r < rows; ++r) {
        // Pitch is the distance between rows in bytes and may be larger than the width times four,
        // so each row's start is computed from it.
        auto* texels = reinterpret_cast<uint32_t*>(locked.Bits + ptrdiff_t(r) * locked.Pitch);
        for (int32_t c = 0; c < columns; ++c)
            texels[c] = Mask[size_t(r * Columns + c)] == 1 ? kHikVisionCellColour : 0;
    }
    record->Texture->UnlockRect(0);
}

void TQZHikVisionMotionDetectorForm::RenderGrid(TQZDirectX* directX) {
    // With no texture bound, the lines take the colour stored in their vertices.
    directX->SetTexture(-1);
    TQZGLDevice* device = directX->GetDevice();
    if (!device || GridVertices.empty()) return;
    device->SetFVF(D3DFVF_SCREENVERTEX);
    device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(GridVertices.size() / 2), GridVertices.data(),
                            sizeof(TQZScreenVertex));
}

void TQZHikVisionMotionDetectorForm::Paint(TQZDirectX* directX) {
    if (!directX) return;
    try {
        ReCreateMaskTexture(directX);
        // Point sampling gives the enlarged cells sharp edges; linear filtering would blur
        // neighbouring cells into each other.
        directX->SetLinearFiltering(false);
        // Blending lets the video show through cells whose texel is 0.
        directX->SetAlphaBlending(true);
        if (ShowGrid->isChecked()) RenderGrid(directX);
        directX->SetTexture(MaskTexture);
        // The whole client area, each cell of the picture on its texel.
        const TQZFloatRect client = TQZFloatRect::Create(-0.5f, -0.5f, float(VideoMonitor->width()) - 0.5f,
                                                         float(VideoMonitor->height()) - 0.5f);
        // The texture coordinates stop at the last used texel, as the rest of the texture is never
        // written: 16 columns, for instance, would end at 16 / 32 = 0.5.
        directX->DrawQuadTexCoords(
            client,
            TQZFloatRect::Create(0, 0, float(Columns) / kMaskTextureSize, float(Rows) / kMaskTextureSize),
            kMaskQuadColour);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Set again outside the try block, so the highlight is drawn with the right state even when
    // the mask drawing threw.
    directX->SetTexture(-1);
    directX->SetAlphaBlending(true);
    if (Dragging || MouseInside) {
        directX->DrawQuad(HighlightRect, EraseMode ? kEraseFill : kHighlightFill);
        directX->DrawRectangle(HighlightRect, EraseMode ? kEraseFrame : kHighlightFrame, 1);
    }
    directX->SetLinearFiltering(true);
    directX->SetAlphaBlending(false);
}

// ---------------------------------------------------------------------------------------------------------
// Entry

bool ExecuteHikVisionMotionDetectionDialog(TQZHikvisionClientCamera* camera, IQZDataPtr& settings,
                                           const IQZSiteConnectionPtr& siteConnection, bool readOnly) {
    TQZHikVisionMotionDetectorForm form;
    // Has to be set before Run, because reading and writing the detector settings go through this
    // pointer.
    form.Camera = camera;
    return form.Run(camera, settings, readOnly, siteConnection);
}

#include "moc_QZHikVisionMotionDetectorForm.cpp"
