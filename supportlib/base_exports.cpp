// The support library's frame: exports shared by every family (placeholder until the frame is built).
#include "supportlib/qzlib_export.h"
