// The chart controls, drawn offscreen by Qt Charts. Every test that draws saves the control as a PNG under
// <build>/test-output/uikit/ so a person can look at the charts.
#include <QApplication>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QPointer>
#include <QTest>
#include <QValueAxis>
#include <QXYSeries>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "uikit/QZChart.h"
#include "tests/QZTestOutput.h"
#include "tests/main/QZTestApp.h"

namespace QZChart_test {
namespace {

// Lets the queued paint run and the chart lay itself out, then saves the control.
QImage Render(QWidget& widget, const std::string& name) {
    // The widget has to be shown first, because Qt sends layout and paint events to a widget once
    // it is visible.
    widget.show();
    // Handling one event can post another, for instance a layout that asks for a repaint, so
    // several passes run before the picture is taken. A single pass could grab the chart before
    // its last layout.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const std::filesystem::path folder = TestOutputDir() / "uikit";
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString((folder / (name + ".png")).string()));
    return image;
}

// Takes the first vertical axis, and gives null when the chart has none or when that axis is not a
// value axis. The tests fetch it again after a repaint instead of keeping the pointer across one,
// so they do not depend on the axis object staying the same.
QValueAxis* DataAxis(const TQZBaseChart& chart) {
    const auto axes = chart.Chart()->axes(Qt::Vertical);
    return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.first());
}
// Works like DataAxis for the horizontal side, where the line chart puts a category axis that
// carries the label texts.
QCategoryAxis* LabelAxis(const TQZBaseChart& chart) {
    const auto axes = chart.Chart()->axes(Qt::Horizontal);
    return axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes.first());
}
// An area series is drawn from a line on its upper edge, so the colour is read from that line.
// Anything else has to be a QXYSeries, since the result of the second cast is used without a null
// check.
QColor LineColor(QAbstractSeries* series) {
    if (auto* area = qobject_cast<QAreaSeries*>(series)) return area->upperSeries()->color();
    return qobject_cast<QXYSeries*>(series)->color();
}

// Checks what a chart holds straight after construction. No PaintChart call comes before the value
// checks, so the title, the brush and the hidden legend of the Qt chart must already match the
// properties by then. The shared part runs over both kinds through TQZBaseChart, and what differs
// follows for each.
TEST(QZChart, Defaults) {
    TQZChart pie;
    TQZLineChart line;
    for (TQZBaseChart* chart : std::vector<TQZBaseChart*>{&pie, &line}) {
        EXPECT_EQ(chart->size(), QSize(320, 240));
        EXPECT_EQ(chart->Caption(), "QZ Chart");
        EXPECT_EQ(chart->Chart()->title(), "QZ Chart");
        // The value holds blue in its high byte and red in its low one: F0 is blue 240, FB is
        // green 251 and FF is red 255, which gives the QColor(255, 251, 240) of the next check.
        EXPECT_EQ(chart->BackColor(), 0xF0FBFFu);
        EXPECT_EQ(chart->Chart()->backgroundBrush().color(), QColor(255, 251, 240)) << "BackColor is BGR";
        EXPECT_EQ(chart->ChartControlStyle(), RMC_CTRLSTYLEFLAT);
        EXPECT_EQ(chart->DistFromBorder(), 0);
        EXPECT_TRUE(chart->EnableAlphaBlend());
        EXPECT_FALSE(chart->ShowLegend());
        EXPECT_FALSE(chart->Chart()->legend()->isVisible());
        TQZLegendProperties& legend = chart->LegendProperties();
        EXPECT_EQ(legend.Align(), RMC_LEGEND_NONE);
        EXPECT_EQ(legend.Style(), RMC_LEGENDROUNDRECT);
        EXPECT_EQ(legend.BackColor(), 0u);
        EXPECT_EQ(legend.TextColor(), 0u);
        EXPECT_EQ(legend.FontSize(), 8);
        EXPECT_TRUE(legend.FontBold());
        // The legend is hidden, yet it already remembers a side. SetShowLegend(true) brings it
        // back there, so a fresh chart shows its legend on the right.
        EXPECT_EQ(legend.RememberedAlign(), RMC_LEGEND_RIGHT);
    }
    EXPECT_EQ(pie.ChartStyle(), RMC_DONUT_3D_GRADIENT);
    EXPECT_GT(pie.PieSeries()->holeSize(), 0.0) << "a donut";
    EXPECT_EQ(pie.ExplodeMode(), RMC_EXPLODE_NONE);
    // A pie starts with a series to add values to, which is why the tests call AddValue on it
    // without AddSeries. The line chart starts with none and needs AddSeries first.
    EXPECT_EQ(pie.SeriesCount(), 1) << "\"Series 1\"";

    EXPECT_EQ(line.SeriesCount(), 0);
    EXPECT_EQ(line.MinValue(), 0);
    EXPECT_EQ(line.MaxValue(), 100);
    EXPECT_EQ(line.DataAxisRes(), 6);
    EXPECT_EQ(line.LabelAxisRes(), 0);
    EXPECT_EQ(line.DataAxisText(), "Data Axis");
    EXPECT_EQ(line.LabelAxisText(), "Label Axis");
    EXPECT_EQ(line.GridBackColor(), 0x808080u);
    EXPECT_EQ(line.GridLineColor(), 0u);
    EXPECT_EQ(line.TextColor(), 0u);
    EXPECT_EQ(line.LineSeriesType(), RMC_LINE_LINE);
    EXPECT_EQ(line.LineSeriesStyle(), RMC_LINE_CABLE);
    EXPECT_EQ(line.SeriesLineStyles(), RMC_LSTYLE_SPLINE);
    EXPECT_EQ(line.SeriesSymbolStyles(), RMC_SYMBOL_ROUND);
    EXPECT_EQ(line.AxisLineStyle(), RMC_LINESTYLESOLID);
    EXPECT_EQ(line.BiColorMode(), RMC_BICOLOR_NONE);

    // A pie without any value must still paint. The pixel close to the corner shows that the back
    // colour reaches the picture and is not just stored.
    const QImage image = Render(pie, "chart-empty-defaults");
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 251, 240));
}

