#pragma once
// What the renderer uses of the video analytics overlays, which are built later: the render data record,
// its constructor with a zoom window, the drawing paper's text divider, and the overlay renderer base.
#include <QPointF>

#include "video/QZDirectXTypes.h"

class TQZDirectX;
class TQZBaseDisplayDetectorSettings;

struct TQZRenderData {
    TQZFloatRect DestRect;   // the picture on the device
    TQZFloatRect ZoomWindow; // the part of the picture shown, normalised to 0..1
    bool HideFigures = false;
    QPointF PictureSize; // (0, 0) when not known
};

TQZRenderData CreateRenderDataWithZoom(const TQZFloatRect& destRect, const TQZFloatRect& zoomWindow,
                                       bool hideFigures, const QPointF* pictureSize = nullptr);

// The divisor with which the overlay drawing paper maps its stencil-emulation texture coordinates (8 by
// default).
void SetPaintPaperTextCoorGenerationDivider(int divider);
void SetDefaultPaintPaperTextCoorGenerationDivider();
int GetPaintPaperTextCoorGenerationDivider();

// One detector's overlay renderer (the display detectors of analytics/QZMotionInfos.h derive from it).
class TQZOverlayRenderer {
  public:
    virtual ~TQZOverlayRenderer() = default;
    virtual void DoRender(TQZDirectX* device, const TQZRenderData& renderData,
                          TQZBaseDisplayDetectorSettings* settings) = 0;
};
