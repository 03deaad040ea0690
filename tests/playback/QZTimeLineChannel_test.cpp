// Timeline channels: how a range is cut into pieces, what is asked for first and after a scroll, the
// placeholders of pending pieces, the density drawing and its palettes, the last loaded time, the shifted
// bitmap and the refresh piece. The worker is left without a data handler here, so pieces stay pending
// until a test answers them itself on the window thread. Pictures of the placeholders and of the densities
// go to test-output/.
#include <QCheckBox>
#include <QPainter>

#include <algorithm>

#include "tests/playback/TimeLineTestSupport.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTimeLineChannel_test {
using namespace tltest;

namespace {

constexpr int64_t kS = 1000;

class TimeLineChannelTest : public TimeLineFixture {
  protected:
    TQZTimeLineChannel& C(int i = 0) { return *T().Channel(i); }
    // The pieces of the channel's wait list, as (start, end) offsets from now in seconds, in order.
    std::vector<std::pair<int64_t, int64_t>> Waiting(int i = 0) {
        std::vector<std::pair<int64_t, int64_t>> pieces;
        for (const auto& [end, start] : C(i).WaitList)
            pieces.emplace_back((start - kNow) / kS, (end - kNow) / kS);
        return pieces;
    }
    // A response of the piece (start, end) with the given bytes.
    TQZTimeLineDataChannelResponse Response(int i, TUTCTime start, TUTCTime end, std::vector<uint8_t> data,
                                            std::vector<uint8_t> kinds = {}) {
        TQZTimeLineDataChannelResponse response;
        response.SubDeviceID = C(i).SubDeviceID;
        response.StartTime = start;
        response.EndTime = end;
        response.RequestTime = kNow;
        response.Data = std::move(data);
        response.EventTypeData = std::move(kinds);
        return response;
    }
    QRgb CachePixel(int i, int x, int row) { return C(i).Cache().pixel(x, row) & 0xFFFFFF; }
};

// ---- Pieces ----

TEST_F(TimeLineChannelTest, ARangeIsCutIntoPiecesOfTheZoom) {
    AddChannels(1);
    C().WaitList.clear();
    struct TRow {
        const char* Name;
        int64_t StartMs, EndMs;                            // from now
        std::vector<std::pair<int64_t, int64_t>> Expected; // seconds from now
    };
    const TRow rows[] = {
        {"exactly two pieces", 0, 360 * kS, {{0, 180}, {180, 360}}},
        {"two and a half pieces", 0, 450 * kS, {{0, 180}, {180, 450}}},
        {"under one piece", 0, 100 * kS, {{0, 100}}},
        {"exactly one piece", 0, 180 * kS, {{0, 180}}},
        {"one and a half pieces", 0, 270 * kS, {{0, 270}}},
        {"milliseconds dropped", 500, 100 * kS + 999, {{0, 100}}},
        {"empty range", 50 * kS, 50 * kS, {}},
        {"reversed range", 50 * kS, 10 * kS, {}},
    };
    for (const TRow& row : rows) {
        std::vector<TQZTimeLineDataChannelRequest> pieces;
        C().WaitList.clear();
        C().AskRange(kNow + row.StartMs, kNow + row.EndMs, T().SecondsPerPixel(), pieces);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& piece : pieces) {
            got.emplace_back((piece.StartTime - kNow) / kS, (piece.EndTime - kNow) / kS);
            EXPECT_EQ(piece.SubDeviceID, Id(0)) << row.Name;
            EXPECT_EQ(piece.SubDeviceCategory, "Camera") << row.Name;
        }
        EXPECT_EQ(got, row.Expected) << row.Name;
        EXPECT_EQ(Waiting(), row.Expected) << row.Name << ": the wait list holds what was asked";
    }
    EXPECT_EQ(GetPieceCountByZoom(kNow, kNow + 2 * 180 * kS, 0), 3);
    for (int zoom = 0; zoom <= kTimeLineMaxZoom; ++zoom)
        EXPECT_EQ(GetPieceTimeByZoom(zoom), kTimeLineZooms[size_t(zoom)].VisibleSpan / 5);
}

