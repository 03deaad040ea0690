/*
 * Keeps a site's views as a list of data trees and serves it to clients through Handle, while
 * tests change the same list directly. Trees are copied on the way in and on the way out, so the
 * list changes solely through these methods. m_lock covers the list and both refusal knobs, which
 * makes a knob's check and the change after it one step.
 */
#include "testserver/QZTestViews.h"
#include "testserver/QZTestServer.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {
// A round trip through the serialized bytes yields a separate tree; data must not be null.
IQZDataPtr CopyQZData(const IQZDataPtr& data) {
    const TBytes bytes = data->SaveToBytes();
    return CreateQZDataFromBytes(bytes);
}
} // namespace

void TQZTestViews::Register(TQZTestServer& server) {
    for (const char* proc : {"GetViewList", "AddView", "DeleteView"})
        server.RegisterProcedure(
            "DisplayViewManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

IQZDataPtr TQZTestViews::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (procName == "GetViewList") {
        IQZDataPtr list = CreateQZData();
        for (const auto& view : m_views)
            list->AddQZData(CopyQZData(view));
        return list;
    }
    if (procName == "AddView" || procName == "DeleteView") {
        // Refusal is decided before the data is looked at, so a refused call reports that even
        // when its data is null.
        if (m_refuse || (m_refuseAdd && procName == "AddView"))
            throw QZException(Format("DisplayViewManager.%s refused.", {procName}));
        if (!data) throw QZException("Invalid data.");
        if (procName == "AddView") {
            // No ViewID comparison is made: adding the same view twice keeps two entries, in order
            // of arrival.
            m_views.push_back(CopyQZData(data));
        } else {
            const TGUID viewID = data->GetGUIDOrNull("ViewID");
            // Finds the first match, so one delete takes away one entry even when a ViewID is held
            // twice.
            auto it = std::find_if(m_views.begin(), m_views.end(), [&](const IQZDataPtr& view) {
                return view->GetGUIDOrNull("ViewID") == viewID;
            });
            if (it == m_views.end()) throw QZException("Invalid ViewID.");
            m_views.erase(it);
        }
        return CreateQZData();
    }
    throw QZException(QZTestUnknownRequest(Format("Unknown procedure DisplayViewManager.%s", {procName})));
}

void TQZTestViews::SetRefuseChanges(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuse = on;
}

void TQZTestViews::Add(const IQZDataPtr& view) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_views.push_back(CopyQZData(view));
}

std::vector<TGUID> TQZTestViews::ViewIDs() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TGUID> ids;
    for (const auto& view : m_views)
        ids.push_back(view->GetGUIDOrNull("ViewID"));
    return ids;
}

void TQZTestViews::SetRefuseAdd(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseAdd = on;
}

void TQZTestViews::Remove(const TGUID& viewID) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Unlike "DeleteView", this drops all entries with the ViewID, ignores the knobs and accepts
    // an unknown ID silently.
    std::erase_if(m_views, [&](const IQZDataPtr& view) { return view->GetGUIDOrNull("ViewID") == viewID; });
}
