// The device's fixed-function pipeline for untransformed vertices: transforms, lights, material, texture
// stage 0 and its generated texture coordinates, as GLSL programs generated per combination of enabled
// features.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLEffect.h"
#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLShaderText.h"

using namespace qzgl;

#ifndef GL_FIRST_VERTEX_CONVENTION
// Defined only where the GL headers lack them. These are the two values handed to
// m_provokingVertex before and after a flat-shaded draw.
#define GL_FIRST_VERTEX_CONVENTION 0x8E4D
#endif
#ifndef GL_LAST_VERTEX_CONVENTION
#define GL_LAST_VERTEX_CONVENTION 0x8E4E
#endif

namespace {

// Generated programs kept at most; past it the cache starts again (a renderer uses a handful).
constexpr size_t kMaxCachedPrograms = 256;

// Byte offsets of a layout's parts; -1 where the layout has none.
struct TLayout {
    int normal = -1, diffuse = -1, specular = -1, tex = -1;
};

// Position takes bytes 0 to 11, and the other parts follow in a fixed order, each one present
// pushing back those behind it. Position, normal, diffuse and one texture coordinate give normal
// 12, diffuse 24 and tex 28. The sizes added here must agree with those in FVFVertexSize, or
// attributes would be read from the wrong bytes.
TLayout LayoutOf(uint32_t fvf) {
    TLayout layout;
    int offset = 12;
    if (fvf & D3DFVF_NORMAL) layout.normal = offset, offset += 12;
    if (fvf & D3DFVF_DIFFUSE) layout.diffuse = offset, offset += 4;
    if (fvf & D3DFVF_SPECULAR) layout.specular = offset, offset += 4;
    if ((fvf & D3DFVF_TEXCOUNT_MASK) >= D3DFVF_TEX1) layout.tex = offset;
    return layout;
}

// Relies on the operations being numbered without gaps from DISABLE to SUBTRACT. ReduceOperation
// and OperationText between them handle that range, so an operation added here needs a case there
// too.
bool IsOperation(uint32_t value) {
    return value >= D3DTOP_DISABLE && value <= D3DTOP_SUBTRACT;
}
// The bound at SPECULAR keeps the selector within the five entries of kBase in ArgumentText, which
// indexes without a check of its own. The two modifier bits may accompany a selector in any
// combination.
bool IsArgument(uint32_t value) {
    return (value & ~uint32_t(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0 &&
           (value & D3DTA_SELECTMASK) <= D3DTA_SPECULAR;
}

// One operation of stage 0 brought to the form the programs are keyed by: CURRENT reads the diffuse colour
// (there is no earlier stage), DISABLE and a texture argument without a texture select the other argument,
// SELECTARG2 becomes SELECTARG1.
void ReduceOperation(uint8_t& op, uint8_t& arg1, uint8_t& arg2, bool texture) {
    // Replaces only the selector bits, so a complement or alpha-replicate modifier on CURRENT
    // carries over to DIFFUSE.
    auto current = [](uint8_t& arg) {
        if ((arg & D3DTA_SELECTMASK) == D3DTA_CURRENT)
            arg = uint8_t((arg & ~D3DTA_SELECTMASK) | D3DTA_DIFFUSE);
    };
    current(arg1);
    current(arg2);
    // Handled before the texture test below: the result reads DIFFUSE, so it passes through the
    // remaining steps unchanged.
    if (op == D3DTOP_DISABLE) {
        op = D3DTOP_SELECTARG1;
        arg1 = D3DTA_DIFFUSE;
    }
    if (op == D3DTOP_SELECTARG2) {
        op = D3DTOP_SELECTARG1;
        arg1 = arg2;
    }
    if (!texture) {
        const bool t1 = (arg1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE,
                   t2 = (arg2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
        // With nothing but texture arguments left to read, the diffuse colour stands in. If just
        // one argument is the texture, the branches below keep the other: MODULATE of TEXTURE and
        // CURRENT has become TEXTURE and DIFFUSE by now, t1 is true, and the result is SELECTARG1
        // of DIFFUSE.
        if (op == D3DTOP_SELECTARG1 ? t1 : (t1 && t2)) {
            op = D3DTOP_SELECTARG1;
            arg1 = D3DTA_DIFFUSE;
        } else if (op != D3DTOP_SELECTARG1 && t1) {
            op = D3DTOP_SELECTARG1;
            arg1 = arg2;
        } else if (op != D3DTOP_SELECTARG1 && t2) {
            // The usable argument is already in arg1, so only the operation changes.
            op = D3DTOP_SELECTARG1;
        }
    }
    // Clears the argument that no longer matters, so that keys differing only in it compare equal
    // and share one program.
    if (op == D3DTOP_SELECTARG1) arg2 = 0;
}

// The table is indexed by the selector value, so its order must follow the D3DTA numbering.
// Complement is applied before alpha replicate: TEXTURE with both modifiers becomes one minus the
// texture's alpha, spread over all four components.
std::string ArgumentText(uint8_t arg) {
    static const char* const kBase[] = {"vDiffuse", "vDiffuse", "tex", "uTFactor", "vSpecular"};
    std::string text = kBase[arg & D3DTA_SELECTMASK];
    if (arg & D3DTA_COMPLEMENT) text = "(vec4(1.0) - " + text + ")";
    if (arg & D3DTA_ALPHAREPLICATE) text = "vec4((" + text + ").a)";
    return text;
}

// Yields a GLSL expression without outer parentheses, which is why the fragment text writes
// (COLOR_OP).rgb and (ALPHA_OP).a. A plain product of operands in 0..1 stays in that range, so
// MODULATE goes without the clamp that the scaling, adding and subtracting operations get.
std::string OperationText(uint8_t op, uint8_t arg1, uint8_t arg2) {
    const std::string a = ArgumentText(arg1),
                      b = op == D3DTOP_SELECTARG1 ? std::string() : ArgumentText(arg2);
    auto saturate = [](const std::string& x) { return "clamp(" + x + ", 0.0, 1.0)"; };
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a;
    case D3DTOP_MODULATE:
        return a + " * " + b;
    case D3DTOP_MODULATE2X:
        return saturate(a + " * " + b + " * 2.0");
    case D3DTOP_MODULATE4X:
        return saturate(a + " * " + b + " * 4.0");
    case D3DTOP_ADD:
        return saturate(a + " + " + b);
    case D3DTOP_ADDSIGNED:
        return saturate(a + " + " + b + " - vec4(0.5)");
    case D3DTOP_ADDSIGNED2X:
        // The inner parentheses make the doubling cover the whole sum: 0.25 and 0.5 give (0.25 +
        // 0.5 - 0.5) * 2 = 0.5. Without them only the 0.5 would be doubled, and the result would
        // clamp to 0.
        return saturate("(" + a + " + " + b + " - vec4(0.5)) * 2.0");
    case D3DTOP_SUBTRACT:
        return saturate(a + " - " + b);
    // DISABLE and SELECTARG2 have been rewritten to SELECTARG1 by ReduceOperation before
    // MakeProgramKey returns a key, so they need no case here.
    default:
        return a;
    }
}

// The vertex stage. Untransformed vertices: camera space = position x world x view (row vectors, so the
// matrices are uploaded as they are and read transposed), clip = camera x projection with Direct3D's z in
// 0..w, moved to OpenGL's -w..w; y is turned over because the target's rows count from the top, and the whole
// picture moves by half a pixel so that pixel centres sit on whole numbers as in Direct3D. Lighting follows
// Direct3D's vertex lighting in camera space: ambient = Ca (global ambient + sum of the lights' ambient),
// diffuse = Cd sum(Ld max(N.L, 0)), specular = Cs sum(Ls (N.H)^power) where N.L > 0, H the half vector
// towards the eye (the local viewer) or towards -z; the diffuse output's alpha is Cd's.
const char* kVertexTemplate = R"(
#if SCREEN
layout(location = 0) in vec4 aPos;
uniform vec2 uTargetSize;
#else
layout(location = 0) in vec3 aPos;
uniform mat4 uWorldView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;
uniform mat4 uTexMatrix;
uniform vec2 uPixelOffset;
#endif
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aTex;
layout(location = 3) in vec3 aNormal;
layout(location = 4) in vec4 aSpecular;
#if LIGHTS > 0
uniform vec3 uLightDir[LIGHTS];
uniform vec4 uLightDiffuse[LIGHTS];
uniform vec4 uLightSpecular[LIGHTS];
uniform vec4 uLightAmbient[LIGHTS];
#endif
#if LIGHTING
uniform vec4 uAmbient;
uniform vec4 uMatDiffuse;
uniform vec4 uMatAmbient;
uniform vec4 uMatSpecular;
uniform vec4 uMatEmissive;
uniform float uMatPower;
#endif
FLAT out vec4 vDiffuse;
FLAT out vec4 vSpecular;
out vec3 vTex;
vec4 Source(int source, vec4 material, vec4 diffuse, vec4 specular) {
    return source == 1 ? diffuse : source == 2 ? specular : material;
}
void main() {
#if SCREEN
    vec2 p = (aPos.xy + vec2(0.5)) / uTargetSize * 2.0 - 1.0;
    gl_Position = vec4(p, aPos.z * 2.0 - 1.0, 1.0);
    vDiffuse = aColor.zyxw;
    vSpecular = vec4(0.0);
    vTex = vec3(aTex, 1.0);
#else
    vec4 cameraPos = uWorldView * vec4(aPos, 1.0);
    vec4 clip = uProjection * cameraPos;
    gl_Position = vec4(clip.x + clip.w * uPixelOffset.x, -clip.y + clip.w * uPixelOffset.y, 2.0 * clip.z - clip.w,
                       clip.w);
#if HAS_DIFFUSE
    vec4 vertexDiffuse = aColor.zyxw;
#else
    vec4 vertexDiffuse = vec4(1.0);
#endif
#if HAS_SPECULAR
    vec4 vertexSpecular = aSpecular.zyxw;
#else
    vec4 vertexSpecular = vec4(0.0);
#endif
#if HAS_NORMAL
    vec3 N = uNormalMatrix * aNormal;
#if NORMALIZE
    if (dot(N, N) > 0.0) N = normalize(N);
#endif
#else
    vec3 N = vec3(0.0);
#endif
#if LIGHTING
    vec4 Cd = Source(DIFFUSE_SOURCE, uMatDiffuse, vertexDiffuse, vertexSpecular);
    vec4 Ca = Source(AMBIENT_SOURCE, uMatAmbient, vertexDiffuse, vertexSpecular);
    vec4 Cs = Source(SPECULAR_SOURCE, uMatSpecular, vertexDiffuse, vertexSpecular);
    vec4 Ce = Source(EMISSIVE_SOURCE, uMatEmissive, vertexDiffuse, vertexSpecular);
    vec3 ambient = uAmbient.rgb;
    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
#if LIGHTS > 0
    for (int i = 0; i < LIGHTS; ++i) {
        ambient += uLightAmbient[i].rgb;
        float nl = dot(N, uLightDir[i]);
        if (nl > 0.0) {
            diffuse += uLightDiffuse[i].rgb * nl;
#if SPECULAR
#if LOCAL_VIEWER
            vec3 toEye = dot(cameraPos.xyz, cameraPos.xyz) > 0.0 ? normalize(-cameraPos.xyz) : vec3(0.0, 0.0, -1.0);
#else
            vec3 toEye = vec3(0.0, 0.0, -1.0);
#endif
            float nh = max(dot(N, normalize(toEye + uLightDir[i])), 0.0);
            specular += uLightSpecular[i].rgb * (uMatPower > 0.0 ? pow(nh, uMatPower) : 1.0);
#endif
        }
    }
#endif
    vDiffuse = vec4(clamp(Ca.rgb * ambient + Cd.rgb * diffuse + Ce.rgb, 0.0, 1.0), Cd.a);
    vSpecular = vec4(clamp(Cs.rgb * specular, 0.0, 1.0), 0.0);
#else
    vDiffuse = vertexDiffuse;
    vSpecular = vertexSpecular;
#endif
#if TEX_SOURCE == 1
    vec4 t = vec4(cameraPos.xyz, 1.0);
#elif TEX_SOURCE == 2
    vec4 t = vec4(N, 1.0);
#elif HAS_TEX
    vec4 t = vec4(aTex, 1.0, 0.0);
#else
    vec4 t = vec4(0.0, 0.0, 1.0, 0.0);
#endif
#if TEX_COUNT > 0
    vec4 r = uTexMatrix * t;
#if PROJECTED
    vTex = vec3(r.xy, r[TEX_COUNT - 1]);
#else
    vTex = vec3(r.xy, 1.0);
#endif
#else
    vTex = vec3(t.xy, 1.0);
#endif
#endif
}
)";

// The generated programs' fragment text: its head, the shared alpha test and its main (FragmentTemplate).
constexpr const char* kFragmentTemplateHead = R"(
FLAT in vec4 vDiffuse;
FLAT in vec4 vSpecular;
in vec3 vTex;
uniform sampler2D uTex;
uniform vec4 uTFactor;
uniform int uAlphaFunc;
uniform float uAlphaRef;
out vec4 fragColor;
)";
// The divide by vTex.z is done per fragment because a projected coordinate cannot be divided at
// the vertices and then interpolated; unprojected coordinates carry 1.0 there. Specular is added
// after the texture stage and leaves alpha alone. The alpha test compares on the 0..255 scale with
// rounding, so an alpha of 0.5 becomes floor(128.0) = 128.
constexpr const char* kFragmentTemplateMain = R"(void main() {
#if TEXTURE
    vec4 tex = texture(uTex, vTex.xy / vTex.z);
#else
    vec4 tex = vec4(1.0);
#endif
    vec4 c = vec4((COLOR_OP).rgb, (ALPHA_OP).a);
#if SPECULAR
    c.rgb = min(c.rgb + vSpecular.rgb, vec3(1.0));
#endif
#if ALPHA_TEST
    if (!Passes(uAlphaFunc, floor(c.a * 255.0 + 0.5), uAlphaRef)) discard;
#endif
    fragColor = c;
}
)";

