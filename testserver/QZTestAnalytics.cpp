/*
 * Builds per-frame analytics records from a fixed script, so that the same frame number gives the
 * same tree. A frame number is first folded into a step of the loop, and the step alone sets
 * positions, alarm shares and which figures exist. The tracker record and the block motion grid
 * both take the walking figure from one function, which keeps them in agreement. TestMotionInfos
 * gathers the five records under their detectors' GUID names. No state is kept between calls, so
 * frames may be asked for in any order.
 */
#include "testserver/QZTestAnalytics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "video/core/QZImage.h"

namespace {

// Width of the picture in virtual units; the 12 grid rows of 1024 units give a height of 12288, so
// 6144 is mid-height.
constexpr int32_t kVirtual = 16384;

// X and Y are the centre, while the records carry corners; TestTrackerRecord converts them by
// taking half the size off and adding it on.
struct TScriptFigure {
    int64_t ID;
    const char* Type;
    bool Tracked;
    int32_t X, Y;          // centre, virtual
    int32_t Width, Height; // virtual
};

// ID 1's centre: left to right through the middle.
TScriptFigure Walker(int32_t step) {
    // Multiplying before dividing keeps the steps even: step 0 gives 800, step 50 gives 800 +
    // 739200 / 99 = 8266 and step 99 gives 15584. With a half width of 600 the box stays between
    // 200 and 16184, inside the picture.
    return {1, "Human", true, 800 + step * (kVirtual - 1600) / (kQZTestAnalyticsLoop - 1), 6144, 1200, 2400};
}

// The number of figures changes with the step: five at step 0, three at steps 30 to 32, when both
// -5 and 42 are absent, and four from step 33 on. IDs are not unique, because 7 appears twice.
std::vector<TScriptFigure> Figures(int32_t step) {
    std::vector<TScriptFigure> figures{Walker(step)};
    if (step < 30 || step > 32)
        figures.push_back({-5, "Vehicle", true, 2000 + step * 100, 1000 + step * 80, 2000, 1400});
    if (step < 30) figures.push_back({42, "", false, 2000, 10000, 1500, 1500});
    figures.push_back({7, "Other", true, 12000, 1200, 800, 800});
    figures.push_back({7, "", false, 13500, 1200, 800, 800});
    return figures;
}

// Appends points {"X", "Y"} to parent.
void AddArea(const IQZDataPtr& parent, std::initializer_list<std::pair<int32_t, int32_t>> points) {
    for (auto [x, y] : points) {
        IQZDataPtr point;
        parent->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
}

// Writes the corners straight into the figure, as the zone records have them; the tracker record
// nests them in "BoundingBox" instead.
void SetBox(const IQZDataPtr& figure, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    figure->SetInteger("X1", x1);
    figure->SetInteger("Y1", y1);
    figure->SetInteger("X2", x2);
    figure->SetInteger("Y2", y2);
}

} // namespace

IQZDataPtr TestTrackerRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "Tracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("TrackInfo");
    info->SetString("Status", "Running");
    // The count comes from the same step as the list below, so the text agrees with the number of
    // entries.
    info->SetString("OSD", "Objects: " + std::to_string(Figures(step).size()));
    IQZDataPtr figures = info->SetNewQZData("Figures");
    for (const TScriptFigure& figure : Figures(step)) {
        IQZDataPtr item;
        figures->AddNewQZData(item);
        item->SetInt64("ID", figure.ID);
        // An empty type leaves the key out altogether, so a reader meets figures without "Type",
        // such as ID 42.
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

// Marks the blocks that the walker's box touches. The grid is cleared first because only those
// blocks are written afterwards.
IQZDataPtr TestBlockMotionRecord(int32_t frameNumber) {
    IQZImagePtr grid = CreateQZImageBySizeInPixels(1, kQZTestMotionGridWidth, kQZTestMotionGridHeight);
    for (int32_t y = 0; y < kQZTestMotionGridHeight; ++y)
        std::fill_n(grid->GetPtrOfPixelRow(y), kQZTestMotionGridWidth, uint8_t(0));
    // Blocks are square in virtual units of the picture's width (16 blocks across).
    const TScriptFigure walker = Walker(TestAnalyticsStep(frameNumber));
    // A block is 16384 / 16 = 1024 units. At step 0 the box spans x 200 to 1400 and y 4944 to
    // 7344, which marks columns 0 to 1 and rows 4 to 7, both ends included. The bounds test inside
    // the loops keeps writes within the grid if the walker's path or size is changed.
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

// Two objects in one area: the first drifts right by 20 units a step and stays inside the area,
// ending at x 2980 to 4580; the second stands still.
IQZDataPtr TestEntryRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorEntry");
    IQZDataPtr data = record->SetNewQZData("Data");
    AddArea(data->SetNewQZData("Area"), {{500, 500}, {6000, 500}, {6000, 5000}, {500, 5000}});
    IQZDataPtr figures = data->SetNewQZData("Figures");
    IQZDataPtr figure;
    figures->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 11);
    figure->SetString("ObjectType", "Human");
    figure->SetBoolean("Detected", true);
    // Ramps from 0 to 1 every 20 steps: step 19 gives 1.0 and step 20 starts again at 0.
    figure->SetDouble("AlarmPercent", (step % 20) / 19.0);
    SetBox(figure, 1000 + step * 20, 1000, 2600 + step * 20, 4000);
    // The variable now refers to the second entry, so the keys set from here on belong to ID 12,
    // which gets no "Detected".
    figures->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 12);
    figure->SetString("ObjectType", "Vehicle");
    figure->SetDouble("AlarmPercent", std::numeric_limits<double>::quiet_NaN());
    SetBox(figure, 3500, 2500, 5500, 4500);
    return record;
}

