/*
 * Draws pie, donut and line charts with Qt Charts, keeping the data apart from the Qt objects that
 * show it. Adding a value stores it in plain vectors and asks Repaint for one queued PaintChart.
 * There the pie refills the slices of its lasting series, while the line chart deletes its series
 * and axes and builds them anew from the stored data. Axes have to exist before series, because a
 * new series attaches itself to the axes it finds. The building steps run inside Step, which turns
 * an exception into an ERMChart naming the chart class and the step.
 */
#include "uikit/QZChart.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLineSeries>
#include <QMetaObject>
#include <QPieSeries>
#include <QPieSlice>
#include <QScreen>
#include <QSplineSeries>
#include <QValueAxis>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/qt/QZQtText.h"

namespace {

// Entries are ARGB with alpha in the top byte, because the charts read them through
// QColor::fromRgba. The colour properties are BGR and go through ColorFromBGR, so the two kinds
// must not be mixed.
constexpr uint32_t kPalette[kChartPaletteSize] = {
    0xFFDEB887, 0xFF5F9EA0, 0xFF7FFF00, 0xFF8B008B, 0xFFD2691E, 0xFFFF7F50, 0xFF6495ED, 0xFF6633FF,
    0xFFDC143C, 0xFF00FFFF, 0xFF00008B, 0xFF663333, 0xFF993366, 0xFF008B8B, 0xFFCC9933, 0xFFB8860B,
    0xFFA9A9A9, 0xFF006400, 0xFFBDB76B, 0xFFFFFF99, 0xFF556B2F, 0xFFFF8C00, 0xFF9932CC, 0xFF8B0000,
    0xFFE9967A, 0xFF8FBC8B, 0xFF483D8B, 0xFF2F4F4F, 0xFF00CED1, 0xFF9400D3, 0xFFFFF8DC, 0xFFFF1493,
    0xFF330066, 0xFF6600CC, 0xFFCC3399, 0xFF00BFFF, 0xFFFFCC00, 0xFF336699, 0xFF696969, 0xFF1E90FF,
    0xFFCC99FF, 0xFF99CC99, 0xFFB22222, 0xFFFFFAF0, 0xFF228B22, 0xFFDCDCDC, 0xFFF8F8FF, 0xFFCCFFCC,
    0xFFF0F8FF, 0xFFFAEBD7, 0xFF7FFFD4, 0xFF669966, 0xFFFF6633, 0xFF669933, 0xFFF0FFFF, 0xFF6699FF,
    0xFFCCCC33, 0xFFF5F5DC, 0xFFFFE4C4, 0xFFFFD700, 0xFFFFEBCD, 0xFF0000FF, 0xFF8A2BE2, 0xFFA52A2A};

// Chart IDs only grow, so two charts alive at the same time never share one.
std::atomic<int> g_nextChartID{1};

// At most maxChars characters (not bytes) of a UTF-8 text.
std::string CutText(const std::string& text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls
        // on the first byte of the character that is one too many: with maxChars 2, "aéb" (4
        // bytes) is cut before the b and keeps 3 bytes.
        if ((uint8_t(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// Qt docks a legend at one of four edges, so the many positions fold into these. Values not listed
// go to the right edge; RMC_LEGEND_NONE would too, but AddLegend hides the legend before it asks
// for an edge.
Qt::Alignment LegendAlignment(TQZChartLegendAligment align) {
    switch (align) {
    case RMC_LEGEND_TOP:
    case RMC_LEGEND_UL:
    case RMC_LEGEND_UR:
    case RMC_LEGEND_CUSTOM_TOP:
    case RMC_LEGEND_CUSTOM_UL:
    case RMC_LEGEND_CUSTOM_UR:
        return Qt::AlignTop;
    case RMC_LEGEND_LEFT:
    case RMC_LEGEND_CUSTOM_LEFT:
    case RMC_LEGEND_CUSTOM_CL:
        return Qt::AlignLeft;
    case RMC_LEGEND_BOTTOM:
    case RMC_LEGEND_LL:
    case RMC_LEGEND_LR:
    case RMC_LEGEND_CUSTOM_BOTTOM:
    case RMC_LEGEND_CUSTOM_LL:
    case RMC_LEGEND_CUSTOM_LR:
        return Qt::AlignBottom;
    default:
        return Qt::AlignRight;
    }
}

Qt::PenStyle AxisPenStyle(TQZAxisLineStyle style) {
    switch (style) {
    case RMC_LINESTYLEDASH:
        return Qt::DashLine;
    case RMC_LINESTYLEDOT:
        return Qt::DotLine;
    case RMC_LINESTYLEDASHDOT:
        return Qt::DashDotLine;
    case RMC_LINESTYLENONE:
        return Qt::NoPen;
    default:
        return Qt::SolidLine;
    }
}

int LabelAngle(TQZTextAlignment alignment) {
    return alignment == RMC_TEXTUPWARD ? -90 : alignment == RMC_TEXTDOWNWARD ? 90 : 0;
}

// Whole-number labels (no digits after the point) count things: the ticks go in whole steps of 1, 2 or 5
// times a power of ten, at most `most` of them, so no two labels read alike ("0, 1, 1") and none is a
// fraction rounded.
void SetWholeTicks(QValueAxis* axis, double low, double high, int most) {
    const double first = std::floor(low);
    // The span is at least 1, so equal ends still give a range. Example: low 0, high 7 and most 5
    // give span 7; step 1 needs 8 ticks, step 2 needs ceil(3.5) + 1 = 5 and fits, so the axis
    // reads 0, 2, 4, 6, 8.
    const double span = std::max(1.0, std::ceil(high) - first);
    most = std::max(2, most);
    double step = 1;
    for (double scale = 1; std::isfinite(scale); scale *= 10) {
        bool fits = false;
        for (const double multiple : {1.0, 2.0, 5.0}) {
            step = multiple * scale;
            // An axis has one tick more than it has intervals, hence the + 1. Steps are tried in
            // rising order, so the first that fits is the finest.
            if (std::ceil(span / step) + 1 <= most) {
                fits = true;
                break;
            }
        }
        if (fits) break;
    }
    const double intervals = std::max(1.0, std::ceil(span / step));
    axis->setTickType(QValueAxis::TicksFixed);
    // The top is raised to a whole number of steps so that the last tick falls on the end. Ticks
    // count from floor(low), which need not be a multiple of the step: low 3 with step 2 gives 3,
    // 5, 7.
    axis->setRange(first, first + intervals * step);
    axis->setTickCount(int(intervals) + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Library numbers

int ConvertChartStyle(TQZChartStyle value) {
    return 51 + int(value);
}
int ConvertChartExplodeMode(TQZChartExplodeMode value) {
    return -int(value);
}
// Ordinals 1 to 9 keep their value and later ones move up by one, so 10 is never returned: ordinal
// 9 gives 9, ordinal 10 gives 11.
int ConvertLegendAligment(TQZChartLegendAligment value) {
    const int ordinal = int(value);
    return ordinal == 0 ? -1 : ordinal <= 9 ? ordinal : ordinal + 1;
}
int ConvertChartLegendStyle(TQZChartLegendStyle value) {
    return int(value) + 1;
}
int ConvertLineSeriesType(TQZLineSeriesType value) {
    return 21 + int(value);
}
int ConvertLineSeriesStyle(TQZLineSeriesStyle value) {
    // Indexed by the enumerator's ordinal, so the table has to keep the order of the enumeration
    // and hold an entry for each enumerator. The numbers are not one unbroken run: 20 and 33 do
    // not occur.
    static constexpr int kNumbers[] = {21, 19, 18, 17, 16, 22, 23, 24, 25,
                                       26, 27, 28, 29, 30, 31, 32, 34, 35};
    return kNumbers[int(value)];
}
int ConvertSeriesLineStyles(TQZSeriesLineStyles value) {
    return int(value) + 1;
}
int ConvertAxisLineStyle(TQZAxisLineStyle value) {
    static constexpr int kNumbers[] = {0, 1, 2, 3, 6};
    return kNumbers[int(value)];
}
// Ordinals 1 and 12 go to 21 and 22, and the others close the gaps these leave: 2 gives 1, 11
// gives 10, 13 gives 11.
int ConvertSeriesSymbolStyles(TQZSeriesSymbolStyles value) {
    const int ordinal = int(value);
    if (ordinal == 0) return 0;
    if (ordinal == 1) return 21;
    if (ordinal <= 11) return ordinal - 1;
    if (ordinal == 12) return 22;
    return ordinal - 2;
}
int ConvertTextAlignment(TQZTextAlignment value) {
    return int(value);
}

// Red is the low byte; the top byte is ignored and the colour is opaque. 0x00FF8000 gives red 0,
// green 128, blue 255.
QColor ColorFromBGR(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t ChartPaletteColor(int index) {
    return kPalette[size_t(index) % kChartPaletteSize];
}

// ---------------------------------------------------------------------------------------------------------
// Legend properties

void TQZLegendProperties::SetAlign(TQZChartLegendAligment value) {
    // Only a change from visible to hidden is remembered. Hiding twice therefore keeps the last
    // visible position, which SetShowLegend(true) brings back, instead of overwriting it with
    // RMC_LEGEND_NONE.
    if (value == RMC_LEGEND_NONE && m_align != RMC_LEGEND_NONE) m_rememberedAlign = m_align;
    m_align = value;
    Changed();
}
void TQZLegendProperties::SetStyle(TQZChartLegendStyle value) {
    m_style = value;
    Changed();
}
void TQZLegendProperties::SetBackColor(uint32_t value) {
    m_backColor = value;
    Changed();
}
void TQZLegendProperties::SetTextColor(uint32_t value) {
    m_textColor = value;
    Changed();
}
void TQZLegendProperties::SetFontSize(int value) {
    m_fontSize = value;
    Changed();
}
void TQZLegendProperties::SetFontBold(bool value) {
    m_fontBold = value;
    Changed();
}
// Properties without a chart are just stored. With one, a repaint is enough, because PaintChart
// calls AddLegend, which reads them afresh.
void TQZLegendProperties::Changed() {
    if (m_chart) m_chart->Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Base

TQZBaseChart::TQZBaseChart(QWidget* owner) : QWidget(owner), m_chartID(g_nextChartID.fetch_add(1)) {
    resize(320, 240);
}

TQZBaseChart::~TQZBaseChart() {
    m_series.clear();
    m_legendTexts.clear();
}

// The name is only used for the error text, so it should tell which stage failed, such as
// "CreateChart(True).RMC_AddCaption". Exceptions not derived from std::exception pass through
// unchanged.
void TQZBaseChart::Step(const std::string& name, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        throw ERMChart(
            Format("Failed to call %s.%s: %s=%s.", {ClassName(), name, ExceptionClassName(e), e.what()}));
    }
}

// With reinit false the Qt chart and its view are made, once; a further call keeps them. With
// reinit true only the region and caption are applied again, and nothing happens if there is no
// chart yet. Derived classes extend both cases.
void TQZBaseChart::CreateChart(bool reinit) {
    const std::string step = std::string("CreateChart(") + (reinit ? "True" : "False") + ").";
    if (!reinit) {
        Step(step + "RMC_CreateChart", [&] {
            if (!m_chart) {
                m_chart = new QChart;
                // The view takes ownership of the chart and is itself a child of this widget, so
                // neither is deleted by hand.
                m_view = new QChartView(m_chart, this);
                m_view->setFrameShape(QFrame::NoFrame);
                m_view->setRenderHint(QPainter::Antialiasing);
                m_view->setGeometry(rect());
                m_chart->legend()->hide();
            }
            if (!m_chart) throw ERMChart("Error creating chart.");
            ApplyBackground();
            // Set last, so that a failure in the lines above leaves the chart marked as missing
            // and the setters keep to storing values.
            m_chartExists = true;
        });
    }
    if (!m_chartExists) return;
    Step(step + "RMC_AddRegion", [&] { ApplyRegion(); });
    Step(step + "RMC_AddCaption", [&] { ApplyCaption(); });
}

// Removes series and axes but leaves the background, title and legend objects alone.
// removeAllSeries deletes the series, whereas removeAxis hands the axis back to the caller, hence
// the explicit delete. Pointers to series kept elsewhere (m_pie, m_lineSeries) are dangling
// afterwards and have to be dropped by the derived class.
void TQZBaseChart::ResetChart() {
    if (!m_chart) return;
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
}

void TQZBaseChart::ClearChart() {
    m_series.clear();
    m_legendTexts.clear();
    m_paletteIndex = 0;
    if (m_chartExists) ResetChart();
    // For an existing chart this is the reinit case, and the virtual call lets the line chart put
    // back the grid and axes that the reset has just removed.
    CreateChart(m_chartExists);
    Repaint();
}

// Many calls in a row, such as one for each added value, end in one paint: the first queues it and
// the others see the flag. Painting therefore happens after the caller has returned to the event
// loop. With this as the context object, a queued paint is dropped when the widget is destroyed
// first.
void TQZBaseChart::Repaint() {
    update();
    if (m_repaintQueued) return;
    m_repaintQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before painting, so that a Repaint asked for during the paint, or after it
            // has failed, queues a new one. Exceptions stop here because the event loop is the
            // caller.
            m_repaintQueued = false;
            try {
                PaintChart();
                FitHeightToLegend();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        },
        Qt::QueuedConnection);
}

uint32_t TQZBaseChart::NextPaletteColor() {
    // The index runs on with every colour taken; the palette starts again after its last colour.
    return ChartPaletteColor(m_paletteIndex++);
}

void TQZBaseChart::AddLegend() {
    Step("RMC_AddLegend", [&] {
        QLegend* legend = m_chart->legend();
        const TQZLegendProperties& props = m_legend;
        // Returning here leaves the legend's earlier look in place; it is set again in full when
        // an alignment comes back.
        if (props.Align() == RMC_LEGEND_NONE) {
            legend->hide();
            return;
        }
        legend->setAlignment(LegendAlignment(props.Align()));
        QFont font = legend->font();
        font.setPointSize(props.FontSize());
        font.setBold(props.FontBold());
        legend->setFont(font);
        legend->setLabelColor(ColorFromBGR(props.TextColor()));
        // A back colour of 0 draws no background, whatever the style.
        const bool background = props.Style() != RMC_LEGENDNORECT && props.BackColor() != 0;
        legend->setBackgroundVisible(background);
        if (background) {
            legend->setBrush(ColorFromBGR(props.BackColor()));
            legend->setPen(QPen(ColorFromBGR(props.TextColor())));
        }
        legend->show();
    });
}

void TQZBaseChart::FitHeightToLegend() {
    if (!m_chart) return;
    // A minimum height other than the one set here last time came from outside and becomes the new
    // base. Example: the page asks for 200 and the legend raises it to 340. At the next paint 340
    // is recognised as our own, so the base stays 200 and is restored once the legend is gone.
    if (minimumHeight() != m_legendMinimumHeight) m_outerMinimumHeight = minimumHeight();
    int wanted = m_outerMinimumHeight;
    QLegend* legend = m_chart->legend();
    const qsizetype markers = legend->markers().size();
    // Only a legend at the left or right stacks its entries downwards, and a single entry already
    // fits in the size hint.
    if (legend->isVisible() && markers > 1 && (legend->alignment() & (Qt::AlignLeft | Qt::AlignRight))) {
        // The chart lays itself out now: what is not the legend (title, margins) keeps its height.
        if (QGraphicsLayout* layout = m_chart->layout()) layout->activate();
        const qreal others = m_chart->size().height() - legend->geometry().height();
        // The legend's own hint holds one row; every further row is a line of its font and the marker's
        // margins above and below.
        const qreal row = QFontMetricsF(legend->font()).height() + 8;
        // With a hint of 30, a font height of 15 and 4 markers, a row is 23 and the legend needs
        // 30 + 3 * 23 = 99, to which the height of title and margins is added.
        const qreal rows = legend->effectiveSizeHint(Qt::MinimumSize).height() + row * qreal(markers - 1);
        int legendHeight = int(std::ceil(others + rows));
        // Never more than half the screen: a legend of many more series scrolls its last rows as before.
        if (const QScreen* shown = screen())
            legendHeight = std::min(legendHeight, shown->availableGeometry().height() / 2);
        wanted = std::max(wanted, legendHeight);
    }
    m_legendMinimumHeight = wanted;
    // A resize that follows from this queues one more paint through resizeEvent.
    if (minimumHeight() != wanted) setMinimumHeight(wanted);
}

// Works on the series that exist now. New ones start opaque, which is why both CreateSeries
// methods call this again.
void TQZBaseChart::ApplyAlphaBlend() {
    if (!m_chart) return;
    for (QAbstractSeries* series : m_chart->series())
        series->setOpacity(m_enableAlphaBlend ? 0.85 : 1.0);
}

void TQZBaseChart::ApplyRegion() {
    const int d = m_distFromBorder;
    m_chart->setMargins(QMargins(d, d, d, d));
}

void TQZBaseChart::ApplyCaption() {
    m_chart->setTitle(QText(m_caption));
    QFont font = m_chart->titleFont();
    font.setPointSize(10);
    font.setBold(true);
    m_chart->setTitleFont(font);
}

// Not part of the reinit case: ResetChart leaves the background alone, so it is applied at
// creation and when a setter changes it.
void TQZBaseChart::ApplyBackground() {
    const QColor back = ColorFromBGR(m_backColor);
    m_chart->setBackgroundBrush(back);
    m_chart->setBackgroundRoundness(0);
    // Shadowed and 3D control styles keep only their shadow: the nearest flat look.
    m_chart->setDropShadowEnabled(m_controlStyle == RMC_CTRLSTYLEFLATSHADOW ||
                                  m_controlStyle == RMC_CTRLSTYLE3D ||
                                  m_controlStyle == RMC_CTRLSTYLE3DLIGHT);
    m_view->setBackgroundBrush(back);
}

// Like the setters below, it only stores the value while there is no chart; creating the chart or
// its series applies it later.
void TQZBaseChart::SetCaption(const std::string& value) {
    m_caption = value;
    if (!m_chartExists) return;
    ApplyCaption();
    Repaint();
}

void TQZBaseChart::SetBackColor(uint32_t value) {
    m_backColor = value;
    if (!m_chartExists) return;
    ApplyBackground();
    Repaint();
}

void TQZBaseChart::SetChartControlStyle(TQZChartControlStyle value) {
    m_controlStyle = value;
    if (!m_chartExists) return;
    ApplyBackground();
    Repaint();
}

void TQZBaseChart::SetDistFromBorder(int value) {
    m_distFromBorder = value;
    if (!m_chartExists) return;
    ApplyRegion();
    Repaint();
}

void TQZBaseChart::SetEnableAlphaBlend(bool value) {
    m_enableAlphaBlend = value;
    if (!m_chartExists) return;
    ApplyAlphaBlend();
    Repaint();
}

void TQZBaseChart::SetShowLegend(bool value) {
    m_showLegend = value;
    if (!m_chartExists) return;
    // Goes through SetAlign so that hiding remembers the position and the legend repaints.
    m_legend.SetAlign(value ? m_legend.RememberedAlign() : RMC_LEGEND_NONE);
}

void TQZBaseChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view is in no layout, so it follows the widget's size by hand. The repaint after it is
    // needed because the legend's height and the thinning of axis labels depend on the size.
    if (m_view) m_view->setGeometry(rect());
    Repaint();
}

void TQZBaseChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FitAxisLabels does nothing while the view is hidden, so labels are first fitted by the paint
    // queued here.
    Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Pie and donut

TQZChart::TQZChart(QWidget* owner) : TQZBaseChart(owner) {
    // Called from the derived constructor because a virtual call in the base constructor would not
    // reach this class's CreateChart.
    CreateChart(false);
    AddLegend();
}

void TQZChart::CreateChart(bool reinit) {
    TQZBaseChart::CreateChart(reinit);
    // The reinit case adds no series, since ClearChart adds one itself after the reset.
    if (!reinit) AddSeries("Series 1");
}

void TQZChart::ClearChart() {
    m_pie = nullptr; // the reset deletes it
    TQZBaseChart::ClearChart();
    AddSeries("Series 1");
}

// The name is not used: a pie's legend lists its values, whose texts come with AddValue. The
// series is made first, so a failure leaves m_series as it was.
int TQZChart::AddSeries(const std::string&) {
    Step("RMC_AddChartSeries", [&] { CreateSeries(); });
    m_series.emplace_back();
    return int(m_series.size()) - 1;
}

void TQZChart::CreateSeries() {
    m_pie = new QPieSeries;
    m_chart->addSeries(m_pie);
    ApplyChartStyle();
    ApplyAlphaBlend();
}

void TQZChart::AddValue(int64_t color, const std::string& label, double value) {
    // Zero values are dropped whole, taking no palette colour and no legend text. Values, colours
    // and legend texts thus grow together, and PaintChart can pair them by index.
    if (m_series.empty() || value == 0) return;
    // The wider type keeps -1, which asks for the next palette colour, apart from opaque white,
    // 0xFFFFFFFF. Other colours are ARGB, so the alpha byte has to be set: 0x00DC143C would be
    // fully transparent.
    const uint32_t argb = color == -1 ? NextPaletteColor() : uint32_t(color);
    TQZSeries& series = m_series[0];
    series.Values.push_back(value);
    series.Colors.push_back(argb);
    ++series.Count;
    m_legendTexts.push_back(CutText(label, kMaxTextLength));
    Repaint();
}

void TQZChart::SetChartStyle(TQZChartStyle value) {
    m_chartStyle = value;
    if (!ChartExists()) return;
    ApplyChartStyle();
    Repaint();
}

void TQZChart::SetExplodeMode(TQZChartExplodeMode value) {
    m_explodeMode = value;
    if (!ChartExists()) return;
    ApplyExplodeMode();
    Repaint();
}

// The range test needs the donut styles to stand side by side in the enumeration. Both sizes are
// relative, so the pie scales with the widget.
void TQZChart::ApplyChartStyle() {
    if (!m_pie) return;
    // Donuts have a hole; 3D, gradients and pyramids are drawn flat.
    const bool donut = m_chartStyle >= RMC_DONUT_FLAT && m_chartStyle <= RMC_DONUT_3D_GRADIENT;
    m_pie->setPieSize(0.8);
    m_pie->setHoleSize(donut ? 0.45 : 0.0);
}

void TQZChart::ApplyExplodeMode() {
    if (!m_pie) return;
    const QList<QPieSlice*> slices = m_pie->slices();
    QPieSlice* chosen = nullptr;
    for (QPieSlice* slice : slices) {
        slice->setExploded(false);
        // Strict comparison makes the first of several equal slices win: for 3, 1, 1 the smallest
        // is the second slice. Any other mode chooses none, and all slices stay in.
        if (m_explodeMode == RMC_EXPLODE_SMALLEST && (!chosen || slice->value() < chosen->value()))
            chosen = slice;
        if (m_explodeMode == RMC_EXPLODE_BIGGEST && (!chosen || slice->value() > chosen->value()))
            chosen = slice;
    }
    if (chosen) chosen->setExploded(true);
}

void TQZChart::PaintChart() {
    if (!m_chart || !ChartExists() || m_series.empty() || !m_pie) return;
    AddLegend();
    const TQZSeries& series = m_series[0];
    Step("RMC_SetSeriesData", [&] {
        // Deletes the old slices; the series itself stays, so style and opacity need no new
        // setting. The fresh slices come without colours or explosion, which the next step gives
        // them.
        m_pie->clear();
        for (size_t i = 0; i < series.Values.size(); ++i) {
            auto* slice = new QPieSlice(i < m_legendTexts.size() ? QText(m_legendTexts[i]) : QString(),
                                        series.Values[i]);
            m_pie->append(slice);
        }
    });
    Step("RMC_SetSeriesColor", [&] {
        const QList<QPieSlice*> slices = m_pie->slices();
        for (qsizetype i = 0; i < slices.size() && size_t(i) < series.Colors.size(); ++i) {
            slices[i]->setColor(QColor::fromRgba(series.Colors[size_t(i)]));
            slices[i]->setBorderColor(ColorFromBGR(BackColor()));
        }
        ApplyExplodeMode();
    });
    Step("RMC_SetCtrlSize", [&] { m_view->setGeometry(rect()); });
}

// ---------------------------------------------------------------------------------------------------------
// Lines

TQZLineChart::TQZLineChart(QWidget* owner) : TQZBaseChart(owner) {
    CreateChart(false);
    AddLegend();
}

// Grid and axes are built in both cases, because ResetChart has removed the axes before a reinit.
void TQZLineChart::CreateChart(bool reinit) {
    TQZBaseChart::CreateChart(reinit);
    if (!ChartExists()) return;
    Step("RMC_AddGrid", [&] { AddGrid(); });
    Step("RMC_AddDataAxis", [&] { AddDataAxis(); });
    Step("RMC_AddLabelAxis", [&] { AddLabelAxis(); });
}

// The pointers are dropped first, as the reset deletes the series behind them. Labels given with
// SetLabel stay, and without nonzero values the data axis goes back to its fixed range.
void TQZLineChart::ClearChart() {
    m_lineSeries.clear();
    TQZBaseChart::ClearChart();
    m_nonZeroAdded = false;
}

int TQZLineChart::AddSeries(const std::string& name) {
    if (int(m_series.size()) >= kMaxSeries) throw ERMChart("Too many series in chart.");
    // Pushed before CreateSeries, which looks up the name of the new series there. The entry in
    // m_series comes after it, so the new line starts without points.
    m_legendTexts.push_back(CutText(name, kMaxTextLength));
    Step("RMC_AddLineSeries", [&] { CreateSeries(); });
    m_series.emplace_back();
    return int(m_series.size()) - 1;
}

// Builds the Qt series for the next free index, the current length of m_lineSeries. AddSeries uses
// it for one new series and PaintChart for all of them in order, so index and palette colour match
// from paint to paint.
void TQZLineChart::CreateSeries() {
    const size_t index = m_lineSeries.size();
    const QColor color = QColor::fromRgba(NextPaletteColor());
    // The comparisons rely on the order of the enumerations: the flat to gradient area styles have
    // to be adjacent, and no line style without an area may follow RMC_LSTYLE_LINE_AREA.
    const bool area = m_lineSeriesType == RMC_LINE_AREA || m_lineSeriesType == RMC_AREA_INDEXED ||
                      (m_lineSeriesStyle >= RMC_AREA_FLAT && m_lineSeriesStyle <= RMC_AREA_3D_GRADIENT_C) ||
                      m_seriesLineStyles >= RMC_LSTYLE_LINE_AREA;
    const bool spline =
        m_seriesLineStyles == RMC_LSTYLE_SPLINE || m_seriesLineStyles == RMC_LSTYLE_SPLINE_AREA;
    QLineSeries* line = spline ? new QSplineSeries : new QLineSeries;

    QPen pen(color);
    pen.setWidth(m_lineSeriesStyle == RMC_LINE_CABLE || m_lineSeriesStyle == RMC_LINE_CABLE_SHADOW ||
                         m_lineSeriesStyle == RMC_LINE_3D || m_lineSeriesStyle == RMC_LINE_3D_GRADIENT
                     ? 3
                     : 2);
    switch (m_lineSeriesStyle) {
    case RMC_LINE_FLAT_DOT:
        pen.setStyle(Qt::DotLine);
        break;
    case RMC_LINE_FLAT_DASH:
        pen.setStyle(Qt::DashLine);
        break;
    case RMC_LINE_FLAT_DASHDOT:
        pen.setStyle(Qt::DashDotLine);
        break;
    case RMC_LINE_FLAT_DASHDOTDOT:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    case RMC_LINE_SYMBOLONLY:
        pen.setStyle(Qt::NoPen);
        break;
    default:
        break;
    }
    line->setPen(pen);
    line->setColor(color);
    line->setPointLabelsVisible(m_valueLabel);
    line->setPointLabelsFormat("@yPoint");
    line->setPointLabelsColor(ColorFromBGR(m_textColor));

    QAbstractSeries* shown = line;
    if (area) {
        auto* areaSeries = new QAreaSeries(line);
        // An area series does not own its line: as its child, the line goes with it when the chart removes
        // and deletes its series (ResetChart), instead of being left behind at every repaint.
        line->setParent(areaSeries);
        QColor fill = color;
        // About half transparent, so that lines and areas behind it show through.
        fill.setAlpha(0x80);
        areaSeries->setBrush(fill);
        areaSeries->setPen(pen);
        shown = areaSeries;
    }
    if (index < m_series.size()) line->replace(Points(m_series[index]));
    shown->setName(index < m_legendTexts.size() ? QText(m_legendTexts[index]) : QString());
    // A series can attach axes only once it is in the chart, so it is added first; the chart then
    // owns it. The axes come from CreateChart, which has to run before this.
    m_chart->addSeries(shown);
    for (QAbstractAxis* axis : m_chart->axes())
        shown->attachAxis(axis);
    m_lineSeries.push_back(shown);
    ApplySymbols();
    ApplyAlphaBlend();
}

// Goes over all series, so it serves a new series and a changed style alike. It relies on the
// small symbols being last in the enumeration.
void TQZLineChart::ApplySymbols() {
    const bool small = m_symbolStyle >= RMC_SYMBOL_BULLET_SMALL;
    for (QAbstractSeries* shown : m_lineSeries) {
        auto* area = qobject_cast<QAreaSeries*>(shown);
        // An area has no markers of its own; they belong to its upper line. With
        // RMC_LINE_SYMBOLONLY the pen draws nothing, so markers are forced on even without a
        // symbol style.
        QXYSeries* line = area ? area->upperSeries() : qobject_cast<QXYSeries*>(shown);
        if (!line) continue;
        // Every symbol is drawn as Qt's round marker; the small ones smaller.
        line->setPointsVisible(m_symbolStyle != RMC_SYMBOL_NONE || m_lineSeriesStyle == RMC_LINE_SYMBOLONLY);
        line->setMarkerSize(small ? 4.0 : 6.0);
    }
}

void TQZLineChart::SetSeriesSymbolStyles(TQZSeriesSymbolStyles value) {
    m_symbolStyle = value;
    if (ChartExists()) ApplySymbols();
}

// Empties all labels, so it has to come before the SetLabel calls, which ignore an index outside
// this count. Neither method repaints: the new labels show with the next paint.
void TQZLineChart::SetLabelAxisRes(int value) {
    m_labelAxisRes = std::max(0, value);
    m_labels.assign(size_t(m_labelAxisRes), std::string());
}

void TQZLineChart::SetLabel(int index, const std::string& text) {
    if (index < 0 || index >= m_labelAxisRes) return;
    m_labels[size_t(index)] = text;
}

void TQZLineChart::AddValue(int seriesIndex, double value) {
    if (seriesIndex < 0 || seriesIndex >= int(m_series.size())) return;
    TQZSeries& series = m_series[size_t(seriesIndex)];
    series.Values.push_back(value);
    ++series.Count;
    // Zeros are kept as points, unlike in the pie, but only another value switches the data axis
    // from its fixed range to one fitted to the data.
    if (value != 0) m_nonZeroAdded = true;
    Repaint();
}

void TQZLineChart::AddGrid() {
    const QColor back = ColorFromBGR(m_gridBackColor);
    if (m_gridGradient) {
        // Coordinates run from 0 to 1 over the plot area, so the gradient stretches with it,
        // lighter at the top.
        QLinearGradient gradient(0, 0, 0, 1);
        gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
        gradient.setColorAt(0, back.lighter(150));
        gradient.setColorAt(1, back);
        m_chart->setPlotAreaBackgroundBrush(gradient);
    } else {
        m_chart->setPlotAreaBackgroundBrush(back);
    }
    m_chart->setPlotAreaBackgroundVisible(true);
}

// What both axes share: title, text colour and angle, grid lines, and the bicolour mode as shades.
void TQZLineChart::StyleAxis(QAbstractAxis* axis, const std::string& title, TQZTextAlignment alignment,
                             bool bicolor) {
    // An empty title takes no room beside the axis.
    axis->setTitleText(QText(title));
    axis->setTitleVisible(!title.empty());
    axis->setLabelsColor(ColorFromBGR(m_textColor));
    axis->setTitleBrush(ColorFromBGR(m_textColor));
    axis->setLabelsAngle(LabelAngle(alignment));
    QPen grid(ColorFromBGR(m_gridLineColor));
    grid.setStyle(AxisPenStyle(m_axisLineStyle));
    axis->setGridLinePen(grid);
    axis->setGridLineVisible(m_axisLineStyle != RMC_LINESTYLENONE);
    // The caller passes true when the mode names its own axis; RMC_BICOLOR_BOTH holds for either
    // axis and is tested here.
    axis->setShadesVisible(bicolor || m_biColorMode == RMC_BICOLOR_BOTH);
    axis->setShadesBrush(ColorFromBGR(m_gridBackColor).lighter(120));
    axis->setShadesPen(Qt::NoPen);
}

// A top of 0 stands for no maximum. PaintChart swaps m_maxValue for the time of the paint, so the
// value read here is not always the stored one. The lower end is m_minValue whatever the data.
void TQZLineChart::AddDataAxis() {
    auto* axis = new QValueAxis;
    double top = m_maxValue;
    if (top == 0 && m_nonZeroAdded) {
        // Max 0 with data: the range fits the data, rounded up to nice numbers.
        top = m_minValue;
        for (const TQZSeries& series : m_series)
            for (double v : series.Values)
                if (std::isfinite(v)) top = std::max(top, v);
        // Keeps the range from being empty when no value lies above the minimum: minimum 0 with
        // only -3 gives 0 to 1.
        if (top <= m_minValue) top = m_minValue + 1;
        if (m_digitsInDataAxis <= 0) {
            SetWholeTicks(axis, m_minValue, top, std::max(2, m_dataAxisRes));
        } else {
            axis->setRange(m_minValue, top);
            axis->applyNiceNumbers();
        }
    } else {
        axis->setRange(m_minValue, top);
        axis->setTickCount(std::max(2, m_dataAxisRes));
    }
    QString unit = QText(m_dataUnit);
    // The label format is of the printf kind, so a percent sign has to be doubled. One digit and
    // the unit "%" make "%.1f %%", which shows 12.5 as "12.5 %". The unit is added after arg, so
    // its own text is not taken for a place marker.
    unit.replace("%", "%%");
    axis->setLabelFormat(QString("%.%1f").arg(std::clamp(m_digitsInDataAxis, 0, 9)) +
                         (unit.isEmpty() ? QString() : " " + unit));
    StyleAxis(axis, m_dataAxisText, m_dataTextAlignment, m_biColorMode == RMC_BICOLOR_DATAAXIS);
    m_chart->addAxis(axis, Qt::AlignLeft);
}

void TQZLineChart::AddLabelAxis() {
    int points = m_labelAxisRes;
    for (const TQZSeries& series : m_series)
        points = std::max(points, series.Count);
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    FillLabelAxis(axis, 1);
    // Set after the labels, since adding categories moves the ends of the axis. Twelve positions
    // give 0 to 11; a single one gives 0 to 1, so the range is never empty.
    axis->setRange(0, std::max(1, points - 1));
    StyleAxis(axis, m_labelAxisText, m_labelTextAlignment, m_biColorMode == RMC_BICOLOR_LABELAXIS);
    m_chart->addAxis(axis, Qt::AlignBottom);
}

// Puts a label at every step-th position, first removing the old ones so that FitAxisLabels can
// call it again. With 12 labels and step 3, positions 0, 3, 6 and 9 keep theirs. Positions have to
// rise, as Qt refuses a category that ends before the previous one.
void TQZLineChart::FillLabelAxis(QCategoryAxis* axis, int step) const {
    for (const QString& label : axis->categoriesLabels())
        axis->remove(label);
    // The axis tells its labels apart by their text: equal texts get invisible differences. Without label
    // positions it gets one blank label (an axis without categories lays out badly).
    QStringList used;
    const size_t count = std::max<size_t>(1, m_labels.size());
    for (size_t i = 0; i < count; i += size_t(std::max(1, step))) {
        QString label = i < m_labels.size() ? QText(m_labels[i]) : QString(" ");
        while (used.contains(label))
            label += QChar(0x200B);
        used.append(label);
        axis->append(label, double(i));
    }
}

void TQZLineChart::FitAxisLabels() {
    // Laid out only while shown: a hidden view has not taken its size yet (showing it paints again).
    if (!m_chart || !m_view || !m_view->isVisible()) return;
    QValueAxis* data = nullptr;
    QCategoryAxis* labels = nullptr;
    for (QAbstractAxis* axis : m_chart->axes()) {
        // A category axis is a value axis too.
        if (auto* category = qobject_cast<QCategoryAxis*>(axis))
            labels = category;
        else if (auto* value = qobject_cast<QValueAxis*>(axis))
            data = value;
    }
    // Taken before the loop, because rounding to nice ticks widens the range. Starting each try
    // from these ends keeps the widening from adding up.
    const double low = data ? data->min() : 0;
    const double high = data ? data->max() : 0;
    // The same condition as in AddDataAxis, so this has to run while PaintChart's temporary
    // m_maxValue is still in place.
    const bool fixedRange = !(m_maxValue == 0 && m_nonZeroAdded);
    const int positions = std::max(1, int(m_labels.size()));
    int step = 1;
    // Each round takes one tick or widens the label step; both end, so the rounds are bounded.
    for (int round = 0; round < 64; ++round) {
        // Forces the layout now; otherwise labelsTruncated would answer for the state before the
        // last change.
        m_chart->layout()->invalidate();
        m_chart->layout()->activate();
        bool changed = false;
        if (data && data->labelsTruncated() && data->tickCount() > 2) {
            const int ticks = data->tickCount();
            if (fixedRange) {
                // The fewest steps that still land the ticks on the same grid of values.
                const int intervals = ticks - 1;
                // Example: 7 ticks make 6 intervals; 5 and 4 do not divide 6 but 3 does, so 4
                // ticks remain and 0 to 6 reads 0, 2, 4, 6. A prime number of intervals leaves
                // just the two ends.
                int fewer = 1;
                for (int k = intervals - 1; k >= 1; --k)
                    if (intervals % k == 0) {
                        fewer = k;
                        break;
                    }
                data->setTickCount(fewer + 1);
            } else {
                // Nice numbers may add a tick back: ask for fewer until the count really drops.
                for (int want = ticks - 1; want >= 2; --want) {
                    if (m_digitsInDataAxis <= 0) {
                        SetWholeTicks(data, low, high, want);
                    } else {
                        data->setRange(low, high);
                        data->setTickCount(want);
                        data->applyNiceNumbers();
                    }
                    if (data->tickCount() < ticks) break;
                }
            }
            changed = data->tickCount() < ticks;
        }
        if (labels && labels->labelsTruncated() && step < positions) {
            // Grows slowly at first, then by half: 1, 2, 3, 4, 6, 9, 13. At the limit, the number
            // of positions, only the first label is left.
            step = std::min(positions, step < 4 ? step + 1 : step * 3 / 2);
            // Taking categories away moves the axis' ends: the buckets keep their range.
            const double first = labels->min();
            const double last = labels->max();
            FillLabelAxis(labels, step);
            labels->setRange(first, last);
            changed = true;
        }
        if (!changed) break;
    }
}

QList<QPointF> TQZLineChart::Points(const TQZSeries& series) const {
    // Values at the label positions 0, 1, ...; stairs hold each value up to the next position.
    const bool stair = m_seriesLineStyles == RMC_LSTYLE_STAIR || m_seriesLineStyles == RMC_LSTYLE_STAIR_AREA;
    QList<QPointF> points;
    for (size_t i = 0; i < series.Values.size(); ++i) {
        // A value that is not finite is drawn as 0 to keep its position, while AddDataAxis leaves
        // it out of the range.
        const double v = std::isfinite(series.Values[i]) ? series.Values[i] : 0;
        // For the values 3 and 5 this gives (0, 3), (1, 3), (1, 5).
        if (stair && i > 0) points.append(QPointF(double(i), points.back().y()));
        points.append(QPointF(double(i), v));
    }
    return points;
}

void TQZLineChart::SetSeriesData() {
    // The two lists run in parallel: entry s of m_lineSeries draws entry s of m_series. For an
    // area the points go to its upper line.
    for (size_t s = 0; s < m_series.size() && s < m_lineSeries.size(); ++s) {
        const TQZSeries& series = m_series[s];
        if (series.Values.empty()) continue;
        auto* area = qobject_cast<QAreaSeries*>(m_lineSeries[s]);
        QXYSeries* line = area ? area->upperSeries() : qobject_cast<QXYSeries*>(m_lineSeries[s]);
        if (!line) continue;
        line->replace(Points(series));
    }
}

void TQZLineChart::PaintChart() {
    if (!m_chart || !ChartExists() || m_series.empty()) return;
    // With nothing but zeros and no maximum the axis runs over DataAxisRes steps of one; once data came,
    // maximum 0 lets the range fit the data. The stored maximum is kept either way.
    const double stored = m_maxValue;
    // With 11 steps the empty axis runs up to 10. A maximum set by the caller counts only until a
    // nonzero value has been added.
    if (!m_nonZeroAdded && m_maxValue == 0)
        m_maxValue = m_dataAxisRes - 1;
    else if (m_nonZeroAdded)
        m_maxValue = 0;
    try {
        // Starting the palette again gives each series the colour it had before.
        m_paletteIndex = 0;
        ResetChart();
        // Has to be emptied after the reset, because CreateSeries takes its index from the length
        // of this list.
        m_lineSeries.clear();
        CreateChart(true);
        for (size_t i = 0; i < m_series.size(); ++i)
            Step("RMC_AddLineSeries", [&] { CreateSeries(); });
        AddLegend();
        Step("RMC_SetSeriesData", [&] { SetSeriesData(); });
        Step(Format("RMC_SetCtrlSize(%d, %d, %d, 0)", {ChartID(), width(), height()}),
             [&] { m_view->setGeometry(rect()); });
        // Comes last, since the room left for labels depends on the legend, the series and the
        // view's size.
        FitAxisLabels();
    } catch (...) {
        // Also restored on failure; otherwise the temporary maximum would be taken for the
        // caller's at the next paint.
        m_maxValue = stored;
        throw;
    }
    m_maxValue = stored;
}
