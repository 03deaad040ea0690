/*
 * Draws text as textured quads cut from an atlas that each font fills with glyphs as they are
 * first used. GlyphFor paints a character with Qt into its cell, Layout places the lines and emits
 * two triangles per visible glyph, and the batch groups those by atlas texture. DrawQString draws
 * its own batch at once, while BatchQString collects texts for a later Draw, which sets up the
 * device and puts its state back. When the atlas fills up a new one is begun, so one text may span
 * several textures, and each group keeps the texture its quads were laid out with.
 */
#include "platform/gl/QZGLFont.h"
#include "foundation/QZFontFamilies.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <vector>

using namespace qzgl;

namespace {
constexpr int kAtlasSize = 1024;
constexpr int kGlyphPadding = 1;
} // namespace

TQZGLFont::TQZGLFont(TQZGLDevice* device, const Description& description)
    : TQZGLResource(device, D3DPOOL_MANAGED), m_description(description) {
    // The face name says which kind of face; the family drawn is the program's own (QZFontFamilies.h).
    m_font = new QFont(QString::fromUtf8(QZDrawingFontFamily(description.FaceName)));
    // The sign of Height is dropped: -16 and 16 both give 16 pixels.
    m_font->setPixelSize(std::max(1, std::abs(description.Height)));
    // A weight of 0 counts as 400, and other values are held to 100..900, so 1000 becomes 900.
    m_font->setWeight(
        QFont::Weight(std::clamp(description.Weight == 0 ? 400 : description.Weight, 100, 900)));
    m_font->setItalic(description.Italic);
    m_font->setStyleStrategy(QFont::PreferAntialias);
    QFontMetrics metrics(*m_font);
    m_lineHeight = metrics.height();
    m_ascent = metrics.ascent();
}

TQZGLFont::~TQZGLFont() {
    delete m_font;
}

HRESULT TQZGLFont::Create(TQZGLDevice* device, const Description& description, TQZGLFontPtr& font) {
    font.reset();
    if (!device || description.Height == 0) return D3DERR_INVALIDCALL;
    font.reset(new TQZGLFont(device, description));
    return D3D_OK;
}

// Also the way GlyphFor starts over when the atlas is full. No reset step is needed, because the
// next GlyphFor call builds a new atlas; glyph pointers handed out earlier are dead after this.
void TQZGLFont::OnLostDevice() {
    m_atlas.reset();
    m_glyphs.clear();
    m_penX = m_penY = m_rowHeight = 0;
}

// Measures without touching the atlas, so DT_CALCRECT paints nothing; GlyphFor uses the same
// metric, which keeps measured and drawn widths in step.
int TQZGLFont::Advance(char32_t c) const {
    QFontMetrics metrics(*m_font);
    return metrics.horizontalAdvance(QString::fromUcs4(&c, 1));
}

