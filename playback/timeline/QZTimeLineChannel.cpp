#include "playback/timeline/QZTimeLineChannel.h"

#include <QCheckBox>

#include <algorithm>

#include "playback/timeline/QZTimeLine.h"

namespace {
constexpr int kCheckBoxSize = 14;
constexpr QRgb kSelectedFrameColor = qRgb(255, 0, 0);
} // namespace

TQZTimeLineChannel::TQZTimeLineChannel(TQZTimeLine* timeLine, int32_t position, const TQZTimeLineRect& rect,
                                       const TGUID& id, std::string name, std::string category)
    : Position(position), Name(std::move(name)), Category(std::move(category)), SubDeviceID(id),
      m_timeLine(timeLine), m_cache(kTimeLineColumnWidth, kTimeLineCacheHeight, QImage::Format_RGB32) {
    ClearCache();
    CheckBox = new QCheckBox(timeLine);
    CheckBox->setObjectName("ChannelCheckBox");
    CheckBox->setFixedSize(kCheckBoxSize, kCheckBoxSize);
    CheckBox->setFocusPolicy(Qt::NoFocus);
    CheckBox->setChecked(true);
    CheckBox->hide();
    QObject::connect(CheckBox, &QCheckBox::clicked, timeLine, [this](bool checked) { SetChecked(checked); });
    SetRect(rect);
}

TQZTimeLineChannel::~TQZTimeLineChannel() {
    delete CheckBox;
}

void TQZTimeLineChannel::ClearCache() {
    m_cache.fill(kTimeLineBackColor);
}

void TQZTimeLineChannel::SetVisible(bool visible) {
    if (m_visible == visible) return;
    m_visible = visible;
    CheckBox->setVisible(visible);
    RequestData();
    m_timeLine->Repaint();
}

void TQZTimeLineChannel::SetTopBottom(int top, int bottom) {
    m_rect.Top = top;
    m_rect.Bottom = bottom;
    Requested = false;
    RequestData();
}

void TQZTimeLineChannel::SetRect(const TQZTimeLineRect& rect) {
    m_rect = rect;
    m_centerX = (rect.Left + rect.Right) / 2;
    CheckBox->move(m_centerX - kCheckBoxSize / 2, rect.Top + 4);
}

void TQZTimeLineChannel::RequestData() {
    if (m_visible) return;
    ClearCache();
    Requested = false;
}

void TQZTimeLineChannel::SetChecked(bool checked) {
    m_checked = checked;
    if (CheckBox->isChecked() != checked) CheckBox->setChecked(checked);
    if (m_timeLine->OnCheck) m_timeLine->OnCheck(SubDeviceID, checked);
    m_timeLine->Repaint();
}

void TQZTimeLineChannel::PaintTo(QPainter& painter) {
    if (!m_visible) return;
    // The cached rows of the visible range, into the column.
    const TQZTimeLineRange visible = m_timeLine->VisibleRange();
    const int first = std::max(0, m_timeLine->CacheRow(visible.Start));
    const int last = std::min(kTimeLineCacheHeight - 1, m_timeLine->CacheRow(visible.End));
    const int top = m_rect.Top + (first - m_timeLine->CacheRow(visible.Start));
    const int rows = std::min(last - first + 1, m_rect.Height());
    if (rows > 0)
        painter.drawImage(QPoint(m_rect.Left, top), m_cache, QRect(0, first, kTimeLineColumnWidth, rows));
    if (Selected) {
        painter.save();
        painter.setPen(QColor(kSelectedFrameColor));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(m_rect.Left, m_rect.Top, m_rect.Width() - 1, m_rect.Height() - 1));
        painter.restore();
    }
    // The name down the column: a black shadow, then the name colour one pixel right and down.
    const QString name = QString::fromStdString(Name);
    const QRect nameRect(m_rect.Left, m_rect.Top + 18, m_rect.Width(), std::max(0, m_rect.Height() - 18));
    TimeLineFontName() = "Tahoma";
    GDIP_DrawString(painter, name, nameRect, 8, false, TQZTextAlign::Near, TQZTextAlign::Center, true,
                    qRgba(0, 0, 0, 255));
    GDIP_DrawString(painter, name, nameRect.translated(1, 1), 8, false, TQZTextAlign::Near,
                    TQZTextAlign::Center, true, kTimeLineChannelNameColor);
    TimeLineFontName() = "Arial";
}
