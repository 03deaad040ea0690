#pragma once
// GLSL text the device's programs share.

// The alpha test of the fixed pipeline: comparison functions 1 (never) to 8 (always) of the reference value
// against the fragment's alpha in 0..255.
inline constexpr const char* kGLSLAlphaTestFunction = R"(bool Passes(int func, float a, float r) {
    if (func == 1) return false;
    if (func == 2) return a < r;
    if (func == 3) return a == r;
    if (func == 4) return a <= r;
    if (func == 5) return a > r;
    if (func == 6) return a != r;
    if (func == 7) return a >= r;
    return true;
}
)";
