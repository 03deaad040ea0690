// The driver's branding names: the branding file's name from the module's, and the captions with and
// without a company name read from that file in the driver's data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codec/QZCodecBranding.h"
#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "tests/codec/CodecDriverFixture.h"

namespace QZCodecBranding_test {
namespace {

// Covers both halves of the branding lookup: working out the file's name from the module's path,
// which needs no disk, and taking the product's names from that file. The second test leads one
// file through three states in order, absent, valid and overwritten with junk, and asks for the
// names again after each change without reloading anything.
TEST(CodecBrandingTest, TheBrandingFileIsNamedAfterTheModuleUpToVideoCodec) {
    // The word between a leading "lib" and "VideoCodec" goes before "CodecData.qze", with folders
    // and suffixes dropped: "/opt/client/libQuorvaneVideoCodec.so.1" gives "Quorvane".
    // "libVideoCodec.so" has nothing there and "libQuorvaneCodec.so" has no "VideoCodec", so both
    // end at the bare name.
    const struct {
        const char* Module;
        const char* File;
    } cases[] = {
        {"libQuorvaneVideoCodec.so", "QuorvaneCodecData.qze"},
        {"/opt/client/libQuorvaneVideoCodec.so.1", "QuorvaneCodecData.qze"},
        {"AcmeVideoCodec.so", "AcmeCodecData.qze"},
        {"libVideoCodec.so", "CodecData.qze"},
        {"libQuorvaneCodec.so", "CodecData.qze"},
        {"", "CodecData.qze"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecBrandingFileName(c.Module), c.File) << c.Module;
}

TEST(CodecBrandingTest, TheCompanyNameOfTheBrandingFileNamesTheProduct) {
    TDebugLines debug;
    const std::filesystem::path folder = UseFreshCodecDataFolder();
    const std::filesystem::path file = folder / CodecBrandingFileName(CodecModuleFileName());
    EXPECT_EQ(CodecCompanyName(), "");
    EXPECT_EQ(CodecProductName(CodecCompanyName()), "Quorvane Video Codec");
    EXPECT_EQ(CodecAboutCaption(CodecCompanyName()), "About Quorvane Video Codec");

    ConvertKeys();
    IQZDataPtr tree = CreateQZData();
    tree->SetNewQZData("Texts")->SetString("CompanyName", "Acme");
    tree->SaveToEncryptedFile(file.string(), CrypKey2);
    EXPECT_EQ(CodecCompanyName(), "Acme");
    EXPECT_EQ(CodecProductName(CodecCompanyName()), "Acme Video Codec");
    EXPECT_EQ(CodecAboutCaption(CodecCompanyName()), "About Acme Video Codec");
    // Neither the missing file nor the valid one may log an error.
    EXPECT_EQ(debug.Count("Error"), 0);

    {
        // The inner scope closes the stream, so the junk is on disk before the next read.
        std::ofstream garbage(file, std::ios::binary | std::ios::trunc);
        garbage << "no branding";
    }
    // A file that cannot be read falls back to the product's own name, and this single read logs
    // exactly one error.
    EXPECT_EQ(CodecProductName(CodecCompanyName()), "Quorvane Video Codec");
    EXPECT_EQ(debug.Count("Error"), 1);
}

} // namespace

} // namespace QZCodecBranding_test
