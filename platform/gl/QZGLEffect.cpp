/*
 * Builds GLSL programs from one sectioned effect text and feeds them their uniforms at draw time.
 * CreateFromText splits the text, and Compile turns each technique into a program and records its
 * active uniforms. The setters only store values by name, shared by all techniques; ApplyForDraw
 * later matches them to the current program's uniforms and uploads them. BeginPass hands the
 * effect to the device and EndPass takes it back, so draws belong between the two. The sources and
 * values outlive the programs, which lets Compile rebuild them after a device loss.
 */
#include "platform/gl/QZGLEffect.h"

#include <QOpenGLExtraFunctions>
#include <fstream>
#include <sstream>

using namespace qzgl;

namespace {
// The swizzle swaps the first and third colour components, so colours stored blue first reach the
// fragment shader red first. The text has no version line, because CreateFromText puts kVersion in
// front.
const char* kClipSpaceVertex = R"(layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aTex;
out vec4 vColor;
out vec2 vTex;
void main() {
    // Clip-space y up, as the quads are given (top +1); the target's rows count from the top.
    gl_Position = vec4(aPos.x, -aPos.y, 0.0, 1.0);
    vColor = aColor.zyxw;
    vTex = aTex;
}
)";
const char* kVersion = "#version 330 core\n";
} // namespace

TQZGLEffect::TQZGLEffect(TQZGLDevice* device) : TQZGLResource(device, D3DPOOL_MANAGED) {}

TQZGLEffect::~TQZGLEffect() {
    // The device holds a plain pointer to the active effect, so it must be cleared before this
    // object goes away.
    if (m_device && m_device->Effect() == this) m_device->SetEffect(nullptr);
    DeletePrograms();
}

HRESULT TQZGLEffect::CreateFromFile(TQZGLDevice* device, const std::string& fileName, TQZGLEffectPtr& effect,
                                    std::string& errors) {
    effect.reset();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        errors = "The effect file cannot be opened: " + fileName;
        return D3DERR_NOTFOUND;
    }
    std::stringstream text;
    text << in.rdbuf();
    return CreateFromText(device, text.str(), effect, errors);
}

HRESULT TQZGLEffect::CreateFromText(TQZGLDevice* device, const std::string& text, TQZGLEffectPtr& effect,
                                    std::string& errors) {
    effect.reset();
    errors.clear();
    if (!device) return D3DERR_INVALIDCALL;
    // The constructor is private, so std::make_shared cannot reach it. The caller's pointer is set
    // only after everything has compiled.
    std::shared_ptr<TQZGLEffect> made(new TQZGLEffect(device));
    std::string common, vertex, *section = &common;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("//@common", 0) == 0) {
            section = &common;
        } else if (line.rfind("//@vertex", 0) == 0) {
            section = &vertex;
        } else if (line.rfind("//@technique", 0) == 0) {
            // The marker is 12 characters long, so "//@technique  Glow " leaves "Glow" after both
            // trims. A name of blanks alone becomes empty and is refused below.
            std::string name = line.substr(12);
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (name.empty() || made->m_techniques.count(name)) {
                errors = "Bad or repeated technique name: \"" + name + "\"";
                return D3DXERR_INVALIDDATA;
            }
            // The map sorts by name, so the file's order is kept apart. The pointer into the map
            // stays valid as more techniques are added, since std::map does not move its nodes.
            made->m_order.push_back(name);
            section = &made->m_techniques[name].fragment;
        } else {
            *section += line;
            *section += '\n';
        }
    }
    if (made->m_techniques.empty()) {
        errors = "The effect has no technique";
        return D3DXERR_INVALIDDATA;
    }
    made->m_vertex =
        std::string(kVersion) + (vertex.empty() ? std::string(kClipSpaceVertex) : common + vertex);
    for (auto& [name, technique] : made->m_techniques)
        technique.fragment = kVersion + common + technique.fragment;
    if (!made->Compile(errors)) return D3DXERR_INVALIDDATA;
    made->m_current = made->m_order.front();
    effect = std::move(made);
    return D3D_OK;
}

