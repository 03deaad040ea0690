#pragma once
// The driver's branding: the names its about box, configure form and tray icon show, taken from the
// company name of an optional branding file in the driver's data folder.
#include <string>

class TQZClientOEMHandler;

// The branding file's name for a module: the module's file name without folder, extension and "lib"
// prefix, up to "VideoCodec", followed by "CodecData.qze" ("libQuorvaneVideoCodec.so" gives
// "QuorvaneCodecData.qze"); a name without "VideoCodec" gives "CodecData.qze".
std::string CodecBrandingFileName(const std::string& moduleFileName);
// The driver library's own file name (the program's when the code is linked into it).
std::string CodecModuleFileName();
// "CompanyName" of the branding file in the data folder; empty without a file or that text. A file that
// cannot be read writes "Error" to the debugger output and counts as none.
std::string CodecCompanyName();
// "<company> Video Codec", "Quorvane Video Codec" without a company: the form's caption and the tray hint.
std::string CodecProductName(const std::string& companyName);
// "About " and the product name: the about box's caption.
std::string CodecAboutCaption(const std::string& companyName);

// The driver's branding handler, read from the branding file at the runner's start step (texts, icon,
// pictures of the forms); nil without a readable file. Load and free on the runner thread.
void LoadCodecBranding();
void FreeCodecBranding();
const TQZClientOEMHandler* CodecBranding();
// "CompanyName" of the loaded branding; empty without one.
std::string CodecBrandingCompanyName();