// The alpha test text goes between the two halves because GLSL needs a function declared before
// main calls it.
std::string FragmentTemplate() {
    return std::string(kFragmentTemplateHead) + kGLSLAlphaTestFunction + kFragmentTemplateMain;
}

// Builds the preamble that GenProgram puts in front of both stages, so the two see identical
// switches. The version directive has to come first in a GLSL source. Flags turn into 0 or 1 and
// are written even when off, which lets the templates test them with a plain #if.
std::string Defines(const TQZGLProgramKey& key) {
    auto define = [](const char* name, int value) {
        return "#define " + std::string(name) + " " + std::to_string(value) + "\n";
    };
    const bool screen = key.fvf == D3DFVF_SCREENVERTEX;
    std::string text = "#version 330 core\n";
    text += define("SCREEN", screen);
    text += define("HAS_NORMAL", !screen && (key.fvf & D3DFVF_NORMAL) != 0);
    text += define("HAS_DIFFUSE", (key.fvf & D3DFVF_DIFFUSE) != 0);
    text += define("HAS_SPECULAR", !screen && (key.fvf & D3DFVF_SPECULAR) != 0);
    text += define("HAS_TEX", (key.fvf & D3DFVF_TEXCOUNT_MASK) != 0);
    text += define("LIGHTING", key.lighting);
    // The count sizes the light arrays and bounds the loop in the vertex stage, so a different
    // number of enabled lights means a different program.
    text += define("LIGHTS", key.lights);
    text += define("NORMALIZE", key.normalize);
    text += define("SPECULAR", key.specular);
    text += define("LOCAL_VIEWER", key.localViewer);
    text += define("DIFFUSE_SOURCE", key.diffuseSource);
    text += define("AMBIENT_SOURCE", key.ambientSource);
    text += define("SPECULAR_SOURCE", key.specularSource);
    text += define("EMISSIVE_SOURCE", key.emissiveSource);
    text += define("TEX_SOURCE", key.texSource);
    text += define("TEX_COUNT", key.texCount);
    text += define("PROJECTED", key.projected);
    text += define("TEXTURE", key.texture);
    text += define("ALPHA_TEST", key.alphaTest);
    // An empty FLAT leaves the default smooth interpolation. The macro applies to the two colours
    // only; vTex is interpolated in either case.
    text += std::string("#define FLAT ") + (key.flat ? "flat" : "") + "\n";
    text += "#define COLOR_OP " + OperationText(key.colorOp, key.colorArg1, key.colorArg2) + "\n";
    text += "#define ALPHA_OP " + OperationText(key.alphaOp, key.alphaArg1, key.alphaArg2) + "\n";
    return text;
}

