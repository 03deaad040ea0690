#include "testserver/QZTestAnalytics.h"

#include <algorithm>

#include "video/core/QZImage.h"

namespace {

constexpr int32_t kVirtual = 16384;

struct TScriptFigure {
    int64_t ID;
    const char* Type;
    bool Tracked;
    int32_t X, Y;          // centre, virtual
    int32_t Width, Height; // virtual
};

int32_t Step(int32_t frameNumber) {
    int32_t step = frameNumber % kQZTestAnalyticsLoop;
    return step < 0 ? step + kQZTestAnalyticsLoop : step;
}

// ID 1's centre: left to right through the middle.
TScriptFigure Walker(int32_t step) {
    return {1, "Human", true, 800 + step * (kVirtual - 1600) / (kQZTestAnalyticsLoop - 1), 6144, 1200, 2400};
}

std::vector<TScriptFigure> Figures(int32_t step) {
    std::vector<TScriptFigure> figures{Walker(step)};
    if (step < 30 || step > 32)
        figures.push_back({-5, "Vehicle", true, 2000 + step * 100, 1000 + step * 80, 2000, 1400});
    if (step < 30) figures.push_back({42, "", false, 2000, 10000, 1500, 1500});
    figures.push_back({7, "Other", true, 12000, 1200, 800, 800});
    figures.push_back({7, "", false, 13500, 1200, 800, 800});
    return figures;
}

} // namespace

IQZDataPtr TestTrackerRecord(int32_t frameNumber) {
    const int32_t step = Step(frameNumber);
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "Tracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("TrackInfo");
    info->SetString("Status", "Running");
    info->SetString("OSD", "Objects: " + std::to_string(Figures(step).size()));
    IQZDataPtr figures = info->SetNewQZData("Figures");
    for (const TScriptFigure& figure : Figures(step)) {
        IQZDataPtr item;
        figures->AddNewQZData(item);
        item->SetInt64("ID", figure.ID);
        if (*figure.Type) item->SetString("Type", figure.Type);
        item->SetBoolean("Tracked", figure.Tracked);
        IQZDataPtr box = item->SetNewQZData("BoundingBox");
        box->SetInteger("X1", figure.X - figure.Width / 2);
        box->SetInteger("Y1", figure.Y - figure.Height / 2);
        box->SetInteger("X2", figure.X + figure.Width / 2);
        box->SetInteger("Y2", figure.Y + figure.Height / 2);
    }
    // One ignored area in the lower right corner.
    IQZDataPtr area;
    info->SetNewQZData("Areas")->AddNewQZData(area);
    for (auto [x, y] : {std::pair{12000, 9000}, {16000, 9000}, {16000, 12000}, {12000, 12000}}) {
        IQZDataPtr point;
        area->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    return record;
}

IQZDataPtr TestBlockMotionRecord(int32_t frameNumber) {
    IQZImagePtr grid = CreateQZImageBySizeInPixels(1, kQZTestMotionGridWidth, kQZTestMotionGridHeight);
    for (int32_t y = 0; y < kQZTestMotionGridHeight; ++y)
        std::fill_n(grid->GetPtrOfPixelRow(y), kQZTestMotionGridWidth, uint8_t(0));
    // Blocks are square in virtual units of the picture's width (16 blocks across).
    const TScriptFigure walker = Walker(Step(frameNumber));
    const int32_t block = kVirtual / kQZTestMotionGridWidth;
    for (int32_t y = (walker.Y - walker.Height / 2) / block; y <= (walker.Y + walker.Height / 2) / block; ++y)
        for (int32_t x = (walker.X - walker.Width / 2) / block; x <= (walker.X + walker.Width / 2) / block;
             ++x)
            if (x >= 0 && y >= 0 && x < kQZTestMotionGridWidth && y < kQZTestMotionGridHeight)
                grid->GetPtrOfPixelRow(y)[x] = 255;
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorMotion");
    record->SetNewQZData("Data")->SetRawData("Image", grid->SaveToQZMem());
    return record;
}

IQZDataPtr TestMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestTrackerRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestBlockMotionDetectorID), TestBlockMotionRecord(frameNumber));
    return infos;
}