TEST_F(TimeLineChannelTest, DataStartClampsTheAskAndAnInvisibleChannelAsksNothing) {
    AddChannels(1);
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    C().WaitList.clear();
    C().Requested = false;
    C().DataStart = kNow + 40 * kS;
    C().AskRange(kNow, kNow + 100 * kS, T().SecondsPerPixel(), pieces);
    EXPECT_EQ(Waiting(), (std::vector<std::pair<int64_t, int64_t>>{{40, 100}}));
    // The requested range keeps the start as asked.
    EXPECT_EQ(C().RequestedStart, kNow);
    C().WaitList.clear();
    C().AskRange(kNow, kNow + 40 * kS, T().SecondsPerPixel(), pieces); // ends at DataStart
    EXPECT_TRUE(C().WaitList.empty());
    C().DataStart = 0;
    // Hidden (the connection lost): the channel forgets what it asked and asks nothing more.
    T().SetConnected(false);
    ASSERT_FALSE(C().GetVisible());
    EXPECT_TRUE(C().WaitList.empty());
    C().AskRange(kNow, kNow + 100 * kS, T().SecondsPerPixel(), pieces);
    EXPECT_TRUE(C().WaitList.empty());
    EXPECT_FALSE(C().Requested);
}

TEST_F(TimeLineChannelTest, AShownChannelAsksForTheViewWithAMarginThenOnlyTheUncoveredMargin) {
    AddChannels(1);
    // Visible: now - 450 s .. now + 447 s; margin 900 div 6 = 150 s; 1197 s in 180-second pieces.
    ASSERT_EQ(T().VisibleRange().Start, kNow - 450 * kS);
    const std::vector<std::pair<int64_t, int64_t>> first{{-600, -420}, {-420, -240}, {-240, -60},
                                                         {-60, 120},   {120, 300},   {300, 597}};
    EXPECT_EQ(Waiting(), first);
    EXPECT_TRUE(C().Requested);
    EXPECT_EQ(C().RequestedStart, kNow - 600 * kS);
    EXPECT_EQ(C().RequestedEnd, kNow + 597 * kS);
    EXPECT_EQ(C().BitmapResolution, 3);

    // 30 pixels forward: only the 150 s after the requested end.
    T().SetCurrentTime(kNow + 90 * kS);
    auto after = Waiting();
    ASSERT_EQ(after.size(), first.size() + 1);
    EXPECT_EQ(after.back(), (std::pair<int64_t, int64_t>{597, 747}));
    // Back again and 30 pixels further back: only the margin before the requested start.
    T().SetCurrentTime(kNow - 90 * kS);
    after = Waiting();
    ASSERT_EQ(after.size(), first.size() + 2);
    EXPECT_EQ(after.back(), (std::pair<int64_t, int64_t>{-750, -600}));
    // A move within the margin asks nothing.
    T().SetCurrentTime(kNow - 60 * kS);
    EXPECT_EQ(Waiting().size(), first.size() + 2);
    // Far away: what was asked has left the view; the channel starts again.
    T().SetCurrentTime(kNow + 3 * 3600 * kS);
    EXPECT_EQ(Waiting().size(), 6u);
    EXPECT_EQ(C().RequestedStart, kNow + (3 * 3600 - 600) * kS);
}

TEST_F(TimeLineChannelTest, PlaceholdersShowWhatIsPending) {
    AddChannels(2);
    // Channel 0's first piece: now - 600 s .. now - 420 s, rows (2400 - 600) / 3 = 600 .. 660.
    const int y1 = T().CacheRow(kNow - 600 * kS), y2 = T().CacheRow(kNow - 420 * kS);
    ASSERT_EQ(y1, 600);
    ASSERT_EQ(y2, 660);
    EXPECT_EQ(CachePixel(0, 3, y1), qRgb(255, 255, 255) & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 16, y2 - 1), qRgb(255, 255, 255) & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 10, y1), qRgb(255, 0, 0) & 0xFFFFFF) << "the hexagon's top";
    EXPECT_EQ(CachePixel(0, 1, y1 + 30), kTimeLineBackColor & 0xFFFFFF);
    bool yellow = false;
    for (int row = y1; row < y2; ++row)
        for (int x = 6; x < 16; ++x)
            if (qRed(CachePixel(0, x, row)) > 150 && qGreen(CachePixel(0, x, row)) > 150 &&
                qBlue(CachePixel(0, x, row)) < 100)
                yellow = true;
    EXPECT_TRUE(yellow) << "\"Waiting...\" in yellow";
    // A piece under 21 rows: a yellow outline.
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    C(1).AskRange(kNow + 900 * kS, kNow + 930 * kS, 3, pieces);
    const int s1 = T().CacheRow(kNow + 900 * kS), s2 = T().CacheRow(kNow + 930 * kS);
    EXPECT_EQ(CachePixel(1, 1, s1), qRgb(255, 255, 0) & 0xFFFFFF);
    EXPECT_EQ(CachePixel(1, 19, s2 - 1), qRgb(255, 255, 0) & 0xFFFFFF);
    EXPECT_EQ(CachePixel(1, 10, (s1 + s2) / 2), qRgb(64, 64, 64) & 0xFFFFFF);
    // Outside the cached range nothing is drawn.
    const QImage before = C(1).Cache();
    C(1).AskRange(kNow + 5 * 3600 * kS, kNow + 5 * 3600 * kS + 60 * kS, 3, pieces);
    EXPECT_EQ(C(1).Cache(), before);
    T().Repaint();
    SaveWidgetPng(&T(), "TimeLine_placeholders");
}