// Here the polygon is an entry of "Areas" and the figure is an entry of "Area", whereas the entry
// record keeps its points directly in "Area".
IQZDataPtr TestAppearRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorAppear");
    IQZDataPtr data = record->SetNewQZData("Data");
    IQZDataPtr area;
    data->SetNewQZData("Areas")->AddNewQZData(area);
    AddArea(area, {{7000, 9000}, {11000, 9000}, {11000, 12000}, {7000, 12000}});
    IQZDataPtr figure;
    data->SetNewQZData("Area")->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 21);
    // The object counts as detected in the second half of the loop only, but its box and its
    // growing time are present throughout.
    figure->SetBoolean("Detected", step >= 50);
    figure->SetInteger("Time", 3600000 + step * 1000);
    SetBox(figure, 8000, 10000, 9500, 11500);
    return record;
}

IQZDataPtr TestDirectionRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorDirection");
    IQZDataPtr data = record->SetNewQZData("Data");
    AddArea(data->SetNewQZData("Area"), {{2000, 7000}, {14000, 7000}, {14000, 11000}, {2000, 11000}});
    data->SetInteger("LocationX", -1);
    data->SetInteger("LocationY", 4000);
    data->SetDouble("Target_deg", 180);
    data->SetDouble("Max_delta_deg", 30);
    IQZDataPtr figures = data->SetNewQZData("Figures");
    IQZDataPtr figure;
    figures->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 31);
    // The heading (3, 4) has length 5, so a reader cannot take it for a unit vector.
    figure->SetInteger("Deg_X", 3);
    figure->SetInteger("Deg_Y", 4);
    // The divisor is a double because integer division would give 0 at each step but the last;
    // step 99 gives exactly 1.0.
    figure->SetDouble("AlarmPercent", step / double(kQZTestAnalyticsLoop - 1));
    SetBox(figure, 2500 + step * 60, 7500, 4000 + step * 60, 9500);
    // A null heading: drawn without an arrow.
    figures->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", 32);
    figure->SetDouble("AlarmPercent", 0.0);
    SetBox(figure, 12000, 9000, 13500, 10500);
    return record;
}

// The same frame number goes to each builder, so the records describe one moment.
IQZDataPtr TestMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZTestEntryDetectorID), TestEntryRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestAppearDetectorID), TestAppearRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestDirectionDetectorID), TestDirectionRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestTrackerRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestBlockMotionDetectorID), TestBlockMotionRecord(frameNumber));
    return infos;
}

int32_t TestAnalyticsStep(int32_t frameNumber) {
    // The remainder takes the sign of the dividend in C++, so a negative one is shifted up: frame
    // -1 gives step 99, frame -100 gives 0 and frame 250 gives 50.
    int32_t step = frameNumber % kQZTestAnalyticsLoop;
    return step < 0 ? step + kQZTestAnalyticsLoop : step;
}

// Hands back two nodes: the record as the result and its "Data" child through the reference, which
// the caller fills in.
IQZDataPtr NewTestAnalyticsRecord(const char* kind, IQZDataPtr& data) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kind);
    data = record->SetNewQZData("Data");
    return record;
}

void AddTestAnalyticsPoints(const IQZDataPtr& parent,
                            std::initializer_list<std::pair<int32_t, int32_t>> points) {
    for (auto [x, y] : points) {
        IQZDataPtr point;
        parent->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
}
