#pragma once
// Chart controls for the statistics pages: TQZChart (one series of coloured slices, pie or donut) and
// TQZLineChart (up to 15 line series over a label axis), on the common base TQZBaseChart.
//
// The controls keep the chart-library interface the pages were written against (RMC_* styles, the library
// numbers of the conversion functions, BGR control colours), while Qt Charts draws: the "library chart" of a
// control is a QChart shown in a QChartView that fills the control. Pies and donuts are a QPieSeries (a hole
// for donuts); lines are QLineSeries/QSplineSeries or areas on a QValueAxis and a QCategoryAxis. Styles
// without a Qt Charts counterpart (3D, gradients, pyramids, cable) take the nearest flat look.
//
// Like the library, a control pushes its data into the chart when it paints: property writers store and ask
// for a repaint; PaintChart does the push at once (the queued repaint calls it).
//
// Colours: BackColor, TextColor, GridLineColor, GridBackColor and the legend's colours are BGR values
// (0x00BBGGRR); palette and slice colours are ARGB (0xAARRGGBB).
#include <QList>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(ERMChart, Exception)

class QChart;
class QChartView;
class QPieSeries;
class QAbstractSeries;
class QAbstractAxis;
class QCategoryAxis;
class QValueAxis;

enum TQZChartStyle {
    RMC_PIE_FLAT,
    RMC_PIE_GRADIENT,
    RMC_PIE_3D,
    RMC_PIE_3D_GRADIENT,
    RMC_DONUT_FLAT,
    RMC_DONUT_GRADIENT,
    RMC_DONUT_3D,
    RMC_DONUT_3D_GRADIENT,
    RMC_PYRAMIDE,
    RMC_PYRAMIDE3
};
enum TQZChartExplodeMode { RMC_EXPLODE_NONE, RMC_EXPLODE_SMALLEST, RMC_EXPLODE_BIGGEST };
enum TQZChartControlStyle {
    RMC_CTRLSTYLEFLAT,
    RMC_CTRLSTYLEFLATSHADOW,
    RMC_CTRLSTYLE3D,
    RMC_CTRLSTYLE3DLIGHT,
    RMC_CTRLSTYLEIMAGE,
    RMC_CTRLSTYLEIMAGETILED
};
enum TQZChartLegendAligment {
    RMC_LEGEND_NONE,
    RMC_LEGEND_TOP,
    RMC_LEGEND_LEFT,
    RMC_LEGEND_RIGHT,
    RMC_LEGEND_BOTTOM,
    RMC_LEGEND_UL,
    RMC_LEGEND_UR,
    RMC_LEGEND_LL,
    RMC_LEGEND_LR,
    RMC_LEGEND_ONVLABELS,
    RMC_LEGEND_CUSTOM_TOP,
    RMC_LEGEND_CUSTOM_LEFT,
    RMC_LEGEND_CUSTOM_RIGHT,
    RMC_LEGEND_CUSTOM_BOTTOM,
    RMC_LEGEND_CUSTOM_UL,
    RMC_LEGEND_CUSTOM_UR,
    RMC_LEGEND_CUSTOM_LL,
    RMC_LEGEND_CUSTOM_LR,
    RMC_LEGEND_CUSTOM_CENTER,
    RMC_LEGEND_CUSTOM_CR,
    RMC_LEGEND_CUSTOM_CL
};
enum TQZChartLegendStyle {
    RMC_LEGENDNORECT,
    RMC_LEGENDRECT,
    RMC_LEGENDRECTSHADOW,
    RMC_LEGENDROUNDRECT,
    RMC_LEGENDROUNDRECTSHADOW
};
enum TQZLineSeriesType { RMC_LINE_LINE, RMC_LINE_AREA, RMC_LINE_INDEXED, RMC_AREA_INDEXED };
enum TQZLineSeriesStyle {
    RMC_LINE_FLAT,
    RMC_LINE_FLAT_DOT,
    RMC_LINE_FLAT_DASH,
    RMC_LINE_FLAT_DASHDOT,
    RMC_LINE_FLAT_DASHDOTDOT,
    RMC_LINE_CABLE,
    RMC_LINE_3D,
    RMC_LINE_3D_GRADIENT,
    RMC_AREA_FLAT,
    RMC_AREA_FLAT_GRADIENT_V,
    RMC_AREA_FLAT_GRADIENT_H,
    RMC_AREA_FLAT_GRADIENT_C,
    RMC_AREA_3D,
    RMC_AREA_3D_GRADIENT_V,
    RMC_AREA_3D_GRADIENT_H,
    RMC_AREA_3D_GRADIENT_C,
    RMC_LINE_CABLE_SHADOW,
    RMC_LINE_SYMBOLONLY
};
enum TQZSeriesLineStyles {
    RMC_LSTYLE_LINE,
    RMC_LSTYLE_SPLINE,
    RMC_LSTYLE_STAIR,
    RMC_LSTYLE_LINE_AREA,
    RMC_LSTYLE_SPLINE_AREA,
    RMC_LSTYLE_STAIR_AREA
};
enum TQZAxisLineStyle {
    RMC_LINESTYLESOLID,
    RMC_LINESTYLEDASH,
    RMC_LINESTYLEDOT,
    RMC_LINESTYLEDASHDOT,
    RMC_LINESTYLENONE
};
enum TQZSeriesSymbolStyles {
    RMC_SYMBOL_NONE,
    RMC_SYMBOL_BULLET,
    RMC_SYMBOL_ROUND,
    RMC_SYMBOL_DIAMOND,
    RMC_SYMBOL_SQUARE,
    RMC_SYMBOL_STAR,
    RMC_SYMBOL_ARROW_DOWN,
    RMC_SYMBOL_ARROW_UP,
    RMC_SYMBOL_POINT,
    RMC_SYMBOL_CIRCLE,
    RMC_SYMBOL_RECTANGLE,
    RMC_SYMBOL_CROSS,
    RMC_SYMBOL_BULLET_SMALL,
    RMC_SYMBOL_ROUND_SMALL,
    RMC_SYMBOL_DIAMOND_SMALL,
    RMC_SYMBOL_SQUARE_SMALL,
    RMC_SYMBOL_STAR_SMALL,
    RMC_SYMBOL_ARROW_DOWN_SMALL,
    RMC_SYMBOL_ARROW_UP_SMALL,
    RMC_SYMBOL_POINT_SMALL,
    RMC_SYMBOL_CIRCLE_SMALL,
    RMC_SYMBOL_RECTANGLE_SMALL,
    RMC_SYMBOL_CROSS_SMALL
};
enum TQZTextAlignment { RMC_TEXTCENTER, RMC_TEXTLEFT, RMC_TEXTRIGHT, RMC_TEXTDOWNWARD, RMC_TEXTUPWARD };
enum TQZGridBicolorMode { RMC_BICOLOR_NONE, RMC_BICOLOR_DATAAXIS, RMC_BICOLOR_LABELAXIS, RMC_BICOLOR_BOTH };

