#pragma once
// The data tree's error class, on its own so that the units below the tree (the encrypted container of its
// files) can raise it without the tree's header.
#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(EQZDataException, Exception)