// Returns the cached cell or paints a new one, or null when there is no device or no texture can
// be made. A call may replace m_atlas, so use the result, and read m_atlas, before asking for
// another glyph.
const TQZGLFont::Glyph* TQZGLFont::GlyphFor(char32_t c) {
    if (auto it = m_glyphs.find(c); it != m_glyphs.end()) return &it->second;
    if (!m_device) return nullptr;
    if (!m_atlas) {
        if (Failed(m_device->CreateTexture(kAtlasSize, kAtlasSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           m_atlas)))
            return nullptr;
        std::vector<uint8_t> clear(size_t(kAtlasSize) * kAtlasSize * 4, 0);
        m_atlas->WriteRect(0, 0, 0, kAtlasSize, kAtlasSize, clear.data());
    }
    QString text = QString::fromUcs4(&c, 1);
    QFontMetrics metrics(*m_font);
    Glyph glyph;
    glyph.advance = metrics.horizontalAdvance(text);
    QRect bounds = metrics.boundingRect(text);
    // Overhang left of the pen widens the cell. With advance 10 and ink from -2 to 10, the width
    // is max(10, 11) + 2 + 2 = 15 and the origin 3, so the pen starts 3 texels in.
    int left = std::min(0, bounds.left());
    glyph.width = std::max(glyph.advance, bounds.right() + 1) - left + 2 * kGlyphPadding;
    glyph.height = m_lineHeight + 2 * kGlyphPadding;
    // Cells fill a row from the left; at pen 1015 a cell of 15 would end at 1030, past 1024, and
    // opens the next row.
    if (m_penX + glyph.width > kAtlasSize) {
        m_penX = 0;
        m_penY += m_rowHeight;
        m_rowHeight = 0;
    }
    if (m_penY + glyph.height > kAtlasSize || glyph.width > kAtlasSize) {
        // The atlas is full: start again with this glyph (the text being drawn keeps what it needs).
        OnLostDevice();
        return GlyphFor(c);
    }
    glyph.x = m_penX;
    glyph.y = m_penY;
    m_penX += glyph.width;
    m_rowHeight = std::max(m_rowHeight, glyph.height);
    QImage image(glyph.width, glyph.height, QImage::Format_ARGB32);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(*m_font);
        painter.setPen(Qt::white);
        painter.drawText(kGlyphPadding - left, kGlyphPadding + m_ascent, text);
    }
    // White glyph, coverage in alpha (straight alpha: the colour modulates it). Only the glyph's cell of the
    // atlas is written: locking would read the whole atlas back and upload it again for every glyph.
    image = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<uint32_t> cell(size_t(glyph.width) * size_t(glyph.height));
    for (int y = 0; y < glyph.height; ++y) {
        auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        // Keeps the alpha and forces the colour to white: 0x80808080 becomes 0x80FFFFFF.
        for (int x = 0; x < glyph.width; ++x)
            cell[size_t(y) * size_t(glyph.width) + size_t(x)] = (src[x] & 0xFF000000u) | 0x00FFFFFFu;
    }
    m_atlas->WriteRect(0, uint32_t(glyph.x), uint32_t(glyph.y), uint32_t(glyph.width), uint32_t(glyph.height),
                       reinterpret_cast<const uint8_t*>(cell.data()));
    glyph.origin = kGlyphPadding - left;
    auto [it, inserted] = m_glyphs.emplace(c, glyph);
    return &it->second;
}

int TQZGLFont::DrawText(const std::string& text, TQZRect& rect, uint32_t format, uint32_t color) {
    return DrawQString(QString::fromUtf8(text.data(), qsizetype(text.size())), rect, format, color);
}

int TQZGLFont::DrawTextW(const std::u16string& text, TQZRect& rect, uint32_t format, uint32_t color) {
    return DrawQString(QString::fromUtf16(text.data(), qsizetype(text.size())), rect, format, color);
}

// Returns the text's height, or 0 on failure. With DT_CALCRECT the rect is adjusted and nothing is
// drawn. Empty text is no failure: it measures one line and yields no quads.
int TQZGLFont::DrawQString(const QString& text, TQZRect& rect, uint32_t format, uint32_t color,
                           const TQZTextTransform* transform) {
    if (!m_device) return 0;
    TQZGLGlyphBatch quads(m_device);
    const int height = Layout(text, rect, format, color, transform, quads);
    if (height == 0 || (format & DT_CALCRECT)) return height;
    return Failed(quads.Draw()) ? 0 : height;
}

int TQZGLFont::BatchText(TQZGLGlyphBatch& batch, const std::string& text, TQZRect& rect, uint32_t format,
                         uint32_t color) {
    return BatchQString(batch, QString::fromUtf8(text.data(), qsizetype(text.size())), rect, format, color);
}

int TQZGLFont::BatchQString(TQZGLGlyphBatch& batch, const QString& text, TQZRect& rect, uint32_t format,
                            uint32_t color, const TQZTextTransform* transform) {
    if (!m_device || batch.Device() != m_device) return 0;
    // Laid out apart first: a text that fails leaves nothing of itself in the batch.
    TQZGLGlyphBatch quads(m_device);
    const int height = Layout(text, rect, format, color, transform, quads);
    if (format & DT_CALCRECT) return height;
    if (height == 0) return 0;
    for (TQZGLGlyphBatch::TGroup& group : quads.m_groups) {
        std::vector<TQZScreenVertex>& vertices = batch.VerticesFor(group.Atlas);
        vertices.insert(vertices.end(), group.Vertices.begin(), group.Vertices.end());
    }
    ++batch.m_texts;
    return height;
}