TEST(QZChart, PaletteInOrder) {
    // The palette as the statistics pages know it, in order.
    const std::string palette =
        "DEB887 5F9EA0 7FFF00 8B008B D2691E FF7F50 6495ED 6633FF DC143C 00FFFF 00008B 663333 993366 008B8B "
        "CC9933 B8860B A9A9A9 006400 BDB76B FFFF99 556B2F FF8C00 9932CC 8B0000 E9967A 8FBC8B 483D8B 2F4F4F "
        "00CED1 9400D3 FFF8DC FF1493 330066 6600CC CC3399 00BFFF FFCC00 336699 696969 1E90FF CC99FF 99CC99 "
        "B22222 FFFAF0 228B22 DCDCDC F8F8FF CCFFCC F0F8FF FAEBD7 7FFFD4 669966 FF6633 669933 F0FFFF 6699FF "
        "CCCC33 F5F5DC FFE4C4 FFD700 FFEBCD 0000FF 8A2BE2 A52A2A";
    // An entry takes seven characters, six hex digits and a space, so index 2 starts at character
    // 14 and reads 7FFF00. The palette function returns opaque colours, hence the FF put in front
    // as alpha. The text holds 64 entries, and a larger palette would make substr throw past its
    // end.
    for (int i = 0; i < kChartPaletteSize; ++i)
        EXPECT_EQ(ChartPaletteColor(i),
                  0xFF000000u | std::stoul(palette.substr(size_t(i) * 7, 6), nullptr, 16))
            << "index " << i;

    // Slices without a colour take the palette in order; a colour of their own is kept.
    TQZChart pie;
    pie.SetShowLegend(true);
    // The colour -1 stands for "take the next one of the palette".
    for (int i = 0; i < 6; ++i)
        pie.AddValue(-1, "Slice " + std::to_string(i + 1), 10.0 * (i + 1));
    pie.AddValue(0xFF102030, "Own colour", 15);
    pie.AddValue(-1, "Next", 5);
    const TQZSeries& series = pie.Series(0);
    ASSERT_EQ(series.Colors.size(), 8u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(series.Colors[size_t(i)], ChartPaletteColor(i));
    EXPECT_EQ(series.Colors[6], 0xFF102030u);
    // A slice with its own colour uses up no palette place. "Next" is the eighth slice, at index
    // 7, but the seventh without a colour, so it gets palette index 6.
    EXPECT_EQ(series.Colors[7], ChartPaletteColor(6));
    pie.PaintChart();
    ASSERT_EQ(pie.PieSeries()->count(), 8);
    // Slice colours are read as ARGB, unlike the BGR of BackColor: palette index 1 is 5F9EA0 and
    // comes out as red 5F, green 9E, blue A0.
    EXPECT_EQ(pie.PieSeries()->slices()[1]->color(), QColor(0x5F, 0x9E, 0xA0));
    EXPECT_EQ(pie.PieSeries()->slices()[6]->color(), QColor(0x10, 0x20, 0x30));
    Render(pie, "chart-donut-palette");

    // A 65th colourless slice takes the palette again from its start.
    for (int taken = 7; taken < 65; ++taken)
        pie.AddValue(-1, "s", 1); // seven palette colours taken so far
    EXPECT_EQ(pie.Series(0).Colors.back(), ChartPaletteColor(0));

    // ClearChart starts the palette again and brings "Series 1" back.
    pie.ClearChart();
    EXPECT_EQ(pie.SeriesCount(), 1);
    EXPECT_TRUE(pie.LegendTexts().empty());
    pie.AddValue(-1, "again", 3);
    EXPECT_EQ(pie.Series(0).Colors[0], ChartPaletteColor(0));
    // The earlier paint left eight slices in the Qt series. A count of 1 shows that the repaint
    // replaces them instead of adding to them.
    pie.PaintChart();
    EXPECT_EQ(pie.PieSeries()->count(), 1);

    // One palette colour per line series, the same ones at every repaint.
    TQZLineChart line;
    // The values rise faster from series to series, 10 to 14, 20 to 28 and 30 to 42, so the three
    // lines stay apart in the saved picture.
    for (int s = 0; s < 3; ++s) {
        line.AddSeries("Series " + std::to_string(s + 1));
        for (int i = 0; i < 5; ++i)
            line.AddValue(s, 10.0 * (s + 1) + i * (s + 1));
    }
    // The second round repeats the paint without new data. If painting took colours from a running
    // position, the first line would have palette index 3 by then instead of 0.
    for (int round = 0; round < 2; ++round) {
        line.PaintChart();
        const auto shown = line.Chart()->series();
        ASSERT_EQ(shown.size(), 3);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(LineColor(shown[s]), QColor::fromRgba(ChartPaletteColor(s)));
    }
    line.SetShowLegend(true);
    Render(line, "linechart-palette");
}

TEST(QZChart, PieLeavesOutZeroValuesAndCutsTexts) {
    TQZChart pie;
    pie.SetChartStyle(RMC_PIE_FLAT);
    pie.SetShowLegend(true);
    // A zero as the very first value must leave the series as empty as it was, with neither a
    // value nor a legend text. Values and legend texts belong together by index, so both have to
    // skip it.
    pie.AddValue(-1, "Zero", 0);
    EXPECT_EQ(pie.Series(0).Count, 0);
    EXPECT_TRUE(pie.LegendTexts().empty());

    pie.AddValue(-1, "Online", 12);
    pie.AddValue(-1, "Zero again", 0);
    pie.AddValue(-1, std::string(150, 'x'), 3);
    // The letter takes two bytes in UTF-8, so the text has 150 characters in 300 bytes. A cut
    // after 100 bytes would leave 50 characters, and the check below through QString counts 100.
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9"; // é
    pie.AddValue(-1, accented, 5);
    ASSERT_EQ(pie.LegendTexts().size(), 3u);
    EXPECT_EQ(pie.LegendTexts()[0], "Online");
    EXPECT_EQ(pie.LegendTexts()[1], std::string(100, 'x'));
    EXPECT_EQ(QString::fromStdString(pie.LegendTexts()[2]).size(), 100) << "characters, not bytes";
    // Five values went in and the two zeros are gone. The three left stand in the order they were
    // added, in step with the legend texts above.
    EXPECT_EQ(pie.Series(0).Values, (std::vector<double>{12, 3, 5}));

    pie.PaintChart();
    ASSERT_EQ(pie.PieSeries()->count(), 3);
    EXPECT_EQ(pie.PieSeries()->holeSize(), 0.0) << "a pie has no hole";
    EXPECT_EQ(pie.PieSeries()->slices()[0]->label(), "Online");
    // The legend has one marker for a slice, so a value left out does not show up there either.
    EXPECT_EQ(pie.Chart()->legend()->markers().size(), 3);
    Render(pie, "chart-pie-zero-values-left-out");

    // With nothing but zeros the series stays empty. The paint has to manage without a single
    // slice and leave the legend without markers.
    TQZChart onlyZeros;
    onlyZeros.SetShowLegend(true);
    for (int i = 0; i < 4; ++i)
        onlyZeros.AddValue(-1, "nothing", 0);
    onlyZeros.PaintChart();
    EXPECT_EQ(onlyZeros.PieSeries()->count(), 0);
    EXPECT_TRUE(onlyZeros.Chart()->legend()->markers().isEmpty());
    Render(onlyZeros, "chart-only-zero-values");
}

TEST(QZChart, LineSeriesValuesAndLabels) {
    TQZLineChart line;
    for (int s = 0; s < TQZLineChart::kMaxSeries; ++s)
        line.AddSeries("S" + std::to_string(s));
    // A try block is used because the text of the exception matters too. FAIL leaves the test when
    // nothing is thrown, and an exception of another type would pass by this catch and fail the
    // test.
    try {
        line.AddSeries("one too many");
        FAIL() << "a 16th series";
    } catch (const ERMChart& e) {
        EXPECT_STREQ(e.what(), "Too many series in chart.");
    }
    // The refused call must leave nothing behind: the number of series and the legend texts both
    // stay at 15.
    EXPECT_EQ(line.SeriesCount(), 15);
    EXPECT_EQ(line.LegendTexts().size(), 15u);

    // Valid indexes run from 0 to 14 here. A value for an index just outside, on either side, is
    // dropped without an exception and does not land in another series, while index 14 still takes
    // one.
    line.AddValue(15, 50);
    line.AddValue(-1, 50);
    for (int s = 0; s < 15; ++s)
        EXPECT_EQ(line.Series(s).Count, 0);
    line.AddValue(14, 50);
    EXPECT_EQ(line.Series(14).Values, std::vector<double>{50});

    // The resolution sets how many labels there are, all empty at first. With 4 of them SetLabel
    // takes the indexes 0 to 3 and ignores 4 and -1, so labels have to be set after the
    // resolution.
    line.SetLabelAxisRes(4);
    EXPECT_EQ(line.Labels(), std::vector<std::string>(4));
    line.SetLabel(1, "Tue");
    line.SetLabel(4, "beyond");
    line.SetLabel(-1, "before");
    EXPECT_EQ(line.Labels(), (std::vector<std::string>{"", "Tue", "", ""}));
    line.SetLabelAxisRes(2);
    EXPECT_EQ(line.Labels(), std::vector<std::string>(2)) << "a new resolution gives empty labels";

    // A week of two series with their labels.
    TQZLineChart week;
    week.SetCaption("Events per day");
    week.SetLabelAxisRes(7);
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i < 7; ++i)
        week.SetLabel(i, days[i]);
    week.AddSeries("Alarms");
    week.AddSeries("Signals");
    const double alarms[] = {3, 7, 2, 9, 4, 1, 0};
    const double signalCounts[] = {12, 18, 15, 22, 30, 8, 5};
    for (int i = 0; i < 7; ++i) {
        week.AddValue(0, alarms[i]);
        week.AddValue(1, signalCounts[i]);
    }
    // Giving the legend a side through its properties is another way to it than SetShowLegend, and
    // the one used here.
    week.LegendProperties().SetAlign(RMC_LEGEND_BOTTOM);
    week.SetDataUnit("%");
    // The axes are read after a paint, since that is what carries the labels, the unit, the
    // colours and the titles over to them.
    week.PaintChart();
    QCategoryAxis* labels = LabelAxis(week);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->categoriesLabels().size(), 7);
    EXPECT_EQ(labels->categoriesLabels()[3], "Thu");
    // The format is a printf one, so a unit of "%" has to be doubled to print as itself. With no
    // digits after the point a tick at 20 reads "20 %".
    EXPECT_EQ(DataAxis(week)->labelFormat(), "%.0f %%");
    EXPECT_EQ(week.Chart()->plotAreaBackgroundBrush().color(), QColor(128, 128, 128));

    // The line chart's colours are BGR, like the control's.
    week.SetTextColor(0x0000FF);
    week.SetGridLineColor(0xFF0000);
    week.SetGridBackColor(0x00FFFF);
    week.PaintChart();
    EXPECT_EQ(DataAxis(week)->labelsColor(), QColor(255, 0, 0));
    EXPECT_EQ(LabelAxis(week)->labelsColor(), QColor(255, 0, 0));
    EXPECT_EQ(DataAxis(week)->gridLinePen().color(), QColor(0, 0, 255));
    EXPECT_EQ(week.Chart()->plotAreaBackgroundBrush().color(), QColor(255, 255, 0));
    // Puts the three default colours back for the saved picture. They reach the chart with the
    // PaintChart call further down.
    week.SetTextColor(0);
    week.SetGridLineColor(0);
    week.SetGridBackColor(0x808080);
    // The titles still come from the last paint. This shows they are visible while they have a
    // text, so the check for hidden ones below means something.
    EXPECT_TRUE(DataAxis(week)->isTitleVisible());
    EXPECT_EQ(DataAxis(week)->titleText(), "Data Axis");
    // Empty titles take no room at all.
    week.SetDataAxisText("");
    week.SetLabelAxisText("");
    week.PaintChart();
    EXPECT_FALSE(DataAxis(week)->isTitleVisible());
    EXPECT_FALSE(LabelAxis(week)->isTitleVisible());
    Render(week, "linechart-week");
}