// The chart library's numbers for the enumerations, kept for callers that store them.
int ConvertChartStyle(TQZChartStyle value);
int ConvertChartExplodeMode(TQZChartExplodeMode value);
int ConvertLegendAligment(TQZChartLegendAligment value);
int ConvertChartLegendStyle(TQZChartLegendStyle value);
int ConvertLineSeriesType(TQZLineSeriesType value);
int ConvertLineSeriesStyle(TQZLineSeriesStyle value);
int ConvertSeriesLineStyles(TQZSeriesLineStyles value);
int ConvertAxisLineStyle(TQZAxisLineStyle value);
int ConvertSeriesSymbolStyles(TQZSeriesSymbolStyles value);
int ConvertTextAlignment(TQZTextAlignment value);

// A control colour (0x00BBGGRR) as a QColor.
QColor ColorFromBGR(uint32_t bgr);

// The slice palette: 64 ARGB colours, taken in order.
constexpr int kChartPaletteSize = 64;
uint32_t ChartPaletteColor(int index);

struct TQZSeries {
    std::vector<double> Values;
    std::vector<uint32_t> Colors; // one per value, ARGB (TQZChart only)
    int Count = 0;
};

class TQZBaseChart;

class TQZLegendProperties {
  public:
    explicit TQZLegendProperties(TQZBaseChart* chart) : m_chart(chart) {}

