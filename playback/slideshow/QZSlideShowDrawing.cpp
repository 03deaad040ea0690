// The slide show's drawing: the frame with its rows, the time strip and the ruler, the preview with its
// magnifier, and the batched lines.
#include "playback/slideshow/QZSlideShow.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "foundation/QZDebugLog.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"
#include "playback/slideshow/QZSlideShowPrivate.h"

using namespace qzgl;
using namespace qzslideshowview;

namespace {

// Steps of ruler levels 0 to 7 in milliseconds: 1 s, 10 s, 1 min, 10 min, 1 h, 6 h, 1 day and 10
// days. Level 8, the month, varies in length, so DrawRuler finds its marks by the calendar
// instead.
constexpr int64_t kRulerSteps[8] = {1000, 10000, 60000, 600000, 3600000, 21600000, 86400000, 864000000};
constexpr int kRulerLevels = 9;
// A fixed level is drawn when one of its steps spans at least this much. If an hour filled 900
// pixels, a minute would take 15 and be left out, while ten minutes would take 150 and be drawn.
constexpr float kMinMarkPixels = 45;
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TQZRect ToRect(float left, float top, float right, float bottom) {
    return TQZFloatRect::Create(left, top, right, bottom).ToRect();
}

// Midnight of the first day of the month after (year, month), local, as UTC.
TUTCTime NextMonthStart(int year, int month) {
    // December runs over: month 12 becomes 13, which turns into January of the next year.
    if (++month > 12) month = 1, ++year;
    return LocalFileTimeToUTCTime(EncodeFileTime(year, month, 1));
}

// Blends from the low colour at level 0 to the high one at level 8, each channel on its own so
// that none carries into its neighbour.
uint32_t RulerColour(int level) {
    auto channel = [level](int shift) {
        const int low = int((kSlideShowRulerLow >> shift) & 0xFF),
                  high = int((kSlideShowRulerHigh >> shift) & 0xFF);
        // Multiplying before dividing keeps the integer steps: from 100 to 180, level 4 gives 100
        // + 80 * 4 / 8 = 140. The difference is signed, so the high colour may also be the darker
        // one.
        return uint32_t(low + (high - low) * level / 8) << shift;
    };
    // Full alpha sends the ruler's marks into the opaque batch of AddLine.
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}
// The device is shared with the displays of the monitor, whose pane captions draw in its current font: the
// show selects its own fonts only while it draws and gives the device its font back after (its fonts are
// released with the show, and a caption drawn in a released font draws nothing).
class TDeviceFontKeeper {
  public:
    // The font is read here, so the keeper has to be made before the first SelectFont of a drawing
    // pass.
    explicit TDeviceFontKeeper(TQZDirectX* device) : m_device(device), m_font(device ? device->FontId : -1) {}
    ~TDeviceFontKeeper() {
        if (m_device) m_device->FontId = m_font;
    }
    // A copy would put the font back a second time, at whatever moment it went out of scope.
    TDeviceFontKeeper(const TDeviceFontKeeper&) = delete;
    TDeviceFontKeeper& operator=(const TDeviceFontKeeper&) = delete;

  private:
    TQZDirectX* m_device;
    int m_font;
};

} // namespace

// ---- the preview