// Unpacks alpha from the top byte and blue from the lowest: 0x80FF4000 gives red 1.0, green
// 64/255, blue 0 and alpha 128/255. A negative location means the linked program has no such
// uniform, so the call is skipped.
void ColorUniform(QOpenGLExtraFunctions* gl, int location, uint32_t argb) {
    if (location >= 0)
        gl->glUniform4f(location, float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                        float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
}

// Passes the floats on unclamped; with lighting, the vertex stage clamps the finished rgb sums
// instead.
void ColorUniform(QOpenGLExtraFunctions* gl, int location, const D3DCOLORVALUE& c) {
    if (location >= 0) gl->glUniform4f(location, c.r, c.g, c.b, c.a);
}

} // namespace

// Gives the bytes per vertex, or 0 for a layout that is not supported. Position, normal and one
// texture coordinate make 12 + 12 + 8 = 32.
uint32_t qzgl::FVFVertexSize(uint32_t fvf) {
    if (fvf == D3DFVF_SCREENVERTEX) return sizeof(TQZScreenVertex);
    constexpr uint32_t known =
        D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // Any bit outside the known set refuses the layout, since an unrecognised part would shift the
    // offsets that LayoutOf works out.
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || (fvf & ~known) != 0) return 0;
    // The texture count sits in bits 8 to 11 of the format. More than one set is refused because
    // the pipeline has a single texture stage.
    uint32_t texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> 8;
    if (texCount > 1) return 0;
    return 12 + ((fvf & D3DFVF_NORMAL) ? 12 : 0) + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0) +
           ((fvf & D3DFVF_SPECULAR) ? 4 : 0) + texCount * 8;
}

