// Picture effects of the image shader and the movement-path view. Our own effect format: GLSL sections
// (see platform/gl/QZGLEffect.h). The quad covers -1..1 in clip space; texture (0, 0) is the top left.
//@common
in vec2 vTex;
out vec4 fragColor;
uniform sampler2D OrigTex;
uniform vec2 texInc;                  // 1 / width, 1 / height
uniform vec2 texSize;                 // width, height
uniform float boost;                  // how much of the difference to the blurred picture is added
uniform float sharpen_noise_threshold;
uniform float blurs;                  // blur radius in texels

// The texel under this fragment, then its neighbours, sampled at their centres.
vec4 At(float dx, float dy) {
    vec2 centre = (floor(vTex * texSize) + 0.5) * texInc;
    return texture(OrigTex, centre + vec2(dx, dy) * texInc);
}
vec4 Cross() { return (At(-1.0, 0.0) + At(1.0, 0.0) + At(0.0, -1.0) + At(0.0, 1.0)) * 0.25; }
float Grey(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }

//@technique SharpenNoThreshold
void main() {
    vec4 c = At(0.0, 0.0);
    fragColor = vec4(clamp(c.rgb + boost * (c.rgb - Cross().rgb), 0.0, 1.0), c.a);
}

//@technique Sharpen
void main() {
    vec4 c = At(0.0, 0.0);
    vec3 d = c.rgb - Cross().rgb;
    // Small differences are noise: left alone.
    if (max(abs(d.r), max(abs(d.g), abs(d.b))) < sharpen_noise_threshold) d = vec3(0.0);
    fragColor = vec4(clamp(c.rgb + boost * d, 0.0, 1.0), c.a);
}

//@technique EdgeDetect
void main() {
    float tl = Grey(At(-1.0, -1.0)), t = Grey(At(0.0, -1.0)), tr = Grey(At(1.0, -1.0));
    float l = Grey(At(-1.0, 0.0)), r = Grey(At(1.0, 0.0));
    float bl = Grey(At(-1.0, 1.0)), b = Grey(At(0.0, 1.0)), br = Grey(At(1.0, 1.0));
    float gx = (tr + 2.0 * r + br) - (tl + 2.0 * l + bl);
    float gy = (bl + 2.0 * b + br) - (tl + 2.0 * t + tr);
    float e = clamp(length(vec2(gx, gy)), 0.0, 1.0);
    fragColor = vec4(e, e, e, 1.0);
}

//@technique GrayBlur
void main() {
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) sum += Grey(At(float(x), float(y)));
    float g = sum / 9.0;
    fragColor = vec4(g, g, g, 1.0);
}

//@technique Blur
void main() {
    vec4 sum = vec4(0.0);
    float r = max(blurs, 1.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) sum += At(float(x) * r, float(y) * r);
    fragColor = sum / 9.0;
}
