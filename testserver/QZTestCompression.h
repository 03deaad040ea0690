#pragma once
// Compressed answers as a server gives them: {"__Compression": "ZLib", "Data": the zlib-deflated binary
// form of the tree}, when the request asked for it with "__Compressions" holding "ZLib".
#include "foundation/QZData.h"

// True when the request's "__Compressions" lists "ZLib".
bool TestCompressionRequested(const IQZDataPtr& request);
IQZDataPtr TestCompressTree(const IQZDataPtr& tree);
// The answer compressed when the request asked for it, else the answer itself.
IQZDataPtr TestAnswerCompressedWhenAsked(const IQZDataPtr& request, const IQZDataPtr& answer);