void TQZSlideShow::ShowPreview(const qzslideshow::TQZSlideShowFramePtr& still) {
    if (still && m_previewStill && still != m_previewStill && m_previewStill->GetTexture() >= 0) {
        // The picture shown so far stays under the new one while that fades in.
        m_previewPrevious = m_previewStill;
        // RenderPreview turns this value, 0 to 1, into the new picture's alpha.
        m_previewFade = 0;
        m_previewFading = true;
        StartAnimationTimer();
    } else if (!still) {
        m_previewPrevious = nullptr;
        m_previewFading = false;
        m_previewFade = 1;
        // Hidden directly and not through HideMagnifier, which would present the preview at once,
        // while m_previewStill is still the old one.
        if (m_magnifierOn) {
            m_magnifierOn = false;
            if (m_magnifier) m_magnifier->Hide();
        }
        m_magnifierStill = nullptr;
    }
    m_previewStill = still;
    // Cleared before the part that can throw, so a failure leaves at most the part built for this
    // still and no text of the one before.
    m_previewCaption.clear();
    if (!still) return;
    try {
        m_previewCaption = UTCTimeToStr(still->GetImageTime());
        if (const TQZSlideShowChannel* row = still->GetChannel()) {
            // Both the row and the host's callback may be absent; the caption is then the time
            // alone.
            const std::string site = m_host.SiteName ? m_host.SiteName(row->GetSiteID()) : std::string();
            if (!site.empty()) m_previewCaption += "\n\r" + site + "/" + row->GetName();
        }
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
}

void TQZSlideShow::RenderPreview(const TQZFloatRect& rect) {
    // Stored even without a device, because the mouse methods and PresentPreview test against this
    // rectangle.
    m_previewRect = TQZFloatRect::FromRect(GetOptimalRect(rect.ToRect(), 320, 240));
    if (!m_device) return;
    const int texture = m_previewStill && m_previewStill->GetTexture() >= 0 ? m_previewStill->GetTexture()
                                                                            : m_device->CompanyLogoTextureId;
    // -1 selects the plain path below, which draws a single picture without blending.
    const int previous = m_previewFading && m_previewPrevious ? m_previewPrevious->GetTexture() : -1;
    if (previous >= 0) {
        m_device->SetTexture(previous);
        m_device->DrawQuad(m_previewRect, 0xFFFFFFFF);
        // The new picture's alpha comes from the vertex colour.
        TQZGLDevice* gl = m_device->GetDevice();
        m_device->SetAlphaBlending(true);
        if (gl) {
            gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        // Half way through the fade, 0.5 * 255 = 127.5 rounds to 128, giving the vertex colour
        // 0x80FFFFFF. The clamp keeps a value outside 0 to 1 from spilling out of the eight alpha
        // bits.
        const uint32_t alpha = uint32_t(std::lround(std::clamp(m_previewFade, 0.0, 1.0) * 255));
        m_device->SetTexture(texture);
        m_device->DrawQuad(m_previewRect, (alpha << 24) | 0xFFFFFF);
        m_device->SetAlphaBlending(false);
        // The stage state outlives this quad, so alpha is taken from the first argument again for
        // whatever is drawn next.
        if (gl) gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    } else {
        // Without a still the branding's logo; without that (no branding) black, as an empty pane is: a quad
        // without a texture would be drawn in its plain vertex colour, white.
        m_device->SetTexture(texture);
        m_device->DrawQuad(m_previewRect, texture >= 0 ? 0xFFFFFFFF : 0xFF000000);
    }
    m_device->SetTexture(-1);
    // The branding's logo gets neither detectors nor a caption; both belong to a still whose
    // picture is there.
    if (m_previewStill && m_previewStill->GetTexture() >= 0) {
        m_previewStill->RenderDetectors(m_previewRect);
        SelectFont(m_textFont);
        // Bottom-aligned: the wrapped text is measured and its box put at the preview's bottom.
        TQZRect box = m_previewRect.ToRect(), measured;
        m_device->CalcTextRect(m_previewCaption, box, DT_CENTER | DT_WORDBREAK, measured);
        // In a box from 100 to 340, a text 30 high starts at 310. A text taller than the preview
        // starts at the preview's top, because of the max.
        box.Top = std::max(box.Top, box.Bottom - (measured.Bottom - measured.Top));
        m_device->DrawLabel(m_previewCaption, box, DT_CENTER | DT_WORDBREAK, true);
    }
    // Drawn after the caption so that the enlarged box covers it.
    if (m_magnifierOn && m_magnifier) m_magnifier->Render(false, false, false);
    // This only queues the frame; the caller has to run FlushLines before the scene ends.
    AddRectangle(m_previewRect, kSlideShowPreviewFrame);
}

// ---- the magnifier

void TQZSlideShow::PreviewMouseMove(QPointF point, Qt::MouseButtons buttons) {
    if (m_destroying) return;
    if (m_previewRect.ContainsVector({float(point.x()), float(point.y())}) && !(buttons & Qt::LeftButton))
        UpdateMagnifier(point);
    else
        HideMagnifier();
}

// Uploads the still's picture when the magnifier does not hold it yet, moves the box to the point,
// then redraws the preview alone.
void TQZSlideShow::UpdateMagnifier(QPointF point) {
    if (m_destroying || !m_magnifier || !m_magnifierShader || !m_previewStill) return;
    const IQZVideoFramePtr frame = m_previewStill->GetVideoFrame();
    if (!frame) return;
    try {
        // m_magnifierStill names the still whose picture is on the shader's surface, so the
        // full-size picture is fetched once per still and not on each mouse move.
        if (m_magnifierStill != m_previewStill) {
            // The still's picture at full size, for the magnifier to enlarge.
            m_magnifierStill = nullptr;
            IQZImagePtr image;
            try {
                image = frame->GetImage(1, VideoPixelFormat, true);
                if (image) {
                    const QPoint size(image->GetDxInPixels(), image->GetDyInPixels());
                    // The surface is kept for pictures of equal size. DeviceReset clears
                    // ResourcesOK, which forces a new one here.
                    if (size != m_magnifierShader->Size || !m_magnifierShader->ResourcesOK)
                        m_magnifierShader->ReCreateResources(size, false);
                    if (m_magnifierShader->ResourcesOK) {
                        m_magnifierShader->UploadImage(image, false);
                        // Set only after the upload, so that a failed attempt is repeated on the
                        // next move.
                        m_magnifierStill = m_previewStill;
                    }
                }
            } catch (...) {
                // GetImage is paired with a release on this path too; the outer handler then
                // switches the magnifier off.
                frame->ReleaseDecoded(1, VideoPixelFormat);
                throw;
            }
            // The surface holds the picture now.
            frame->ReleaseDecoded(1, VideoPixelFormat);
        }
        if (!m_magnifierStill) return;
        // The preview in whole pixels, one further right and down, bounds the box.
        const TQZRect preview = m_previewRect.ToRect();
        const TQZRect bounds{preview.Left, preview.Top, preview.Right + 1, preview.Bottom + 1};
        const std::vector<TQZBaseDisplayDetector*> trackers = m_previewStill->GetTrackerDetectors();
        // A vector of detector pointers does not convert to a vector of base class pointers, so
        // the pointers are copied over.
        const std::vector<TQZOverlayRenderer*> overlays(trackers.begin(), trackers.end());
        // The result decides whether RenderPreview draws the box.
        m_magnifierOn =
            m_magnifier->Update(int(std::lround(point.x())), int(std::lround(point.y())),
                                m_magnifierShader->SurfaceId, &bounds, m_previewStill.get(), &overlays);
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
        m_magnifierOn = false;
    }
    PresentPreview();
}

void TQZSlideShow::HideMagnifier() {
    // Keeps mouse moves outside the preview from redrawing it each time when no box is shown.
    if (!m_magnifierOn) return;
    m_magnifierOn = false;
    if (m_magnifier) m_magnifier->Hide();
    PresentPreview();
}

bool TQZSlideShow::PreviewZoomable(QPointF point) const {
    return m_previewRect.ContainsVector({float(point.x()), float(point.y())}) && m_previewStill &&
           m_previewStill->GetTexture() >= 0 && m_magnifier;
}

// Returns false when the wheel was not used here. A delta of 0 counts as zooming out, and the
// update afterwards shows the new scale without waiting for a mouse move.
bool TQZSlideShow::PreviewMouseWheel(int delta, QPointF point) {
    if (!PreviewZoomable(point)) return false;
    if (delta < 1)
        m_magnifier->ZoomOut();
    else
        m_magnifier->ZoomIn();
    UpdateMagnifier(point);
    return true;
}

// Redraws the preview's part of the swap chain without clearing, so the rows, strip and ruler are
// not drawn again. It follows the same order as Render: lock, select the chain, begin the scene,
// draw, flush the lines, end, present.
void TQZSlideShow::PresentPreview() {
    if (m_destroying || !m_device || !m_device->GetDevice() || !m_device->Usable || m_swapChain < 0) return;
    if (m_previewRect.Width <= 0 || m_previewRect.Height <= 0) return;
    const TDeviceFontKeeper font(m_device);
    TQZGLDevice* gl = m_device->GetDevice();
    m_device->Lock();
    m_device->SelectSwapChain(m_swapChain);
    gl->BeginScene();
    m_device->SetDefaultRenderStates();
    m_opaqueCount = m_translucentCount = 0;
    // What lay under an earlier box goes with the picture drawn over it.
    const TQZFloatRect rect = m_previewRect;
    m_device->SetTexture(-1);
    // The quad reaches beyond the preview on all four sides, because the frame's lines run along
    // its outer edges.
    m_device->DrawQuad(TQZFloatRect::Create(rect.Left - 1, rect.Top - 1, rect.Right + 2, rect.Bottom + 2),
                       kSlideShowBackground);
    RenderPreview(rect);
    FlushLines();
    gl->EndScene();
    Present();
    m_device->SelectBackBuffer();
    m_device->Unlock();
}

// ---- drawing

void TQZSlideShow::SelectFont(int id) {
    if (m_device) m_device->FontId = id;
}

// Marks what was held on the old device as gone: the rows reset their own pictures, and the
// magnifier's surface is made anew before its next use.
void TQZSlideShow::DeviceReset() {
    for (const auto& channel : m_channels)
        channel->DeviceReset();
    // The magnifier's picture is uploaded again on its next move.
    m_magnifierStill = nullptr;
    if (m_magnifierShader) m_magnifierShader->ResourcesOK = false;
    WakeImageThread();
}

void TQZSlideShow::Render(bool clear) {
    if (!m_device || !m_device->GetDevice() || !m_device->Usable) return;
    // A result of 1 also forces a full clear, since the new device holds nothing of the earlier
    // drawing.
    if (m_device->CheckDeviceLost() == 1) {
        // Every picture is asked for again before anything is drawn on the new device.
        DeviceReset();
        clear = true;
    }
    if (m_destroying || m_swapChain < 0) return;
    const TDeviceFontKeeper font(m_device);
    TQZGLDevice* gl = m_device->GetDevice();
    m_device->Lock();
    m_device->SelectSwapChain(m_swapChain);
    gl->BeginScene();
    m_device->SetDefaultRenderStates();
    if (clear) m_device->Clear(kSlideShowBackground);
    // The vertex lists keep their storage; the counts alone say how much of them is valid.
    m_opaqueCount = m_translucentCount = 0;
    m_rulerLabels.clear();
    m_rulerMarks.clear();

    if (m_channels.empty()) {
        SelectFont(m_textFont);
        m_device->DrawText("Drag cameras here", m_area.ToRect(), DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                           false, 0xFFFFFFFF, 0, 0);
    }
    float top = 0, bottom = 0;
    if (!m_channels.empty()) {
        // The first row gives the top and the last one the bottom, which relies on the rows being
        // ordered from top to bottom.
        top = m_channels.front()->GetBounds().Top;
        bottom = m_channels.back()->GetBounds().Bottom;
    }
    for (const auto& channel : m_channels)
        channel->Draw();
    // The dragged row is drawn after the others and so lies over them.
    if (m_dragOver && m_draggedChannel) {
        m_draggedChannel->Draw();
        const TQZFloatRect dragged = m_draggedChannel->GetBounds();
        // Without rows, bottom is still 0 and the dragged row's top is taken as it is; a minimum
        // with the initial 0 would lose it.
        top = bottom > 0 ? std::min(top, dragged.Top) : dragged.Top;
        bottom = std::max(bottom, dragged.Bottom);
    }
    if (bottom > 0) {
        DrawRuler(m_rulerWindow, top);
        // With the rows starting at 300, the strip runs from 255 to 275, the ruler's marks from
        // 275 up to 272, its labels from 276 to 288, and the preview ends at 245.
        top -= 45;
        DrawStrip(top);
        if (top > 0)
            RenderPreview(
                TQZFloatRect::Create(m_area.Left + 20, m_area.Top + 10, m_area.Right - 20, top - 10));
    }
    // Queued lines come out last, over the pictures and texts, and have to be drawn before
    // EndScene.
    FlushLines();
    gl->EndScene();
    Present();
    m_device->SelectBackBuffer();
    m_device->Unlock();
}

void TQZSlideShow::Present() {
    if (!m_device || m_swapChain < 0) return;
    const TQZRect rect = m_area.ToRect();
    // Source and target are the same rectangle, so the picture is shown unscaled.
    m_device->Present(&rect, &rect, m_panel ? m_panel->windowHandle() : nullptr);
}

void TQZSlideShow::DrawStrip(float top) {
    const TQZFloatRect strip = TQZFloatRect::Create(20, top, m_area.Right - 20, top + 20);
    SelectFont(m_textFont);
    m_device->DrawText(UTCTimeToStr(m_window.Start), strip.ToRect(), DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                       false, kSlideShowTimeText, 0, 0);
    m_device->DrawText(UTCTimeToStr(m_window.End), strip.ToRect(), DT_RIGHT | DT_VCENTER | DT_SINGLELINE,
                       false, kSlideShowTimeText, 0, 0);
    AddLine(QPointF(strip.Left, strip.Bottom), QPointF(strip.Right, strip.Bottom), kSlideShowStripLine,
            kSlideShowStripLine);
    // The centre time as a framed box measured to its text, centred over the strip moved up 5 pixels.
    const std::string centre = UTCTimeToStr(GetCentreTime());
    TQZRect measured;
    const TQZFloatRect raised =
        TQZFloatRect::Create(strip.Left, strip.Top - 5, strip.Right, strip.Bottom - 5);
    m_device->CalcTextRect(centre, raised.ToRect(), DT_LEFT | DT_SINGLELINE, measured);
    // The box follows the text's width plus 5 pixels: a text of 120 gives 125, which is 62.5 to
    // each side of the centre.
    const float width = float(measured.Right - measured.Left) + 5;
    m_calendarButton = TQZFloatRect::Create(raised.CenterX - width / 2, raised.Top,
                                            raised.CenterX + width / 2, raised.Bottom);
    const uint32_t back = m_calendarButtonHot ? kSlideShowCalendarHotBack : kSlideShowCalendarBack;
    const uint32_t frame = m_calendarButtonHot ? kSlideShowCalendarHotFrame : kSlideShowCalendarFrame;
    m_device->DrawTextInFloatRect(centre, m_calendarButton, DT_LEFT | DT_SINGLELINE, 0xFFFFFFFF, back, frame);
    // The calendar symbol right of it.
    SelectFont(m_glyphFont);
    const TQZRect glyph = ToRect(m_calendarButton.Right, m_calendarButton.Top, m_calendarButton.Right + 20,
                                 m_calendarButton.Bottom);
    m_device->DrawTextW(u"\u25A6", glyph, DT_CENTER | DT_VCENTER | DT_SINGLELINE, true, 0xFFFFFFFF,
                        kSlideShowCalendarHotBack, kSlideShowCalendarHotFrame);
}

void TQZSlideShow::DrawRuler(const TQZSlideShowTimeWindow& window, float y) {
    SelectFont(m_rulerFont);
    bool drawn[kRulerLevels] = {};
    for (int level = 0; level < 8; ++level)
        drawn[level] = SpanToPixels(window, kRulerSteps[level]) >= kMinMarkPixels;
    drawn[8] = true;
    // Each six-hour mark would fall on an hour mark, so the finer level replaces it.
    if (drawn[4]) drawn[5] = false;
    if (drawn[7]) drawn[8] = false;
    bool yearShown = false;
    const int64_t duration = window.Duration();
    // An empty or reversed window has no marks.
    if (duration <= 0) return;
    for (int level = 0; level < kRulerLevels; ++level) {
        if (!drawn[level]) continue;
        const uint32_t colour = RulerColour(level);
        TUTCTime mark;
        if (level < 8) {
            const int64_t step = kRulerSteps[level];
            // File times count 100 ns units; dividing by 10000 gives milliseconds, the unit of the
            // steps.
            const TUTCTime local = UTCTimeToLocalFileTime(window.Start) / 10000;
            // The first mark lies on a local boundary but is kept in UTC. With a step of 60000 and
            // a start at 10:00:20 local, the remainder is 20000 and the mark comes 40 s later. The
            // second modulo keeps the remainder from being negative, and a start exactly on a
            // boundary gets its first mark one full step on.
            mark = window.Start + step - (((local % step) + step) % step);
        } else {
            const TFileTimeFields fields = LocalFields(window.Start);
            mark = NextMonthStart(fields.Year, fields.Month);
        }
        // A window never holds more marks of a drawn level than its width in pixels over 45, but a bound
        // keeps a broken clock from looping.
        for (int count = 0; mark <= window.End && count < 10000; ++count) {
            const double x = TimeToX(window, mark);
            AddLine(QPointF(x, y - 25), QPointF(x, y - 28), colour, colour);
            m_rulerMarks.emplace_back(level, x);
            const TFileTimeFields fields = LocalFields(mark);
            std::string label;
            // Each group leaves its zero value to a coarser one: at 10:05:00 the seconds levels
            // write nothing and the minute levels write "5 min". Likewise full hours are left to
            // the hour levels and midnight to the day levels.
            if (level <= 1) {
                if (fields.Second != 0) label = std::to_string(fields.Second) + " sec";
            } else if (level <= 3) {
                if (fields.Minute != 0) label = std::to_string(fields.Minute) + " min";
            } else if (level <= 5) {
                if (fields.Hour != 0) {
                    char text[8];
                    std::snprintf(text, sizeof(text), "%02d:%02d", fields.Hour, fields.Minute);
                    label = text;
                }
            } else {
                // Month 1 gives index 0 and month 12 index 11, so a label reads like "Mar1".
                label = std::string(kMonthNames[(fields.Month + 11) % 12]) + std::to_string(fields.Day);
                // The flag is shared by the levels, so only the first January label of the whole
                // ruler carries the year.
                if (fields.Month == 1 && !yearShown) {
                    label = std::to_string(fields.Year) + "/" + label;
                    yearShown = true;
                }
            }
            if (!label.empty()) {
                m_rulerLabels.emplace_back(level, label);
                m_device->DrawText(label, ToRect(float(x) - 30, y - 24, float(x) + 30, y - 12),
                                   DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, false, colour, 0, 0);
            }
            if (level < 8) {
                mark += kRulerSteps[level];
            } else {
                // The mark is itself the first of a month, so its own fields lead to the following
                // one.
                mark = NextMonthStart(fields.Year, fields.Month);
            }
        }
    }
}

// ---- line batches

void TQZSlideShow::AddLine(QPointF p1, QPointF p2, uint32_t colour1, uint32_t colour2) {
    // One translucent end is enough, since the colour is blended along the line.
    const bool translucent = (colour1 >> 24) < 255 || (colour2 >> 24) < 255;
    std::vector<TQZScreenVertex>& lines = translucent ? m_translucentLines : m_opaqueLines;
    uint32_t& count = translucent ? m_translucentCount : m_opaqueCount;
    // With room for 100 vertices the limit is 97: a line begun at count 96 still fits whole, and
    // one begun at 98 is dropped whole. Vertices are written by index, so the lists must already
    // have their full size.
    const uint32_t limit = (translucent ? kSlideShowTranslucentVertices : kSlideShowOpaqueVertices) - 3;
    for (const auto& [point, colour] : {std::pair{p1, colour1}, std::pair{p2, colour2}}) {
        if (count > limit) return;
        lines[count++] = TQZScreenVertex{float(point.x()), float(point.y()), 1.0f, 1.0f, colour, 0, 0};
    }
}

void TQZSlideShow::AddRectangle(const TQZFloatRect& rect, uint32_t colour) {
    const QPointF topLeft(rect.Left, rect.Top), topRight(rect.Right, rect.Top);
    const QPointF bottomRight(rect.Right, rect.Bottom), bottomLeft(rect.Left, rect.Bottom);
    AddLine(topLeft, topRight, colour, colour);
    AddLine(topRight, bottomRight, colour, colour);
    AddLine(bottomRight, bottomLeft, colour, colour);
    AddLine(bottomLeft, topLeft, colour, colour);
}

// Draws the opaque batch first and the translucent one over it, leaving blending off. It has to
// run between BeginScene and EndScene.
void TQZSlideShow::FlushLines() {
    TQZGLDevice* gl = m_device ? m_device->GetDevice() : nullptr;
    if (gl) {
        gl->SetFVF(D3DFVF_SCREENVERTEX);
        gl->SetTexture(0, nullptr);
        if (m_opaqueCount >= 2) {
            m_device->SetAlphaBlending(false);
            gl->DrawPrimitiveUP(D3DPT_LINELIST, m_opaqueCount / 2, m_opaqueLines.data(),
                                sizeof(TQZScreenVertex));
            ++m_lineDrawCalls;
        }
        if (m_translucentCount >= 2) {
            m_device->SetAlphaBlending(true);
            gl->DrawPrimitiveUP(D3DPT_LINELIST, m_translucentCount / 2, m_translucentLines.data(),
                                sizeof(TQZScreenVertex));
            m_device->SetAlphaBlending(false);
            ++m_lineDrawCalls;
        }
    }
    // Emptied even without a device, so that undrawn lines do not turn up in a later flush.
    m_opaqueCount = m_translucentCount = 0;
}
