/*
 * Mirrors a site's saved views in memory: a local list loaded from and written back to a section
 * of a settings store, and a server list filled and changed by remote procedure calls. The
 * constructors load the local list, LoadServerViews replaces the server list, and
 * SiteDisconnecting empties both. Each list has its own re-entrant lock, and the methods here let
 * it go before they make a remote call or run the change handler. FindView and DeleteView look in
 * the local list first. Name comparison goes through an upper-casing helper that works on UTF-8
 * code points.
 */
#include "sitecomponents/QZClientViewMgr.h"

#include <algorithm>
#include <locale>

#include "comm/QZConfigStorage.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"

namespace {

constexpr const char* kSectionClientViewMgr = "DisplayViewManager";

// The user's locale when it maps case beyond ASCII, else C.UTF-8, else the classic one.
const std::locale& CaseLocale() {
    // Chosen once, on the first call; a locale change made later in the process has no effect
    // here.
    static const std::locale locale = [] {
        auto mapsBeyondAscii = [](const std::locale& l) {
            // The probe is one letter outside ASCII: a locale passes when it maps U+00E4 to
            // U+00C4.
            return std::use_facet<std::ctype<wchar_t>>(l).toupper(L'\u00E4') == L'\u00C4';
        };
        // The constructor of std::locale throws for a name the system does not know; the catch
        // then lets the loop try the next one.
        for (const char* name : {"", "C.UTF-8", "C.utf8"}) {
            try {
                std::locale l(name);
                if (mapsBeyondAscii(l)) return l;
            } catch (const std::exception&) {
            }
        }
        return std::locale::classic();
    }();
    return locale;
}

// One code point from text at i (advancing i); false for bytes that are no valid UTF-8 sequence.
bool DecodeUtf8(const std::string& text, size_t& i, char32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    // The lead byte gives the sequence length. Continuation bytes (0x80 to 0xBF) and bytes from
    // 0xF8 up cannot start a sequence and give 0.
    int length = b0 < 0x80             ? 1
                 : (b0 & 0xE0) == 0xC0 ? 2
                 : (b0 & 0xF0) == 0xE0 ? 3
                 : (b0 & 0xF8) == 0xF0 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the payload bits of the lead byte; the loop adds six bits per continuation byte. C3 A4
    // gives 3, then 3 * 64 + 0x24 = 0xE4.
    cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point for each length, indexed by length. It rejects overlong forms: C0 AF
    // decodes to 0x2F, which is below 0x80.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Reached on success alone, so after a failure i still points at the byte the caller has to
    // deal with.
    i += length;
    return true;
}

// Expects a code point up to 0x10FFFF. 0xC4 becomes C3 84: 0xC0 | 3, then 0x80 | 4.
void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string ViewNameUpperCase(const std::string& text) {
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(CaseLocale());
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!DecodeUtf8(text, i, cp)) {
            // Copies a single byte and steps over it, so the loop advances on invalid input and
            // picks up again at the next byte.
            out += text[i++];
            continue;
        }
        // Maps one code point to one code point, so a letter whose capital form needs two letters
        // is not expanded.
        const char32_t upper = char32_t(ctype.toupper(wchar_t(cp)));
        EncodeUtf8(upper <= 0x10FFFF ? upper : cp, out);
    }
    return out;
}

