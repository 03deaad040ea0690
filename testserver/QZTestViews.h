#pragma once
// The server side of the "DisplayViewManager" component for tests: the site's global views kept in memory as
// their data trees, with "GetViewList", "AddView" and "DeleteView". Knob: refuse "AddView" and "DeleteView"
// with an error, as a server does that cannot store the change.
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

class TQZTestViews {
  public:
    // Files the procedures with the server under "DisplayViewManager".
    void Register(TQZTestServer& server);
    // Answers one call; raises for an unknown procedure or a refused change.
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // Knob: "AddView" and "DeleteView" answer with an error and change nothing.
    void SetRefuseChanges(bool on);
    // Knob: only "AddView" answers with an error (a delete before it still goes through).
    void SetRefuseAdd(bool on);
    // Removes a view as if another client had deleted it.
    void Remove(const TGUID& viewID);
    // Puts a view tree into the list as if another client had added it.
    void Add(const IQZDataPtr& view);
    // The ViewIDs held, in list order.
    std::vector<TGUID> ViewIDs();

  private:
    std::mutex m_lock;
    std::vector<IQZDataPtr> m_views;
    bool m_refuse = false;
    bool m_refuseAdd = false;
};
