/*
 * Finds the optional branding file, reads it and forms the product names shown to the user.
 * ReadBrandingFile does the reading for both CodecCompanyName, which wants just one text, and
 * ReadCodecBranding, which asks for the pictures too; these two turn an exception into debugger
 * output and an empty result. CodecBranding reads no file but lends out the handler that the
 * runner holds.
 */
#include "codec/QZCodecBranding.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "codec/QZCodecDebug.h"
#include "codec/QZCodecSettings.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZRunnerThread.h"
#include "foundation/QZKeys.h"
#include "video/QZClientOEMHandler.h"

namespace fs = std::filesystem;

std::string CodecBrandingFileName(const std::string& moduleFileName) {
    std::string name = fs::path(moduleFileName).filename().string();
    // Cuts at the first dot, not the last, so a versioned name such as
    // "libQuorvaneVideoCodec.so.1" still gives "QuorvaneCodecData.qze".
    if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    if (name.rfind("lib", 0) == 0) name.erase(0, 3);
    const size_t at = name.find("VideoCodec");
    return (at == std::string::npos ? std::string() : name.substr(0, at)) + "CodecData.qze";
}

std::string CodecModuleFileName() {
    // Looks up the module that contains this very function, which is the library rather than the
    // host program that loaded it. On failure the empty name leads to "CodecData.qze".
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&CodecModuleFileName), &info) == 0 || !info.dli_fname) return {};
    return fs::path(info.dli_fname).filename().string();
}

namespace {

// The branding file of the data folder read into a handler; nil without a file. Raises when it cannot be
// read.
std::unique_ptr<TQZClientOEMHandler> ReadBrandingFile(bool makeBitmaps) {
    const fs::path file = fs::path(CodecDataFolder()) / CodecBrandingFileName(CodecModuleFileName());
    // The error code form keeps a missing or unreadable folder from throwing; it counts as no
    // file.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    {
        // The branding file is enciphered with the settings key, which the driver reads on first need.
        static std::mutex keyLock;
        // Covers the test and the conversion together, so two threads reading the branding cannot
        // both find the key empty and convert at once.
        std::lock_guard guard(keyLock);
        if (CrypKey2.PrivateKey.empty()) ConvertKeys();
    }
    return std::make_unique<TQZClientOEMHandler>(file.string(), makeBitmaps);
}

} // namespace

std::string CodecCompanyName() {
    try {
        const std::unique_ptr<TQZClientOEMHandler> branding = ReadBrandingFile(false);
        std::string company;
        if (branding) branding->GetText("CompanyName", company);
        return company;
    } catch (const std::exception&) {
        OutputDebugString("Error");
        return {};
    }
}

std::unique_ptr<TQZClientOEMHandler> ReadCodecBranding() {
    try {
        return ReadBrandingFile(true);
    } catch (const std::exception&) {
        OutputDebugString("Error");
        return nullptr;
    }
}

const TQZClientOEMHandler* CodecBranding() {
    const TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    // The runner keeps ownership, so callers must not delete the handler or hold it past the
    // runner's stop step.
    return instanceMgr ? instanceMgr->Runner().Branding() : nullptr;
}

std::string CodecProductName(const std::string& companyName) {
    return (companyName.empty() ? std::string("Quorvane") : companyName) + " Video Codec";
}

std::string CodecAboutCaption(const std::string& companyName) {
    return "About " + CodecProductName(companyName);
}
