#pragma once
// Detector records as a second-generation camera sends them ({"Class", "Data"} with "Version" 0x00020000),
// in virtual coordinates (0..16384 over the picture). Header-only, so that the codec driver's tests (which do
// not link the test server) build them as well as the client's.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"

inline constexpr int32_t kQZTestTalvorVersion = 0x00020000;
inline constexpr int32_t kQZTestVirtual = 16384;

// {"Class": kind, "Data": {"Version", "AlarmPercent"}}; data receives the "Data" tree.
inline IQZDataPtr NewTestTalvorRecord(const std::string& kind, IQZDataPtr& data, double alarmPercent = 0,
                                      int32_t version = kQZTestTalvorVersion) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    data = record->SetNewQZData("Data");
    if (version != 0) data->SetInteger("Version", version);
    data->SetDouble("AlarmPercent", alarmPercent);
    IQZDataPtr resolution = data->SetNewQZData("Resolution");
    resolution->SetInteger("Width", 320);
    resolution->SetInteger("Height", 240);
    return record;
}

// {"X", "Y"} items under parent.
inline void AddTestTalvorPoints(const IQZDataPtr& parent,
                                std::initializer_list<std::pair<int32_t, int32_t>> points) {
    for (auto [x, y] : points) {
        IQZDataPtr point;
        parent->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
}

// "Masks": one polygon of the given points.
inline void AddTestTalvorMask(const IQZDataPtr& data,
                              std::initializer_list<std::pair<int32_t, int32_t>> points) {
    IQZDataPtr masks = data->Exists("Masks") ? data->GetQZData("Masks") : data->SetNewQZData("Masks");
    IQZDataPtr polygon;
    masks->AddNewQZData(polygon);
    AddTestTalvorPoints(polygon, points);
}

inline void SetTestTalvorIntegers(const IQZDataPtr& data, const char* name,
                                  std::initializer_list<int32_t> values) {
    IQZDataPtr list = data->SetNewQZData(name);
    for (int32_t v : values)
        list->AddInteger(v);
}

struct TQZTestTalvorFigure {
    int64_t ID;
    int32_t X1, Y1, X2, Y2; // virtual
    bool Tracked = true;
    std::string Type = "Human";
};

// {"Class": "Tracker", "Data": {"Version", "Status", "Figures": [{"ID", "Type", "Tracked", "BoundingBox"}]}}.
inline IQZDataPtr TestTalvorTrackerRecord(const std::vector<TQZTestTalvorFigure>& figures,
                                          const std::string& status = "Running") {
    IQZDataPtr data;
    IQZDataPtr record = NewTestTalvorRecord("Tracker", data);
    data->SetString("Status", status);
    IQZDataPtr list = data->SetNewQZData("Figures");
    for (const TQZTestTalvorFigure& f : figures) {
        IQZDataPtr item;
        list->AddNewQZData(item);
        item->SetInt64("ID", f.ID);
        item->SetString("Type", f.Type);
        item->SetBoolean("Tracked", f.Tracked);
        IQZDataPtr box = item->SetNewQZData("BoundingBox");
        box->SetInteger("X1", f.X1);
        box->SetInteger("Y1", f.Y1);
        box->SetInteger("X2", f.X2);
        box->SetInteger("Y2", f.Y2);
    }
    return record;
}

// "Figures": [{"Id", "ObjectType", "AlarmPercent"}] of a tracker-based record.
inline void AddTestTalvorFigureRefs(const IQZDataPtr& data, std::initializer_list<int64_t> ids) {
    IQZDataPtr list = data->SetNewQZData("Figures");
    for (int64_t id : ids) {
        IQZDataPtr item;
        list->AddNewQZData(item);
        item->SetInt64("Id", id);
        item->SetString("ObjectType", "Human");
        item->SetDouble("AlarmPercent", 100);
    }
}
