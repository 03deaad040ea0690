/*
 * Shows and edits a weekly schedule as a grid of seven day rows, each split into quarter hours.
 * The panel only displays a finished image and passes its events to callbacks, which the painter
 * installs in its constructor and clears in its destructor. SetSchedule and GetSchedule convert
 * between the per-day intervals and Cells, the state that the mouse handlers change. All drawing
 * goes into Image, and CopyToPanel then makes it visible. Redraw creates that image and the cell
 * sizes, so it has to run before mouse positions can be matched to cells, and again after
 * SetSchedule or SetEditable for their effect to show.
 */
#include "sysconfig/QZWeekShedulerPainter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/QZSysUtils.h"
#include "foundation/QZFontFamilies.h"

namespace {
// The two margins set the grid's origin for both drawing and hit testing. Geometry's 40 and 30 and
// the separator lines at 35 and 30 in Redraw are written as plain numbers and have to be changed
// along with them.
constexpr int kLeft = 36; // day labels
constexpr int kTop = 30;  // hour labels
const QColor kCream(255, 251, 240);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kYellow(255, 255, 0);
} // namespace

// ---------------------------------------------------------------------------------------------------------
// The panel

TWeekShedulerPanel::TWeekShedulerPanel(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and the hover help and
    // label bars would not appear.
    setMouseTracking(true);
}

void TWeekShedulerPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!Shown.isNull()) painter.drawImage(0, 0, Shown);
}

void TWeekShedulerPanel::resizeEvent(QResizeEvent*) {
    if (OnResize) OnResize();
}

void TWeekShedulerPanel::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(event->button(), int(event->position().x()), int(event->position().y()));
}

void TWeekShedulerPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(event->button(), int(event->position().x()), int(event->position().y()));
}

void TWeekShedulerPanel::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(int(event->position().x()), int(event->position().y()));
}

void TWeekShedulerPanel::leaveEvent(QEvent*) {
    if (OnMouseLeave) OnMouseLeave();
}