// Adds the quads to batch and returns the height of all lines, or 0 when a glyph cannot be had, in
// which case batch may hold part of the text. The rect is written only under DT_CALCRECT.
int TQZGLFont::Layout(const QString& text, TQZRect& rect, uint32_t format, uint32_t color,
                      const TQZTextTransform* transform, TQZGLGlyphBatch& batch) {
    // Lines: a single line when asked for, else broken at line feeds (a carriage return ends a line too).
    std::vector<std::u32string> lines(1);
    for (char32_t c : text.toUcs4()) {
        if ((c == '\n' || c == '\r') && !(format & DT_SINGLELINE)) {
            if (c == '\n' || !lines.back().empty()) lines.emplace_back();
            continue;
        }
        if (c == '\n' || c == '\r') continue;
        lines.back() += c;
    }
    // Trailing empty lines add no height, but one line is kept even for empty text.
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    std::vector<int> widths;
    int widest = 0;
    for (const auto& line : lines) {
        // Trailing blanks do not count towards the width, so they do not shift centred or
        // right-aligned text; a line of blanks alone measures 0.
        size_t measured = line.find_last_not_of(U" \t");
        int width = 0;
        for (size_t i = 0; measured != std::u32string::npos && i <= measured; ++i)
            width += Advance(line[i]);
        widths.push_back(width);
        widest = std::max(widest, width);
    }
    int height = int(lines.size()) * m_lineHeight;
    if (format & DT_CALCRECT) {
        // The box keeps the anchor of its alignment: with Left 100, Right 200 and widest 60,
        // centring gives 120 to 180. Top stays put, whatever the vertical flags.
        if (format & DT_CENTER) {
            int centre = (rect.Left + rect.Right) / 2;
            rect.Left = centre - widest / 2;
            rect.Right = rect.Left + widest;
        } else if (format & DT_RIGHT) {
            rect.Left = rect.Right - widest;
        } else {
            rect.Right = rect.Left + widest;
        }
        rect.Bottom = rect.Top + height;
        return height;
    }
    int top = rect.Top;
    // Vertical alignment applies to single-line text only; other text starts at rect.Top. A
    // 20-pixel line in a 40-pixel rect is centred 10 down.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect.Top + (rect.Height() - height) / 2;
        else if (format & DT_BOTTOM)
            top = rect.Bottom - height;
    }
    float clipLeft = float(rect.Left), clipTop = float(rect.Top), clipRight = float(rect.Right),
          clipBottom = float(rect.Bottom);
    bool clip = !(format & DT_NOCLIP);
    for (size_t n = 0; n < lines.size(); ++n) {
        int x = rect.Left;
        if (format & DT_CENTER)
            x = rect.Left + (rect.Width() - widths[n]) / 2;
        else if (format & DT_RIGHT)
            x = rect.Right - widths[n];
        int y = top + int(n) * m_lineHeight;
        for (char32_t c : lines[n]) {
            const Glyph* glyph = GlyphFor(c);
            if (!glyph) return 0;
            if (c != U' ' && c != U'\t') {
                float left = float(x - glyph->origin), right = left + float(glyph->width);
                float top = float(y - kGlyphPadding), bottom = top + float(glyph->height);
                float u0 = float(glyph->x) / kAtlasSize, v0 = float(glyph->y) / kAtlasSize;
                float u1 = u0 + float(glyph->width) / kAtlasSize, v1 = v0 + float(glyph->height) / kAtlasSize;
                if (clip) {
                    // Trims one axis and its texture range by the same share. With a = 10, b = 30,
                    // lo = 15 and texture 0 to 0.2, ta becomes 0.2 * 5 / 20 = 0.05. Both spans are
                    // taken before the cuts, so the second cut is not thrown off by the first.
                    auto cut = [](float& a, float& b, float& ta, float& tb, float lo, float hi) {
                        float span = b - a, tspan = tb - ta;
                        if (a < lo) {
                            ta += tspan * (lo - a) / span;
                            a = lo;
                        }
                        if (b > hi) {
                            tb -= tspan * (b - hi) / span;
                            b = hi;
                        }
                    };
                    // Quads fully outside are sorted out first, since cut expects an overlap; the
                    // pen must still advance for the glyphs that follow.
                    if (right <= clipLeft || left >= clipRight || bottom <= clipTop || top >= clipBottom) {
                        x += glyph->advance;
                        continue;
                    }
                    cut(left, right, u0, u1, clipLeft, clipRight);
                    cut(top, bottom, v0, v1, clipTop, clipBottom);
                }
                // Quads sit on pixel edges; the device puts vertices on pixel centres, hence - 0.5.
                auto corner = [&](float px, float py, float u, float v) {
                    // The transform comes after clipping, so the clip rectangle turns with the
                    // text. tx holds the new x because the y line still needs the old one.
                    if (transform) {
                        const float tx = transform->M11 * px + transform->M21 * py + transform->Dx;
                        py = transform->M12 * px + transform->M22 * py + transform->Dy;
                        px = tx;
                    }
                    return TQZScreenVertex{px - 0.5f, py - 0.5f, 0, 1, color, u, v};
                };
                TQZScreenVertex a = corner(left, top, u0, v0), b = corner(right, top, u1, v0),
                                cc = corner(right, bottom, u1, v1), d = corner(left, bottom, u0, v1);
                // The atlas the glyph is in now: a full atlas starts again while a text is laid out, and the
                // glyphs before that keep the old one.
                std::vector<TQZScreenVertex>& vertices = batch.VerticesFor(m_atlas);
                // Two triangles share the diagonal a to cc; QuadCount relies on these six vertices
                // per quad.
                vertices.insert(vertices.end(), {a, b, cc, a, cc, d});
            }
            x += glyph->advance;
        }
    }
    return height;
}

