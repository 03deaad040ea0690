#pragma once
// Marks an export of the catalogue library: a plain C name that dlsym and the client's linker find as is.
// Everything else in the library is hidden.
#define QZRES_EXPORT __attribute__((visibility("default")))