// ---- Drawing ----

TEST(TimeLinePalettes, HundredEightyHslEntriesOfRisingLightness) {
    for (int kind = 0; kind < 3; ++kind) {
        const TQZTimeLinePalette palette = BuildTimeLinePalette(kind);
        ASSERT_EQ(palette.size(), 180u);
        for (size_t i = 1; i < palette.size(); ++i)
            EXPECT_GE(qGray(palette[i]), qGray(palette[i - 1])) << kind << " " << i;
    }
    // Entry 0 of the blue palette: hue 160/255, saturation 90/255, lightness 30/255.
    EXPECT_EQ(BuildTimeLinePalette(0)[0], TimeLineHSLToRGB(160 / 255.0, 90 / 255.0, 30 / 255.0));
    EXPECT_EQ(BuildTimeLinePalette(1)[179], TimeLineHSLToRGB(0, 180 / 255.0, 209 / 255.0));
}

TEST_F(TimeLineChannelTest, DensityBytesPickTheirPaletteEntry) {
    ASSERT_EQ(T().SecondsPerPixel(), 3);
    struct TRow {
        uint8_t Value;
        int Kind;
        int Index; // -1: the background
    };
    // index = round(v / 9 x 180), at most 179.
    const TRow rows[] = {{0, 0, -1},  {0, 2, -1},  {1, 0, 20},   {4, 1, 80},   {5, 2, 100},
                         {8, 0, 160}, {9, 0, 179}, {10, 1, 179}, {255, 2, 179}};
    for (const TRow& row : rows) {
        const QRgb expected = row.Index < 0 ? kTimeLineBackColor : T().Palette(row.Kind)[size_t(row.Index)];
        EXPECT_EQ(T().DataColor(row.Value, row.Kind), expected) << int(row.Value) << " kind " << row.Kind;
    }
    T().SetZoom(6); // 288 s per pixel: 3 x 288 is past every byte
    EXPECT_EQ(T().DataColor(255, 0), T().Palette(0)[size_t(std::nearbyint(255.0 / 864 * 180))]);
}

