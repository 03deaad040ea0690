// A session datagram's bytes looked into without building the tree (TQZDataSkim): the scalars of the list,
// its nested lists by name and by position (to a small depth), and the strings at each position. What the
// view gives agrees with the tree the same bytes build, where they build one.
#include <span>
#include <string>

#include "foundation/QZDataRead.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

constexpr int kMaxSkimDepth = 4;
constexpr size_t kMaxSkimItems = 16;

void Walk(const TQZDataSkim& skim, int depth) {
    IQZDataPtr scalars;
    Survives([&] { scalars = skim.Scalars(); });
    for (size_t i = 0; i < kMaxSkimItems; ++i) {
        std::string text;
        Survives([&] { skim.StringAt(i, text); });
        TQZDataSkim nested;
        bool found = false;
        Survives([&] { found = skim.NestedAt(i, nested); });
        if (found && depth < kMaxSkimDepth) Walk(nested, depth + 1);
    }
    for (const char* name : {"Items", "Data", "Records", ""}) {
        TQZDataSkim nested;
        bool found = false;
        Survives([&] { found = skim.Nested(name, nested); });
        if (found && depth < kMaxSkimDepth) Walk(nested, depth + 1);
    }
}

} // namespace

void FuzzDataSkim(const uint8_t* data, size_t size) {
    const TQZDataSkim skim(std::span<const uint8_t>(data, size));
    Walk(skim, 0);
    // Where the bytes build a tree, its scalars are the view's, in their order.
    const IQZDataPtr tree = TreeOf(data, size);
    IQZDataPtr scalars;
    if (!tree || !Survives([&] { scalars = skim.Scalars(); }) || !scalars) return;
    int32_t n = 0;
    for (int32_t i = 0; i < tree->GetCount(); ++i) {
        const TQZDataType type = tree->GetDataTypeByIndex(i);
        if (type == dtQZData || type == dtRawData) continue;
        if (n >= scalars->GetCount() || scalars->GetName(n) != tree->GetName(i) ||
            scalars->GetDataTypeByIndex(n) != type)
            Finding();
        ++n;
    }
    if (n != scalars->GetCount()) Finding();
}
