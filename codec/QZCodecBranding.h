#pragma once
// The driver's branding: the names its about box, configure form and tray icon show, taken from the
// company name of an optional branding file in the driver's data folder.
#include <memory>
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

// The branding file of the data folder read into a handler (texts, icon, pictures of the forms); nil without
// a file, and nil with "Error" in the debugger output when it cannot be read. The runner's start step reads
// it and the runner keeps it until its stop step.
std::unique_ptr<TQZClientOEMHandler> ReadCodecBranding();
// The running driver's branding handler (the runner's); nil without one or without a running driver. For
// the forms, on the runner thread.
const TQZClientOEMHandler* CodecBranding();