TEST_F(TimeLineChannelTest, AnAnsweredPieceIsDrawnRowByRow) {
    AddChannels(1);
    const TUTCTime start = kNow - 600 * kS, end = kNow - 420 * kS; // rows 600 .. 659
    // Kinds: none given for the first piece's row 0..3; 1 red; other values green; a list shorter than the
    // data leaves the rest as recording without kind.
    C().DrawResponse(Response(0, start, end, {0, 1, 9, 200, 4, 4, 4, 9}, {0, 0, 1, 7, 1, 2}));
    const int row = 600;
    EXPECT_EQ(CachePixel(0, 2, row), kTimeLineBackColor & 0xFFFFFF) << "a zero byte";
    EXPECT_EQ(CachePixel(0, 10, row), T().Palette(0)[90] & 0xFFFFFF) << "the centre line";
    EXPECT_EQ(CachePixel(0, 2, row + 1), T().Palette(2)[20] & 0xFFFFFF) << "kind 0 is not 1: green";
    EXPECT_EQ(CachePixel(0, 18, row + 2), T().Palette(1)[179] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 10, row + 3), T().Palette(2)[179] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, row + 4), T().Palette(1)[80] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, row + 5), T().Palette(2)[80] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, row + 6), T().Palette(0)[80] & 0xFFFFFF) << "beyond the kinds: kind 0";
    EXPECT_EQ(CachePixel(0, 2, row + 7), T().Palette(0)[179] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 1, row + 7), kTimeLineBackColor & 0xFFFFFF) << "x 2 .. 18 only";
    EXPECT_EQ(CachePixel(0, 19, row + 7), kTimeLineBackColor & 0xFFFFFF);
    EXPECT_EQ(Waiting().size(), 5u) << "the piece left the wait list";
    // The same piece again is no longer pending: ignored.
    C().DrawResponse(Response(0, start, end, {9}));
    EXPECT_EQ(CachePixel(0, 2, row), kTimeLineBackColor & 0xFFFFFF);
    // Through the hand-over, with an unknown channel beside it.
    TQZGetDataThreadObject item;
    item.Resolution = 3;
    item.Response.SecondsPerPixel = 3;
    item.Response.Channels.push_back(Response(0, kNow - 420 * kS, kNow - 240 * kS, {5, 5}));
    item.Response.Channels.push_back(Response(0, kNow - 420 * kS, kNow - 240 * kS, {5, 5}));
    item.Response.Channels[0].SubDeviceID = Id(9);
    T().HandleDataResponse(item, kTimeLineAnswerDrawn);
    EXPECT_EQ(CachePixel(0, 2, 660), T().Palette(0)[100] & 0xFFFFFF);
    // The visible part reaches the screen: row 660 of the cache is y = 660 - 650 + 108.
    EXPECT_EQ(ScreenPixel(5 + 2, 660 - 650 + 108), T().Palette(0)[100] & 0xFFFFFF);
}

TEST_F(TimeLineChannelTest, APieceBeforeTheCacheIsDrawnFromRowZeroAndOneOutsideOnlyLeavesTheList) {
    AddChannels(1);
    // Cached start: now - 2400 s. A piece from 6 s before it: its first two bytes fall before row 0.
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    const TUTCTime start = T().CachedRange().Start - 6 * kS;
    C().AskRange(start, start + 30 * kS, 3, pieces);
    C().DrawResponse(Response(0, start, start + 30 * kS, {9, 9, 1, 1}));
    EXPECT_EQ(CachePixel(0, 2, 0), T().Palette(0)[20] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, 1), T().Palette(0)[20] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, 2), kTimeLineBackColor & 0xFFFFFF);
    // Entirely outside: removed, nothing drawn, nothing loaded.
    const TUTCTime far = kNow + 5 * 3600 * kS;
    C().AskRange(far, far + 60 * kS, 3, pieces);
    const size_t waiting = C().WaitList.size();
    const QImage before = C().Cache();
    C().DrawResponse(Response(0, far, far + 60 * kS, {9, 9}));
    EXPECT_EQ(C().WaitList.size(), waiting - 1);
    EXPECT_EQ(C().Cache(), before);
}

TEST_F(TimeLineChannelTest, TheLastLoadedTimeFollowsTheRequestTime) {
    AddChannels(1);
    const TUTCTime start = kNow - 60 * kS, end = kNow + 120 * kS; // the fourth piece
    struct TRow {
        const char* Name;
        TUTCTime Previous;
        TUTCTime RequestTime;
        TUTCTime Expected;
    };
    const TRow rows[] = {
        {"asked after the piece: its end", kTimeLineNoTime, end + 5000, end},
        {"asked inside: that time, milliseconds dropped, on the pixel grid", kTimeLineNoTime,
         kNow + 10 * kS + 700, kNow + 9 * kS},
        {"asked before the piece: unchanged", kTimeLineNoTime, start - 1, kTimeLineNoTime},
        {"asked before the piece keeps a loaded time", kNow - 900 * kS, start - 30 * kS, kNow - 900 * kS},
        {"an earlier candidate does not go back", kNow + 300 * kS, end + 1, kNow + 300 * kS},
    };
    for (const TRow& row : rows) {
        std::vector<TQZTimeLineDataChannelRequest> pieces;
        C().WaitList.emplace_back(end, start);
        C().LastLoadedTime = row.Previous;
        auto response = Response(0, start, end, {1});
        response.RequestTime = row.RequestTime;
        C().DrawResponse(response);
        EXPECT_EQ(C().LastLoadedTime, row.Expected) << row.Name;
    }
    // DataStart: taken unless the minimum.
    C().WaitList.emplace_back(end, start);
    auto response = Response(0, start, end, {1});
    response.DataStart = kNow - 3600 * kS;
    C().DrawResponse(response);
    EXPECT_EQ(C().DataStart, kNow - 3600 * kS);
    C().WaitList.emplace_back(end, start);
    response.DataStart = kTimeLineNoTime;
    C().DrawResponse(response);
    EXPECT_EQ(C().DataStart, kNow - 3600 * kS);
}