// The data axis: nothing but zeros with MaxValue 0 runs from 0 to DataAxisRes - 1; once a non-zero value came
// the range fits the data; MaxValue keeps its stored value through every paint.
TEST(QZChart, DataAxisRange) {
    struct Case {
        const char* name;
        double maxValue;
        std::vector<double> values;
        double axisMin;
        // A negative value cannot be an expected maximum here, so it marks the rows whose maximum
        // is only held between 37 and 50.
        double axisMax; // < 0: fitted, checked below
    };
    // DataAxisRes keeps its default of 6, so zeros with MaxValue 0 end at 6 - 1 = 5. Zeros with
    // MaxValue 100 use that 100. With data up to 37 the maximum must be 50 or less in both rows,
    // so a MaxValue of 100 gives way to the data.
    const std::vector<Case> cases = {
        {"zeros, MaxValue 0", 0, {0, 0, 0}, 0, 5},
        {"zeros, MaxValue 100", 100, {0, 0, 0}, 0, 100},
        {"data, MaxValue 100", 100, {12, 37, 5}, 0, -1},
        {"data, MaxValue 0", 0, {12, 37, 5}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQZLineChart line;
        line.SetMaxValue(c.maxValue);
        line.AddSeries("Series 1");
        for (double v : c.values)
            line.AddValue(0, v);
        line.PaintChart();
        const QValueAxis* axis = DataAxis(line);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->min(), c.axisMin);
        if (c.axisMax >= 0) {
            EXPECT_EQ(axis->max(), c.axisMax);
        } else {
            EXPECT_GE(axis->max(), 37);
            EXPECT_LE(axis->max(), 50) << "nice numbers above the largest value";
        }
        // The range a paint works out belongs to the axis alone. If it were written back to
        // MaxValue, the next paint would start from another setting than the caller's, so the
        // check is repeated after a second paint.
        EXPECT_EQ(line.MaxValue(), c.maxValue) << "stored value kept";
        line.PaintChart();
        EXPECT_EQ(line.MaxValue(), c.maxValue);
    }

    TQZLineChart zeros;
    zeros.SetMaxValue(0);
    zeros.SetCaption("All zero");
    zeros.AddSeries("Idle");
    for (int i = 0; i < 5; ++i)
        zeros.AddValue(0, 0);
    zeros.PaintChart();
    Render(zeros, "linechart-all-zero");

    // ClearChart forgets that data came.
    TQZLineChart cleared;
    cleared.SetMaxValue(0);
    cleared.AddSeries("a");
    cleared.AddValue(0, 70);
    cleared.ClearChart();
    cleared.AddSeries("a");
    cleared.AddValue(0, 0);
    cleared.PaintChart();
    EXPECT_EQ(DataAxis(cleared)->max(), 5);
}

