#pragma once
// Marks a support-library export: a function of namespace kcr, exported under its mangled name.
#define QZLIB_EXPORT __attribute__((visibility("default")))
