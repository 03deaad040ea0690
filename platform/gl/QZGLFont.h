#pragma once
// Glyph-atlas fonts: text drawn as textured quads from glyphs rendered once by Qt into an atlas texture.
// Measurement and drawing follow the Direct3D font the renderer was designed around: DrawText with a Win32
// DT_* format, DT_CALCRECT measuring instead of drawing, trailing blanks not measured, the height of the text
// returned. The atlas is a default-pool texture: the lost-device step releases it, and the glyphs are
// rendered again on the next draw after the reset.
//
// A glyph batch (the sprite of the Direct3D renderer) collects the glyph quads of many texts, of any fonts
// of one device, and draws them together: one draw call per atlas texture, in the order the atlases were
// first used, the quads of one atlas in the order their texts were added.
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/QZGLDevice.h"

class QFont;

namespace qzgl {
enum : uint32_t {
    DT_LEFT = 0,
    DT_CENTER = 1,
    DT_RIGHT = 2,
    DT_VCENTER = 4,
    DT_BOTTOM = 8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
};
}

// A 2-D affine transform of drawn text: a point (x, y) of the laid-out text goes to
// (M11 x + M21 y + Dx, M12 x + M22 y + Dy) on the target (scale, rotation and translation of a label).
struct TQZTextTransform {
    float M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
};

class TQZGLFont;

class TQZGLGlyphBatch {
  public:
    explicit TQZGLGlyphBatch(TQZGLDevice* device) : m_device(device) {}
    TQZGLGlyphBatch(const TQZGLGlyphBatch&) = delete;
    TQZGLGlyphBatch& operator=(const TQZGLGlyphBatch&) = delete;
    TQZGLDevice* Device() const { return m_device; }

    // Texts added since the last Draw or Clear (a text without visible glyphs counts), their glyph quads,
    // and the atlas textures those quads come from (the draw calls the next Draw makes).
    size_t TextCount() const { return m_texts; }
    size_t QuadCount() const;
    size_t AtlasCount() const { return m_groups.size(); }
    bool Empty() const { return m_groups.empty(); }

    // Draws every quad collected as glyphs are drawn (the atlas modulated by the text colour, alpha blended,
    // no depth test; every other state the device had is kept) and empties the batch. D3D_OK when there was
    // nothing to draw; the first failing draw's result otherwise (the batch is emptied all the same).
    HRESULT Draw();
    // Empties the batch without drawing. The batch holds the atlases it draws from: draw or clear it before
    // the device is reset.
    void Clear();

  private:
    friend class TQZGLFont;
    struct TGroup {
        TQZGLTexturePtr Atlas;
        std::vector<TQZScreenVertex> Vertices; // six per quad
    };
    // The quad list of an atlas, made when the atlas is new to the batch.
    std::vector<TQZScreenVertex>& VerticesFor(const TQZGLTexturePtr& atlas);
    TQZGLDevice* m_device;
    std::vector<TGroup> m_groups;
    size_t m_texts = 0;
};

class TQZGLFont : public TQZGLResource {
  public:
    struct Description {
        int Height = 16, Width = 0, Weight = 400;
        uint32_t MipLevels = 0;
        bool Italic = false;
        uint8_t CharSet = 1, OutputPrecision = 0, Quality = 0, PitchAndFamily = 0;
        std::string FaceName = "Arial";
    };
    static HRESULT Create(TQZGLDevice* device, const Description& description,
                          std::shared_ptr<TQZGLFont>& font);
    ~TQZGLFont() override;
    const Description& GetDescription() const { return m_description; }

    // Draws (or with DT_CALCRECT measures into rect) UTF-8 text; the height of the text, 0 on failure.
    int DrawText(const std::string& text, TQZRect& rect, uint32_t format, uint32_t color);
    int DrawTextW(const std::u16string& text, TQZRect& rect, uint32_t format, uint32_t color);
    // With a transform the text is laid out in rect as without one and every glyph quad is then mapped
    // through it (clipping, unless DT_NOCLIP, still cuts at rect before the mapping).
    int DrawQString(const QString& text, TQZRect& rect, uint32_t format, uint32_t color,
                    const TQZTextTransform* transform = nullptr);

    // Lays the text out as DrawText does and adds its glyph quads to batch instead of drawing them (with
    // DT_CALCRECT only measures); the height of the text, 0 on failure or when batch is of another device.
    int BatchText(TQZGLGlyphBatch& batch, const std::string& text, TQZRect& rect, uint32_t format,
                  uint32_t color);
    int BatchQString(TQZGLGlyphBatch& batch, const QString& text, TQZRect& rect, uint32_t format,
                     uint32_t color, const TQZTextTransform* transform = nullptr);

    void OnLostDevice();
    void OnResetDevice() {}
    bool HasAtlas() const { return m_atlas != nullptr; }

  protected:
    void DropNames() override {}

  private:
    TQZGLFont(TQZGLDevice* device, const Description& description);
    struct Glyph {
        int x = 0, y = 0, width = 0, height = 0, advance = 0,
            origin = 0; // origin: the pen's x inside the cell
    };
    const Glyph* GlyphFor(char32_t c);
    int Advance(char32_t c) const;
    // The layout shared by drawing and batching: measures, or adds the glyph quads to batch.
    int Layout(const QString& text, TQZRect& rect, uint32_t format, uint32_t color,
               const TQZTextTransform* transform, TQZGLGlyphBatch& batch);

    Description m_description;
    QFont* m_font = nullptr;
    int m_lineHeight = 0;
    int m_ascent = 0;
    TQZGLTexturePtr m_atlas;
    std::map<char32_t, Glyph> m_glyphs;
    int m_penX = 0, m_penY = 0, m_rowHeight = 0;
};
using TQZGLFontPtr = std::shared_ptr<TQZGLFont>;