bool TQZGLEffect::Compile(std::string& errors) {
    if (!m_device || !m_device->MakeCurrent()) {
        errors = "No device";
        return false;
    }
    auto* gl = m_device->GL();
    bool ok = true;
    for (const std::string& name : m_order) {
        TechniqueProgram& technique = m_techniques[name];
        std::string log;
        technique.program = m_device->CompileGLProgram(m_vertex.c_str(), technique.fragment.c_str(), log);
        technique.uniforms.clear();
        // A failed technique does not stop the loop, so errors gathers the logs of all that fail.
        if (!technique.program) {
            errors += "Technique " + name + ":\n" + log;
            ok = false;
            continue;
        }
        GLint count = 0;
        gl->glGetProgramiv(technique.program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char buffer[256] = {};
            GLint size = 0;
            GLenum type = 0;
            gl->glGetActiveUniform(technique.program, GLuint(i), sizeof(buffer) - 1, nullptr, &size, &type,
                                   buffer);
            std::string uniformName = buffer;
            // OpenGL reports an array as "uName[0]"; it is stored as "uName" so that the setters
            // can use the plain name.
            if (auto bracket = uniformName.find('['); bracket != std::string::npos)
                uniformName.resize(bracket);
            technique.uniforms[uniformName] = {gl->glGetUniformLocation(technique.program, buffer), type,
                                               size};
        }
    }
    // All or nothing: one bad technique also drops the programs that did compile.
    if (!ok) DeletePrograms();
    return ok;
}

void TQZGLEffect::DeletePrograms() {
    // Deleting needs the current context; without it the numbers are just forgotten. Fragment
    // sources and uniform tables stay in place.
    bool current = m_device && m_device->MakeCurrent();
    for (auto& [name, technique] : m_techniques) {
        if (technique.program && current) m_device->GL()->glDeleteProgram(technique.program);
        technique.program = 0;
    }
}

std::vector<std::string> TQZGLEffect::Techniques() const {
    return m_order;
}

HRESULT TQZGLEffect::SetTechnique(const std::string& name) {
    if (!HasTechnique(name)) return D3DERR_INVALIDCALL;
    m_current = name;
    return D3D_OK;
}

bool TQZGLEffect::HasParameter(const std::string& name) const {
    auto it = m_techniques.find(m_current);
    return it != m_techniques.end() && it->second.uniforms.count(name) != 0;
}

HRESULT TQZGLEffect::SetFloat(const std::string& name, float value) {
    return SetFloatArray(name, &value, 1);
}

HRESULT TQZGLEffect::SetFloatArray(const std::string& name, const float* values, uint32_t count) {
    if (!values || count == 0) return D3DERR_INVALIDCALL;
    // Replaces the earlier array whole, whatever its length. The name is not checked, so a value
    // may be set before the technique that uses it is chosen.
    m_values[name].floats.assign(values, values + count);
    return D3D_OK;
}

HRESULT TQZGLEffect::SetVector(const std::string& name, float x, float y, float z, float w) {
    float values[4] = {x, y, z, w};
    return SetFloatArray(name, values, 4);
}

HRESULT TQZGLEffect::SetTexture(const std::string& name, const TQZGLTexturePtr& texture) {
    m_values[name].texture = texture;
    return D3D_OK;
}

bool TQZGLEffect::GetFloat(const std::string& name, float& value) const {
    auto it = m_values.find(name);
    if (it == m_values.end() || it->second.floats.empty()) return false;
    value = it->second.floats.front();
    return true;
}

HRESULT TQZGLEffect::Begin(uint32_t* passes) {
    if (passes) *passes = 1;
    return m_lost ? D3DERR_DEVICELOST : D3D_OK;
}

