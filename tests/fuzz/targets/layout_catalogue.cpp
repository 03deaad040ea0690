// The layout catalogue ("Layouts.qze") as the program reads it at start, into a tab bar and its pages: byte 0
// even, the rest is the file as it lies on disk; odd, the rest is the catalogue's tree, enciphered here so
// the fuzzer reaches the reader behind the cipher. Layouts are then looked up (the built-in ones and a GUID
// the input gives) and the limits asked, and the pages arranged.
#include <QStackedWidget>
#include <QTabBar>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/QZKeys.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzLayoutCatalogue(const uint8_t* data, size_t size) {
    if (!EnsureFuzzApplication()) return;
    static const std::string file = (std::filesystem::path(FuzzScratchFolder()) / "Layouts.qze").string();
    if (!WriteInputFile(file, data, size, CrypKey1)) return;
    QTabBar tabs;
    QStackedWidget pages;
    std::unique_ptr<TQZLayoutMgr> catalogue;
    if (!Survives([&] { catalogue = std::make_unique<TQZLayoutMgr>(&tabs, &pages, file); })) return;
    if (tabs.count() != pages.count()) Finding();
    // Look-ups of the built-in layouts and of a GUID the input gives: each finds a layout.
    TGUID asked{};
    std::memcpy(&asked, data, std::min(size, sizeof asked));
    for (const TGUID& id : {catalogue->GetSinglePaneLayoutID(), catalogue->GetQuadLayoutID(), asked})
        if (!catalogue->GetLayout(id)) Finding();
    for (const int32_t panes : {1, 4, 16, 64})
        for (const bool playback : {false, true})
            catalogue->GetLayoutLimitError(panes, playback);
    Survives([&] { catalogue->GetMaxPanelCount(); });
    Survives([&] { catalogue->ArrangeAll(); });
}
