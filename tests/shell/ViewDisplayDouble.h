#pragma once
// A display double for the views and the monitor module: the display manager's recording display that also
// keeps the view record's name and identity and records layouts set without pane settings.
#include <string>

#include "tests/shell/DisplayManagerDoubles.h"

class TViewDisplay : public dmtest::TRecordingDisplay {
  public:
    using TRecordingDisplay::TRecordingDisplay;
    std::string GetDisplayName() override { return Name; }
    void SetDisplayName(const std::string& name) override { Name = name; }
    void SetMonitorID(const TGUID& monitorID) override { MonitorID = monitorID; }
    void SetDisplayLayout(const TQZLayout& layout, bool empty) override {
        Layout = TQZLayout::CreateCopy(&layout);
        Record("SetDisplayLayout " + std::to_string(layout.GetCount()) + (empty ? " empty" : ""));
    }
    std::string Name;
};
