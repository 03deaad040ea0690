// A playback datagram (or a step's answer) from a server: its "Items" records stored in the cache items as
// the server items store them (appended and inserted as streamed, first records, steps), then located,
// delivered (the frames decoded by the real decoder choice), trimmed and listed as the next request lists
// them.
#include <memory>

#include "playback/engine/QZPlaybackCache.h"
#include "playback/engine/QZPlaybackSessions.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

const TGUID kSite{0x5A5A0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCA3E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// What the owner catches around every store and delivery.
template <typename Body> void Guarded(Body body) {
    try {
        body();
    } catch (const std::exception&) {
    }
}

} // namespace

void FuzzPlaybackDatagram(const uint8_t* data, size_t size) {
    const IQZDataPtr datagram = TreeOf(data, size);
    if (!datagram) return;
    std::vector<IQZDataPtr> records;
    Guarded([&] { records = PlaybackItemRecords(datagram); });
    const TQZPlaybackEventProc drop = [](const TGUID&, const TGUID&, const TQZPlaybackEvent&) {};
    std::vector<std::unique_ptr<TQZPlaybackSubdeviceItem>> items;
    items.push_back(std::make_unique<TQZPlaybackCameraItem>(nullptr, kSite, kCamera, drop, 3));
    items.push_back(std::make_unique<TQZPlaybackCameraItem>(nullptr, kSite, kCamera, drop, 3));
    items.push_back(std::make_unique<TQZPlaybackCameraItem>(nullptr, kSite, kCamera, drop, 3));
    items.push_back(std::make_unique<TQZPlaybackEventItem>(kSite, kCamera, drop));
    // The owner reads "Time" inside its guard too: a "Time" that is not a time is the datagram's fault.
    TUTCTime time = 0;
    Guarded([&] { time = datagram->GetUTCTime("Time", 0); });
    for (const IQZDataPtr& record : records)
        for (size_t i = 0; i < items.size(); ++i)
            Guarded([&] {
                TQZPlaybackSubdeviceItem& item = *items[i];
                if (i == 0) {
                    item.AppendStreamRecord(record);
                } else if (i == 1) {
                    item.InsertStreamRecord(record);
                } else if (i == 2) {
                    // A locate's first record, then the step's records behind it.
                    if (item.CurrentTime() == MinTime)
                        item.SetFirstRecord(record, true, time);
                    else
                        item.AppendRecord(record);
                } else {
                    item.AppendRecord(record);
                    item.InsertRecord(record);
                }
            });
    for (auto& item : items)
        Guarded([&] {
            item->Locate(true, true, time);
            item->Deliver(true, time);
            item->NextTime();
            item->PrevTime();
            item->ItemsInCache(1);
            item->ItemsInCache(-1);
            item->Trim(true);
            item->Locate(false, true, time);
            item->Deliver(true, time);
            item->Trim(false);
        });
}