// Scenes do not nest: a second call before EndScene fails and leaves the scene open, and EndScene
// fails without an open one. Both only keep the flag and issue no GL commands.
HRESULT TQZGLDevice::BeginScene() {
    if (m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HRESULT TQZGLDevice::EndScene() {
    if (!m_inScene) return D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

namespace {
// Maps a transform state to its matrix inside states, or to null for one that is not supported.
// The setter and the getter share it, so both accept the same four states.
D3DMATRIX* TransformSlot(TQZGLStates& states, uint32_t state) {
    switch (state) {
    case D3DTS_WORLD:
        return &states.world;
    case D3DTS_VIEW:
        return &states.view;
    case D3DTS_PROJECTION:
        return &states.projection;
    case D3DTS_TEXTURE0:
        return &states.texture0;
    default:
        return nullptr;
    }
}
} // namespace

HRESULT TQZGLDevice::SetTransform(uint32_t state, const D3DMATRIX& matrix) {
    D3DMATRIX* slot = TransformSlot(m_states, state);
    if (!slot) return D3DERR_INVALIDCALL;
    *slot = matrix;
    return D3D_OK;
}

HRESULT TQZGLDevice::GetTransform(uint32_t state, D3DMATRIX& matrix) const {
    // The cast only lets the shared lookup take const states; the result is held as a pointer to
    // const and just read.
    const D3DMATRIX* slot = TransformSlot(const_cast<TQZGLStates&>(m_states), state);
    if (!slot) return D3DERR_INVALIDCALL;
    matrix = *slot;
    return D3D_OK;
}

HRESULT TQZGLDevice::SetLight(uint32_t index, const D3DLIGHT9& light) {
    // The lighting program works from a direction alone and has no uniform for a light's position,
    // so other light types are refused.
    if (index >= kMaxActiveLights || light.Type != D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    const D3DVECTOR& d = light.Direction;
    // SetGenUniforms normalises this direction, so a zero length is refused. Writing the test as a
    // negated comparison also refuses NaN components, for which a plain <= 0 would be false.
    if (!(d.x * d.x + d.y * d.y + d.z * d.z > 0)) return D3DERR_INVALIDCALL;
    m_states.lights[index] = light;
    return D3D_OK;
}

HRESULT TQZGLDevice::GetLight(uint32_t index, D3DLIGHT9& light) const {
    if (index >= kMaxActiveLights) return D3DERR_INVALIDCALL;
    light = m_states.lights[index];
    return D3D_OK;
}

// Enabling does not depend on SetLight having been called; the draw uses whatever the slot holds.
// The number of enabled lights selects the program, while which slots they occupy affects only the
// uniforms.
HRESULT TQZGLDevice::LightEnable(uint32_t index, bool enable) {
    if (index >= kMaxActiveLights) return D3DERR_INVALIDCALL;
    m_states.lightEnabled[index] = enable;
    return D3D_OK;
}

HRESULT TQZGLDevice::GetLightEnable(uint32_t index, bool& enable) const {
    if (index >= kMaxActiveLights) return D3DERR_INVALIDCALL;
    enable = m_states.lightEnabled[index];
    return D3D_OK;
}

HRESULT TQZGLDevice::SetMaterial(const D3DMATERIAL9& material) {
    m_states.material = material;
    return D3D_OK;
}

HRESULT TQZGLDevice::GetMaterial(D3DMATERIAL9& material) const {
    material = m_states.material;
    return D3D_OK;
}

// Values are checked here because MakeProgramKey and the text generators use them without further
// tests. A refused value leaves the earlier one in place.
HRESULT TQZGLDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    if (stage != 0 || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    bool valid = true;
    switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        valid = IsOperation(value);
        break;
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
        valid = IsArgument(value);
        break;
    // The low 16 bits would name a coordinate set, and only set 0 exists. The accepted modes are
    // the ones the vertex stage has a TEX_SOURCE branch for.
    case D3DTSS_TEXCOORDINDEX:
        valid =
            (value & 0xFFFF) == 0 && (value == D3DTSS_TCI_PASSTHRU || value == D3DTSS_TCI_CAMERASPACENORMAL ||
                                      value == D3DTSS_TCI_CAMERASPACEPOSITION);
        break;
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        // Takes a count of 0 to 4 with or without the projected bit: COUNT3 with PROJECTED leaves
        // 3 and passes, while 5 fails. The limit matters because the vertex stage indexes a vec4
        // with TEX_COUNT - 1.
        valid = (value & ~uint32_t(D3DTTFF_PROJECTED)) <= D3DTTFF_COUNT4;
        break;
    // Other stage states are stored unchecked.
    default:
        break;
    }
    if (!valid) return D3DERR_INVALIDCALL;
    m_states.tss[type] = value;
    return D3D_OK;
}

// An unsupported stage or type reads as 0, which a caller cannot tell from a stored 0.
uint32_t TQZGLDevice::GetTextureStageState(uint32_t stage, uint32_t type) const {
    return stage == 0 && type < D3DTSS_COUNT ? m_states.tss[type] : 0;
}

uint32_t TQZGLDevice::EffectiveAnisotropy() const {
    const auto& samp = m_states.samp;
    // One anisotropic filter, for minifying or magnifying, is enough to let the setting count;
    // otherwise 1 means none.
    if (samp[D3DSAMP_MINFILTER] != D3DTEXF_ANISOTROPIC && samp[D3DSAMP_MAGFILTER] != D3DTEXF_ANISOTROPIC)
        return 1;
    // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when the
    // bounds are reversed. A request for 16 on a device that allows 8 gives 8, and a request for 0
    // gives 1.
    return std::clamp<uint32_t>(samp[D3DSAMP_MAXANISOTROPY], 1, std::max<uint32_t>(1, m_caps.MaxAnisotropy));
}

// True when stage 0 multiplies texture by diffuse for both colour and alpha. CURRENT counts as
// DIFFUSE because no stage comes before. The match is on exact settings: the same product with its
// arguments swapped, or an argument with a modifier, gives false.
bool TQZGLDevice::StageIsScreenDefault() const {
    const auto& tss = m_states.tss;
    auto second = [](uint32_t arg) { return arg == D3DTA_CURRENT || arg == D3DTA_DIFFUSE; };
    return tss[D3DTSS_COLOROP] == D3DTOP_MODULATE && tss[D3DTSS_COLORARG1] == D3DTA_TEXTURE &&
           second(tss[D3DTSS_COLORARG2]) && tss[D3DTSS_ALPHAOP] == D3DTOP_MODULATE &&
           tss[D3DTSS_ALPHAARG1] == D3DTA_TEXTURE && second(tss[D3DTSS_ALPHAARG2]);
}

// Condenses the device states into the key that selects a generated program. Many settings without
// effect on the result are left at their initial value or reduced to a common form, so that states
// which draw alike share a program. Matrices, colours and the alpha reference stay out of the key
// and travel as uniforms.
TQZGLProgramKey TQZGLDevice::MakeProgramKey(bool transformed) const {
    const auto& rs = m_states.rs;
    const auto& tss = m_states.tss;
    TQZGLProgramKey key;
    key.fvf = transformed ? m_states.fvf : D3DFVF_SCREENVERTEX;
    // A bound texture that has no GL name yet is treated as no texture at all.
    key.texture = m_texture && m_texture->GLName();
    if (transformed) {
        const bool hasDiffuse = key.fvf & D3DFVF_DIFFUSE, hasSpecular = key.fvf & D3DFVF_SPECULAR;
        key.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
        key.specular = rs[D3DRS_SPECULARENABLE] != 0;
        key.lighting = rs[D3DRS_LIGHTING] != 0;
        if (key.lighting) {
            key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
            for (bool enabled : m_states.lightEnabled)
                key.lights = uint8_t(key.lights + (enabled ? 1 : 0));
            // The viewer's position enters only the half vector, which is computed per light and
            // only for specular, so the flag is dropped in the other cases.
            key.localViewer = key.specular && key.lights > 0 && rs[D3DRS_LOCALVIEWER] != 0;
            // A source names a vertex colour only where the layout has it; else the material's colour counts.
            auto source = [&](uint32_t which) -> uint8_t {
                // The results 0, 1 and 2 are the values Source tests in the vertex text: material,
                // diffuse vertex colour and specular vertex colour.
                if (!rs[D3DRS_COLORVERTEX]) return 0;
                if (which == D3DMCS_COLOR1 && hasDiffuse) return 1;
                if (which == D3DMCS_COLOR2 && hasSpecular) return 2;
                return 0;
            };
            key.diffuseSource = source(rs[D3DRS_DIFFUSEMATERIALSOURCE]);
            key.ambientSource = source(rs[D3DRS_AMBIENTMATERIALSOURCE]);
            key.emissiveSource = source(rs[D3DRS_EMISSIVEMATERIALSOURCE]);
            key.specularSource = key.specular ? source(rs[D3DRS_SPECULARMATERIALSOURCE]) : 0;
        }
        const uint32_t index = tss[D3DTSS_TEXCOORDINDEX];
        key.texSource = index == D3DTSS_TCI_CAMERASPACEPOSITION ? 1
                        : index == D3DTSS_TCI_CAMERASPACENORMAL ? 2
                                                                : 0;
        const uint32_t flags = tss[D3DTSS_TEXTURETRANSFORMFLAGS];
        key.texCount = uint8_t(flags & 7);
        // With one coordinate the divisor would be that coordinate itself, so projection needs a
        // count of at least 2. With COUNT3 the divisor is the third component of the transformed
        // coordinate.
        key.projected = key.texCount > 1 && (flags & D3DTTFF_PROJECTED) != 0;
        // Without a texture the coordinates are never sampled, so their settings are cleared to
        // avoid needless extra programs.
        if (!key.texture) key.texSource = key.texCount = 0, key.projected = false;
    }
    key.colorOp = uint8_t(tss[D3DTSS_COLOROP]);
    key.colorArg1 = uint8_t(tss[D3DTSS_COLORARG1]);
    key.colorArg2 = uint8_t(tss[D3DTSS_COLORARG2]);
    key.alphaOp = uint8_t(tss[D3DTSS_ALPHAOP]);
    key.alphaArg1 = uint8_t(tss[D3DTSS_ALPHAARG1]);
    key.alphaArg2 = uint8_t(tss[D3DTSS_ALPHAARG2]);
    // A disabled colour operation disables the stage's alpha as well.
    if (key.colorOp == D3DTOP_DISABLE) key.alphaOp = D3DTOP_DISABLE;
    // Must follow the DISABLE check above, because ReduceOperation rewrites DISABLE and the colour
    // operation would no longer show it.
    ReduceOperation(key.colorOp, key.colorArg1, key.colorArg2, key.texture);
    ReduceOperation(key.alphaOp, key.alphaArg1, key.alphaArg2, key.texture);
    key.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    return key;
}

// Returns the cached program for the key, building it on first use. The pointer refers to an entry
// of m_programs, so it must not be kept across a later call, which may empty the cache.
const TQZGLDevice::TGenProgram* TQZGLDevice::GenProgram(const TQZGLProgramKey& key) {
    auto found = m_programs.find(key);
    if (found != m_programs.end()) return &found->second;
    // Checked only after a miss, so drawing with a cached key never clears anything. All programs
    // go at once, and those still wanted are compiled again when next asked for.
    if (m_programs.size() >= kMaxCachedPrograms) DeletePrograms();
    const std::string defines = Defines(key);
    const std::string vertex = defines + kVertexTemplate, fragment = defines + FragmentTemplate();
    std::string log;
    TGenProgram program;
    program.Name = CompileGLProgram(vertex.c_str(), fragment.c_str(), log);
    // A program that does not compile is remembered as none, so the draw fails without compiling again.
    if (program.Name) {
        auto* gl = m_gl;
        // Gives -1 for a uniform this variant does not have. GL ignores uniform calls on location
        // -1, which lets SetGenUniforms set most of them without asking.
        auto at = [&](const char* name) { return gl->glGetUniformLocation(program.Name, name); };
        program.WorldView = at("uWorldView");
        program.Projection = at("uProjection");
        program.NormalMatrix = at("uNormalMatrix");
        program.TexMatrix = at("uTexMatrix");
        program.PixelOffset = at("uPixelOffset");
        program.TargetSize = at("uTargetSize");
        program.Tex = at("uTex");
        program.Ambient = at("uAmbient");
        program.LightDir = at("uLightDir");
        program.LightDiffuse = at("uLightDiffuse");
        program.LightSpecular = at("uLightSpecular");
        program.LightAmbient = at("uLightAmbient");
        program.MatDiffuse = at("uMatDiffuse");
        program.MatAmbient = at("uMatAmbient");
        program.MatSpecular = at("uMatSpecular");
        program.MatEmissive = at("uMatEmissive");
        program.MatPower = at("uMatPower");
        program.TFactor = at("uTFactor");
        program.AlphaFunc = at("uAlphaFunc");
        program.AlphaRef = at("uAlphaRef");
    }
    return &m_programs.emplace(key, program).first->second;
}

void TQZGLDevice::DeletePrograms() {
    // With the context lost the program names went with it, so only the map is emptied. Entries
    // remembered as failed are dropped too, and their next use tries the compilation again.
    if (m_gl && !m_contextLost)
        for (auto& [key, program] : m_programs)
            if (program.Name) m_gl->glDeleteProgram(program.Name);
    m_programs.clear();
}

// The program must already be current, since glUniform calls write to the current one. The values
// are sent for every draw because one program serves many states. The early returns follow the
// template's sections: screen vertices need no matrices, and unlit ones no material.
void TQZGLDevice::SetGenUniforms(const TGenProgram& program, const TQZGLProgramKey& key) {
    auto* gl = m_gl;
    const auto& rs = m_states.rs;
    gl->glUniform1i(program.Tex, 0);
    ColorUniform(gl, program.TFactor, rs[D3DRS_TEXTUREFACTOR]);
    if (key.alphaTest) {
        // The comparison function goes over as Direct3D's own number for the shader to interpret.
        // The reference keeps its low 8 bits, matching the 0..255 scale of the fragment's alpha.
        gl->glUniform1i(program.AlphaFunc, GLint(rs[D3DRS_ALPHAFUNC]));
        gl->glUniform1f(program.AlphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
    }
    if (key.fvf == D3DFVF_SCREENVERTEX) {
        gl->glUniform2f(program.TargetSize, float(m_renderTarget->Width()), float(m_renderTarget->Height()));
        return;
    }
    const D3DXMATRIX view(m_states.view);
    const D3DXMATRIX worldView = D3DXMATRIX(m_states.world) * view;
    gl->glUniformMatrix4fv(program.WorldView, 1, GL_FALSE, &worldView.m[0][0]);
    gl->glUniformMatrix4fv(program.Projection, 1, GL_FALSE, &m_states.projection.m[0][0]);
    const TQZViewport& vp = m_viewport;
    // Clip space spans 2 units across the viewport, so 1/Width is half a pixel: at 800 wide a
    // pixel is 0.0025 and the offset 0.00125. The shader multiplies it by w so that it survives
    // the perspective divide. An empty viewport gives 0 instead of dividing by zero.
    gl->glUniform2f(program.PixelOffset, vp.Width ? 1.0f / float(vp.Width) : 0.0f,
                    vp.Height ? 1.0f / float(vp.Height) : 0.0f);
    if (program.NormalMatrix >= 0) {
        // Normals go through the inverse transpose of world x view (its upper 3 x 3), as Direct3D's do.
        D3DXMATRIX inverse;
        // A matrix that cannot be inverted falls back to its transpose; the loop below transposes
        // once more, so normals then go through world x view itself.
        if (!D3DXMatrixInverse(&inverse, nullptr, worldView)) D3DXMatrixTranspose(&inverse, worldView);
        // A world that stretches x by 2 gives 0.5 here, which shrinks the normal's x and keeps it
        // perpendicular to the stretched surface.
        float normal[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                normal[i * 3 + j] = inverse.m[j][i];
        gl->glUniformMatrix3fv(program.NormalMatrix, 1, GL_FALSE, normal);
    }
    if (key.texCount > 0) gl->glUniformMatrix4fv(program.TexMatrix, 1, GL_FALSE, &m_states.texture0.m[0][0]);
    if (!key.lighting) return;
    ColorUniform(gl, program.Ambient, rs[D3DRS_AMBIENT]);
    const D3DMATERIAL9& material = m_states.material;
    ColorUniform(gl, program.MatDiffuse, material.Diffuse);
    ColorUniform(gl, program.MatAmbient, material.Ambient);
    ColorUniform(gl, program.MatSpecular, material.Specular);
    ColorUniform(gl, program.MatEmissive, material.Emissive);
    // A power of 0 is passed through as it is; the shader then uses a factor of 1.0, because
    // pow(0, 0) is undefined in GLSL.
    gl->glUniform1f(program.MatPower, material.Power);
    if (key.lights == 0) return;
    // Enabled lights in index order, their directions turned into camera space and pointing at the light.
    float directions[kMaxActiveLights * 3], diffuse[kMaxActiveLights * 4], specular[kMaxActiveLights * 4],
        ambient[kMaxActiveLights * 4];
    // Counts the slots filled so far, packing enabled lights together: with lights 0 and 3 on,
    // they land in slots 0 and 1. It ends equal to key.lights, the size of the shader's arrays,
    // because both count the same flags.
    int n = 0;
    for (uint32_t i = 0; i < kMaxActiveLights; ++i) {
        if (!m_states.lightEnabled[i]) continue;
        const D3DLIGHT9& light = m_states.lights[i];
        D3DXVECTOR3 direction, toLight;
        // Only the view matrix applies, since lights are given in world space and do not move with
        // the object.
        D3DXVec3TransformNormal(&direction, {light.Direction.x, light.Direction.y, light.Direction.z}, view);
        D3DXVec3Normalize(&toLight, -direction);
        directions[n * 3] = toLight.x, directions[n * 3 + 1] = toLight.y, directions[n * 3 + 2] = toLight.z;
        for (auto [target, colour] :
             {std::pair{diffuse, &light.Diffuse}, std::pair{specular, &light.Specular},
              std::pair{ambient, &light.Ambient}}) {
            target[n * 4] = colour->r, target[n * 4 + 1] = colour->g, target[n * 4 + 2] = colour->b,
                       target[n * 4 + 3] = colour->a;
        }
        ++n;
    }
    // An array uniform's location is that of its first element, and the call fills n elements from
    // there.
    gl->glUniform3fv(program.LightDir, n, directions);
    gl->glUniform4fv(program.LightDiffuse, n, diffuse);
    gl->glUniform4fv(program.LightSpecular, n, specular);
    gl->glUniform4fv(program.LightAmbient, n, ambient);
}

// Draws one batch from memory for both vertex kinds, transformed being true for vertices that
// still need the matrices. Without indices the vertices are taken in order. The program is
// obtained first, so one that failed to compile ends the call before states, buffers or counters
// are touched.
HRESULT TQZGLDevice::DrawGenerated(uint32_t type, uint32_t primitiveCount, const void* vertices,
                                   uint32_t vertexCount, uint32_t stride, const void* indices,
                                   uint32_t indexSize, uint32_t indexCount, bool transformed) {
    const TQZGLProgramKey key = MakeProgramKey(transformed);
    // An effect draws untransformed vertices with its own program (its attributes share the locations).
    const bool effect = transformed && m_effect;
    const TGenProgram* program = effect ? nullptr : GenProgram(key);
    if (!effect && (!program || !program->Name)) return D3DERR_DRIVERINTERNALERROR;
    ApplyStates(false, transformed);
    auto* gl = m_gl;
    if (effect) {
        m_effect->ApplyForDraw(float(m_renderTarget->Width()), float(m_renderTarget->Height()));
    } else {
        gl->glUseProgram(program->Name);
        SetGenUniforms(*program, key);
    }
    // Direct3D's flat shading takes the first vertex of a triangle.
    if (key.flat && m_provokingVertex) m_provokingVertex(GL_FIRST_VERTEX_CONVENTION);
    const GLsizei glStride = GLsizei(stride);
    if (transformed) {
        gl->glBindVertexArray(m_vao3d);
        gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        // The store is specified anew for each draw, so no data from an earlier draw has to be
        // preserved. The count is widened to size_t before the multiplication so that a 32-bit
        // product cannot wrap on 64-bit builds.
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertexCount) * stride), vertices, GL_STREAM_DRAW);
        const TLayout layout = LayoutOf(key.fvf);
        // Bit n stands for attribute location n: position, diffuse and texture give 1 + 2 + 4 = 7.
        const uint32_t wanted = 1u | (layout.diffuse >= 0 ? 2u : 0u) | (layout.tex >= 0 ? 4u : 0u) |
                                (layout.normal >= 0 ? 8u : 0u) | (layout.specular >= 0 ? 16u : 0u);
        for (uint32_t location = 0; location < 5; ++location) {
            const uint32_t bit = 1u << location;
            // Only locations whose state differs from the last draw are switched. This holds as
            // long as m_vao3dEnabled mirrors what is enabled in m_vao3d, so code that changes that
            // array must update it as well.
            if ((wanted & bit) == (m_vao3dEnabled & bit)) continue;
            if (wanted & bit)
                gl->glEnableVertexAttribArray(location);
            else
                gl->glDisableVertexAttribArray(location);
        }
        m_vao3dEnabled = wanted;
        auto offset = [](int bytes) { return reinterpret_cast<void*>(intptr_t(bytes)); };
        // glVertexAttribPointer records the buffer bound at the time of the call, so m_vbo has to
        // be bound first. The pointers are set for each draw because layout and stride may differ.
        gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, glStride, offset(0));
        // A 32-bit ARGB colour lies in little-endian memory as blue, green, red, alpha, which is
        // why the vertex stage reads it as zyxw. Normalising maps the bytes 0..255 to 0..1.
        if (layout.diffuse >= 0)
            gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, glStride, offset(layout.diffuse));
        if (layout.tex >= 0)
            gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, glStride, offset(layout.tex));
        if (layout.normal >= 0)
            gl->glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, glStride, offset(layout.normal));
        if (layout.specular >= 0)
            gl->glVertexAttribPointer(4, 4, GL_UNSIGNED_BYTE, GL_TRUE, glStride, offset(layout.specular));
        // Without a diffuse colour an effect reads opaque white.
        if (layout.diffuse < 0) gl->glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
    } else {
        // Screen vertices have one fixed layout: four position floats, the colour at byte 16 and
        // two texture floats at byte 20. Which attributes are enabled in m_vao is not touched
        // here.
        gl->glBindVertexArray(m_vao);
        gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertexCount) * stride), vertices, GL_STREAM_DRAW);
        gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, glStride, reinterpret_cast<void*>(0));
        gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, glStride, reinterpret_cast<void*>(16));
        gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, glStride, reinterpret_cast<void*>(20));
    }
    // A type not named here is drawn as a triangle list.
    const GLenum mode = type == D3DPT_POINTLIST       ? GL_POINTS
                        : type == D3DPT_LINELIST      ? GL_LINES
                        : type == D3DPT_LINESTRIP     ? GL_LINE_STRIP
                        : type == D3DPT_TRIANGLESTRIP ? GL_TRIANGLE_STRIP
                        : type == D3DPT_TRIANGLEFAN   ? GL_TRIANGLE_FAN
                                                      : GL_TRIANGLES;
    // The element buffer binding belongs to the bound vertex array, so it has to come after the
    // glBindVertexArray above. An index size other than 4 is read as 16-bit.
    if (indices) {
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ebo);
        gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * indexSize), indices,
                         GL_STREAM_DRAW);
        gl->glDrawElements(mode, GLsizei(indexCount), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           nullptr);
    } else {
        // The vertex count alone decides how much is drawn; primitiveCount only feeds the
        // statistics below.
        gl->glDrawArrays(mode, 0, GLsizei(vertexCount));
    }
    // Puts back GL's default convention so that the setting does not leak into later draws.
    if (key.flat && m_provokingVertex) m_provokingVertex(GL_LAST_VERTEX_CONVENTION);
    // Leaves m_vao bound after either path.
    if (transformed) gl->glBindVertexArray(m_vao);
    m_drawnPrimitives += primitiveCount;
    ++m_drawCalls;
    return D3D_OK;
}
