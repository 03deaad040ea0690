// Build step: writes the layout catalogue the client ships ("Data/Layouts.qze") from its readable list,
// encrypted with the key pair the client reads the catalogue with.
//   qz-make-layouts <layout list> <output file>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "shell/layouts/QZLayoutList.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qz-make-layouts <layout list> <output file>\n");
        return 2;
    }
    try {
        std::ifstream input(argv[1], std::ios::binary);
        if (!input) {
            std::fprintf(stderr, "qz-make-layouts: cannot read %s\n", argv[1]);
            return 1;
        }
        std::ostringstream text;
        text << input.rdbuf();
        QZFoundationInit();
        const IQZDataPtr catalogue = ParseLayoutList(text.str());
        const std::filesystem::path output(argv[2]);
        std::filesystem::create_directories(output.parent_path());
        catalogue->SaveToEncryptedFile(output.string(), CrypKey1);
        QZFoundationDone();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz-make-layouts: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
