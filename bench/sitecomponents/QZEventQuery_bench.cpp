// An event query gathering 100,000 events that arrive as "Events" datagrams of 1,000 records each (their
// binary form, as the session reads them) into its time-sorted list, beside reading the same datagrams into
// data trees alone (the ceiling). The goal is at least half the ceiling's events per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "sitecomponents/QZClientEventQueryManager.h"
#include "testserver/QZTestEventRecords.h"

namespace {

constexpr int kEvents = 100000;
constexpr int kPerDatagram = 1000;

// The datagrams' binary forms; event times run backwards within each datagram and jump between them, so the
// sorted list sees inserts away from its end too.
const std::vector<TBytes>& Datagrams() {
    static const std::vector<TBytes> datagrams = [] {
        std::vector<TBytes> result;
        const TGUID site = CreateNewGUID();
        const TGUID detector = CreateNewGUID();
        for (int d = 0; d < kEvents / kPerDatagram; ++d) {
            TQZTestEventsDatagram datagram;
            for (int i = 0; i < kPerDatagram; ++i) {
                TQZTestEventRecord record;
                record.SiteID = site;
                record.DetectorID = detector;
                record.EventTime =
                    13400000000000 + int64_t((d * 7919) % 100) * 100000 + (kPerDatagram - i) * 10;
                record.EventInfo = TestPlateEventInfo("AB-" + std::to_string(i));
                datagram.Events.push_back(record.Build());
            }
            datagram.RecentTime = 13400000000000;
            result.push_back(datagram.Build()->SaveToBytes());
        }
        return result;
    }();
    return datagrams;
}

void Report(benchmark::State& state) {
    state.counters["events/s"] =
        benchmark::Counter(double(kEvents) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QueryGathersEvents(benchmark::State& state) {
    const auto& datagrams = Datagrams();
    for (auto _ : state) {
        TQZEventQuery query({}, 0);
        for (const auto& bytes : datagrams) {
            IQZDataPtr data = CreateQZDataFromBytes(bytes);
            query.GatherEvents(data);
        }
        benchmark::DoNotOptimize(query.GetEventList()->GetCount());
    }
    Report(state);
}
BENCHMARK(BM_QueryGathersEvents)->Unit(benchmark::kMillisecond);

// Ceiling: the same datagrams read into data trees, nothing more.
void BM_ParseDatagramsOnly(benchmark::State& state) {
    const auto& datagrams = Datagrams();
    for (auto _ : state)
        for (const auto& bytes : datagrams)
            benchmark::DoNotOptimize(CreateQZDataFromBytes(bytes));
    Report(state);
}
BENCHMARK(BM_ParseDatagramsOnly)->Unit(benchmark::kMillisecond);

// For reading the result: the same parse keeping every tree until the end, as a query keeps its events. Most
// of the query's cost beyond the ceiling is this holding of 100,000 records, not the sorted list.
void BM_ParseAndKeepTrees(benchmark::State& state) {
    const auto& datagrams = Datagrams();
    for (auto _ : state) {
        std::vector<IQZDataPtr> kept;
        for (const auto& bytes : datagrams)
            kept.push_back(CreateQZDataFromBytes(bytes));
        benchmark::DoNotOptimize(kept.data());
    }
    Report(state);
}
BENCHMARK(BM_ParseAndKeepTrees)->Unit(benchmark::kMillisecond);

} // namespace