    TQZChartLegendAligment Align() const { return m_align; }
    // Setting RMC_LEGEND_NONE first remembers the current alignment.
    void SetAlign(TQZChartLegendAligment value);
    TQZChartLegendStyle Style() const { return m_style; }
    void SetStyle(TQZChartLegendStyle value);
    uint32_t BackColor() const { return m_backColor; }
    void SetBackColor(uint32_t value);
    uint32_t TextColor() const { return m_textColor; }
    void SetTextColor(uint32_t value);
    int FontSize() const { return m_fontSize; }
    void SetFontSize(int value);
    bool FontBold() const { return m_fontBold; }
    void SetFontBold(bool value);
    // The last alignment other than none.
    TQZChartLegendAligment RememberedAlign() const { return m_rememberedAlign; }

  private:
    void Changed();

    TQZBaseChart* m_chart;
    TQZChartLegendAligment m_align = RMC_LEGEND_NONE;
    TQZChartLegendStyle m_style = RMC_LEGENDROUNDRECT;
    uint32_t m_backColor = 0;
    uint32_t m_textColor = 0;
    int m_fontSize = 8;
    bool m_fontBold = true;
    TQZChartLegendAligment m_rememberedAlign = RMC_LEGEND_RIGHT;
};

class TQZBaseChart : public QWidget {
  public:
    static constexpr int kMaxTextLength = 100;

    explicit TQZBaseChart(QWidget* owner = nullptr);
    ~TQZBaseChart() override;

    // A new series; returns its index.
    virtual int AddSeries(const std::string& name) = 0;
    // Rebuilds the chart from scratch (Reinit: the chart exists and is being built again).
    virtual void CreateChart(bool reinit);
    // Drops every series and legend text and builds the chart again.
    virtual void ClearChart();
    // Pushes the data into the chart now (what a paint does).
    virtual void PaintChart() = 0;

    int ChartID() const { return m_chartID; }
    bool ChartExists() const { return m_chartExists; }
    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);
    uint32_t BackColor() const { return m_backColor; }
    void SetBackColor(uint32_t value);
    TQZChartControlStyle ChartControlStyle() const { return m_controlStyle; }
    void SetChartControlStyle(TQZChartControlStyle value);
    int DistFromBorder() const { return m_distFromBorder; }
    void SetDistFromBorder(int value);
    bool EnableAlphaBlend() const { return m_enableAlphaBlend; }
    void SetEnableAlphaBlend(bool value);
    bool ShowLegend() const { return m_showLegend; }
    void SetShowLegend(bool value);
    TQZLegendProperties& LegendProperties() { return m_legend; }

    int SeriesCount() const { return int(m_series.size()); }
    const TQZSeries& Series(int index) const { return m_series.at(size_t(index)); }
    const std::vector<std::string>& LegendTexts() const { return m_legendTexts; }

    // The Qt chart behind the control (for tests and pages that print it).
    QChart* Chart() const { return m_chart; }
    // Asks for a paint: the data goes into the chart at the next turn of the event loop.
    void Repaint();

  protected:
    virtual const char* ClassName() const = 0;
    virtual void CreateSeries() = 0;
    // Runs one named step; an exception inside becomes ERMChart "Failed to call <class>.<step>: <E>=<msg>.".
    void Step(const std::string& name, const std::function<void()>& body);
    // The next palette colour (the palette starts again after its 64th colour).
    uint32_t NextPaletteColor();
    // The legend: shown at the converted alignment with the legend properties, or hidden.
    void AddLegend();
    void ApplyAlphaBlend();
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    std::vector<TQZSeries> m_series;
    std::vector<std::string> m_legendTexts;
    int m_paletteIndex = 0;
    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;

    // Empties the chart (the library's reset): no series, no axes.
    void ResetChart();

  private:
    void ApplyRegion();
    void ApplyCaption();
    void ApplyBackground();
    // A legend beside the chart shows no more rows than the chart is high (the rest scroll out of sight):
    // the control's minimum height grows to hold every row (at most half the screen), and falls back to the
    // one set from outside.
    void FitHeightToLegend();

    int m_chartID;
    bool m_chartExists = false;
    std::string m_caption = "QZ Chart";
    uint32_t m_backColor = 0xF0FBFF;
    TQZChartControlStyle m_controlStyle = RMC_CTRLSTYLEFLAT;
    int m_distFromBorder = 0;
    bool m_enableAlphaBlend = true;
    bool m_showLegend = false;
    TQZLegendProperties m_legend{this};
    bool m_repaintQueued = false;
    int m_outerMinimumHeight = 0;   // the minimum height set from outside
    int m_legendMinimumHeight = -1; // the minimum height last set for the legend
};