// A day of hourly buckets in the low, wide strip the event pages give their charts: the axes keep their
// labels whole (fewer ticks, every n-th time label) instead of cutting them to "...", wide and low as on the
// Events tab, and in the smaller panes of the Traffic tab.
TEST(QZChart, AxisLabelsStayWholeInALowWideStrip) {
    struct Case {
        const char* name;
        int width;
        int height;
        double maxValue; // 0: the range fits the data
    };
    const std::vector<Case> cases = {
        {"events strip", 1180, 110, 0},
        {"half-width traffic chart", 520, 150, 0},
        {"traffic line chart", 790, 220, 0},
        {"fixed range", 1180, 110, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQZLineChart line;
        line.SetDataAxisText("");
        line.SetLabelAxisText("");
        line.SetMaxValue(c.maxValue);
        line.SetShowLegend(true);
        line.AddSeries("Events");
        line.SetLabelAxisRes(26);
        for (int i = 0; i < 26; ++i) {
            // The hours run from 10 to 23 and start again at bucket 14, so the texts are equally
            // long, 14 characters. The values run from 10 to 22, with 22 reached at bucket 11,
            // where 77 % 13 is 12.
            line.SetLabel(i, "12/14/26 " + std::to_string(10 + i % 14) + ":00");
            line.AddValue(0, 10 + (i * 7) % 13);
        }
        // The size is set before the chart is shown, as the number of ticks and labels that fit
        // depends on it.
        line.resize(c.width, c.height);
        Render(line,
               std::string("linechart-strip-") + std::to_string(c.width) + "x" + std::to_string(c.height));
        QValueAxis* data = DataAxis(line);
        QCategoryAxis* labels = LabelAxis(line);
        ASSERT_TRUE(data && labels);
        // Qt reports through labelsTruncated whether an axis had to cut a label. It is known after
        // the layout, so the axes are read after Render.
        EXPECT_FALSE(data->labelsTruncated()) << data->tickCount() << " ticks";
        EXPECT_FALSE(labels->labelsTruncated()) << labels->count() << " labels";
        EXPECT_GE(data->tickCount(), 2);
        ASSERT_GE(labels->count(), 1);
        EXPECT_EQ(labels->categoriesLabels().first(), "12/14/26 10:00") << "the first bucket keeps its label";
        EXPECT_GE(data->max(), 22) << "the range still holds the data";
        EXPECT_EQ(labels->min(), 0);
        // Leaving out labels must not shorten the axis: 26 buckets stand at 0 to 25, whichever of
        // them still has a text.
        EXPECT_EQ(labels->max(), 25) << "thinned labels keep the buckets' range";
    }
}

TEST(QZChart, LegendComesBackWhereItWas) {
    TQZChart pie;
    pie.AddValue(-1, "One", 1);
    pie.AddValue(-1, "Two", 2);
    pie.SetShowLegend(true);
    pie.PaintChart();
    EXPECT_EQ(pie.LegendProperties().Align(), RMC_LEGEND_RIGHT) << "right at first";
    EXPECT_TRUE(pie.Chart()->legend()->isVisible());
    EXPECT_EQ(pie.Chart()->legend()->alignment(), Qt::AlignRight);

    // The side is changed while the legend is shown. Hiding then sets Align to none, so the side
    // to come back to has to be kept apart from it.
    pie.LegendProperties().SetAlign(RMC_LEGEND_TOP);
    pie.SetShowLegend(false);
    pie.PaintChart();
    EXPECT_EQ(pie.LegendProperties().Align(), RMC_LEGEND_NONE);
    EXPECT_FALSE(pie.Chart()->legend()->isVisible());

    pie.SetShowLegend(true);
    pie.PaintChart();
    EXPECT_EQ(pie.LegendProperties().Align(), RMC_LEGEND_TOP);
    EXPECT_EQ(pie.Chart()->legend()->alignment(), Qt::AlignTop);

    // A legend back colour other than 0 draws a background (BGR); 0 draws none.
    pie.LegendProperties().SetBackColor(0x0000FF);
    pie.PaintChart();
    EXPECT_TRUE(pie.Chart()->legend()->isBackgroundVisible());
    EXPECT_EQ(pie.Chart()->legend()->brush().color(), QColor(255, 0, 0));
    Render(pie, "chart-legend-top-red-background");
    pie.LegendProperties().SetBackColor(0);
    pie.PaintChart();
    EXPECT_FALSE(pie.Chart()->legend()->isBackgroundVisible());
}

// Eight kinds of counted objects in a chart as low as the event pages give it: the legend beside the chart
// shows a marker of every series' colour, none scrolled away below its last row.
TEST(QZChart, TheLegendShowsEverySeriesInALowChart) {
    const char* const names[] = {
        "Person entered",       "Person left",       "Vehicle entered", "Vehicle left",
        "Small object entered", "Small object left", "Other entered",   "Other left"};
    TQZLineChart line;
    TQZChart pie;
    // The caption has two lines, which leaves even less height for the chart and its legend.
    line.SetCaption("Object Counter Statistics (96 events)\r\n12/17/26 08:00:00 - 12/17/26 09:00:00");
    pie.SetCaption("Object counter event types");
    for (TQZBaseChart* chart : std::vector<TQZBaseChart*>{&line, &pie}) {
        // The 80 set here is the mark for the wait below: a minimum height above it can only come
        // from the chart itself.
        chart->setMinimumSize(120, 80);
        chart->resize(chart == &line ? 520 : 300, 160);
        chart->SetShowLegend(true);
    }
    for (const char* name : names) {
        // AddSeries returns the index of the new series, which AddValue takes.
        const int series = line.AddSeries(name);
        for (double value : {1.0, 3.0, 2.0})
            line.AddValue(series, value);
        pie.AddValue(-1, name, 6);
    }
    struct Row {
        TQZBaseChart* Chart;
        const char* Name;
    };
    for (const Row& row : {Row{&line, "chart-legend-eight-lines"}, Row{&pie, "chart-legend-eight-slices"}}) {
        TQZBaseChart& chart = *row.Chart;
        chart.show();
        // The chart asks for the height its legend needs; a layout would give it that much.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QApplication::processEvents();
            return chart.minimumHeight() > 80;
        })) << row.Name;
        // No layout holds the control in this test, so the test itself gives it the height it
        // asked for.
        chart.resize(chart.width(), chart.minimumHeight());
        const QImage image = Render(chart, row.Name);
        // The legend's rectangle has fractions, so it is rounded outwards, then cut to the picture
        // to keep pixelColor within bounds. A marker lying outside the picture is thus not found
        // and counts as missing.
        const QRect legend = chart.Chart()->legend()->geometry().toAlignedRect() & image.rect();
        ASSERT_FALSE(legend.isEmpty()) << row.Name;
        // Searches the legend for a pixel close to the palette colour of this series. Less than 8
        // of difference per channel allows for smoothed edges: for DEB887, whose red is 222, a red
        // from 215 to 229 will do. Both loops stop at the first match.
        for (int i = 0; i < 8; ++i) {
            const QColor want = QColor::fromRgba(ChartPaletteColor(i));
            bool found = false;
            for (int y = legend.top(); y <= legend.bottom() && !found; ++y)
                for (int x = legend.left(); x <= legend.right() && !found; ++x) {
                    const QColor got = image.pixelColor(x, y);
                    found = std::abs(got.red() - want.red()) < 8 &&
                            std::abs(got.green() - want.green()) < 8 &&
                            std::abs(got.blue() - want.blue()) < 8;
                }
            EXPECT_TRUE(found) << row.Name << ": no legend marker for " << names[i];
        }
    }
}

