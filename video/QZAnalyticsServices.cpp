/*
 * Fills render data by value, a null picture size becoming (0, 0), and keeps one divider for the
 * process, which holds its last set value until changed or reset to 8.
 */
#include "video/QZAnalyticsServices.h"

namespace {
int g_divider = 8;
}

TQZRenderData CreateRenderDataWithZoom(const TQZFloatRect& destRect, const TQZFloatRect& zoomWindow,
                                       bool hideFigures, const QPointF* pictureSize) {
    return {destRect, zoomWindow, hideFigures, pictureSize ? *pictureSize : QPointF(0, 0)};
}

void SetPaintPaperTextCoorGenerationDivider(int divider) {
    g_divider = divider;
}
void SetDefaultPaintPaperTextCoorGenerationDivider() {
    g_divider = 8;
}
int GetPaintPaperTextCoorGenerationDivider() {
    return g_divider;
}