HRESULT TQZGLEffect::BeginPass(uint32_t pass) {
    if (pass != 0 || m_lost || !m_device) return D3DERR_INVALIDCALL;
    auto it = m_techniques.find(m_current);
    if (it == m_techniques.end() || !it->second.program) return D3DERR_INVALIDCALL;
    m_inPass = true;
    m_device->SetEffect(this);
    return D3D_OK;
}

HRESULT TQZGLEffect::EndPass() {
    // Clears the device only while this effect is the active one, so a repeated call, as from End
    // after EndPass, does not remove another effect.
    if (m_device && m_device->Effect() == this) m_device->SetEffect(nullptr);
    m_inPass = false;
    return D3D_OK;
}

HRESULT TQZGLEffect::End() {
    return EndPass();
}

void TQZGLEffect::ApplyForDraw(float targetWidth, float targetHeight) {
    auto* gl = m_device->GL();
    TechniqueProgram& technique = m_techniques[m_current];
    gl->glUseProgram(technique.program);
    // Unit 0 stays with the device's stage-0 texture; samplers with their own texture take 1, 2
    // and on, in name order.
    int unit = 1;
    for (auto& [name, uniform] : technique.uniforms) {
        if (name == "uTargetSize") {
            gl->glUniform2f(uniform.location, targetWidth, targetHeight);
            continue;
        }
        auto it = m_values.find(name);
        bool sampler = uniform.type == GL_SAMPLER_2D;
        if (sampler) {
            // A sampler without a texture of its own reads the device's stage-0 texture.
            if (it != m_values.end() && it->second.texture && it->second.texture->GLName()) {
                gl->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                gl->glBindTexture(GL_TEXTURE_2D, it->second.texture->GLName());
                gl->glUniform1i(uniform.location, unit++);
                gl->glActiveTexture(GL_TEXTURE0);
            } else {
                gl->glUniform1i(uniform.location, 0);
            }
            continue;
        }
        if (it == m_values.end() || it->second.floats.empty()) continue;
        const std::vector<float>& f = it->second.floats;
        switch (uniform.type) {
        case GL_FLOAT:
            // Sends no more than was stored: 5 values for a float[8] set the first 5 elements.
            gl->glUniform1fv(uniform.location, std::min<GLsizei>(uniform.size, GLsizei(f.size())), f.data());
            break;
        case GL_FLOAT_VEC2:
            if (f.size() >= 2) gl->glUniform2fv(uniform.location, 1, f.data());
            break;
        case GL_FLOAT_VEC3:
            if (f.size() >= 3) gl->glUniform3fv(uniform.location, 1, f.data());
            break;
        case GL_FLOAT_VEC4:
            // Counts whole vectors: 10 floats for a vec4[4] give min(4, 10 / 4) = 2, and the last
            // two floats are not sent.
            if (f.size() >= 4)
                gl->glUniform4fv(uniform.location, std::min<GLsizei>(uniform.size, GLsizei(f.size() / 4)),
                                 f.data());
            break;
        case GL_INT:
        case GL_BOOL:
            gl->glUniform1i(uniform.location, GLint(f[0]));
            break;
        default:
            break;
        }
    }
}

void TQZGLEffect::OnLostDevice() {
    if (m_lost) return;
    if (m_device && m_device->Effect() == this) m_device->SetEffect(nullptr);
    DeletePrograms();
    m_lost = true;
}

void TQZGLEffect::OnResetDevice() {
    if (!m_lost) return;
    std::string errors;
    // A failed compile leaves the effect lost, so Begin and BeginPass keep refusing and a later
    // reset can try again.
    m_lost = !Compile(errors);
}

// Forgets the program numbers without deleting them, unlike DeletePrograms, and makes no OpenGL
// call.
void TQZGLEffect::DropNames() {
    for (auto& [name, technique] : m_techniques)
        technique.program = 0;
}

void TQZGLEffect::Restore() {
    // A lost effect waits for OnResetDevice to compile it.
    if (m_lost) return;
    std::string errors;
    m_lost = !Compile(errors);
}
