/*
 * Turns a plate record into display text and colours and paints them as a small box beside a list
 * cell's text. The readers accept a missing record or child node and fall back to defaults, so the
 * painting only has to check for colours. Painting measures both texts first, derives the box from
 * the sizes, then draws; the measuring changes the painter's font, which makes the order of those
 * calls matter.
 */
#include "analytics/QZPlateRecogCommon.h"

#include <QFontMetrics>
#include <QPainter>

#include "video/QZDrawUtils.h"

namespace {

IQZDataPtr PlateCommonChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// Falls back to def both when the colour node is missing and when it has no value.
uint32_t ReadColor(const IQZDataPtr& colors, const char* name, uint32_t def) {
    IQZDataPtr color = PlateCommonChild(colors, name);
    return color ? uint32_t(color->GetInteger("ColorNameRGB", int32_t(def))) : def;
}

} // namespace

TQZPlateLanguage ReadPlateLanguage(const IQZDataPtr& plateRecord) {
    const std::string name = plateRecord ? plateRecord->GetString("PlateType", "plUnknow") : "plUnknow";
    if (name == "plStandart") return plStandart;
    if (name == "plArabic") return plArabic;
    return plUnknow;
}

QString GetArabianStandartPlateFormatFromCustomData(const IQZDataPtr& customData) {
    if (!customData) return {};
    return QString::fromStdString(customData->GetString("StandardPlateFormat", ""));
}

QString PlateDisplayText(const IQZDataPtr& plateRecord) {
    if (!plateRecord) return {};
    QString text = QString::fromStdString(plateRecord->GetString("Plate", ""));
    if (ReadPlateLanguage(plateRecord) == plArabic) {
        const QString format =
            GetArabianStandartPlateFormatFromCustomData(PlateCommonChild(plateRecord, "CustomData"));
        if (!format.isEmpty()) text += " (" + format + ")";
    }
    return text;
}

// On false the two outputs are left untouched, so callers give them a value beforehand.
bool ReadPlateColors(const IQZDataPtr& plateRecord, uint32_t& backColor, uint32_t& fontColor) {
    IQZDataPtr colors = PlateCommonChild(plateRecord, "PlateColors");
    if (!colors) return false;
    backColor = ReadColor(colors, "BackColor", 0xFFFFFF);
    fontColor = ReadColor(colors, "FontColor", 0);
    return true;
}

QSize TextExtendW(QPainter& painter, const QString& text, bool bold) {
    QFont font = painter.font();
    font.setBold(bold);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// The box starts 12 pixels after the text, is 4 wider than the plate text and is centred on the
// cell's height. A cell at 0 with Top 0 and Bottom 20, text width 50 and plate size 60 by 15 gives
// Left 62, Top 3, Right 126, Bottom 19.
TQZRect PlateBoxRect(const TQZRect& cellRect, int32_t cellTextWidth, QSize plateTextSize) {
    const int32_t middle = (cellRect.Top + cellRect.Bottom) / 2, half = plateTextSize.height() / 2;
    return {cellRect.Left + cellTextWidth + 12, middle - half,
            cellRect.Left + cellTextWidth + 16 + plateTextSize.width(), middle + half + 2};
}

void PaintLicensPlateToTreeView(QPainter& painter, const IQZDataPtr& plateRecord, const TQZRect& cellRect,
                                const QString& cellText) {
    uint32_t backColor = 0, fontColor = 0;
    if (!plateRecord || !ReadPlateColors(plateRecord, backColor, fontColor)) return;
    const QString plateText = PlateDisplayText(plateRecord);
    // Saved because the measuring and drawing below change the font, pen, brush and render hint;
    // restore gives the caller's painter back as it was.
    painter.save();
    const QSize plateSize = TextExtendW(painter, plateText, true);
    const int32_t cellTextWidth = TextExtendW(painter, cellText, false).width();
    const TQZRect box = PlateBoxRect(cellRect, cellTextWidth, plateSize);
    QColor brush = VCLColorToQColor(backColor), text = VCLColorToQColor(fontColor);
    // Text in its own background colour would not be seen.
    if (backColor == fontColor) brush = Qt::black, text = Qt::white;
    const QRect rect(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(brush);
    // The outline covers the box's first and last pixel rows and columns, like a GDI rectangle.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    // Called for its side effect: measuring the cell text left the painter's font plain, and the
    // plate has to be drawn in the bold font the box was sized for.
    TextExtendW(painter, plateText, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(text);
    painter.drawText(rect, Qt::AlignCenter, plateText);
    painter.restore();
}