// Minutes of 60 or more carry into the hour, so callers can add 15 to a quarter's start: hour 9
// with minute 60 gives "10:00". Hours do not wrap, and the day's last quarter ends at "24:00".
std::string GetTimeString(int32_t hour, int32_t minute) {
    if (minute >= 60) {
        hour += minute / 60;
        minute %= 60;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", int(hour), int(minute));
    return text;
}

// Green stands for recording on motion and also for any value that is not one of the two named
// modes.
QColor ModeColor(int32_t mode) {
    switch (mode) {
    case smNoStorage:
        return QColor(255, 0, 0);
    case smStoringContinuously:
        return QColor(0, 0, 255);
    default:
        return QColor(0, 128, 0);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The painter

TWeekShedulerPainter::TWeekShedulerPainter(TWeekShedulerPanel* panel, QLabel* helpPanel, int32_t firstDay)
    : m_panel(panel), m_helpPanel(helpPanel) {
    // A negative firstDay asks the system for the first day of the week; other values are reduced
    // to 0 to 6.
    FirstDay = firstDay >= 0 ? firstDay % 7 : GetFirstISODayOfWeek();
    for (auto& row : Cells)
        row.fill(smIfMotionOccurs);
    const auto& names = ShortDayNames();
    // Names are rotated to match the rows: with FirstDay 6, row 0 takes name 6 and row 1 takes
    // name 0.
    for (int32_t r = 0; r < 7; ++r)
        DayNames[size_t(r)] = names[size_t((FirstDay + r) % 7)];
    // The label stays hidden and serves as a template: ShowHelp renders it into the image, which
    // is why it needs a filled background.
    if (m_helpPanel) {
        m_helpPanel->hide();
        m_helpPanel->setAutoFillBackground(true);
        QPalette palette = m_helpPanel->palette();
        palette.setColor(QPalette::Window, QColor(192, 192, 192));
        m_helpPanel->setPalette(palette);
    }
    if (m_panel) {
        m_panel->OnResize = [this] { Redraw(); };
        m_panel->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { MouseDown(b, x, y); };
        m_panel->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { MouseUp(b, x, y); };
        m_panel->OnMouseMove = [this](int x, int y) { MouseMove(x, y); };
        m_panel->OnMouseLeave = [this] { MouseLeave(); };
    }
}

// The callbacks capture this, so a panel that outlives the painter must not keep them.
TWeekShedulerPainter::~TWeekShedulerPainter() {
    if (m_panel) {
        m_panel->OnResize = nullptr;
        m_panel->OnMouseDown = nullptr;
        m_panel->OnMouseUp = nullptr;
        m_panel->OnMouseMove = nullptr;
        m_panel->OnMouseLeave = nullptr;
    }
}

QString TWeekShedulerPainter::DayName(int32_t row) const {
    return row >= 0 && row < 7 ? QString::fromStdString(DayNames[size_t(row)]) : QString();
}

QString TWeekShedulerPainter::HelpText() const {
    return m_helpPanel ? m_helpPanel->text() : QString();
}

void TWeekShedulerPainter::MarkGroup() {
    if (Group) Group->ScheduleModified = true;
}

// Only cells covered by an interval are written; the others keep their value, and where intervals
// overlap the later one wins.
void TWeekShedulerPainter::SetSchedule(TQZClientDeviceGroup* group, const TQZWeekSchedulerArray& schedule) {
    Group = group;
    for (int32_t d = 0; d < 7; ++d) {
        // Turns a day into its row, the reverse of the sum in GetSchedule. Adding 7 keeps the
        // result from going negative: day 0 with FirstDay 6 gives -6, then 1, so it lands in row
        // 1.
        const int32_t row = ((d - FirstDay) % 7 + 7) % 7;
        for (const TQZWeekSchedulerInterval& element : schedule[size_t(d)]) {
            // A server's elements are not trusted to lie within the day: they are clamped to its cells, and
            // one that does not start before it ends writes nothing.
            const int32_t first = std::clamp(element.Start / kQuarterMS, 0, kWeekGridQuarters);
            // Both ends round down to a quarter, and the last cell is exclusive. An interval from
            // 08:10 to 09:20 fills cells 32 to 36, which is 08:00 to 09:15; one lying inside a
            // single quarter fills nothing.
            const int32_t last = std::clamp(element.End / kQuarterMS, 0, kWeekGridQuarters);
            if (element.Start >= element.End) continue;
            for (int32_t c = first; c < last; ++c)
                Cells[size_t(row)][size_t(c)] = uint8_t(element.Value);
        }
    }
}

// Joins neighbouring cells of equal mode into one interval, so each day is covered from start to
// end without gaps and has at least one interval.
void TWeekShedulerPainter::GetSchedule(TQZWeekSchedulerArray& schedule) const {
    for (auto& day : schedule)
        day.clear();
    for (int32_t r = 0; r < 7; ++r) {
        const int32_t d = (r + FirstDay) % 7;
        const auto& row = Cells[size_t(r)];
        uint8_t mode = row[0];
        int32_t begin = 0;
        // The loop goes one step past the last cell so that the final run is closed too; testing
        // for the end first keeps row[j] from being read there. A mode change at cell 32 gives
        // 00:00 to 08:00 and 08:00 to 24:00.
        for (int32_t j = 1; j <= kWeekGridQuarters; ++j) {
            if (j == kWeekGridQuarters || row[size_t(j)] != mode) {
                schedule[size_t(d)].push_back(
                    TQZWeekSchedulerInterval{begin * kQuarterMS, j * kQuarterMS, mode});
                if (j < kWeekGridQuarters) {
                    mode = row[size_t(j)];
                    begin = j;
                }
            }
        }
    }
}

void TWeekShedulerPainter::SetEditable(bool editable, bool mark) {
    // The comparison needs the old value, so it comes before the assignment. Passing mark as false
    // changes the state without flagging the group as modified.
    if (mark && Group && editable != Editable) Group->ScheduleModified = true;
    Editable = editable;
}

// An image 760 wide and 240 high gives columns of (760 - 40) / 24 = 30, rows of 30 and quarters of
// (30 - 4) / 4 = 6.5. Quarters are square, so their height follows the width and not the row. An
// image narrower than 40 yields a negative column width, which the hit tests reject.
void TWeekShedulerPainter::Geometry() {
    const double w = Image.width(), h = Image.height();
    m_columnWidth = (w - 40) / 24;
    m_rowHeight = (h - 30) / 7;
    m_quarterWidth = m_quarterHeight = (m_columnWidth - 4) / 4;
}

// Edges are rounded outwards, so neighbours can share a pixel column. With quarters 6.5 wide, the
// first two of hour 0 cover x 38 to 44 and 44 to 50.
QRect TWeekShedulerPainter::QuarterRect(int32_t row, int32_t hour, int32_t quarter) const {
    const double left = kLeft + hour * m_columnWidth + 2 + quarter * m_quarterWidth;
    const double top = kTop + row * m_rowHeight + (m_rowHeight - m_quarterHeight) / 2;
    const int l = int(std::floor(left)), t = int(std::floor(top));
    const int r = int(std::ceil(left + m_quarterWidth)), b = int(std::ceil(top + m_quarterHeight));
    // A QRect made from two points includes both, hence the minus one on the right and bottom.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

void TWeekShedulerPainter::DrawCell(QImage& image, int32_t row, int32_t cell, const QColor& colour) const {
    if (cell < 0 || cell >= kWeekGridQuarters) return;
    const QRect rect = QuarterRect(row, cell / 4, cell % 4);
    QPainter painter(&image);
    painter.fillRect(rect, colour);
    painter.setPen(kGrey);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel larger than its size, so the outline is shrunk
    // to stay inside the fill.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

void TWeekShedulerPainter::Redraw() {
    const QSize size = m_panel ? m_panel->size() : Image.size();
    // At least one pixel each way, because a QPainter cannot paint on a null image.
    Image = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // The saved help background and the label bar belong to the old image; with the flags still
    // set, a later removal would paint them into the new one.
    m_helpShown = false;
    m_labelShown = false;
    Geometry();
    {
        // The block ends this painter before DrawCell opens its own, since an image can have only
        // one active painter at a time.
        QPainter painter(&Image);
        painter.fillRect(Image.rect(), kCream);
        painter.setPen(kSilver);
        painter.drawLine(35, 0, 35, Image.height() - 1);
        painter.drawLine(0, 30, Image.width() - 1, 30);
        QFont font(kQZSansFontFamily);
        font.setPointSize(10);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int32_t r = 0; r < 7; ++r)
            painter.drawText(QRectF(0, kTop + r * m_rowHeight, kLeft, m_rowHeight), Qt::AlignCenter,
                             DayName(r));
        for (int32_t h = 0; h < 24; ++h)
            painter.drawText(QRectF(kLeft + h * m_columnWidth, 0, m_columnWidth, kTop), Qt::AlignCenter,
                             QString::asprintf("%dh", h));
    }
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < kWeekGridQuarters; ++c)
            DrawCell(Image, r, c, ModeColor(Cells[size_t(r)][size_t(c)]));
    // The translucent veil goes on last so that it dims labels and cells alike.
    if (!Editable) {
        QPainter painter(&Image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QRect all(0, 0, Image.width() - 1, Image.height() - 1);
        painter.fillRect(all, QColor(64, 64, 64, 92));
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(all.adjusted(0, 0, -1, -1));
    }
    CopyToPanel();
}

void TWeekShedulerPainter::DrawRow(int32_t row) {
    // Callers pass DragRow, which is -1 when no row is being dragged.
    if (row < 0 || row > 6) return;
    for (int32_t c = 0; c < kWeekGridQuarters; ++c)
        DrawCell(Image, row, c, ModeColor(Cells[size_t(row)][size_t(c)]));
}

void TWeekShedulerPainter::CopyToPanel() {
    if (!m_panel) return;
    // QImage shares its data until written to, so this is cheap, and later drawing into Image
    // leaves the panel's picture alone until the next copy.
    m_panel->Shown = Image;
    m_panel->update();
}

// Returns 1 for a day label, with the row in index, 2 for an hour label, with the hour in index,
// and 0 for the corner, the grid or anything outside. On 0 the index is -1 and rect is not set.
int32_t TWeekShedulerPainter::LabelAt(int x, int y, int32_t& index, QRect& rect) const {
    index = -1;
    if (m_rowHeight <= 0 || m_columnWidth <= 0) return 0;
    if (x < kLeft && y >= kTop) {
        const int32_t row = int32_t(std::floor((y - kTop) / m_rowHeight));
        if (row < 0 || row > 6) return 0;
        index = row;
        rect = QRect(QPoint(0, int(kTop + row * m_rowHeight)),
                     QPoint(kLeft - 1, int(kTop + (row + 1) * m_rowHeight) - 1));
        return 1;
    }
    if (y < kTop && x >= kLeft) {
        const int32_t hour = int32_t(std::floor((x - kLeft) / m_columnWidth));
        if (hour < 0 || hour >= 24) return 0;
        index = hour;
        rect = QRect(QPoint(int(kLeft + hour * m_columnWidth), 0),
                     QPoint(int(kLeft + (hour + 1) * m_columnWidth) - 1, kTop - 1));
        return 2;
    }
    return 0;
}

// A point in the margin around a column's quarters, or above or below them within the row, is no
// hit. On a pixel shared by two quarters the earlier one wins, as they are tried from left to
// right.
TWeekShedulerPainter::TQuarterHit TWeekShedulerPainter::QuarterAt(int x, int y) const {
    TQuarterHit hit;
    if (x <= kLeft || y <= kTop || m_rowHeight <= 0 || m_columnWidth <= 0) return hit;
    const int32_t hour = int32_t(std::floor((x - kLeft) / m_columnWidth));
    const int32_t row = int32_t(std::floor((y - kTop) / m_rowHeight));
    if (hour < 0 || hour >= 24 || row < 0 || row > 6) return hit;
    for (int32_t q = 0; q < 4; ++q) {
        const QRect rect = QuarterRect(row, hour, q);
        if (rect.contains(x, y)) {
            hit.Hit = true;
            hit.Row = row;
            hit.Hour = hour;
            hit.Minute = 15 * q;
            hit.Cell = 4 * hour + q;
            hit.Mode = Cells[size_t(row)][size_t(hit.Cell)];
            hit.Rect = rect;
            return hit;
        }
    }
    return hit;
}

// Draws the help box into Image itself. An earlier box is removed first because there is room for
// only one saved background.
void TWeekShedulerPainter::ShowHelp(const QString& text, const QRect& marked) {
    if (!m_helpPanel || Image.isNull()) return;
    RemoveHelp();
    m_helpPanel->setText(text);
    m_helpPanel->adjustSize();
    const QSize box = m_helpPanel->size();
    int left;
    // The box is centred on the marked area unless that lies within 20 pixels of the left edge or
    // the box might run past the right one.
    if (marked.left() < 20)
        left = 10;
    else if (marked.left() + box.width() > Image.width())
        left = Image.width() - box.width() - 40;
    else
        left = marked.center().x() - box.width() / 2;
    // The box ends half its own height above the marked area's centre: a mark at top 100, 8 high,
    // with a box 20 high puts the box at 74 to 94.
    const int top = int(marked.top() + marked.height() / 2.0 - 1.5 * box.height());
    m_helpPos = QPoint(left, top);
    // The background has to be saved before the box is rendered over it, as RemoveHelp puts back
    // exactly this piece.
    m_helpBackground = Image.copy(QRect(m_helpPos, box + QSize(6, 6)));
    {
        QPainter painter(&Image);
        m_helpPanel->render(&painter, m_helpPos, QRegion(),
                            QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    m_helpShown = true;
    CopyToPanel();
}

void TWeekShedulerPainter::RemoveHelp() {
    if (!m_helpShown) return;
    QPainter painter(&Image);
    // Source mode replaces the pixels outright instead of blending the saved piece over the box.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(m_helpPos, m_helpBackground);
    m_helpShown = false;
}

void TWeekShedulerPainter::HideLabelBar() {
    if (!m_labelShown) return;
    QPainter painter(&Image);
    // The bar lies in the label margin, whose background is this same cream.
    painter.fillRect(m_labelBar, kCream);
    m_labelShown = false;
}

void TWeekShedulerPainter::MouseDown(Qt::MouseButton button, int x, int y) {
    if (!Editable || button != Qt::LeftButton) return;
    m_dragging = true;
    // Both points start equal, so a click without movement still sets one cell on release.
    m_downPoint = m_dragPoint = QPoint(x, y);
    const TQuarterHit hit = QuarterAt(x, y);
    DragRow = hit.Hit ? hit.Row : -1;
}

// Without a drag, this marks the label or the quarter under the pointer; during a drag, it extends
// the yellow range. Cells is not changed here, only the image.
void TWeekShedulerPainter::MouseMove(int x, int y) {
    if (!Editable || Image.isNull()) return;
    if (!m_dragging) {
        HideLabelBar();
        int32_t index;
        QRect rect;
        const int32_t kind = LabelAt(x, y, index, rect);
        if (kind != 0) {
            // Redraw wipes earlier marks and clears m_labelShown, so the bar is drawn and the flag
            // set only afterwards.
            Redraw();
            m_labelKind = kind;
            m_labelIndex = index;
            // Both bars stop short of the separator lines: an hour's bar covers y 27 to 29 above
            // the line at 30, a day's bar x 32 to 34 beside the line at 35.
            if (kind == 2)
                m_labelBar = QRect(QPoint(rect.left() + 2, rect.bottom() + 1 - 3),
                                   QPoint(rect.right() - 2, rect.bottom()));
            else
                m_labelBar = QRect(QPoint(rect.right() + 1 - 4, rect.top() + 2),
                                   QPoint(rect.right() + 1 - 2, rect.bottom() - 2));
            {
                QPainter painter(&Image);
                painter.fillRect(m_labelBar, ModeColor(CurrentMode));
            }
            m_labelShown = true;
            CopyToPanel();
            m_lastPos = QPoint(x, y);
            return;
        }
        m_labelKind = 0;
        m_labelIndex = -1;
        // The previously marked quarter is found again from the last position. The help box goes
        // first, because its saved background can contain that quarter's yellow.
        const TQuarterHit previous = QuarterAt(m_lastPos.x(), m_lastPos.y());
        RemoveHelp();
        if (previous.Hit) DrawCell(Image, previous.Row, previous.Cell, ModeColor(previous.Mode));
        const TQuarterHit hit = QuarterAt(x, y);
        if (hit.Hit) {
            {
                QPainter painter(&Image);
                painter.fillRect(hit.Rect.adjusted(1, 1, -1, -1), kYellow);
            }
            ShowHelp(DayName(hit.Row) + ": " + QString::fromStdString(GetTimeString(hit.Hour, hit.Minute)) +
                         "-" + QString::fromStdString(GetTimeString(hit.Hour, hit.Minute + 15)),
                     hit.Rect);
        }
        CopyToPanel();
        m_lastPos = QPoint(x, y);
        return;
    }
    const TQuarterHit here = QuarterAt(x, y);
    // Positions off the quarters, or more than 8 pixels above or below the last accepted point,
    // are ignored, so the range stays as it was.
    if (!here.Hit || std::abs(y - m_dragPoint.y()) > 8) return;
    m_dragPoint = QPoint(x, y);
    DrawRow(DragRow);
    RemoveHelp();
    // Taking the smaller and larger x makes dragging to the left work like dragging to the right.
    const TQuarterHit first = QuarterAt(std::min(m_dragPoint.x(), m_downPoint.x()), m_downPoint.y());
    const TQuarterHit last = QuarterAt(std::max(m_dragPoint.x(), m_downPoint.x()), m_dragPoint.y());
    // If the drag began off the quarters, one end finds no hit, and a DragRow of -1 keeps the
    // release from writing anything.
    if (!first.Hit || !last.Hit) {
        DragRow = -1;
        CopyToPanel();
        return;
    }
    {
        QPainter painter(&Image);
        painter.fillRect(first.Rect.united(last.Rect), kYellow);
    }
    DragRow = first.Row;
    ShowHelp(DayName(first.Row) + ": " + QString::fromStdString(GetTimeString(first.Hour, first.Minute)) +
                 "-" + QString::fromStdString(GetTimeString(last.Hour, last.Minute + 15)),
             first.Rect.united(last.Rect));
}

// Uses the last accepted drag point instead of the release position. Releasing a button other than
// the left one ends the drag without changing Cells.
void TWeekShedulerPainter::MouseUp(Qt::MouseButton button, int x, int y) {
    (void)x;
    (void)y;
    if (!Editable) return;
    if (m_dragging) {
        if (button == Qt::LeftButton) {
            const TQuarterHit first = QuarterAt(std::min(m_dragPoint.x(), m_downPoint.x()), m_downPoint.y());
            const TQuarterHit last = QuarterAt(std::max(m_dragPoint.x(), m_downPoint.x()), m_dragPoint.y());
            if (first.Hit && last.Hit && DragRow >= 0 && DragRow <= 6) {
                for (int32_t c = first.Cell; c <= last.Cell; ++c)
                    Cells[size_t(DragRow)][size_t(c)] = CurrentMode;
                MarkGroup();
            }
        } else {
            RemoveHelp();
        }
        // The box is removed before the row is repainted, since its saved background may hold part
        // of the yellow range.
        RemoveHelp();
        DrawRow(DragRow);
        DragRow = -1;
        CopyToPanel();
    }
    // A bar left by hovering means the click was on a label: a day label fills its whole row, and
    // an hour label fills four cells on every day, such as 36 to 39 for hour 9.
    if (m_labelShown) {
        if (m_labelKind == 1 && m_labelIndex >= 0 && m_labelIndex <= 6)
            Cells[size_t(m_labelIndex)].fill(CurrentMode);
        else if (m_labelKind == 2 && m_labelIndex >= 0 && m_labelIndex < 24)
            for (auto& row : Cells)
                for (int32_t q = 0; q < 4; ++q)
                    row[size_t(4 * m_labelIndex + q)] = CurrentMode;
        MarkGroup();
        // A full redraw is needed because an hour label changes all seven rows; it also clears the
        // bar.
        Redraw();
    }
    m_dragging = false;
}

void TWeekShedulerPainter::MouseLeave() {
    RemoveHelp();
    HideLabelBar();
    CopyToPanel();
}

#include "moc_QZWeekShedulerPainter.cpp"
