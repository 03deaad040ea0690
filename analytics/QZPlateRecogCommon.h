#pragma once
// Licence-plate text helpers of the event lists: the standard format of an Arabic plate read from a plate
// record's custom data, and a plate number painted as a coloured plate box to the right of a cell's text.
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

#include "foundation/QZData.h"
#include "video/QZDirectXTypes.h"

class QPainter;

enum TQZPlateLanguage : uint8_t { plStandart, plArabic, plUnknow };

// "PlateType" as its identifier text; anything else reads as plUnknow.
TQZPlateLanguage ReadPlateLanguage(const IQZDataPtr& plateRecord);
// The UTF-8-decoded "StandardPlateFormat"; empty for nil or when absent.
QString GetArabianStandartPlateFormatFromCustomData(const IQZDataPtr& customData);
// "Plate", with " (format)" appended for an Arabic plate whose format is not empty.
QString PlateDisplayText(const IQZDataPtr& plateRecord);

// Stored colours are 0x00BBGGRR (VCLColorToQColor of video/QZDrawUtils.h converts them).
// "PlateColors" {"BackColor", "FontColor"} {"ColorNameRGB"}: white and black by default; false without it.
bool ReadPlateColors(const IQZDataPtr& plateRecord, uint32_t& backColor, uint32_t& fontColor);

// The pixel size of text in the painter's font, bold or not (the painter keeps that style afterwards).
QSize TextExtendW(QPainter& painter, const QString& text, bool bold);
// The plate box beside a cell's text (right and bottom exclusive): text size (w, h) of the plate in bold and
// the width c of the cell's text.
TQZRect PlateBoxRect(const TQZRect& cellRect, int32_t cellTextWidth, QSize plateTextSize);
// Paints the plate box of the record's plate number after cellText in cellRect; nothing for nil or a record
// without "PlateColors". Equal colours paint white on black. Meant for a QStyledItemDelegate's paint.
void PaintLicensPlateToTreeView(QPainter& painter, const IQZDataPtr& plateRecord, const TQZRect& cellRect,
                                const QString& cellText);
