#include "search/QZThumbnailServices.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_lockThumbnailServices;
TQZCreateThumbnailPlaybackProc g_createPlayback;
TQZCreateThumbnailMenuProc g_createMenu;

} // namespace

IQZThumbnailPlaybackPtr CreateThumbnailPlayback(int32_t keyGroupLimit, int32_t eventListSize) {
    TQZCreateThumbnailPlaybackProc proc;
    {
        std::lock_guard guard(g_lockThumbnailServices);
        // Calling the maker under the lock would deadlock if it used one of these four functions,
        // since std::mutex is not recursive.
        proc = g_createPlayback;
    }
    return proc ? proc(keyGroupLimit, eventListSize) : nullptr;
}

TQZCreateThumbnailPlaybackProc SetCreateThumbnailPlaybackProc(TQZCreateThumbnailPlaybackProc proc) {
    std::lock_guard guard(g_lockThumbnailServices);
    return std::exchange(g_createPlayback, std::move(proc));
}

IQZThumbnailMenuPtr CreateThumbnailMenu(const TQZFloatRect& area, QWidget* owner) {
    TQZCreateThumbnailMenuProc proc;
    {
        std::lock_guard guard(g_lockThumbnailServices);
        proc = g_createMenu;
    }
    if (proc)
        if (IQZThumbnailMenuPtr menu = proc(area, owner)) return menu;
    return std::make_shared<TQZThumbnailMenuStandIn>();
}

TQZCreateThumbnailMenuProc SetCreateThumbnailMenuProc(TQZCreateThumbnailMenuProc proc) {
    std::lock_guard guard(g_lockThumbnailServices);
    return std::exchange(g_createMenu, std::move(proc));
}

// ---------------------------------------------------------------------------------------------------------
// The menu stand-in

int TQZThumbnailMenuStandIn::Find(const std::string& key) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].Key == key) return int(i);
    return -1;
}

int TQZThumbnailMenuStandIn::At(int x, int y) const {
    if (!m_shown) return -1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TQZFloatRect& r = m_items[i].Rect;
        if (x > r.Left && x < r.Right && y > r.Top && y < r.Bottom) return int(i);
    }
    return -1;
}

void TQZThumbnailMenuStandIn::AddItem(int, const std::string& key, const std::string& hint,
                                      THandler handler) {
    m_items.push_back({key, hint, std::move(handler), false, {}});
}

void TQZThumbnailMenuStandIn::SetItemDisabled(const std::string& key, bool disabled) {
    const int i = Find(key);
    if (i >= 0) m_items[size_t(i)].Disabled = disabled;
}

bool TQZThumbnailMenuStandIn::IsItemDisabled(const std::string& key) {
    const int i = Find(key);
    return i >= 0 && m_items[size_t(i)].Disabled;
}

void TQZThumbnailMenuStandIn::ArrangeInColumn(const TQZFloatRect& area, const TQZViewport&, int size) {
    // The column is centred: with area.Left 0, Width 60, area.Top 0 and size 44 the items start at
    // x 8, with tops at 4, 52 and 100.
    const float left = area.Left + (area.Width - float(size)) / 2;
    float top = area.Top + 4;
    for (TItem& item : m_items) {
        item.Rect = TQZFloatRect::Create(left, top, left + float(size), top + float(size));
        top += float(size) + 4;
    }
}

bool TQZThumbnailMenuStandIn::MouseMove(int x, int y) {
    m_hovered = At(x, y);
    return m_hovered >= 0;
}

bool TQZThumbnailMenuStandIn::MouseClick(int x, int y) {
    const int i = At(x, y);
    if (i < 0) return false;
    // A handler may change the items: run a copy.
    const TItem item = m_items[size_t(i)];
    // A disabled item swallows the click: no handler runs, yet the caller gets true.
    if (!item.Disabled && item.Handler) item.Handler();
    return true;
}

TQZFloatRect TQZThumbnailMenuStandIn::GetItemRect(const std::string& key) {
    const int i = Find(key);
    return i >= 0 ? m_items[size_t(i)].Rect : TQZFloatRect{};
}