class TQZChart : public TQZBaseChart {
  public:
    explicit TQZChart(QWidget* owner = nullptr);

    int AddSeries(const std::string& name) override;
    void CreateChart(bool reinit) override;
    void ClearChart() override;
    void PaintChart() override;
    // A slice: colour -1 takes the next palette colour; a value of 0 adds nothing.
    void AddValue(int64_t color, const std::string& label, double value);

    TQZChartStyle ChartStyle() const { return m_chartStyle; }
    void SetChartStyle(TQZChartStyle value);
    TQZChartExplodeMode ExplodeMode() const { return m_explodeMode; }
    void SetExplodeMode(TQZChartExplodeMode value);

    QPieSeries* PieSeries() const { return m_pie; }

  protected:
    const char* ClassName() const override { return "TQZChart"; }
    void CreateSeries() override;

  private:
    void ApplyChartStyle();
    void ApplyExplodeMode();

    TQZChartStyle m_chartStyle = RMC_DONUT_3D_GRADIENT;
    TQZChartExplodeMode m_explodeMode = RMC_EXPLODE_NONE;
    QPieSeries* m_pie = nullptr;
};

class TQZLineChart : public TQZBaseChart {
  public:
    static constexpr int kMaxSeries = 15;

    explicit TQZLineChart(QWidget* owner = nullptr);

    // Raises ERMChart "Too many series in chart." for a 16th series.
    int AddSeries(const std::string& name) override;
    void CreateChart(bool reinit) override;
    void ClearChart() override;
    void PaintChart() override;
    // Appends the value to the series; an index beyond the series count is ignored.
    void AddValue(int seriesIndex, double value);
    // Sets the label at index; an index at or above LabelAxisRes is ignored.
    void SetLabel(int index, const std::string& text);
    const std::vector<std::string>& Labels() const { return m_labels; }