// ---------------------------------------------------------------------------------------------------------
// The glyph batch

size_t TQZGLGlyphBatch::QuadCount() const {
    size_t vertices = 0;
    for (const TGroup& group : m_groups)
        vertices += group.Vertices.size();
    return vertices / 6;
}

// Groups are matched by texture identity. Ask again for each use rather than keeping the
// reference, because a new group may move the others.
std::vector<TQZScreenVertex>& TQZGLGlyphBatch::VerticesFor(const TQZGLTexturePtr& atlas) {
    for (TGroup& group : m_groups)
        if (group.Atlas == atlas) return group.Vertices;
    m_groups.push_back({atlas, {}});
    return m_groups.back().Vertices;
}

void TQZGLGlyphBatch::Clear() {
    m_groups.clear();
    m_texts = 0;
}

// The batch is emptied before anything is drawn, so it can be filled again even after a failure.
HRESULT TQZGLGlyphBatch::Draw() {
    std::vector<TGroup> groups;
    groups.swap(m_groups);
    m_texts = 0;
    if (groups.empty()) return D3D_OK;
    if (!m_device) return D3DERR_INVALIDCALL;
    TQZGLStates saved = m_device->SaveStates();
    TQZGLTexturePtr savedTexture = m_device->GetTexture(0);
    TQZGLEffect* savedEffect = m_device->Effect();
    m_device->SetEffect(nullptr);
    // Glyph quads are screen vertices, the atlas modulated by the text colour, whatever a 3D draw left set.
    m_device->SetFVF(D3DFVF_SCREENVERTEX);
    // The atlas is white, so colour comes from the vertex alone and alpha is the product: half
    // coverage with half-opaque text gives 0.25.
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // Text is laid over what is there, so the alpha, depth and stencil tests and culling must not
    // drop any of it.
    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, 0);
    m_device->SetRenderState(D3DRS_STENCILENABLE, 0);
    m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    HRESULT result = D3D_OK;
    for (const TGroup& group : groups) {
        if (group.Vertices.empty()) continue;
        m_device->SetTexture(0, group.Atlas);
        const HRESULT hr = m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(group.Vertices.size() / 3),
                                                     group.Vertices.data(), sizeof(TQZScreenVertex));
        // Keeps the first failure, yet goes on with the remaining groups.
        if (Failed(hr) && Succeeded(result)) result = hr;
    }
    m_device->SetTexture(0, savedTexture);
    m_device->RestoreStates(saved);
    m_device->SetEffect(savedEffect);
    return result;
}
