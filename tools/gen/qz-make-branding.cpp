// Build step: writes the branding data file the client ships ("Data/ClientData.qze"), encrypted with the
// key pair the client reads branding with.
//   qz-make-branding <output file>
#include <cstdio>
#include <filesystem>

#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qz-make-branding <output file>\n");
        return 2;
    }
    try {
        QZFoundationInit();
        IQZDataPtr branding = CreateQZData();
        IQZDataPtr texts = branding->SetNewQZData("Texts");
        texts->SetString("CompanyName", "Quorvane");
        texts->SetString("ClientCaption", "Quorvane Client");
        const std::filesystem::path output(argv[1]);
        std::filesystem::create_directories(output.parent_path());
        branding->SaveToEncryptedFile(output.string(), CrypKey2);
        QZFoundationDone();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-make-branding: %s\n", e.what());
        return 1;
    }
    return 0;
}