// m_useGlobalStore is set in the initialiser list because LoadLocalViews, called from the body,
// already picks the store by it.
TQZClientViewMgr::TQZClientViewMgr(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(std::move(siteConnection)), m_useGlobalStore(true) {
    LoadLocalViews();
}

TQZClientViewMgr::TQZClientViewMgr(IQZSiteConnectionPtr siteConnection, TQZConfig* store)
    : TQZClientSiteComponent(std::move(siteConnection)), m_store(store) {
    LoadLocalViews();
}

TQZConfig* TQZClientViewMgr::Store() const {
    return m_useGlobalStore ? LocalConfig : m_store;
}

// Without a store it returns before the clear and leaves the list as it is.
void TQZClientViewMgr::LoadLocalViews() {
    TQZConfig* store = Store();
    if (!store) return;
    std::lock_guard<std::recursive_mutex> guard(m_localLock);
    TQZStorageAccess section(*store, kSectionClientViewMgr, TQZStorageAccess::Read);
    m_localViews.clear();
    for (int32_t i = 0; i < section->GetCount(); ++i) {
        if (section->GetDataTypeByIndex(i) != dtQZData) continue;
        auto view = std::make_shared<TQZDisplayViewList>(section->GetQZDataByIndex(i));
        // The key is a copy of ViewID made now; lookups compare this copy, not the view's current
        // ViewID.
        m_localViews.emplace_back(view->ViewID, view);
    }
}

// Rewrites the whole section from the list. AddView and DeleteView call it while they hold
// m_localLock, which therefore has to be re-entrant.
void TQZClientViewMgr::SaveLocalViews() {
    TQZConfig* store = Store();
    if (!store) return;
    std::lock_guard<std::recursive_mutex> guard(m_localLock);
    TQZStorageAccess section(*store, kSectionClientViewMgr, TQZStorageAccess::Write);
    // Without this a deleted view would stay in the section and come back with the next load.
    section->Clear();
    for (const auto& entry : m_localViews)
        section->AddQZData(entry.second->SaveToQZData());
}

void TQZClientViewMgr::DoChange() {
    TOnChange handler;
    {
        // The handler is copied under the lock and called outside it: m_handlerLock is not
        // re-entrant, so a handler that calls SetOnChange would otherwise block itself.
        std::lock_guard<std::mutex> guard(m_handlerLock);
        handler = m_onChange;
    }
    if (handler) handler(this);
}

// An empty handler turns the notification off. A DoChange that has already taken its copy still
// calls the old one.
void TQZClientViewMgr::SetOnChange(TOnChange handler) {
    std::lock_guard<std::mutex> guard(m_handlerLock);
    m_onChange = std::move(handler);
}

void TQZClientViewMgr::Refresh() {
    TQZClientSiteComponent::Refresh();
    LoadServerViews();
}

void TQZClientViewMgr::SiteDisconnecting() {
    try {
        // Every change of the local views is written to the store at once, so nothing is written here: the
        // view managers of several connected sites share the store, and a list loaded before another site's
        // manager saved a view would overwrite that view when its site disconnects.
        {
            std::lock_guard<std::recursive_mutex> guard(m_localLock);
            m_localViews.clear();
        }
        {
            std::lock_guard<std::recursive_mutex> guard(m_serverLock);
            m_serverViews.clear();
        }
    } catch (...) {
        DoChange();
        throw;
    }
    DoChange();
}

// The viewType argument picks the list. IDs are not checked for duplicates: a second entry with
// the same ID is appended, and Find returns the earlier one. DoChange is not called from here.
bool TQZClientViewMgr::AddView(int32_t viewType, const TQZDisplayViewListPtr& view) {
    if (!view) return false;
    if (viewType == kViewTypeLocal) {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        m_localViews.emplace_back(view->ViewID, view);
        SaveLocalViews();
        return true;
    }
    try {
        // The server is asked before the list is touched, so a failed call leaves the list
        // unchanged.
        CallProc("AddView", view->SaveToQZData(), kQZComponentCallTimeout);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_serverLock);
    m_serverViews.emplace_back(view->ViewID, view);
    return true;
}

bool TQZClientViewMgr::DeleteView(const TGUID& viewID) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        auto it = std::find_if(m_localViews.begin(), m_localViews.end(),
                               [&](const auto& entry) { return entry.first == viewID; });
        if (it != m_localViews.end()) {
            m_localViews.erase(it);
            SaveLocalViews();
            // A local hit ends the work here; the server is not asked about that ID.
            return true;
        }
    }
    try {
        IQZDataPtr data = CreateQZData();
        data->SetGUID("ViewID", viewID);
        CallProc("DeleteView", data, kQZComponentCallTimeout);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_serverLock);
    auto it = std::find_if(m_serverViews.begin(), m_serverViews.end(),
                           [&](const auto& entry) { return entry.first == viewID; });
    // The list may have been rebuilt while the call ran, so a missing entry is no error.
    if (it != m_serverViews.end()) m_serverViews.erase(it);
    return true;
}

// The caller holds the lock of the list it passes in.
TQZDisplayViewListPtr TQZClientViewMgr::Find(const TViewList& list, const TGUID& viewID) {
    for (const auto& entry : list)
        if (entry.first == viewID) return entry.second;
    return nullptr;
}

TQZDisplayViewListPtr TQZClientViewMgr::FindView(const TGUID& viewID) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        if (auto view = Find(m_localViews, viewID)) return view;
    }
    std::lock_guard<std::recursive_mutex> guard(m_serverLock);
    return Find(m_serverViews, viewID);
}

// Compares names and no IDs, so an entry of the view itself matches too. viewID is written on a
// hit and otherwise keeps its value.
bool TQZClientViewMgr::ViewNameExists(const TQZDisplayViewList& view, TGUID& viewID) {
    const bool local = view.ViewType == kViewTypeLocal;
    std::lock_guard<std::recursive_mutex> guard(local ? m_localLock : m_serverLock);
    const std::string name = ViewNameUpperCase(view.DisplayName);
    for (const auto& entry : local ? m_localViews : m_serverViews) {
        if (ViewNameUpperCase(entry.second->DisplayName) == name) {
            viewID = entry.first;
            return true;
        }
    }
    return false;
}

void TQZClientViewMgr::LoadServerViews() {
    try {
        {
            std::lock_guard<std::recursive_mutex> guard(m_serverLock);
            m_serverViews.clear();
        }
        // The call may take long: the list is not held meanwhile.
        IQZDataPtr answer = CallProc("GetViewList", nullptr, kQZComponentCallTimeout);
        // Built aside and moved in under the lock, so readers see no half-filled list. A null
        // answer gives an empty list; a failed call leaves the list empty, as it was cleared
        // beforehand.
        TViewList views;
        for (int32_t i = 0; answer && i < answer->GetCount(); ++i) {
            if (answer->GetDataTypeByIndex(i) != dtQZData) continue;
            auto view = std::make_shared<TQZDisplayViewList>(answer->GetQZDataByIndex(i));
            views.emplace_back(view->ViewID, view);
        }
        std::lock_guard<std::recursive_mutex> guard(m_serverLock);
        m_serverViews = std::move(views);
    } catch (...) {
        DoChange();
        throw;
    }
    DoChange();
}

// The array is a copy, but its pointers refer to the same view objects as the list.
TQZDisplayViewListArray TQZClientViewMgr::GetLocalViews() {
    std::lock_guard<std::recursive_mutex> guard(m_localLock);
    TQZDisplayViewListArray views;
    for (const auto& entry : m_localViews)
        views.push_back(entry.second);
    return views;
}

TQZDisplayViewListArray TQZClientViewMgr::GetServerViews() {
    std::lock_guard<std::recursive_mutex> guard(m_serverLock);
    TQZDisplayViewListArray views;
    for (const auto& entry : m_serverViews)
        views.push_back(entry.second);
    return views;
}
