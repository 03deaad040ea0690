#pragma once
// Drawing utilities shared by the renderer and the pages: geometry on points and rectangles, outlined-text
// bitmaps, band paths along polylines, the arrow shape, bitmap helpers and saving, colour conversions, the
// image scale-down choices, and the screen-saver switch while the client runs.
//
// Bitmaps are QImages; a "32-bit bitmap" is Format_ARGB32 or Format_RGB32. VCL colours (0x00BBGGRR) and
// renderer colours (0xAARRGGBB) are converted explicitly.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "video/QZDirectXTypes.h"
#include "video/core/QZLayout.h"
#include <memory>

// The program's folder followed by "/Data".
std::string DataFolder();
// Tests point it elsewhere (empty: back to the program's folder).
void SetDataFolder(const std::string& folder);

// A VCL colour (0x00BBGGRR) as a QColor, and a renderer colour (0xAARRGGBB).
QColor VCLColorToQColor(uint32_t color);
QColor ARGBToQColor(uint32_t color);

// Text alignments of the outlined-text bitmaps (near, centre, far).
enum TQZStringAlignment { saNear = 0, saCenter = 1, saFar = 2 };

// A 32-bit bitmap of size filled with backColor (a VCL colour); the text (lines broken at line feeds,
// carriage returns dropped) drawn first as a shadow (filled and outlined 1 pixel wide in shadowColor) in the
// rectangle moved right and down by shadowOffset, then filled with fillColor and outlined with outlineColor
// and outlineWidth in the whole bitmap. Arial bold, fontSize in points, antialiased.
QImage CreateOutlinedTextBitmapEx(const std::string& text, uint32_t backColor, uint32_t shadowColor,
                                  uint32_t fillColor, uint32_t outlineColor, int outlineWidth, int shadowOffset,
                                  QSize size, int fontSize, TQZStringAlignment hAlign, TQZStringAlignment vAlign);
QImage CreateOutlinedTextBitmap(const std::string& text, int outlineWidth, int shadowOffset, QSize size,
                                int fontSize);

// Geometry on integer points and rectangles.
bool PointInRect(const TQZRect& rect, int x, int y); // edges excluded
TQZRect CreateRect(int left, int top, int right, int bottom);
bool CollideRect(const TQZRect& a, const TQZRect& b); // overlap or touch
TQZRect CropRect(const TQZRect& rect, const TQZRect& bounds);
QPoint GetRectCenter(const TQZRect& rect);
TQZRect GetBound(const std::vector<QPoint>& points);
// The largest w:h rectangle centred in rect (halves rounded to even); rect itself for a zero w or h.
TQZRect GetOptimalRect(const TQZRect& rect, int w, int h);
// rect for a zero, negative or non-finite aspect.
TQZRect BoundOptimalRect(const TQZRect& rect, double aspect);
TQZFloatRect BoundOptimalRectD(const TQZFloatRect& rect, double aspect);
// A pane's fractional rectangle (Left, Top, Right, Bottom in 0..1) in pixels of a control: truncated, or
// rounded for the form with width and height.
// TQZFractionRect and the rounded conversion come from the layout model (video/core/QZLayout.h).
TQZRect QZDisplayPanelRectToDisplayRect(const TQZFractionRect& pane, QSize control);
TQZRect QZDisplayPanelRectToDisplayRect(const TQZFractionRect& pane, int width, int height);
bool PointInCircle(QPoint point, double cx, double cy, double radius);
// Pixel and virtual coordinates of a picture of the given size, by the support library's conversions.
QPoint ConvertScreenToVirtual(QPoint point, QSize size);
QPoint ConvertVirtualToScreen(QPoint point, QSize size);
TQZRect ConvertScreenRectToVirtual(const TQZRect& rect, QSize size);
TQZRect ConvertVirtualRectToScreen(const TQZRect& rect, QSize size);
// Even-odd rule over points[0..high]; false for high below 0.
bool PointInPolyEx(const std::vector<QPoint>& points, int high, int x, int y);

// Geometry on float points.
float D3DXVec2Dist(TQZVector2 a, TQZVector2 b);
QPoint D3DXVec2ToPoint(TQZVector2 v);
TQZVector2 PointToD3DXVec2(QPoint p);
void SwapDouble(double& a, double& b);
double ReScale(double fromMin, double fromMax, double value, double toMin, double toMax);
bool PointInPoly(const TQZVectorArray& points, int high, float x, float y);
// 0 for a zero-length vector; with signed, 2 pi minus the angle when a.x b.y - a.y b.x > 0.
float AngleBetween(TQZVector2 a, TQZVector2 b, bool isSigned);
TQZVector2 ClosestPointOnLine(TQZVector2 a, TQZVector2 b, TQZVector2 p);
float DistanceFromLine(TQZVector2 a, TQZVector2 b, TQZVector2 p);
bool CheckPointInLine(TQZVector2 a, TQZVector2 b, float width, float x, float y);
bool VecInt(TQZVector2 a1, TQZVector2 a2, TQZVector2 b1, TQZVector2 b2, TQZVector2& x);
TQZRect GetAvrageRect(const TQZFloatRect& a, const TQZFloatRect& b);

// Splits text at every separator from the second character on; empty pieces stay.
void SepareString(const std::string& text, char separator, std::vector<std::string>& list);

// The image scale-down choices: captions and values.
struct TQZImageScaleDown {
    const char* Caption;
    int ScaleDown;
};
extern const TQZImageScaleDown ImageScaleDowns[5];
int GetImageScaleDownByIndex(int index);

