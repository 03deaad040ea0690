#pragma once
// Effects: GLSL programs named by technique, with parameters set by name.
//
// An effect file is our own GLSL text in sections, each opened by a marker line:
//   //@common             declarations shared by every technique (uniforms, helpers)
//   //@vertex             an own vertex shader (optional)
//   //@technique <Name>   the fragment shader of one technique (a main() using the common part)
// Text before the first marker belongs to the common part. Each technique becomes one program; without an own
// vertex shader the quad's vertices are taken as clip-space positions (-1..1, y up: +1 is the target's top
// row) with texture coordinates as given, so (0, 0) is the texture's top left. Attributes: aPos, aColor,
// aTex; varyings: vColor, vTex. Parameters are uniforms set by name (floats, vectors, float arrays,
// textures); a name the technique does not use is ignored, as Direct3D effects ignore it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/QZGLDevice.h"

class TQZGLEffect : public TQZGLResource {
  public:
    // Reads and compiles every technique. A failure returns D3DXERR_INVALIDDATA (or D3DERR_NOTFOUND for a
    // missing file) with the compiler's messages in errors, and no effect.
    static HRESULT CreateFromFile(TQZGLDevice* device, const std::string& fileName,
                                  std::shared_ptr<TQZGLEffect>& effect, std::string& errors);
    static HRESULT CreateFromText(TQZGLDevice* device, const std::string& text,
                                  std::shared_ptr<TQZGLEffect>& effect, std::string& errors);
    ~TQZGLEffect() override;

    std::vector<std::string> Techniques() const;
    bool HasTechnique(const std::string& name) const { return m_techniques.count(name) != 0; }
    HRESULT SetTechnique(const std::string& name);
    const std::string& Technique() const { return m_current; }
    // True when the current technique's program has a uniform of that name.
    bool HasParameter(const std::string& name) const;

    HRESULT SetFloat(const std::string& name, float value);
    HRESULT SetFloatArray(const std::string& name, const float* values, uint32_t count);
    HRESULT SetVector(const std::string& name, float x, float y, float z = 0, float w = 0);
    HRESULT SetTexture(const std::string& name, const TQZGLTexturePtr& texture);
    bool GetFloat(const std::string& name, float& value) const;

    // The pass bracket: while a pass is open, the device draws with this effect's current technique.
    HRESULT Begin(uint32_t* passes);
    HRESULT BeginPass(uint32_t pass);
    HRESULT EndPass();
    HRESULT End();

    // The lost-device step drops the programs; the reset step compiles them again from the kept sources.
    void OnLostDevice();
    void OnResetDevice();
    bool IsLost() const { return m_lost; }

  protected:
    void DropNames() override;
    void Restore() override;

  private:
    friend class TQZGLDevice;
    TQZGLEffect(TQZGLDevice* device);
    bool Compile(std::string& errors);
    void DeletePrograms();
    void ApplyForDraw(float targetWidth, float targetHeight);

    struct Uniform {
        int location = -1;
        uint32_t type = 0;
        int size = 0;
    };
    struct TechniqueProgram {
        std::string fragment;
        uint32_t program = 0;
        std::map<std::string, Uniform> uniforms;
    };
    struct Value {
        std::vector<float> floats;
        TQZGLTexturePtr texture;
    };
    std::string m_vertex;
    std::map<std::string, TechniqueProgram> m_techniques;
    std::vector<std::string> m_order;
    std::string m_current;
    std::map<std::string, Value> m_values;
    bool m_lost = false;
    bool m_inPass = false;
};
using TQZGLEffectPtr = std::shared_ptr<TQZGLEffect>;
