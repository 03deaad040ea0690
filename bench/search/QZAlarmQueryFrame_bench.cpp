// Events per second through the "&Events" page's ShowResult and ShowChart (rows, filter counts, the filters
// applied to every row, 40 buckets, the chart) for 100,000 events of a finished query, beside the ceiling: a
// plain QAbstractTableModel holding the same events in one vector and formatting a cell only when a view
// asks, shown in a plain QTreeView, and the events bucketed in one loop. Both in turns in the same run on
// this thread's CPU time. The counter "ratio" is page events/s over plain events/s; the goal is at least 0.5.
// "show_result_s" and "show_chart_s" tell where the page's time goes.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QTreeView>

#include <algorithm>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "foundation/QZLib.h"
#include "search/QZAlarmQueryFrame.h"
#include "shell/events/QZMainFormCommon.h"
#include "tests/search/SearchFixtures.h"

namespace {

constexpr int kEvents = 100000;
constexpr int64_t kHour = 3600000;
constexpr int kBuckets = 40;

IQZEventQueryPtr MakeQuery(TUTCTime start) {
    static const char* const kTypes[] = {"detSimpleEvent", "detSignal", "detRestore"};
    static const char* const kStates[] = {"desSimpleEvent", "desSignal", "desRestored", "desInitBegin"};
    auto query = std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>(), 0);
    IQZDataPtr request = CreateQZData();
    IQZDataPtr data = request->SetNewQZData("QueryData");
    data->SetUTCTime("StartTime", start);
    data->SetUTCTime("EndTime", start + kBuckets * kHour - 1);
    data->SetNewQZData("Detectors");
    try {
        query->Start(nullptr, request); // no detectors: no sessions, the interval is kept
    } catch (const std::exception&) {
    }
    // In datagrams of 10,000 events, as a server sends them.
    IQZDataPtr datagram, list;
    for (int i = 0; i < kEvents; ++i) {
        TQZTestEventRecord record;
        record.DetectorID = TGUID{0xBE4C, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(i % 8)}};
        record.EventTime = start + int64_t(i) * (kBuckets * kHour / kEvents);
        record.MessageText = "Event";
        record.EventType = i % 3 == 0 ? "etAlarm" : "etSignal";
        record.DetectorEventType = kTypes[i % 3];
        record.State = kStates[i % 4];
        if (!list) {
            datagram = CreateQZData();
            list = datagram->SetNewQZData("Events");
        }
        list->AddQZData(record.Build());
        if (list->GetCount() == 10000 || i == kEvents - 1) {
            query->GatherEvents(datagram);
            list = nullptr;
        }
    }
    return query;
}

// The ceiling's model: the events in one vector, a cell's text made when the view asks for it.
class TPlainEventModel : public QAbstractTableModel {
  public:
    void SetEvents(std::vector<IQZEventPtr> events) {
        beginResetModel();
        m_events = std::move(events);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_events.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= m_events.size()) return {};
        TEventVSTItem item;
        FillEventVSTItem(item, m_events[size_t(index.row())], false);
        return QString::fromStdString(AlarmEventCellText(item, index.column() + 1));
    }

  private:
    std::vector<IQZEventPtr> m_events;
};

template <typename F> double Rate(F f) {
    const double start = BenchThreadCpuSeconds();
    f();
    const double seconds = BenchThreadCpuSeconds() - start;
    return seconds > 0 ? kEvents / seconds : 0;
}

void AlarmQueryResult(benchmark::State& state) {
    InitializeQZLibException();
    const TUTCTime start = 46000LL * 86400000;
    const IQZEventQueryPtr query = MakeQuery(start);
    std::unique_ptr<TQZAlarmQueryFrame> page(CreateControlFrame<TQZAlarmQueryFrame>(nullptr, "&Events"));
    page->ResolutionCombo->setCurrentIndex(6); // 1 hour: 40 buckets
    auto throughPage = [&] {
        page->ClearResult();
        page->SetQueryResult(query);
        benchmark::DoNotOptimize(page->ShownCount);
    };
    const std::vector<IQZEventPtr> events = query->GetEventList()->ValuesToArray();
    TPlainEventModel model;
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    auto plain = [&] {
        model.SetEvents({});
        model.SetEvents(events);
        std::vector<int32_t> buckets(kBuckets, 0);
        for (const IQZEventPtr& event : events) {
            const int64_t b = (event->GetEventTime() - start) / kHour;
            if (b >= 0 && b < kBuckets) ++buckets[size_t(b)];
        }
        benchmark::DoNotOptimize(buckets.data());
    };
    // Where the page's time goes: the rows and counts, then the filters and the chart.
    double resultSeconds = 0, chartSeconds = 0;
    {
        page->ClearResult();
        page->QueryResult = query;
        const double a = BenchThreadCpuSeconds();
        page->ShowResult(query);
        const double b = BenchThreadCpuSeconds();
        page->ShowChart(query);
        const double c = BenchThreadCpuSeconds();
        resultSeconds = b - a;
        chartSeconds = c - b;
    }
    for (auto _ : state)
        throughPage();
    double best = 0, plainBest = 0;
    for (int turn = 0; turn < 2; ++turn) {
        best = std::max(best, Rate(throughPage));
        plainBest = std::max(plainBest, Rate(plain));
    }
    state.counters["page_events/s"] = best;
    state.counters["plain_events/s"] = plainBest;
    state.counters["ratio"] = plainBest > 0 ? best / plainBest : 0;
    state.counters["shown"] = page->ShownCount;
    state.counters["show_result_s"] = resultSeconds;
    state.counters["show_chart_s"] = chartSeconds;
}
BENCHMARK(AlarmQueryResult)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