// Colour conversions.
void HSV_TO_RGB(float& r, float& g, float& b, float h, float s, float v);
float Hue_2_RGB(float p, float q, float h);
void HSL_TO_RGB(uint8_t& r, uint8_t& g, uint8_t& b, float h, float s, float l);

// A 32-bit bitmap of width x height with the source stretched onto it smoothly.
QImage CreateStrechedBitmap(const QImage& bitmap, int width, int height);
// Copies rows into a pitched buffer.
void MoveImage(const uint8_t* source, int rows, int rowSize, uint8_t* dest, int destPitch);

// A plain pixel buffer (the density maps of movement paths).
struct TQZMemImage {
    uint8_t* Data = nullptr;
    int32_t Width = 0, Height = 0, ScanLine = 0, PixelSizeInByte = 0;
    // Reads "Width", "Height", "ScanLine", "PixelSizeInByte" and inflates "Map" into a new buffer. All four
    // values must be above 0, ScanLine = Width x PixelSizeInByte, the size within a cap, and the inflated map
    // exactly that long; else EQZDrawUtilsException and nothing changes.
    void LoadFromQZData(const std::shared_ptr<class IQZData>& data);
};
QZ_EXCEPTION_CLASS(EQZDrawUtilsException, Exception)
void CreateQZMemImage(int32_t width, int32_t height, int32_t pixelSize, TQZMemImage& image);
void DestroyQZMemImage(TQZMemImage& image);

class TQZDirectX;
// A band Width to each side of a polyline (a Catmull-Rom curve through the points when Smooth and more than
// three), in the segments' colours, with border lines when borderColor is not 0. Drawn on the device, or
// with a target rasterised into it: every clockwise triangle adds 1 to each covered 32-bit pixel.
void RenderPolygonPathColor(TQZDirectX* device, float width, bool smooth, const TQZScreenVertexList& points,
                            int count, const TQZColorArray& colors, TQZMemImage* target, uint32_t borderColor);
void RenderPolygonPath(TQZDirectX* device, float width, bool smooth, const TQZScreenVertexList& points, int count,
                       uint32_t color, TQZMemImage* target, uint32_t borderColor);
// The triangle list (and border line list) of a band along line; exposed for tests.
void CreatePolygonPathFromPoints(const TQZVectorArray& line, float width, const TQZColorArray& colors,
                                 uint32_t borderColor, TQZScreenVertexList& triangles, TQZScreenVertexList& lines);

// Saves by the lower-cased extension: ".bmp" 24-bit, ".jpg" at quality (and with reloadAsJpeg the bitmap
// becomes the decoded JPEG), ".tga", ".png", ".dds" (also for any other extension). Raises for a file that
// cannot be written; nothing for no bitmap.
void SaveBitmapToFile(const std::string& fileName, QImage& bitmap, TQZDirectX* device, bool reloadAsJpeg,
                      int quality);

// A 32-bit bitmap of an RGB image's pixel size, each row copied from the image's row (scan-line bytes).
QImage CreateBitmapFromRGBQZImage(const std::shared_ptr<class IQZImage>& image);
// Copies the image's rows into a pitched buffer.
void MoveQZImage(const std::shared_ptr<class IQZImage>& image, uint8_t* dest, int destPitch);

// The bitmaps shared by drag images, the camera and map trees, the instant playback pane and the map
// renderer. Made on first use (text needs the GUI application), freed by FreeHelperBitmaps.
struct TQZHelperBitmaps {
    QImage NoData100, NoData196, WaitingForRefresh100, WaitingForRefresh196, DragMapToView100, DragMapToView196;
    QImage MapCalibHint, MultiplePrevDrag, MultiplePrevDrag100;
};
const TQZHelperBitmaps& HelperBitmaps();
void FreeHelperBitmaps();
// DataFolder() + "/Map/Textures/MapHint.bmp" with its four captions (an empty bitmap without the file).
QImage CreateMapCalibHintBitmap();
// Five cascading frames on cream, the last with "Drag cameras in group".
QImage CreateMultiplePrevDragBitmap();

// The seven-point arrow from From to To, shaft Size wide, head 3 Size wide and long; false when From and To
// are closer than 0.001 or vectors holds fewer than 7 elements.
bool CreateDirection(const TQZVector2& from, const TQZVector2& to, TQZVectorArray& vectors, float size);

// The monitors' rectangles on the virtual desktop, in the system's order: the GUI application's screens unless
// a source is set (tests; nil goes back to the screens).
using TQZMonitorRectsSource = std::function<std::vector<TQZRect>()>;
void SetMonitorRectsSource(TQZMonitorRectsSource source);
std::vector<TQZRect> GetMonitorRects();

class QPainter;
// The picture of a view's arrangement over this computer's monitors, in (x, y, width, height): the first n
// monitors (n = the smaller of the view's monitor count and the monitors there are) scaled into the area on
// cream, each a grey box with a shadow holding its entry's panes (silver, black outline) when the entry is
// loadable, else a white cross. Bounds is the union of those monitors' rectangles; with boundsOnly (canvas
// may be nil) nothing is drawn. Monitors of no area leave the area cream; an entry whose layout has no positive
// finite aspect gets the cross.
void DrawMonitors(bool boundsOnly, QPainter* canvas, int x, int y, int width, int height,
                  const TQZDisplayViewList& view, TQZRect& bounds);
