/*
 * Turns the line-based text of a layout catalogue into a QZData tree. Each line loses its #
 * comment, is split at white space and is handled by its first word; grid and pane lines add to
 * the layout begun last. The whole text is read into TGroup records before the tree is created, so
 * a syntax error raises with a line number and leaves no half-built tree.
 */
#include "shell/layouts/QZLayoutList.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/QZGuid.h"
#include "video/core/QZLayout.h"

namespace {

// One group as read, owning its layouts; Key later names its branch of the tree.
struct TGroup {
    std::string Key;
    double Aspect = 0;
    bool Vertical = false;
    std::vector<std::unique_ptr<TQZLayout>> Layouts;
};

[[noreturn]] void Fail(int line, const std::string& message) {
    throw EQZLayoutListException("line " + std::to_string(line) + ": " + message);
}

double ParseNumber(int line, const std::string& word) {
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "1.5x". It also accepts "inf" and "nan", which isfinite turns away.
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        Fail(line, "\"" + word + "\" is no number");
    return value;
}

// A number, or a ratio "a/b".
double ParseRatio(int line, const std::string& word) {
    // Splits at the first slash: "16/9" gives about 1.778, while "1/2/3" fails because "2/3" is no
    // number.
    const size_t slash = word.find('/');
    if (slash == std::string::npos) return ParseNumber(line, word);
    const double denominator = ParseNumber(line, word.substr(slash + 1));
    if (denominator == 0) Fail(line, "\"" + word + "\" divides by zero");
    return ParseNumber(line, word.substr(0, slash)) / denominator;
}

int ParseCount(int line, const std::string& word) {
    const double value = ParseNumber(line, word);
    // "4.0" passes as 4 and "2.5" fails; the range test also keeps the cast to int within bounds.
    if (value < 1 || value > 16 || value != std::floor(value))
        Fail(line, "\"" + word + "\" is no count from 1 to 16");
    return int(value);
}

void AddPane(int line, TQZLayout& layout, double left, double top, double right, double bottom, bool spot) {
    if (left < 0 || top < 0 || right > 1 || bottom > 1 || left >= right || top >= bottom)
        Fail(line, "a pane must lie inside 0..1 with left < right and top < bottom");
    auto pane = std::make_unique<TQZLayoutItem>(&layout, layout.GetCount(), nullptr);
    // SetRect takes top, left, bottom, right, unlike this function's own left, top, right, bottom.
    pane->SetRect({float(top), float(left), float(bottom), float(right)});
    pane->Empty = true;
    pane->Spot = spot;
    pane->SpotEnabled = spot;
    pane->SpotShow = -1;
    pane->SpotPrevPanelIndex = -1;
    layout.AddItem(std::move(pane));
}

} // namespace

IQZDataPtr ParseLayoutList(const std::string& text) {
    std::vector<TGroup> groups;
    std::set<std::string> keys;
    std::set<std::string> ids;
    std::istringstream lines(text);
    std::string raw;
    int line = 0;
    const auto currentLayout = [&](const std::string& keyword) -> TQZLayout& {
        if (groups.empty() || groups.back().Layouts.empty())
            Fail(line, "\"" + keyword + "\" before any layout");
        return *groups.back().Layouts.back();
    };
    while (std::getline(lines, raw)) {
        ++line;
        if (const size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        const std::string& keyword = w[0];
        if (keyword == "group") {
            if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && w[3] != "vertical"))
                Fail(line, "group <key> <aspect> [vertical]");
            if (!keys.insert(w[1]).second) Fail(line, "group \"" + w[1] + "\" appears twice");
            const double aspect = ParseRatio(line, w[2]);
            if (!(aspect > 0)) Fail(line, "the aspect must be above 0");
            groups.push_back(TGroup{w[1], aspect, w.size() == 4, {}});
        } else if (keyword == "layout") {
            if (groups.empty()) Fail(line, "\"layout\" before any group");
            TGUID id;
            if (w.size() < 2 || !TryStrToGUID(w[1], id)) Fail(line, "layout <GUID> [name]");
            // The set holds text made from the parsed GUID, so different spellings of one GUID
            // count as the same, and it spans all groups.
            if (!ids.insert(GUIDToName(id)).second) Fail(line, "layout " + w[1] + " appears twice");
            // A layout is checked for panes when the next one in its group begins; the last of
            // each group has no successor and is checked after the loop.
            if (!groups.back().Layouts.empty() && groups.back().Layouts.back()->GetCount() == 0)
                Fail(line, "the layout before has no panes");
            auto layout = std::make_unique<TQZLayout>();
            layout->ID = id;
            for (size_t i = 2; i < w.size(); ++i)
                layout->Name += (i > 2 ? " " : "") + w[i];
            layout->Aspect = float(groups.back().Aspect);
            layout->Vertical = groups.back().Vertical;
            groups.back().Layouts.push_back(std::move(layout));
        } else if (keyword == "grid") {
            TQZLayout& layout = currentLayout(keyword);
            if (w.size() != 3) Fail(line, "grid <columns> <rows>");
            const int columns = ParseCount(line, w[1]), rows = ParseCount(line, w[2]);
            // Panes go in row by row, from left to right. In a 2 by 2 grid the second pane spans
            // 0.5 to 1 across and 0 to 0.5 down. Neighbours compute their shared edge with the
            // same division, so they meet exactly, and the outer edge is n/n, exactly 1, which
            // AddPane accepts.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    AddPane(line, layout, double(c) / columns, double(r) / rows, double(c + 1) / columns,
                            double(r + 1) / rows, false);
        } else if (keyword == "pane") {
            TQZLayout& layout = currentLayout(keyword);
            if (w.size() < 5 || w.size() > 6 || (w.size() == 6 && w[5] != "spot"))
                Fail(line, "pane <left> <top> <right> <bottom> [spot]");
            AddPane(line, layout, ParseRatio(line, w[1]), ParseRatio(line, w[2]), ParseRatio(line, w[3]),
                    ParseRatio(line, w[4]), w.size() == 6);
        } else {
            Fail(line, "unknown statement \"" + keyword + "\"");
        }
    }
    // A group without layouts is allowed. The line reported here is the last one read, as the loop
    // has ended.
    for (const TGroup& group : groups)
        if (!group.Layouts.empty() && group.Layouts.back()->GetCount() == 0)
            Fail(line, "the last layout of group \"" + group.Key + "\" has no panes");

    IQZDataPtr catalogue = CreateQZData();
    for (const TGroup& group : groups) {
        IQZDataPtr tree = catalogue->SetNewQZData(group.Key);
        tree->SetDouble("Aspect", group.Aspect);
        tree->SetBoolean("Vertical", group.Vertical);
        IQZDataPtr layouts = tree->SetNewQZData("Layouts");
        for (const auto& layout : group.Layouts)
            layouts->AddQZData(layout->SaveToQZData());
    }
    return catalogue;
}