TEST(QZChart, LibraryNumbersPerOrdinal) {
    // The position of a number in expected is the ordinal of the enum value it belongs to, and
    // convert turns that ordinal into the enum, so one kind of row serves ten different enums.
    struct Row {
        const char* name;
        std::vector<int> expected;
        std::function<int(int)> convert;
    };
    // Many numbers do not follow from the ordinal: for LegendAligment ordinal 9 gives 9 but
    // ordinal 10 gives 11, and for SeriesSymbolStyles ordinal 1 gives 21. Moving or inserting an
    // enum value shifts the ordinals after it and shows up here.
    const std::vector<Row> rows = {
        {"ChartStyle",
         {51, 52, 53, 54, 55, 56, 57, 58, 59, 60},
         [](int o) { return ConvertChartStyle(TQZChartStyle(o)); }},
        {"ExplodeMode", {0, -1, -2}, [](int o) { return ConvertChartExplodeMode(TQZChartExplodeMode(o)); }},
        {"LegendAligment",
         {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
         [](int o) { return ConvertLegendAligment(TQZChartLegendAligment(o)); }},
        {"LegendStyle",
         {1, 2, 3, 4, 5},
         [](int o) { return ConvertChartLegendStyle(TQZChartLegendStyle(o)); }},
        {"LineSeriesType",
         {21, 22, 23, 24},
         [](int o) { return ConvertLineSeriesType(TQZLineSeriesType(o)); }},
        {"LineSeriesStyle",
         {21, 19, 18, 17, 16, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35},
         [](int o) { return ConvertLineSeriesStyle(TQZLineSeriesStyle(o)); }},
        {"SeriesLineStyles",
         {1, 2, 3, 4, 5, 6},
         [](int o) { return ConvertSeriesLineStyles(TQZSeriesLineStyles(o)); }},
        {"AxisLineStyle", {0, 1, 2, 3, 6}, [](int o) { return ConvertAxisLineStyle(TQZAxisLineStyle(o)); }},
        {"SeriesSymbolStyles",
         {0, 21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 22, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         [](int o) { return ConvertSeriesSymbolStyles(TQZSeriesSymbolStyles(o)); }},
        {"TextAlignment", {0, 1, 2, 3, 4}, [](int o) { return ConvertTextAlignment(TQZTextAlignment(o)); }},
    };
    for (const Row& row : rows)
        for (size_t o = 0; o < row.expected.size(); ++o)
            EXPECT_EQ(row.convert(int(o)), row.expected[o]) << row.name << " ordinal " << o;
}

TEST(QZChart, ChartIDsNeverRepeat) {
    auto first = std::make_unique<TQZChart>();
    auto second = std::make_unique<TQZLineChart>();
    // The ID is copied because the chart it belongs to is destroyed before the last comparison.
    const int secondID = second->ChartID();
    EXPECT_NE(first->ChartID(), secondID);
    second.reset();
    // Made after the second chart is gone, so a number freed by a destroyed chart would be handed
    // out again here. Pies and line charts share the numbering, as the comparison across both
    // kinds shows.
    TQZChart third;
    EXPECT_NE(third.ChartID(), first->ChartID());
    EXPECT_NE(third.ChartID(), secondID);
}

// The styles the pages use, side by side for the eye: exploded donut, area lines, stairs with symbols.
TEST(QZChart, StylesForTheEye) {
    TQZChart donut;
    donut.SetCaption("Storage buffers");
    donut.SetExplodeMode(RMC_EXPLODE_BIGGEST);
    donut.SetShowLegend(true);
    const char* names[] = {"Free", "Video", "Events", "Audio"};
    const double values[] = {420, 1310, 95, 60};
    for (int i = 0; i < 4; ++i)
        donut.AddValue(-1, names[i], values[i]);
    donut.PaintChart();
    // "Video" has the largest value, 1310, and stands at index 1, so this is the slice that must
    // be pulled out.
    EXPECT_TRUE(donut.PieSeries()->slices()[1]->isExploded());
    Render(donut, "chart-donut-exploded");

    TQZLineChart area;
    area.SetCaption("Load");
    area.SetLineSeriesType(RMC_LINE_AREA);
    area.SetSeriesLineStyles(RMC_LSTYLE_LINE);
    area.SetBiColorMode(RMC_BICOLOR_DATAAXIS);
    area.SetGridBackColor(0xE0E0E0);
    area.AddSeries("Server 1");
    area.AddSeries("Server 2");
    for (int i = 0; i < 12; ++i) {
        // The second server stays below the first at all twelve points, so the two areas can be
        // told apart in the picture.
        area.AddValue(0, 20 + (i * 7) % 30);
        area.AddValue(1, 10 + (i * 5) % 20);
    }
    area.SetShowLegend(true);
    area.PaintChart();
    auto* areaSeries = qobject_cast<QAreaSeries*>(area.Chart()->series()[0]);
    ASSERT_NE(areaSeries, nullptr);
    EXPECT_EQ(areaSeries->upperSeries()->count(), 12);
    // Qt scales a series by the axes attached to it, so an area series needs both the label axis
    // and the data axis.
    EXPECT_EQ(areaSeries->attachedAxes().size(), 2);
    Render(area, "linechart-area");

    TQZLineChart stairs;
    stairs.SetCaption("Counters");
    stairs.SetSeriesLineStyles(RMC_LSTYLE_STAIR);
    stairs.SetLineSeriesStyle(RMC_LINE_FLAT_DASH);
    stairs.SetSeriesSymbolStyles(RMC_SYMBOL_SQUARE_SMALL);
    stairs.SetValueLabel(true);
    stairs.SetDigitsInDataAxis(1);
    stairs.AddSeries("Faces");
    // Equal neighbours, 2 and 2 or 8 and 8, give a longer flat step, and the others a step up or
    // down.
    for (double v : {2.0, 2.0, 5.0, 3.0, 8.0, 8.0, 6.0})
        stairs.AddValue(0, v);
    stairs.PaintChart();
    EXPECT_EQ(DataAxis(stairs)->labelFormat(), "%.1f");
    Render(stairs, "linechart-stairs");
}

// An area series does not own the line it spans: the line goes when the chart drops the area series, at a
// repaint (which makes the series anew) and with the chart itself, instead of being left behind each time.
TEST(QZChart, TheLinesOfAreaSeriesGoWithThem) {
    // A QPointer turns null when its object is deleted, so it can be asked after the chart is
    // gone, where a plain pointer would dangle.
    QPointer<QLineSeries> repainted;
    QPointer<QLineSeries> last;
    {
        TQZLineChart area;
        area.SetLineSeriesType(RMC_LINE_AREA);
        area.AddSeries("Server 1");
        area.AddValue(0, 5);
        area.AddValue(0, 7);
        area.PaintChart();
        auto* first = qobject_cast<QAreaSeries*>(area.Chart()->series()[0]);
        ASSERT_NE(first, nullptr);
        repainted = first->upperSeries();
        area.PaintChart();
        // No events are handled between the repaint and this check, so the old line has to be
        // deleted during PaintChart itself. A deletion put off with deleteLater would not have
        // happened yet.
        EXPECT_TRUE(repainted.isNull()) << "the line of the area series a repaint replaced is still there";
        auto* second = qobject_cast<QAreaSeries*>(area.Chart()->series()[0]);
        ASSERT_NE(second, nullptr);
        last = second->upperSeries();
        // The new line has to be alive and filled here, as otherwise the null after the block
        // would prove nothing about the chart's destruction.
        ASSERT_FALSE(last.isNull());
        EXPECT_EQ(last->count(), 2);
    }
    EXPECT_TRUE(last.isNull()) << "the line of an area series outlived its chart";
}

} // namespace

// The charts are widgets, and Qt needs a QApplication in place before the first widget is made.
QZ_TEST_APPLICATION(QApplication, qz::test::kWidgetsTestApp)

// Counts read as whole numbers: the ticks of a chart without digits after the point go in whole steps, so
// a count of at most 1 reads "0, 1", not "0, 1, 1" (a tick at 0.5 printed without its fraction).
TEST(QZChart, WholeCountsGetWholeDistinctTicks) {
    for (const double top : {1.0, 2.0, 3.0, 7.0, 22.0, 130.0}) {
        SCOPED_TRACE(top);
        TQZLineChart line;
        line.SetDataAxisText("");
        line.SetLabelAxisText("");
        line.AddSeries("Person entered");
        for (int i = 0; i < 6; ++i) {
            line.SetLabel(i, std::to_string(10 + i) + ":00");
            // A single bucket holds the count and the others are zero, so top is the largest value
            // the range has to hold.
            line.AddValue(0, i == 3 ? top : 0);
        }
        line.resize(600, 220);
        Render(line, "linechart-whole-ticks-" + std::to_string(int(top)));
        QValueAxis* data = DataAxis(line);
        ASSERT_TRUE(data);
        ASSERT_GE(data->tickCount(), 2);
        EXPECT_GE(data->max(), top) << "the range holds the data";
        // One step fewer than ticks: 0 to 3 with 4 ticks gives a step of 1. A range of 0 to 1 with
        // 5 ticks would give 0.25, which the check below refuses.
        const double step = (data->max() - data->min()) / (data->tickCount() - 1);
        EXPECT_GE(step, 1);
        QStringList labels;
        for (int i = 0; i < data->tickCount(); ++i) {
            const double value = data->min() + i * step;
            EXPECT_EQ(value, std::round(value)) << "tick " << i;
            // Prints the tick as an axis without digits after the point does, so two ticks that
            // would read the same become equal texts.
            labels.append(QString::asprintf("%.0f", value));
        }
        // removeDuplicates returns how many entries it took out, so 0 means that no two ticks read
        // alike.
        EXPECT_EQ(labels.removeDuplicates(), 0) << labels.join(", ").toStdString();
    }
}

} // namespace QZChart_test
