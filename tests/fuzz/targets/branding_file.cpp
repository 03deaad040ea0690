// The branding file ("ClientData.qze") as the program reads it at start: byte 0 even, the rest is the file as
// it lies on disk; odd, the rest is its tree, enciphered here so the fuzzer reaches the reader behind the
// cipher. Pictures are decoded (icons made, bitmaps kept) and every text, colour, picture and sound the file
// names, and the names the pages ask for, are looked up.
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QZKeys.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/QZClientOEMHandler.h"

using namespace qzfuzz;

namespace {

constexpr int32_t kMaxBrandingNames = 16;

// The names under one of the file's lists, as far as the tree holds them.
void CollectNames(const IQZDataPtr& tree, const char* list, std::vector<std::string>& names) {
    Survives([&] {
        const IQZDataPtr items = tree->GetAsQZData(list);
        for (int32_t i = 0; items && i < items->GetCount() && i < kMaxBrandingNames; ++i) {
            names.push_back(items->GetName(i));
            if (items->GetDataTypeByIndex(i) == dtQZData)
                Survives([&] { names.push_back(items->GetQZDataByIndex(i)->GetAsString("Name")); });
        }
    });
}

} // namespace

void FuzzBrandingFile(const uint8_t* data, size_t size) {
    if (!EnsureFuzzApplication()) return;
    static const std::string file = (std::filesystem::path(FuzzScratchFolder()) / "ClientData.qze").string();
    if (!WriteInputFile(file, data, size, CrypKey2)) return;
    std::vector<std::string> names{"Footer", "CompanyHeader32", "CompanyName", "MainIcon", "StartSound"};
    if (size > 1 && data[0] % 2 != 0)
        if (const IQZDataPtr tree = TreeOf(data + 1, size - 1))
            for (const char* list : {"Texts", "Colors", "Pictures", "Sounds"})
                CollectNames(tree, list, names);
    for (const bool makeBitmaps : {false, true}) {
        std::unique_ptr<TQZClientOEMHandler> handler;
        if (!Survives([&] { handler = std::make_unique<TQZClientOEMHandler>(file, makeBitmaps); })) return;
        for (const std::string& name : names) {
            std::string text;
            handler->GetText(name, text);
            handler->GetColor(name);
            handler->HasColor(name);
            handler->GetIcon(name);
            if (const QImage* bitmap = handler->GetBitmap(name))
                if (bitmap->isNull() && bitmap->width() > 0) Finding();
            handler->GetPictureData(name);
            handler->GetSound(name);
        }
    }
}
