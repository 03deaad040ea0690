#pragma once
// Registration helpers for the kinds' start-up entries.
#include <memory>
#include <string>

#include "analytics/QZMotionInfos.h"

// The display detector and display settings of a kind, registered under its name.
template <class TDetector, class TSettings> void RegisterDisplayClassesOf(const std::string& kindName) {
    RegisterDisplayDetectorClass(kindName, [](const TGUID& id, TQZDirectX* directX) {
        return std::unique_ptr<TQZBaseDisplayDetector>(std::make_unique<TDetector>(id, directX));
    });
    RegisterDisplayDetectorSettingsClass(kindName, [] {
        return std::unique_ptr<TQZBaseDisplayDetectorSettings>(std::make_unique<TSettings>());
    });
}
