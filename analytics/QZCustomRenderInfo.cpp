/*
 * Draws what a frame's information carries as text commands and named values over the picture. The
 * data is split once into layers, each a list of command names and argument texts with its own
 * pictures; the arguments are parsed again on every draw. Drawing goes over the shown layers
 * twice, first for shapes, pictures and text boxes, then for the texts, and ends with one label of
 * the OSD values. Both passes of a layer share its frame size and its fonts, which stay cached
 * until the layer is destroyed. On the pane side, settings hold name lists that the display
 * detector completes and hands to the information as filters before each draw; the same lists are
 * edited from the menu.
 */
#include "analytics/QZCustomRenderInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "analytics/QZCustomRenderLayersFrm.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;

namespace {

// The information class, the display detector and its settings are all registered under this one
// string, so they must keep sharing it.
const char* const kFrameInfoKind = "FrameInfo";

// Halves to even, like the renderer's own rounding; a value that is no number (a frame size against an
// undefined aspect) is 0, one beyond the range saturates.
int32_t RoundClamped(double value) {
    if (!std::isfinite(value)) return 0;
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    value = std::nearbyint(value);
    // The limits are tested before the cast, because converting a double outside the target range
    // to an integer is undefined in C++.
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// Truncates toward 0 within the range (the thick line's end points are mapped but not rounded).
int32_t Trunc(double value) {
    if (!std::isfinite(value)) return 0;
    // Clamped while still a double, since the cast is only defined within the range. 7.9 gives 7
    // and -7.9 gives -7.
    return int32_t(std::clamp(std::trunc(value), double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// The argument at position index as an integer: an absent, empty or non-integer argument is def.
int32_t Arg(const std::vector<std::string>& args, size_t index, int32_t def = 0) {
    if (index >= args.size()) return def;
    const std::string& text = args[index];
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but no plus, so the plus is stepped over here.
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The whole argument must be consumed: "12px" stops early and a number too large for 32 bits
    // reports an error, and both give def.
    if (error != std::errc() || end != last || first == last) return def;
    return value;
}

// Four arguments R, G, B, A from position index as 0xAARRGGBB, not clamped.
uint32_t ArgColor(const std::vector<std::string>& args, size_t index) {
    // Missing arguments count as 0, so a colour without its fourth value is fully transparent.
    // "255 0 0 128" gives 0x80FF0000. A value above 255 spills into the neighbouring channel: a
    // green of 256 sets the lowest bit of red.
    const uint32_t r = uint32_t(Arg(args, index)), g = uint32_t(Arg(args, index + 1)),
                   b = uint32_t(Arg(args, index + 2)), a = uint32_t(Arg(args, index + 3));
    return (a << 24) | (r << 16) | (g << 8) | b;
}

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    SepareString(text, ' ', args);
    return args;
}

// A name is shown unless the filter holds it with something other than 1.
bool Shown(const TQZStringIntegerList& filter, const std::string& name) {
    const int32_t index = filter.IndexOfKey(name);
    return index < 0 || filter.GetValue(index) == 1;
}

void CopyList(const TQZStringIntegerList& from, TQZStringIntegerList& to) {
    // The target is emptied before the source is read, so the two must be different lists.
    to.Clear();
    for (int32_t i = 0; i < from.GetCount(); ++i)
        to.Add(from.GetKey(i), from.GetValue(i));
}

TQZRect PixelRect(const TQZFloatRect& rect) {
    return {RoundClamped(rect.Left), RoundClamped(rect.Top), RoundClamped(rect.Right),
            RoundClamped(rect.Bottom)};
}

double Aspect(const TQZRenderData& renderData) {
    const double width = renderData.PictureSize.x(), height = renderData.PictureSize.y();
    // A picture without a width counts as 4:3. A positive width with height 0 gives infinity,
    // which makes the derived frame height 0 and so ends the layer before it draws.
    return width > 0 ? width / height : 4.0 / 3.0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Layers

// The mapping of the layer's frame units onto the picture rectangle.
struct TQZCustomRenderLayer::TScale {
    TQZFloatRect Dest;
    // Pixels per frame unit, set by the walking methods for each command once the frame size is
    // known. With a frame 320 wide on a rectangle 640 wide starting at 100, X is 2 and x = 10 maps
    // to 120.
    double X = 0, Y = 0;
    double MapX(int32_t x) const { return x * X + Dest.Left; }
    double MapY(int32_t y) const { return y * Y + Dest.Top; }
    // Rounded to whole pixels for circles and polygons; lines, pictures and texts take MapX and
    // MapY and do their own conversion.
    QPoint Point(int32_t x, int32_t y) const { return QPoint(RoundClamped(MapX(x)), RoundClamped(MapY(y))); }
};

TQZCustomRenderLayer::TQZCustomRenderLayer(const std::string& name, const IQZDataPtr& pictures,
                                           const std::string& text)
    : Name(name) {
    std::string commands = text;
    // Line breaks are removed, not replaced by blanks, so a command broken between two arguments
    // without a blank joins them: "1", break, "2" reads as 12.
    commands.erase(std::remove(commands.begin(), commands.end(), '\n'), commands.end());
    std::vector<std::string> parts;
    SepareString(commands, ';', parts);
    for (std::string& part : parts) {
        if (part.empty()) continue;
        // For a part of blanks alone the search returns npos and the erase empties the part, which
        // is why emptiness is tested a second time.
        part.erase(0, part.find_first_not_of(' '));
        if (part.empty()) continue;
        const size_t blank = part.find(' ');
        // Without a blank the name is every character but the last (the original's reading, kept).
        std::pair<std::string, std::string> command =
            blank == std::string::npos ? std::pair(part.substr(0, part.size() - 1), std::string())
                                       : std::pair(part.substr(0, blank), part.substr(blank + 1));
        // Only sizes the vertex buffer in Render. It counts lines of every width, so it is an
        // upper limit for the one-pixel lines.
        if (command.first == "line") ++LineCount;
        Commands.push_back(std::move(command));
    }
    if (!pictures) return;
    for (int32_t i = 0; i < pictures->GetCount(); ++i) {
        // Entries that are no records, and records marked as compressed, take no place in Pictures
        // and so shift the positions after them. A record without image data, or with data that
        // fails to load, does take a place as nil. Given a compressed, a good and a broken record,
        // position 0 is the good one and position 1 is nil.
        if (pictures->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr record = pictures->GetQZDataByIndex(i);
        if (record->Exists("Compressed") && record->GetDataTypeByName("Compressed") == dtBoolean &&
            record->GetBoolean("Compressed", false))
            continue;
        IQZImagePtr image;
        if (record->Exists("ImageData") && record->GetDataTypeByName("ImageData") == dtRawData) {
            try {
                image = CreateQZImageFromQZMem(record->GetRawData("ImageData"));
            } catch (const std::exception& e) {
                // A picture that does not load keeps its place and draws nothing.
                DebugPrintProcException(e);
                image = nullptr;
            }
        }
        Pictures.push_back(std::move(image));
    }
}

TQZCustomRenderLayer::~TQZCustomRenderLayer() {
    // The layer owns its font ids and must give each back to the resource manager; without a
    // manager there is nothing to return them to.
    if (!QZDirectXResources) return;
    for (auto& [height, id] : Fonts)
        QZDirectXResources->ReleaseFont(id);
}

// Only the width is given in the command; the height follows from the picture's aspect. 320 at 4:3
// gives 240, at 16:9 it gives 180. A missing or unreadable width becomes -1, which the callers
// take as no usable frame.
void TQZCustomRenderLayer::SetFrameSize(const std::vector<std::string>& args, double aspect) {
    FrameSizeX = Arg(args, 0, -1);
    FrameSizeY = RoundClamped(FrameSizeX / aspect);
}

// Returns the cached font of this height or creates it. The height alone is the key, so the
// remaining parameters count only for the call that creates the font. A failed creation returns -1
// and is not cached, so the next draw tries again.
int TQZCustomRenderLayer::FontFor(TQZDirectX* directX, int32_t height, uint32_t mipLevels,
                                  uint8_t outputPrecision, uint8_t quality, uint8_t pitchAndFamily) {
    // Clamped before the lookup, so all heights beyond a limit share one font instead of each
    // creating its own.
    height = std::clamp(height, kCustomRenderMinFontHeight, kCustomRenderMaxFontHeight);
    if (auto found = Fonts.find(height); found != Fonts.end()) return found->second;
    int id = -1;
    if (!QZDirectXResources ||
        Failed(QZDirectXResources->CreateFont(directX, height, 0, 700, mipLevels, false, 1, outputPrecision,
                                              quality, pitchAndFamily, "Arial", id)))
        return -1;
    Fonts[height] = id;
    return id;
}

// Walks the commands in order. Circles, thick lines, text boxes, polygon outlines and pictures are
// drawn at once, while one-pixel lines and filled polygons are collected and drawn after the walk,
// above the rest. Command names without a branch here are ignored.
void TQZCustomRenderLayer::Render(TQZDirectX* directX, const TQZRenderData& renderData, bool renderTexts,
                                  double aspect) {
    if (!directX || !directX->GetDevice()) return;
    const TQZFloatRect& dest = renderData.DestRect;
    // The frame size counts from this draw's own "frame_size_x": a layer draws the same on every repaint.
    FrameSizeX = FrameSizeY = -1;
    // Collects the filled polygons of this draw only; a fresh one each time keeps figures of
    // earlier draws out.
    auto paper = TQZVirtualPaper::CreateForRect(nullptr, pmPolygon, PixelRect(dest));
    TQZScreenVertexList lines;
    lines.reserve(size_t(LineCount) * 2);
    // Set when a command arrives without a usable frame; the one-pixel lines collected so far are
    // then left out.
    bool ended = false;
    TScale scale;
    scale.Dest = dest;
    directX->SetTexture(-1);
    for (const auto& [name, argText] : Commands) {
        const std::vector<std::string> args = SplitArguments(argText);
        // May occur more than once: each one rescales the commands that follow it.
        if (name == "frame_size_x") {
            SetFrameSize(args, aspect);
            continue;
        }
        // Without a usable frame the scale is undefined: the layer ends here.
        if (FrameSizeX <= 0 || FrameSizeY <= 0) {
            ended = true;
            break;
        }
        // Recomputed per command because the frame size may have changed since the last one. Width
        // 640 over a frame of 320 gives 2 pixels per unit.
        scale.X = dest.Width / FrameSizeX;
        scale.Y = dest.Height / FrameSizeY;
        if (name == "circle" || name == "circlef") {
            const uint32_t color = ArgColor(args, 0);
            // The horizontal scale alone sizes the radius, so a circle stays round even if the
            // vertical scale differs. Radius 5 at scale 2 is 10 pixels; one that maps to 0.5
            // rounds to 0 and is skipped.
            const int32_t radius = RoundClamped(Arg(args, 4) * scale.X);
            // A circle of radius 0 shows nothing.
            if (radius == 0) continue;
            directX->SetAlphaBlending(true);
            // "circle" passes 0 as its fill, a colour with alpha 0, so only the outline in color
            // shows; "circlef" uses the same colour for both.
            directX->DrawCircle(scale.Point(Arg(args, 5), Arg(args, 6)), name == "circlef" ? color : 0,
                                float(radius), 1.0f, true, color);
            directX->SetAlphaBlending(false);
        } else if (name == "line") {
            const uint32_t color = ArgColor(args, 0);
            const int32_t width = Arg(args, 4, 1);
            const double x1 = scale.MapX(Arg(args, 5)), y1 = scale.MapY(Arg(args, 6)),
                         x2 = scale.MapX(Arg(args, 7)), y2 = scale.MapY(Arg(args, 8));
            // One-pixel lines keep their fractional end points and wait for the common call below;
            // other widths are drawn immediately with whole-pixel ends.
            if (width == 1) {
                lines.push_back({float(x1), float(y1), 1.0f, 1.0f, color, 0, 0});
                lines.push_back({float(x2), float(y2), 1.0f, 1.0f, color, 0, 0});
            } else {
                directX->SetAlphaBlending(true);
                directX->DrawThickLine(QPoint(Trunc(x1), Trunc(y1)), QPoint(Trunc(x2), Trunc(y2)), color,
                                       width - 1);
                directX->SetAlphaBlending(false);
            }
        } else if (name == "str") {
            if (renderTexts) DrawText(directX, args, scale, true);
        } else if (name == "poly" || name == "polyf") {
            // At most the pairs the command really holds.
            const int32_t present = int32_t(args.size() > 5 ? (args.size() - 5) / 2 : 0);
            // Limits the stated count to the points really there, and a negative one to 0. With 11
            // arguments, 5 before the points and 6 coordinates, a stated count of 10 becomes 3.
            const int32_t count = std::min(std::max(Arg(args, 4), 0), present);
            if (count < 3) continue;
            std::vector<QPoint> points;
            points.reserve(size_t(count));
            for (int32_t i = 0; i < count; ++i)
                points.push_back(scale.Point(Arg(args, size_t(5 + 2 * i)), Arg(args, size_t(6 + 2 * i))));
            const uint32_t color = ArgColor(args, 0);
            if (name == "poly") {
                directX->DrawPolygon(points, count - 1, color);
            } else {
                TQZPaperPolygon* polygon = paper->AddPolygonFigure(points, false);
                // Both fill colours are set alike, so the polygon looks the same whichever of the
                // two the paper picks.
                polygon->FillColour = color;
                polygon->InactiveFillColour = color;
                // The paper serves only for drawing here, so no figure is left selected when it is
                // painted.
                paper->Selected = nullptr;
                paper->ClearSelection();
            }
        } else if (name == "pic") {
            DrawPicture(directX, args, scale);
        }
    }
    TQZGLDevice* device = directX->GetDevice();
    if (!ended && !lines.empty()) {
        // One call for every one-pixel line, with alpha blending off (every command above switched it off).
        device->SetTexture(0, nullptr);
        device->SetFVF(D3DFVF_SCREENVERTEX);
        // Every line put in exactly two vertices, so 6 vertices make 3 lines.
        device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(lines.size() / 2), lines.data(),
                                sizeof(TQZScreenVertex));
    }
    // The filled polygons lie over everything else of the layer.
    paper->Paint(directX);
    // Leaves no texture bound and blending off, the state in which the next layer and the text
    // pass start.
    directX->SetTexture(-1);
    directX->SetAlphaBlending(false);
}

// Arguments are the picture's position, its alpha, then left, top, right and bottom in frame
// units. The image becomes a surface, the surface is stretched into a texture, and the texture is
// drawn as a quad with a frame around it. A missing position, one outside the list, or a picture
// that did not load draws nothing.
void TQZCustomRenderLayer::DrawPicture(TQZDirectX* directX, const std::vector<std::string>& args,
                                       const TScale& scale) {
    const int32_t index = Arg(args, 0, -1);
    if (index < 0 || index >= int32_t(Pictures.size()) || !Pictures[size_t(index)]) return;
    IQZImagePtr image = Pictures[size_t(index)];
    // White with the given alpha, opaque without the argument: 128 gives 0x80FFFFFF.
    const uint32_t alpha = (uint32_t(Arg(args, 1, 255)) << 24) | 0xFFFFFF;
    const TQZFloatRect rect =
        TQZFloatRect::Create(float(scale.MapX(Arg(args, 2))), float(scale.MapY(Arg(args, 3))),
                             float(scale.MapX(Arg(args, 4))), float(scale.MapY(Arg(args, 5))));
    // -1 means not created; the releases at the end rely on it, whichever step failed.
    int surface = -1, texture = -1;
    try {
        // Must come before the surface is made from the image. It changes the image kept in
        // Pictures, not a copy, so later draws find it already in this format.
        image->SetPixelFormat(kcr::kPixelFormatYUYV);
        const int32_t width = image->GetDxInPixels(), height = image->GetDyInPixels();
        surface = directX->CreateSurfaceFromQZImage(image);
        // Each step runs only if the one before succeeded; a surface or texture made before a
        // failing step is still released below.
        if (surface >= 0 &&
            Succeeded(QZDirectXResources->CreateTexture(directX, uint32_t(width), uint32_t(height), 1,
                                                        D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                        D3DPOOL_DEFAULT, texture)) &&
            Succeeded(directX->StretchSurfaceToTexture(surface, nullptr, texture, nullptr, D3DTEXF_LINEAR))) {
            directX->SetAlphaBlending(true);
            directX->SetTexture(texture);
            // The texture has no alpha of its own: the quad's vertex alpha is the picture's.
            directX->DrawQuad(rect, alpha);
            directX->SetTexture(-1);
            directX->SetAlphaBlending(false);
            directX->DrawRectangle(rect, kCustomRenderPictureFrameColor, 1);
        }
    } catch (const std::exception& e) {
        // Caught here rather than in the caller, so the surface and texture are released and the
        // layer goes on with its next command.
        DebugPrintProcException(e);
    }
    // Repeated because an exception may have skipped the resets above; it also unbinds the texture
    // before it is released.
    directX->SetTexture(-1);
    directX->SetAlphaBlending(false);
    if (texture >= 0) QZDirectXResources->ReleaseTexture(texture);
    if (surface >= 0) QZDirectXResources->ReleaseSurface(surface);
}

// Draws either the box or the text of one "str" command. Arguments 0 to 3 are the text colour, 4
// to 7 the box colour, 8 and 9 the position, 10 the height, and all from 11 on are the words.
void TQZCustomRenderLayer::DrawText(TQZDirectX* directX, const std::vector<std::string>& args,
                                    const TScale& scale, bool boxOnly) {
    std::string text;
    // The words were split at blanks and are joined again, each with a blank before it, so a text
    // that is not empty begins with one.
    for (size_t i = 11; i < args.size(); ++i)
        text += " " + args[i];
    const TQZFloatRect& dest = scale.Dest;
    // Left and top are held to the right and bottom edges, so a position beyond the picture gives
    // an empty rectangle instead of an inverted one. Right and bottom are the picture's own edges.
    const TQZRect rect{RoundClamped(std::min<double>(dest.Right, scale.MapX(Arg(args, 8)))),
                       RoundClamped(std::min<double>(dest.Bottom, scale.MapY(Arg(args, 9)))),
                       RoundClamped(dest.Right), RoundClamped(dest.Bottom)};
    // 8 frame units without the argument, so 16 pixels at scale 2, before FontFor applies its
    // limits.
    const int32_t height = RoundClamped(Arg(args, 10, 8) * scale.X);
    // The box pass makes the fonts; the text pass makes one only when a height is new to it.
    const int font = boxOnly ? FontFor(directX, height, 1, 7, 3, 1) : FontFor(directX, height, 0, 0, 0, 0);
    if (font < 0) return;
    // The current font belongs to the shared drawing object, so it is put back on the normal path
    // and on an exception alike.
    const int saved = directX->FontId;
    directX->FontId = font;
    try {
        const uint32_t textColor = ArgColor(args, 0), boxColor = ArgColor(args, 4);
        if (boxOnly)
            directX->DrawText(text, rect, 0, true, textColor, boxColor, boxColor, false);
        else
            directX->DrawText(text, rect, 0, false, textColor, 0, 0, true);
    } catch (...) {
        directX->FontId = saved;
        // Passed on so that the information's Render can log it and continue with the other
        // layers.
        throw;
    }
    directX->FontId = saved;
}

// Must follow Render of the same layer, which created the fonts with the box pass's parameters;
// the cache then hands the same fonts to the texts, so box and text match in size.
void TQZCustomRenderLayer::RenderTexts(TQZDirectX* directX, const TQZRenderData& renderData, double aspect) {
    if (!directX || !directX->GetDevice()) return;
    // The same walk as the box pass: the texts of the commands it reached, in the same frame.
    FrameSizeX = FrameSizeY = -1;
    TScale scale;
    scale.Dest = renderData.DestRect;
    for (const auto& [name, argText] : Commands) {
        const std::vector<std::string> args = SplitArguments(argText);
        if (name == "frame_size_x") {
            SetFrameSize(args, aspect);
            continue;
        }
        // Stops at the same command where Render stopped.
        if (FrameSizeX <= 0 || FrameSizeY <= 0) return;
        scale.X = scale.Dest.Width / FrameSizeX;
        scale.Y = scale.Dest.Height / FrameSizeY;
        if (name == "str") DrawText(directX, args, scale, false);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The information

TQZCustomRenderInfoData::TQZCustomRenderInfoData(const IQZDataPtr& data) {
    // Without data the layers and the OSD values stay empty, and the information draws nothing.
    if (!data) return;
    // Types are checked before each read, here and below, so an entry of another type is passed
    // over.
    if (data->Exists("FTimeStamp") && data->GetDataTypeByName("FTimeStamp") == dtUTCTime)
        TimeStamp = ValidUTCTimeOr(data->GetUTCTime("FTimeStamp", 0), 0);
    if (const IQZDataPtr osd = FindQZData(data, "OSD"))
        for (int32_t i = 0; i < osd->GetCount(); ++i)
            if (osd->GetDataTypeByIndex(i) == dtString)
                OSD.emplace_back(osd->GetName(i), osd->GetStringByIndex(i));
    // A layer's pictures are looked up in this record under the layer's own name.
    const IQZDataPtr pictures = FindQZData(data, "Pictures");
    if (const IQZDataPtr layers = FindQZData(data, "Layers"))
        for (int32_t i = 0; i < layers->GetCount(); ++i) {
            if (layers->GetDataTypeByIndex(i) != dtString) continue;
            const std::string name = layers->GetName(i);
            Layers.emplace_back(
                name, std::make_unique<TQZCustomRenderLayer>(name, FindQZData(pictures, name.c_str()),
                                                             layers->GetStringByIndex(i)));
        }
}

TQZCustomRenderInfo::TQZCustomRenderInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                         const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      m_data(std::make_unique<TQZCustomRenderInfoData>(FindQZData(data, "Data"))) {}

void TQZCustomRenderInfo::GetOSDNames(std::vector<std::string>& names) {
    names.clear();
    for (const auto& [name, text] : m_data->OSD)
        names.push_back(name);
}

void TQZCustomRenderInfo::GetLayerNames(std::vector<std::string>& names) {
    names.clear();
    for (const auto& [name, layer] : m_data->Layers)
        names.push_back(name);
}

// Keeps a copy, so later changes in the settings reach the information only when the filter is set
// again.
void TQZCustomRenderInfo::SetOSDFilter(const TQZStringIntegerList& filter) {
    CopyList(filter, m_osdFilter);
}

void TQZCustomRenderInfo::SetLayerFilter(const TQZStringIntegerList& filter) {
    CopyList(filter, m_layerFilter);
}

// Each shown value gives its name with a colon, then the text on the next line: Speed with 50
// becomes "Speed:", "50". The result is empty when there are no values or all are hidden, and
// Render then draws no label.
std::string TQZCustomRenderInfo::OSDText() {
    std::string text;
    for (const auto& [name, value] : m_data->OSD)
        if (Shown(m_osdFilter, name)) text += name + ":\r\n" + value + "\r\n";
    return text;
}

void TQZCustomRenderInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX) return;
    const std::string osd = OSDText();
    // Taken from the picture's own size, not from the target rectangle, so the frame height does
    // not change when the pane is stretched.
    const double aspect = Aspect(renderData);
    // Chosen once, so both passes cover the same layers in the same order.
    std::vector<TQZCustomRenderLayer*> shown;
    for (const auto& [name, layer] : m_data->Layers)
        if (Shown(m_layerFilter, name)) shown.push_back(layer.get());
    // A layer that fails leaves the others, the texts and the OSD values alone.
    for (TQZCustomRenderLayer* layer : shown)
        try {
            layer->Render(directX, renderData, m_renderTexts, aspect);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    // Every box of every layer lies under every text.
    if (m_renderTexts)
        for (TQZCustomRenderLayer* layer : shown)
            try {
                // A layer whose first pass failed still gets its text pass, since the failures are
                // caught separately.
                layer->RenderTexts(directX, renderData, aspect);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
    // Drawn last, over all layers, and not affected by the switch for texts.
    if (!osd.empty()) directX->DrawLabel(osd, PixelRect(renderData.DestRect), kCustomRenderOSDFormat, true);
}

// ---------------------------------------------------------------------------------------------------------
// Pane side

namespace {

void SaveList(const TQZStringIntegerList& list, const IQZDataPtr& tree) {
    for (int32_t i = 0; i < list.GetCount(); ++i)
        tree->SetInteger(list.GetKey(i), list.GetValue(i));
}

void LoadList(const IQZDataPtr& tree, TQZStringIntegerList& list) {
    // Emptied before the check for a missing tree, so loading without data leaves no old entries
    // behind.
    list.Clear();
    if (!tree) return;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        if (tree->GetDataTypeByIndex(i) == dtInteger) list.Add(tree->GetName(i), tree->GetIntegerByIndex(i));
}

// Names the list lacks join it hidden.
void AddMissing(const std::vector<std::string>& names, TQZStringIntegerList& list) {
    // Values already in the list are kept, so a choice made earlier survives when the name appears
    // again with a later frame.
    for (const std::string& name : names)
        if (list.IndexOfKey(name) < 0) list.Add(name, 0);
}

// A supplied procedure takes the place of the built-in form. Either one edits the given list
// directly.
bool RunSelection(const TQZCustomRenderSelectProc& select, const std::string& caption,
                  TQZStringIntegerList& list) {
    if (select) return select(caption, list);
    return ExecuteCustomRenderLayersFrm(caption, list);
}

} // namespace

// The names and types written here are those LoadFromQZData looks for, so the two must change
// together.
IQZDataPtr TQZCustomRenderDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("RenderTexts", RenderTexts);
    SaveList(OSDs, data->SetNewQZData("OSDs"));
    SaveList(Layers, data->SetNewQZData("Layers"));
    return data;
}

void TQZCustomRenderDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    // Texts are on unless a stored boolean says otherwise; missing data, a missing entry or one of
    // another type all give true.
    RenderTexts = data && data->Exists("RenderTexts") && data->GetDataTypeByName("RenderTexts") == dtBoolean
                      ? data->GetBoolean("RenderTexts", true)
                      : true;
    LoadList(FindQZData(data, "OSDs"), OSDs);
    LoadList(FindQZData(data, "Layers"), Layers);
}

// Completes the settings with the names of the current information, passes them on as filters,
// then draws. With settings of another class the information draws with the filters it already
// has.
void TQZCustomRenderDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                              TQZBaseDisplayDetectorSettings* settings) {
    auto info = std::dynamic_pointer_cast<IQZCustomRenderInfo>(MotionInfo);
    if (!info) return;
    if (auto* own = dynamic_cast<TQZCustomRenderDisplayDetectorSettings*>(settings)) {
        std::vector<std::string> names;
        info->GetLayerNames(names);
        // Must come before the filters are set: a name the filter lacks counts as shown, so a new
        // layer would otherwise be visible although new names are meant to join hidden.
        AddMissing(names, own->Layers);
        info->GetOSDNames(names);
        AddMissing(names, own->OSDs);
        info->SetOSDFilter(own->OSDs);
        info->SetLayerFilter(own->Layers);
        info->SetRenderTexts(own->RenderTexts);
    }
    info->Render(directX, renderData);
}

// Adds three entries after those of the base class. Their handlers keep a plain pointer to the
// settings, so the settings must outlive the menu. What they change shows with the next DoRender,
// which hands the lists and the switch to the information.
void TQZCustomRenderDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                                  TQZBaseDisplayDetectorSettings* settings,
                                                  TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* own = dynamic_cast<TQZCustomRenderDisplayDetectorSettings*>(settings);
    if (!item || !own) return;
    // SelectNames is copied into the handler, so the entry keeps the procedure that was set when
    // the menu was built.
    item->AddChild("OSDs", item->GetData(), false, [own, select = SelectNames](const IQZPopUpItemPtr&) {
        RunSelection(select, "OSDs", own->OSDs);
    });
    item->AddChild("Layers", item->GetData(), false, [own, select = SelectNames](const IQZPopUpItemPtr&) {
        RunSelection(select, "Layers", own->Layers);
    });
    // The check mark tells whether texts are off.
    item->AddChild("Disable rendering texts", item->GetData(), !own->RenderTexts,
                   [own](const IQZPopUpItemPtr& clicked) {
                       own->RenderTexts = !own->RenderTexts;
                       // The mark is the reverse of the setting: after a click that turns texts
                       // off, RenderTexts is false and the entry is checked.
                       if (clicked) clicked->SetChecked(!own->RenderTexts);
                   });
}

// Makes the kind known in three places: how its information is built, how it is displayed, and
// which settings go with it. DoRender and AddMenuItems cast to exactly these information and
// settings types, so a different class registered here would leave the filters and menu entries
// without effect.
void RegisterCustomRenderKind() {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kFrameInfoKind;
    GetDetectorKindInterfaceID(kFrameInfoKind, infoClass.InterfaceID);
    infoClass.HasFigures = false;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::make_shared<TQZCustomRenderInfo>(c, data, frame);
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kFrameInfoKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZCustomRenderDisplayDetector>(id, directX);
    });
    RegisterDisplayDetectorSettingsClass(
        kFrameInfoKind, [] { return std::make_unique<TQZCustomRenderDisplayDetectorSettings>(); });
}
