#pragma once
// Drawing utilities shared by the renderer and the pages: geometry on points and rectangles, outlined-text
// bitmaps, band paths along polylines, the arrow shape, bitmap helpers and saving, colour conversions, the
// image scale-down choices, and the screen-saver switch while the client runs.
//
// Bitmaps are QImages; a "32-bit bitmap" is Format_ARGB32 or Format_RGB32. VCL colours (0x00BBGGRR) and
// renderer colours (0xAARRGGBB) are converted explicitly.
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"
#include "foundation/QZScopedOverride.h"
#include "video/QZDirectXTypes.h"
#include "video/core/QZLayout.h"
#include <memory>

// The program's folder followed by "/Data".
std::string DataFolder();
// A test's data folder held for the life of the object (empty: the program's folder); the previous one comes
// back when it goes.
class TQZScopedDataFolder : TQZScopedOverride<std::string> {
  public:
    explicit TQZScopedDataFolder(const std::string& folder);
    ~TQZScopedDataFolder();
};

// A VCL colour (0x00BBGGRR) as a QColor, and a renderer colour (0xAARRGGBB).
QColor VCLColorToQColor(uint32_t color);
QColor ARGBToQColor(uint32_t color);

class QPainter;

// Text alignments of the outlined-text bitmaps (near, centre, far).
enum TQZStringAlignment { saNear = 0, saCenter = 1, saFar = 2 };

// A 32-bit bitmap of size filled with backColor (a VCL colour); the text (lines broken at line feeds,
// carriage returns dropped) drawn first as a shadow (filled and outlined 1 pixel wide in shadowColor) in the
// rectangle moved right and down by shadowOffset, then filled with fillColor and outlined with outlineColor
// and outlineWidth in the whole bitmap. Arial bold, fontSize in points, antialiased.
QImage CreateOutlinedTextBitmapEx(const std::string& text, uint32_t backColor, uint32_t shadowColor,
                                  uint32_t fillColor, uint32_t outlineColor, int outlineWidth,
                                  int shadowOffset, QSize size, int fontSize, TQZStringAlignment hAlign,
                                  TQZStringAlignment vAlign);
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
// (x, y, 0, 1) and back to (x, y).
TQZVector4 D3DXVec2ToVec4(TQZVector2 v);
TQZVector2 D3DXVec4ToVec2(const TQZVector4& v);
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
// The first edge of rect, in the order top, right, bottom, left, that the segment p1-p2 crosses within the
// edge's extent (ends included): hit is the crossing, every component of p1 and p2 interpolated, and edgeA,
// edgeB the edge's corners as (x, y, 0, 1), clockwise (top: top-left to top-right, right: top-right to
// bottom-right, bottom: bottom-right to bottom-left, left: bottom-left to top-left). A crossing needs the
// segment to move more than 0.0001 across the edge and to reach it within its length. False when it crosses
// none; the outputs are then unchanged.
bool LineIntRect(const TQZRect& rect, const TQZVector4& p1, const TQZVector4& p2, TQZVector4& hit,
                 TQZVector4& edgeA, TQZVector4& edgeB);

// Canvas helpers. A canvas is a QPainter; colours are VCL colours. As on a VCL canvas, a solid brush also
// fills behind text and a clear one leaves it transparent; Qt draws text with the pen, so the font's colour
// is the pen's colour (its width and style stay).
// The pen's colour, and a solid brush of brushColor.
void SetCanvasColors(QPainter& canvas, uint32_t penColor, uint32_t brushColor);
// The font's name, size (points; one not above 0 is left as it is), bold style and colour; the brush solid
// when opaque, else clear (its colour kept).
void SetCanvasFont(QPainter& canvas, const std::string& name, int size, bool bold, uint32_t color,
                   bool opaque);
// The text measured in rect's width (word-wrapped when asked), its top moved to rect's top + rect's height
// div 2 - the text's height div 2, and drawn there centred horizontally (word-wrapped when asked) within
// rect's width, in the canvas's font.
void DrawCenteredText(QPainter& canvas, const TQZRect& rect, const std::string& text, bool wordWrap);
// A two-entry colour table for 8-bit mask bitmaps: (0, 0, 0) and (1, 0, 0), so that a mask value shows as
// the red channel.
QList<QRgb> CreateBoolPalette();

// The text as a path in Arial bold of fontSize points, laid out in (Left, Top, Right - Left - 1,
// Bottom - Top - 1) of rect with the alignments (lines broken at line feeds, carriage returns dropped),
// antialiased, filled with fillColor and outlined with a pen of outlineColor and outlineWidth (renderer
// colours, 0xAARRGGBB; no outline for a width below 1). Nothing without a GUI application (no fonts).
void GDIPDrawOutlinedString(QPainter& dc, const TQZRect& rect, const std::string& text, int fontSize,
                            uint32_t fillColor, int outlineWidth, uint32_t outlineColor,
                            TQZStringAlignment hAlign, TQZStringAlignment vAlign);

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
                            int count, const TQZColorArray& colors, TQZMemImage* target,
                            uint32_t borderColor);
void RenderPolygonPath(TQZDirectX* device, float width, bool smooth, const TQZScreenVertexList& points,
                       int count, uint32_t color, TQZMemImage* target, uint32_t borderColor);
// The triangle list (and border line list) of a band along line; exposed for tests.
void CreatePolygonPathFromPoints(const TQZVectorArray& line, float width, const TQZColorArray& colors,
                                 uint32_t borderColor, TQZScreenVertexList& triangles,
                                 TQZScreenVertexList& lines);

// A JPEG image whose compression quality the program sets directly.
class TQZJPEGImage : public TJPEGImage {
  public:
    // 1 (smallest) to 100 (best); values outside are taken as the nearest end.
    int CompressionQuality = 90;

    using TJPEGImage::Assign;
    // The bitmap compressed at CompressionQuality; a null bitmap empties the image.
    void Assign(const QImage& bitmap);
    // The decoded picture as a 32-bit bitmap; a null bitmap for an empty image.
    QImage ToBitmap() const;
    // Writes the JPEG file (through a temporary file renamed over the target); raises for a file that
    // cannot be written.
    void SaveToFile(const std::string& fileName) const;
};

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
    QImage NoData100, NoData196, WaitingForRefresh100, WaitingForRefresh196, DragMapToView100,
        DragMapToView196;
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

// The monitors' rectangles on the virtual desktop, in the system's order: the GUI application's screens.
std::vector<TQZRect> GetMonitorRects();

// The picture of a view's arrangement over this computer's monitors, in (x, y, width, height): the first n
// monitors (n = the smaller of the view's monitor count and the monitors there are) scaled into the area on
// cream, each a grey box with a shadow holding its entry's panes (silver, black outline) when the entry is
// loadable, else a white cross. Bounds is the union of those monitors' rectangles; with boundsOnly (canvas
// may be nil) nothing is drawn. Monitors of no area leave the area cream; an entry whose layout has no
// positive finite aspect gets the cross. The monitors are GetMonitorRects(), or those given.
void DrawMonitors(bool boundsOnly, QPainter* canvas, int x, int y, int width, int height,
                  const TQZDisplayViewList& view, TQZRect& bounds);
void DrawMonitors(bool boundsOnly, QPainter* canvas, int x, int y, int width, int height,
                  const TQZDisplayViewList& view, TQZRect& bounds, const std::vector<TQZRect>& monitors);