    TQZAxisLineStyle AxisLineStyle() const { return m_axisLineStyle; }
    void SetAxisLineStyle(TQZAxisLineStyle value) { m_axisLineStyle = value; }
    TQZLineSeriesType LineSeriesType() const { return m_lineSeriesType; }
    void SetLineSeriesType(TQZLineSeriesType value) { m_lineSeriesType = value; }
    TQZLineSeriesStyle LineSeriesStyle() const { return m_lineSeriesStyle; }
    void SetLineSeriesStyle(TQZLineSeriesStyle value) { m_lineSeriesStyle = value; }
    TQZSeriesLineStyles SeriesLineStyles() const { return m_seriesLineStyles; }
    void SetSeriesLineStyles(TQZSeriesLineStyles value) { m_seriesLineStyles = value; }
    TQZSeriesSymbolStyles SeriesSymbolStyles() const { return m_symbolStyle; }
    // Passed on at once, without a repaint.
    void SetSeriesSymbolStyles(TQZSeriesSymbolStyles value);
    const std::string& DataUnit() const { return m_dataUnit; }
    void SetDataUnit(const std::string& value) { m_dataUnit = value; }
    double MinValue() const { return m_minValue; }
    void SetMinValue(double value) { m_minValue = value; }
    double MaxValue() const { return m_maxValue; }
    void SetMaxValue(double value) { m_maxValue = value; }
    uint32_t TextColor() const { return m_textColor; }
    void SetTextColor(uint32_t value) { m_textColor = value; }
    bool ValueLabel() const { return m_valueLabel; }
    void SetValueLabel(bool value) { m_valueLabel = value; }
    int DataAxisRes() const { return m_dataAxisRes; }
    void SetDataAxisRes(int value) { m_dataAxisRes = value; }
    bool GridGradient() const { return m_gridGradient; }
    void SetGridGradient(bool value) { m_gridGradient = value; }
    int LabelAxisRes() const { return m_labelAxisRes; }
    // Gives that many empty labels.
    void SetLabelAxisRes(int value);
    const std::string& DataAxisText() const { return m_dataAxisText; }
    void SetDataAxisText(const std::string& value) { m_dataAxisText = value; }
    const std::string& LabelAxisText() const { return m_labelAxisText; }
    void SetLabelAxisText(const std::string& value) { m_labelAxisText = value; }
    uint32_t GridLineColor() const { return m_gridLineColor; }
    void SetGridLineColor(uint32_t value) { m_gridLineColor = value; }
    uint32_t GridBackColor() const { return m_gridBackColor; }
    void SetGridBackColor(uint32_t value) { m_gridBackColor = value; }
    TQZTextAlignment DataTextAligment() const { return m_dataTextAlignment; }
    void SetDataTextAligment(TQZTextAlignment value) { m_dataTextAlignment = value; }
    TQZTextAlignment LabelTextAligment() const { return m_labelTextAlignment; }
    void SetLabelTextAligment(TQZTextAlignment value) { m_labelTextAlignment = value; }
    int DigitsInDataAxis() const { return m_digitsInDataAxis; }
    void SetDigitsInDataAxis(int value) { m_digitsInDataAxis = value; }
    TQZGridBicolorMode BiColorMode() const { return m_biColorMode; }
    void SetBiColorMode(TQZGridBicolorMode value) { m_biColorMode = value; }

  protected:
    const char* ClassName() const override { return "TQZLineChart"; }
    void CreateSeries() override;

  private:
    void AddGrid();
    void AddDataAxis();
    void AddLabelAxis();
    // Every step-th label position gets its text (the first always); the others stay unnamed.
    void FillLabelAxis(QCategoryAxis* axis, int step) const;
    // Lays the chart out and thins the axes until the chart library cuts no label to "...".
    void FitAxisLabels();
    void StyleAxis(QAbstractAxis* axis, const std::string& title, TQZTextAlignment alignment, bool bicolor);
    void ApplySymbols();
    void SetSeriesData();
    QList<QPointF> Points(const TQZSeries& series) const;

    TQZAxisLineStyle m_axisLineStyle = RMC_LINESTYLESOLID;
    TQZLineSeriesType m_lineSeriesType = RMC_LINE_LINE;
    TQZLineSeriesStyle m_lineSeriesStyle = RMC_LINE_CABLE;
    TQZSeriesLineStyles m_seriesLineStyles = RMC_LSTYLE_SPLINE;
    TQZSeriesSymbolStyles m_symbolStyle = RMC_SYMBOL_ROUND;
    std::string m_dataUnit;
    double m_minValue = 0;
    double m_maxValue = 100;
    uint32_t m_textColor = 0;
    bool m_valueLabel = false;
    int m_dataAxisRes = 6;
    bool m_gridGradient = false;
    int m_labelAxisRes = 0;
    std::string m_dataAxisText = "Data Axis";
    std::string m_labelAxisText = "Label Axis";
    uint32_t m_gridLineColor = 0;
    uint32_t m_gridBackColor = 0x808080;
    TQZTextAlignment m_dataTextAlignment = RMC_TEXTCENTER;
    TQZTextAlignment m_labelTextAlignment = RMC_TEXTCENTER;
    int m_digitsInDataAxis = 0;
    TQZGridBicolorMode m_biColorMode = RMC_BICOLOR_NONE;
    std::vector<std::string> m_labels;
    bool m_nonZeroAdded = false;
    std::vector<QAbstractSeries*> m_lineSeries; // the chart's series, one per series record
};
