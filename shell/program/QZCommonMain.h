#pragma once
// The client's part of the common start-up: the company name comes from the branding ("CompanyName",
// empty when the branding has none), then the foundation's common start-up runs with it.
#include "foundation/QZSysUtils.h"

// Kind 1 (client) takes the branding text; any other kind the built-in name.
std::string CompanyNameForKind(TQZAppKind applicationKind);
void CommonInit(TQZAppKind applicationKind);
void CommonDone();