TEST_F(TimeLineChannelTest, ScrollingShiftsTheDrawnRows) {
    AddChannels(1);
    C().DrawResponse(Response(0, kNow - 60 * kS, kNow + 120 * kS, {9})); // row 780
    ASSERT_EQ(CachePixel(0, 2, 780), T().Palette(0)[179] & 0xFFFFFF);
    C().LastLoadedTime = T().CachedRange().End;
    T().SetCurrentTime(kNow + 30 * kS); // 10 rows forward
    EXPECT_EQ(CachePixel(0, 2, 770), T().Palette(0)[179] & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, 780), kTimeLineBackColor & 0xFFFFFF);
    EXPECT_EQ(CachePixel(0, 2, kTimeLineCacheHeight - 1), kTimeLineBackColor & 0xFFFFFF);
    T().SetCurrentTime(kNow - 30 * kS); // 20 rows back
    EXPECT_EQ(CachePixel(0, 2, 790), T().Palette(0)[179] & 0xFFFFFF);
    // The last loaded time never lies after the cached end.
    EXPECT_LE(C().LastLoadedTime, T().CachedRange().End + 20 * 3 * kS);
    EXPECT_LE(C().LastLoadedTime, T().CachedRange().End + 60 * kS);
}

TEST_F(TimeLineChannelTest, TheRefreshPieceStartsOnePixelBeforeTheLastLoadedTime) {
    AddChannels(2);
    const size_t before = C().WaitList.size();
    TQZTimeLineDataRequest request;
    C().RefreshRequest(request); // nothing loaded yet
    EXPECT_TRUE(request.Channels.empty());
    C().LastLoadedTime = kNow - 60 * kS;
    C().RefreshRequest(request);
    ASSERT_EQ(request.Channels.size(), 1u);
    EXPECT_EQ(request.Channels[0].StartTime, kNow - 63 * kS);
    EXPECT_EQ(request.Channels[0].EndTime, kNow - 63 * kS + 15000);
    EXPECT_EQ(C().WaitList.size(), before + 1);
    // The cached end within one refresh interval of the last loaded time: nothing.
    C().LastLoadedTime = T().CachedRange().End - 14000;
    C().RefreshRequest(request);
    EXPECT_EQ(request.Channels.size(), 1u);
    // The timer collects them all.
    C(1).LastLoadedTime = kNow;
    const size_t waiting1 = C(1).WaitList.size();
    T().RefreshTimerTimer();
    EXPECT_EQ(C(1).WaitList.size(), waiting1 + 1);
}

TEST_F(TimeLineChannelTest, DensitiesPicture) {
    AddChannels(3);
    // Every channel's visible rows answered: a rising ramp with runs of silence and event kinds.
    const TQZTimeLineRange visible = T().VisibleRange();
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> data, kinds;
        for (int row = 0; row < 300; ++row) {
            data.push_back(uint8_t(row % 60 < 10 ? 0 : (row * (i + 1)) % 12));
            kinds.push_back(uint8_t(i == 0 ? 0 : (row / 40) % 3));
        }
        C(i).WaitList.emplace_back(visible.End, visible.Start);
        C(i).DrawResponse(
            Response(i, visible.Start, visible.End, data, i == 0 ? std::vector<uint8_t>{} : kinds));
    }
    EXPECT_EQ(ScreenPixel(5 + 10, 108 + 1), T().Palette(0)[90] & 0xFFFFFF) << "silence: the centre line";
    SaveWidgetPng(&T(), "TimeLine_densities");
}

} // namespace

} // namespace QZTimeLineChannel_test
