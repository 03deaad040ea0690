/*
 * Turns storage servers' event statistics into lists and charts. A chosen period is widened to
 * whole quarter-hours and checked, a request is built from it, and the response, or several
 * servers' responses merged into one, becomes summary rows with ranked chart slices or the series
 * of a line chart. The display code must be given the same seconds, start, end and resolution with
 * which the request was built, since the response is not asked for them. Device names and lists
 * come through callbacks that hold the site connection weakly. Times are handled in UTC
 * milliseconds and become local time for pickers and labels.
 */
#include "sysconfig/storage/QZStorageStatistics.h"

#include <QCollator>
#include <QComboBox>
#include <QDateEdit>
#include <QLocale>
#include <QPainter>
#include <QTimeEdit>
#include <QToolBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <set>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMB = 1048576;
constexpr int64_t kGBStorageStatistics = 1073741824;

// Indexed by TQZSubDeviceCategory, so the order here must follow the enumerator values. The
// summary list also finds its category rows by these texts.
const char* const kCategoryNames[] = {"Cameras", "Detectors", "Other devices"};

// Day zero of the millisecond counts used here; dates become day numbers by their distance from
// it.
QDate FileTimeEpoch() {
    return QDate(1601, 1, 1);
}

// The remainder of C++ takes the sign of the value, so a negative one is lifted into 0..step-1:
// FloorMod(-1, 60000) is 59999, not -1. Subtracting the result therefore rounds down on both sides
// of zero. The step must be positive.
int64_t FloorMod(int64_t value, int64_t step) {
    const int64_t m = value % step;
    return m < 0 ? m + step : m;
}

// The integer at a position of an entry, whichever width the server used.
int64_t EntryValue(const IQZDataPtr& entry, int32_t index) {
    // A missing entry, a position outside the entry and a value of another type all count as 0, so
    // callers can add up without checking first.
    if (!entry || index < 0 || index >= entry->GetCount()) return 0;
    switch (entry->GetDataTypeByIndex(index)) {
    case dtInteger:
        return entry->GetIntegerByIndex(index);
    case dtInt64:
        return entry->GetInt64ByIndex(index);
    default:
        return 0;
    }
}

// Adds a value to the one at a position of an entry, or appends it if the entry is too short. The
// parameter wide matters just for an appended value; an existing one keeps the width it has.
void AddEntryValue(const IQZDataPtr& target, int32_t index, int64_t value, bool wide) {
    if (index < 0) return;
    // Positions below the wanted one are filled with zeros first, because values can only be
    // appended at the end. Writing position 1 of an empty entry gives {0, value}.
    while (target->GetCount() < index)
        target->AddInteger(0);
    if (index >= target->GetCount()) {
        if (wide)
            target->AddInt64(value);
        else
            target->AddInteger(int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
        return;
    }
    // The sum is formed in 64 bits and then clamped for a 32-bit target, so a large total stops at
    // 2147483647 instead of wrapping to a negative number. A target of any other type is left as
    // it is.
    const int64_t sum = EntryValue(target, index) + value;
    if (target->GetDataTypeByIndex(index) == dtInt64)
        target->SetInt64ByIndex(index, sum);
    else if (target->GetDataTypeByIndex(index) == dtInteger)
        target->SetIntegerByIndex(index, int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX)));
}

// Positions of count and size in the entries of a response.
void ValueIndexes(const IQZDataPtr& response, int32_t& countIndex, int32_t& sizeIndex) {
    const bool hasCount = response->Exists("CountIndex"), hasSize = response->Exists("SizeIndex");
    countIndex = hasCount ? response->GetInteger("CountIndex", 0) : 0;
    sizeIndex = hasSize ? response->GetInteger("SizeIndex", 1) : 0;
    // A response that names neither position has the count at 0 and the size at 1.
    if (!hasCount && !hasSize) countIndex = 0, sizeIndex = 1;
}

QFont BoldFont(const QTreeWidget* tree) {
    QFont font = tree->font();
    font.setBold(true);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Number texts

std::string SizeKBText(double bytes) {
    return Format("%.2n KB", {bytes / 1024.0});
}
std::string SizeMBText(int64_t bytes) {
    return Format("%.2n MB", {double(bytes) / double(kMB)});
}
std::string SizeGBText(int64_t bytes) {
    return Format("%.1n GB", {double(bytes) / double(kGBStorageStatistics)});
}

// An empty period gives a rate of 0 rather than a division by zero. 1800 events in 900 seconds
// give 2 events/s.
std::string CountPerSecText(int64_t count, int64_t seconds) {
    return Format("%.2n events/s", {seconds > 0 ? double(count) / double(seconds) : 0.0});
}

// Takes the seconds first, the other way round from CountPerSecText. Both parameters are int64_t,
// so the compiler does not notice swapped arguments.
std::string SizeKBPerSecText(int64_t seconds, int64_t bytes) {
    return Format("%.2n KB/s", {seconds > 0 ? double(bytes) / 1024.0 / double(seconds) : 0.0});
}

// In bytes; 0 when there are no events, which also gives such rows a defined place when sorting by
// this column.
double AverageEventSize(int64_t size, int64_t count) {
    return count > 0 ? double(size) / double(count) : 0.0;
}

// ---------------------------------------------------------------------------------------------------------
// The period

void VerifyTimeInterval(int64_t maximum, TUTCTime end, TUTCTime start) {
    // Equal times pass, and so does a period of exactly the maximum length. Callers rely on the
    // exception to stop before any request is built.
    if (end < start) throw EQZClientStorageStatistics("Invalid time interval.");
    if (end - start > maximum) throw EQZClientStorageStatistics("Too long time interval.");
}

// Reads the pickers as local time. The days since 1601 and the milliseconds of the day make one
// local count, so 2 January 1601 00:01 is 86400000 + 60000 = 86460000. That count is brought into
// file-time units and only then shifted from local time to UTC.
TUTCTime PickersToUTC(QDateEdit* date, QTimeEdit* time) {
    const int64_t localMs =
        FileTimeEpoch().daysTo(date->date()) * kMsPerDay + time->time().msecsSinceStartOfDay();
    return LocalFileTimeToUTCTime(UTCTimeToFileTime(localMs));
}

// The reverse of PickersToUTC. The day is found by rounding down, so a moment before 1601 lands on
// the earlier day with a time of day that is still positive.
void UTCToPickers(TUTCTime value, QDateEdit* date, QTimeEdit* time) {
    const int64_t localMs = FileTimeToUTCTime(UTCTimeToLocalFileTime(value));
    const int64_t day = (localMs - FloorMod(localMs, kMsPerDay)) / kMsPerDay;
    date->setDate(FileTimeEpoch().addDays(day));
    time->setTime(QTime::fromMSecsSinceStartOfDay(int(FloorMod(localMs, kMsPerDay))));
}

// Reads both pickers, widens the period to whole quarters, checks it and shows the result in the
// pickers. 10:07 to 10:20 becomes 10:00 to 10:30.
void ProcessTimes(QDateEdit* startDate, QTimeEdit* startTime, QDateEdit* endDate, QTimeEdit* endTime,
                  TUTCTime& start, TUTCTime& end) {
    start = PickersToUTC(startDate, startTime);
    end = PickersToUTC(endDate, endTime);
    start -= FloorMod(start, kStorageQuarterMs);
    // Rounds up: one millisecond less than a quarter is added, then the remainder is cut off.
    // 10:20 becomes 10:34:59.999 and then 10:30, while an end already on a quarter stays where it
    // is.
    end = end + kStorageQuarterMs - 1 - FloorMod(end + kStorageQuarterMs - 1, kStorageQuarterMs);
    // Checked before anything is written back, so a refused period leaves the pickers as the user
    // set them. It must also come before the widening below, which would otherwise turn an end
    // that lies before the start into a valid one.
    VerifyTimeInterval(kStorageMaxPeriodMs, end, start);
    UTCToPickers(start, startDate, startTime);
    // A period that is too short, including an empty one, is lengthened at its end, and the user
    // sees the longer period in the end pickers.
    if (end - start < kStorageMinPeriodMs) end = start + kStorageMinPeriodMs;
    UTCToPickers(end, endDate, endTime);
}

// The same steps as ProcessTimes for control objects that round themselves. Here the rounding is
// already visible in the controls when the check throws, and an end moved to reach the minimum
// length is returned to the caller without being written to the controls.
void PrepareTimes(const IQZDateTimeControlsPtr& startControls, const IQZDateTimeControlsPtr& endControls,
                  TUTCTime& start, TUTCTime& end) {
    startControls->RoundDownTo(kStorageQuarterMs);
    endControls->RoundUpTo(kStorageQuarterMs);
    start = startControls->GetUTCDateTime();
    end = endControls->GetUTCDateTime();
    VerifyTimeInterval(kStorageMaxPeriodMs, end, start);
    if (end - start < kStorageMinPeriodMs) end = start + kStorageMinPeriodMs;
}

// Sets the date and time pickers found at any depth below the control to the current local minute,
// so start and end pickers show the same moment until the user changes them. Toolbars below it are
// fixed in place.
void ResetControlBarsDateTimePickers(QWidget* control) {
    if (!control) return;
    const int64_t localMs = FileTimeToUTCTime(UTCTimeToLocalFileTime(GetUTCNow()));
    // Seconds are dropped before the split into day and time, so that both parts come from the
    // same minute.
    const int64_t minuteMs = localMs - FloorMod(localMs, 60000);
    const QDate today = FileTimeEpoch().addDays((minuteMs - FloorMod(minuteMs, kMsPerDay)) / kMsPerDay);
    const QTime now = QTime::fromMSecsSinceStartOfDay(int(FloorMod(minuteMs, kMsPerDay)));
    for (QDateEdit* date : control->findChildren<QDateEdit*>())
        if (!qobject_cast<QTimeEdit*>(date)) date->setDate(today);
    for (QTimeEdit* time : control->findChildren<QTimeEdit*>())
        time->setTime(now);
    for (QToolBar* bar : control->findChildren<QToolBar*>())
        bar->setMovable(false);
}

// ---------------------------------------------------------------------------------------------------------
// Requests and merging

IQZDataPtr PrepareSummaryData(TUTCTime start, TUTCTime end, int64_t& seconds) {
    const int64_t quarters = (end - start) / kStorageQuarterMs;
    seconds = quarters * 900;
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", start);
    request->SetInteger("ResolutionInQuarters", int32_t(quarters));
    request->SetInteger("StatDataNumber", 1);
    request->SetBoolean("ShowCount", true);
    request->SetBoolean("ShowSize", true);
    return request;
}

// Picks the smallest number of quarters per point that keeps the graph within
// kStorageMaxGraphPoints. Both divisions round up: with a limit of 100, 250 quarters would give
// (250 + 99) / 100 = 3 quarters per point and (250 + 2) / 3 = 84 points. The last point may
// therefore reach past the end of the period. A negative length gives no points.
void GraphResolution(int64_t quarters, int32_t& resolution, int32_t& slotCount) {
    if (quarters <= kStorageMaxGraphPoints) {
        resolution = 1;
        slotCount = int32_t(std::max<int64_t>(quarters, 0));
    } else {
        resolution = int32_t((quarters + kStorageMaxGraphPoints - 1) / kStorageMaxGraphPoints);
        slotCount = int32_t((quarters + resolution - 1) / resolution);
    }
}

// Builds the request for the line chart and hands back the resolution, which PostProcessGraphData
// needs to date the points. At least one subdevice is required.
IQZDataPtr PrepareGraphData(const std::vector<TGUID>& subDevices, int32_t comboIndex, TUTCTime start,
                            TUTCTime end, int32_t& resolution) {
    if (subDevices.empty()) throw EQZClientStorageStatistics("You have to select subdevices for the graph.");
    int32_t slotCount = 0;
    GraphResolution((end - start) / kStorageQuarterMs, resolution, slotCount);
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", start);
    request->SetInteger("ResolutionInQuarters", resolution);
    request->SetInteger("StatDataNumber", slotCount);
    // The combo index selects one of the two values, 0 for counts and 1 for sizes, in the order
    // RegisterGraphPage fills the combo. As just one is requested, PostProcessGraphData reads it
    // at position 0 of an entry.
    request->SetBoolean("ShowCount", comboIndex == 0);
    request->SetBoolean("ShowSize", comboIndex == 1);
    IQZDataPtr list = request->SetNewQZData("SubDeviceIDList");
    for (const TGUID& id : subDevices)
        list->AddGUID(id);
    return request;
}

// Adds the responses of several servers into one of the same shape. The first response is the
// base; slots are matched by position and subdevices by name, so a count of 3 from one server and
// 4 from another become 7. The result is null when there is nothing to merge.
IQZDataPtr MergeSiteStatisticsData(const IQZDataPtr& siteResponse) {
    if (!siteResponse || siteResponse->GetCount() == 0) return nullptr;
    std::vector<IQZDataPtr> responses;
    for (int32_t i = 0; i < siteResponse->GetCount(); ++i)
        if (siteResponse->GetDataTypeByIndex(i) == dtQZData)
            responses.push_back(siteResponse->GetQZDataByIndex(i));
    if (responses.empty() || !responses[0]) return nullptr;
    IQZDataPtr merged = CreateQZData();
    merged->Assign(responses[0]);
    const bool hasCount = merged->Exists("CountIndex"), hasSize = merged->Exists("SizeIndex");
    // Without either position there is nothing that could be added, so the base is returned as it
    // came.
    if (!hasCount && !hasSize) return merged;
    int32_t countIndex = 0, sizeIndex = 0;
    // With just one of the two values present, its position stays 0. The positions are taken from
    // the first response and applied to the others, so the servers must lay out their entries
    // alike.
    if (hasCount && hasSize) {
        countIndex = merged->GetInteger("CountIndex", 0);
        sizeIndex = merged->GetInteger("SizeIndex", 1);
    }
    IQZDataPtr items = FindQZData(merged, "Items");
    if (!items) items = merged->SetNewQZData("Items");
    for (size_t r = 1; r < responses.size(); ++r) {
        const IQZDataPtr other = FindQZData(responses[r], "Items");
        if (!other) continue;
        // Slots have no time of their own here, just a position, so a surplus slot could not be
        // matched to anything in the base. A server with fewer slots is accepted and adds to the
        // leading ones.
        if (other->GetCount() > items->GetCount())
            throw EQZClientStorageStatistics("The servers answered with different numbers of time slots.");
        for (int32_t s = 0; s < other->GetCount(); ++s) {
            const IQZDataPtr slot = other->GetQZDataByIndex(s);
            const IQZDataPtr target = items->GetQZDataByIndex(s);
            if (!slot || !target) continue;
            for (int32_t e = 0; e < slot->GetCount(); ++e) {
                const std::string name = slot->GetName(e);
                const IQZDataPtr entry = slot->GetQZDataByIndex(e);
                IQZDataPtr mine = FindQZData(target, name);
                // A subdevice that the base does not have in this slot is taken over whole, with
                // its values in a new object, and needs no adding.
                if (!mine) {
                    IQZDataPtr copy = CreateQZData();
                    copy->Assign(entry);
                    target->SetQZData(name, copy);
                    continue;
                }
                // Counts are appended as 32-bit and sizes as 64-bit values where the base entry is
                // too short to hold them.
                if (hasCount) AddEntryValue(mine, countIndex, EntryValue(entry, countIndex), false);
                if (hasSize) AddEntryValue(mine, sizeIndex, EntryValue(entry, sizeIndex), true);
            }
        }
    }
    return merged;
}

// Tells for each subdevice name how many servers reported it, which fills the "Servers" column. It
// has to work on the separate responses, since merging loses that information. Just the first slot
// is examined, which suits a summary request with its single slot.
std::map<std::string, int32_t> CountSubDeviceServers(const IQZDataPtr& siteResponse) {
    std::map<std::string, int32_t> counts;
    if (!siteResponse) return counts;
    for (int32_t i = 0; i < siteResponse->GetCount(); ++i) {
        if (siteResponse->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr response = siteResponse->GetQZDataByIndex(i);
        const IQZDataPtr items = FindQZData(response, "Items");
        const IQZDataPtr first = items && items->GetCount() > 0 ? items->GetQZDataByIndex(0) : nullptr;
        if (!first) continue;
        for (const std::string& name : first->GetNames())
            ++counts[name];
    }
    return counts;
}

// ---------------------------------------------------------------------------------------------------------
// Names

TQZSubDeviceNames SiteSubDeviceNames(const IQZSiteConnectionPtr& site) {
    std::weak_ptr<IQZSiteConnection> weak = site;
    return [weak](const TGUID& id, std::string& name) -> TQZSubDeviceCategory {
        const IQZSiteConnectionPtr connection = weak.lock();
        if (connection) {
            // Cameras and detectors are tried in separate blocks, so a failing camera lookup still
            // lets the detector lookup run.
            try {
                if (const IQZCameraPtr camera = GetCameraManager(connection)->FindCamera(id)) {
                    name = camera->GetName();
                    return sdcCamera;
                }
            } catch (const std::exception& e) {
                // The row is named by its GUID.
                DebugPrintFmt("Error in %s: %s", {"SiteSubDeviceNames", ExceptionMsg(e)});
            }
            try {
                auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(connection, "AlarmManager");
                if (const IQZAlarmDetectorPtr detector = alarms->FindDetector(id)) {
                    name = detector->GetDisplayName();
                    return sdcDetector;
                }
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"SiteSubDeviceNames", ExceptionMsg(e)});
            }
        }
        // Reached when the site is gone, neither manager knows the identifier or both lookups
        // failed. It also replaces anything a failed lookup may have left in the name.
        name = GUIDToName(id);
        return sdcOther;
    };
}

// Returns a function that fills the camera and detector lists for the graph page. It holds the
// connection weakly as well, and with a closed site both lists come back empty.
TQZSubDeviceLists SiteSubDeviceLists(const IQZSiteConnectionPtr& site) {
    std::weak_ptr<IQZSiteConnection> weak = site;
    return [weak](std::vector<TQZSubDeviceEntry>& cameras, std::vector<TQZSubDeviceEntry>& detectors) {
        cameras.clear();
        detectors.clear();
        const IQZSiteConnectionPtr connection = weak.lock();
        if (!connection) return;
        // A manager whose cache is still empty is asked once; the names of the summary rows come from the
        // same caches. A site without the manager has nothing to list (logged); a list that cannot be read
        // stays empty and the operator is told why (once, for the first failure; a second is logged).
        std::exception_ptr failure;
        // Must be called inside a catch block, because std::current_exception is null outside one.
        // The exception is kept rather than shown at once so that the second list is still read.
        const auto failed = [&failure](const std::exception& e) {
            if (failure)
                DebugPrintFmt("Error in %s: %s", {"SiteSubDeviceLists", ExceptionMsg(e)});
            else
                failure = std::current_exception();
        };
        // Fetches a manager and turns an exception into a null result, so the block that uses it
        // is skipped. The getter has to return a type that can be made from nullptr.
        const auto component = [](auto get) -> decltype(get()) {
            try {
                return get();
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"SiteSubDeviceLists", ExceptionMsg(e)});
                return nullptr;
            }
        };
        if (const auto manager = component([&] { return GetCameraManager(connection); })) {
            try {
                if (manager->GetCameras().empty()) manager->LoadCameras();
                for (const IQZCameraPtr& camera : manager->GetCameras())
                    if (camera) cameras.push_back({camera->GetCameraID(), camera->GetName()});
            } catch (const std::exception& e) {
                // Clears what was read before the failure, so that a partial list is not taken for
                // the complete one.
                cameras.clear();
                failed(e);
            }
        }
        if (const auto alarms = component(
                [&] { return GetSiteComponentAs<TQZClientAlarmManager>(connection, "AlarmManager"); })) {
            try {
                if (alarms->GetDetectors().empty()) alarms->LoadDetectors(false);
                for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectors())
                    if (detector) detectors.push_back({detector->GetID(), detector->GetDisplayName()});
            } catch (const std::exception& e) {
                detectors.clear();
                failed(e);
            }
        }
        if (failure) {
            try {
                // Rethrowing is the way to reach the exception object behind an exception_ptr. It
                // is caught right here, so the caller continues normally with whichever list could
                // be read.
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                ShowException(e);
            }
        }
    };
}

// ---------------------------------------------------------------------------------------------------------
// Rankings

void TQZStatisticsRanking::Add(const std::string& name, double value) {
    size_t at = 0;
    // Equal values are passed over, so among ties the one added first keeps the better place.
    while (at < m_places.size() && m_places[at].Value >= value)
        ++at;
    // The ranking is full and the value is no larger than the last place, so it goes straight to
    // the rest.
    if (m_places.size() >= size_t(kStorageRankingPlaces) && at >= m_places.size()) {
        m_rest += value;
        return;
    }
    m_places.insert(m_places.begin() + std::ptrdiff_t(at), TPlace{name, value});
    // The insertion made one place too many; the smallest drops out and its value moves to the
    // rest, which keeps the total intact.
    if (m_places.size() > size_t(kStorageRankingPlaces)) {
        if (m_places.back().Value > 0) m_rest += m_places.back().Value;
        m_places.pop_back();
    }
}

// Gives at most kStorageRankingPlaces slices. If there is a rest, the last place is merged with it
// into "Other": with three places, 9, 8, 7 and a rest of 5 give 9, 8 and "Other" with 12. Without
// a rest, the last place keeps its own name.
std::vector<TQZStatisticsRanking::TPlace> TQZStatisticsRanking::Slices() const {
    std::vector<TPlace> slices;
    for (size_t i = 0; i < m_places.size() && i < size_t(kStorageRankingPlaces - 1); ++i)
        slices.push_back(m_places[i]);
    if (m_rest > 0)
        slices.push_back(
            {"Other",
             (m_places.size() >= size_t(kStorageRankingPlaces) ? m_places.back().Value : 0) + m_rest});
    else if (m_places.size() >= size_t(kStorageRankingPlaces))
        slices.push_back(m_places.back());
    return slices;
}

// Negative, zero or positive, in the collation order of the locale rather than by character code.
// Both device lists sort their names with it.
int CompareNames(const QString& a, const QString& b) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    return collator.compare(a, b);
}

// ---------------------------------------------------------------------------------------------------------
// The summary list

void TQZSubDeviceSummaryVSTItem::UpdateTexts(bool withServers) {
    setText(0, QText(Name));
    const bool blank = IsCategory && !HasRows;
    setText(1, blank ? QString() : QText(Format("%.0n", {double(Count)})));
    setText(2, blank ? QString() : QText(SizeMBText(Size)));
    setText(3, blank ? QString() : QText(SizeKBText(AverageEventSize(Size, Count))));
    setText(4, blank ? QString() : QText(CountPerSecText(Count, Seconds)));
    setText(5, blank ? QString() : QText(SizeKBPerSecText(Seconds, Size)));
    if (withServers) setText(6, IsCategory ? QString() : QText(Format("%.0n", {double(Servers)})));
    // An item's own column count grows as its texts are set, so the alignment has to follow the
    // setText calls above. The name column keeps its left alignment.
    for (int c = 1; c < columnCount(); ++c)
        setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
}

bool TQZSubDeviceSummaryVSTItem::operator<(const QTreeWidgetItem& other) const {
    const auto* row = dynamic_cast<const TQZSubDeviceSummaryVSTItem*>(&other);
    if (!row) return QTreeWidgetItem::operator<(other);
    // Compares the raw numbers, since as text "10" would sort before "9". An item outside a tree
    // is compared by name.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    switch (column) {
    case 0:
        return CompareNames(QText(Name), QText(row->Name)) < 0;
    // Size and size per second share a case: the rows of one summary have the same Seconds, so
    // both columns give the same order. The count columns 1 and 4 share the default for the same
    // reason.
    case 2:
    case 5:
        return Size < row->Size;
    case 3:
        return AverageEventSize(Size, Count) < AverageEventSize(row->Size, row->Count);
    case 6:
        return Servers < row->Servers;
    default:
        return Count < row->Count;
    }
}

TQZSubDeviceSummaryList::TQZSubDeviceSummaryList(bool withServers, QWidget* parent)
    : QTreeWidget(parent), m_withServers(withServers) {
    // The order of the headers fixes the column numbers used in UpdateTexts and in the row
    // comparison, so the three must be changed together. "Servers" comes last so that leaving it
    // out does not shift the others.
    QStringList headers{"Subdevice",      withServers ? "Event  Count" : "Total Count",
                        "Total Size",     "Avg. Event Size",
                        "Avg. Count/sec", "Avg. Size/sec"};
    if (withServers) headers << "Servers";
    setHeaderLabels(headers);
    setColumnCount(int(headers.size()));
    setRootIsDecorated(true);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setUniformRowHeights(true);
    setColumnWidth(0, 220);
}

// Searches by text because sorting may move the category rows away from the order in which they
// were added. The cast relies on the list holding TQZSubDeviceSummaryVSTItem rows exclusively.
TQZSubDeviceSummaryVSTItem* TQZSubDeviceSummaryList::Category(TQZSubDeviceCategory category) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = static_cast<TQZSubDeviceSummaryVSTItem*>(topLevelItem(i));
        if (row->Name == kCategoryNames[category]) return row;
    }
    return nullptr;
}

// Finds the first row with the displayed name. Names need not be unique, so of two devices with
// the same name just one can be found this way.
TQZSubDeviceSummaryVSTItem* TQZSubDeviceSummaryList::FindRow(const std::string& name) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        for (int j = 0; j < topLevelItem(i)->childCount(); ++j) {
            auto* row = static_cast<TQZSubDeviceSummaryVSTItem*>(topLevelItem(i)->child(j));
            if (row->Name == name) return row;
        }
    return nullptr;
}

// Rebuilds the summary list from a response and draws both charts from the same rows. The seconds
// must be those PrepareSummaryData returned for the request, as they are the divisor of the rates.
// Without serverCounts, each row counts one server.
void PostProcessSummaryData(TQZSubDeviceSummaryList& list, const IQZDataPtr& response,
                            const TQZSubDeviceNames& names,
                            const std::map<std::string, int32_t>* serverCounts, int64_t seconds,
                            TQZChart& countChart, TQZChart& sizeChart) {
    const bool sorting = list.isSortingEnabled();
    // With sorting on, the tree would rearrange itself while rows are being added and their texts
    // set. Switching it back on at the end sorts once, by the column and direction the user had
    // chosen.
    list.setSortingEnabled(false);
    list.clear();
    TQZSubDeviceSummaryVSTItem* categories[3];
    for (int c = 0; c < 3; ++c) {
        categories[c] = new TQZSubDeviceSummaryVSTItem();
        categories[c]->Name = kCategoryNames[c];
        categories[c]->IsCategory = true;
        categories[c]->Seconds = seconds;
        for (int col = 0; col < list.columnCount(); ++col)
            categories[c]->setFont(col, BoldFont(&list));
        list.addTopLevelItem(categories[c]);
    }
    TQZStatisticsRanking byCount, bySize;
    int64_t totalCount = 0, totalSize = 0;
    int32_t rows = 0;
    const IQZDataPtr items = FindQZData(response, "Items");
    // The summary request asks for a single slot covering the whole period, so the first slot
    // holds the complete result.
    const IQZDataPtr first = items && items->GetCount() > 0 ? items->GetQZDataByIndex(0) : nullptr;
    if (first) {
        int32_t countIndex = 0, sizeIndex = 1;
        ValueIndexes(response, countIndex, sizeIndex);
        for (int32_t e = 0; e < first->GetCount(); ++e) {
            const std::string idText = first->GetName(e);
            const IQZDataPtr entry =
                first->GetDataTypeByIndex(e) == dtQZData ? first->GetQZDataByIndex(e) : nullptr;
            if (!entry) continue;
            TGUID id{};
            bool valid = true;
            try {
                id = NameToGUID(idText);
            } catch (const std::exception&) {
                // A name that is not a GUID does not lose its data: the row goes under "Other
                // devices" with the raw text as its name.
                valid = false;
            }
            auto* row = new TQZSubDeviceSummaryVSTItem();
            row->Count = EntryValue(entry, countIndex);
            row->Size = EntryValue(entry, sizeIndex);
            row->Seconds = seconds;
            row->Servers = 1;
            if (serverCounts) {
                const auto it = serverCounts->find(idText);
                if (it != serverCounts->end()) row->Servers = it->second;
            }
            TQZSubDeviceCategory category = sdcOther;
            if (valid && names)
                category = names(id, row->Name);
            else
                row->Name = idText;
            categories[category]->addChild(row);
            row->UpdateTexts(list.WithServers());
            categories[category]->HasRows = true;
            // The category totals grow with each row, which is why the category texts are written
            // after the loop.
            categories[category]->Count += row->Count;
            categories[category]->Size += row->Size;
            totalCount += row->Count;
            totalSize += row->Size;
            byCount.Add(row->Name, double(row->Count));
            // Ranked in MB, the unit announced in the size chart's caption, while the row itself
            // keeps bytes.
            bySize.Add(row->Name, double(row->Size) / double(kMB));
            ++rows;
        }
    }
    for (auto* category : categories)
        category->UpdateTexts(list.WithServers());
    list.setSortingEnabled(sorting);
    list.expandAll();
    // With no rows the charts are hidden and keep their old content, which is cleared when the
    // next result arrives. The list then shows the three category rows with blank figures.
    if (rows == 0) {
        countChart.hide();
        sizeChart.hide();
        return;
    }
    countChart.ClearChart();
    sizeChart.ClearChart();
    countChart.SetCaption(Format("Event count per subdevice\r\nTotal count: %d", {totalCount}));
    sizeChart.SetCaption(Format("Event sizes per subdevice (MB)\r\nTotal size: %s", {SizeMBText(totalSize)}));
    for (const auto& slice : byCount.Slices())
        countChart.AddValue(-1, slice.Name, slice.Value);
    for (const auto& slice : bySize.Slices())
        sizeChart.AddValue(-1, slice.Name, slice.Value);
    countChart.show();
    sizeChart.show();
    countChart.Repaint();
    sizeChart.Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// The graph list

bool TQZSubDeviceGraphVSTItem::operator<(const QTreeWidgetItem& other) const {
    const auto* row = dynamic_cast<const TQZSubDeviceGraphVSTItem*>(&other);
    if (!row) return QTreeWidgetItem::operator<(other);
    if (IsCategory && row->IsCategory) return false; // the categories keep their order
    return CompareNames(QText(Name), QText(row->Name)) < 0;
}

TQZSubDeviceGraphList::TQZSubDeviceGraphList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderLabels({"Subdevice"});
    setUniformRowHeights(true);
    // The signal arrives for changes made by code as well as by the user, so RowChanged has to
    // sort out those that concern it.
    connect(this, &QTreeWidget::itemChanged, this, &TQZSubDeviceGraphList::RowChanged);
}

int32_t TQZSubDeviceGraphList::CheckedCount() const {
    return int32_t(CheckedIDs().size());
}

// The checked devices in list order. The set drops repeated identifiers, so a device listed twice
// gives one series; GUIDs are put into it as text. CheckedCount counts this result, whereas
// RowChanged counts checked rows.
std::vector<TGUID> TQZSubDeviceGraphList::CheckedIDs() const {
    std::vector<TGUID> ids;
    std::set<std::string> seen;
    for (int i = 0; i < topLevelItemCount(); ++i)
        for (int j = 0; j < topLevelItem(i)->childCount(); ++j) {
            auto* row = static_cast<TQZSubDeviceGraphVSTItem*>(topLevelItem(i)->child(j));
            if (row->checkState(0) == Qt::Checked && seen.insert(GUIDToName(row->ID)).second)
                ids.push_back(row->ID);
        }
    return ids;
}

TQZSubDeviceGraphVSTItem* TQZSubDeviceGraphList::FindRow(const TGUID& id) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        for (int j = 0; j < topLevelItem(i)->childCount(); ++j) {
            auto* row = static_cast<TQZSubDeviceGraphVSTItem*>(topLevelItem(i)->child(j));
            if (row->ID == id) return row;
        }
    return nullptr;
}

// Enforces the device limit when a box is checked: exactly kStorageMaxGraphDevices are allowed,
// and the next one is unchecked again with a message. Changes that leave a row unchecked return at
// once.
void TQZSubDeviceGraphList::RowChanged(QTreeWidgetItem* item, int column) {
    if (m_refusing || column != 0 || !item || item->checkState(0) != Qt::Checked) return;
    int32_t checked = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        for (int j = 0; j < topLevelItem(i)->childCount(); ++j)
            if (topLevelItem(i)->child(j)->checkState(0) == Qt::Checked) ++checked;
    if (checked <= kStorageMaxGraphDevices) return;
    // Unchecking the row fires itemChanged again from inside this handler; the flag makes that
    // nested call return. The box is cleared before the message appears, so the list is back
    // within its limit by then.
    m_refusing = true;
    item->setCheckState(0, Qt::Unchecked);
    m_refusing = false;
    ShowErrorFmt("Maximum allowed devices reached (%d).\r\nYou cannot select more devices.",
                 {kStorageMaxGraphDevices});
}

// Both the order and the wording matter: PrepareGraphData goes by the index, and
// PostProcessGraphData compares the text with "Event Size".
void RegisterGraphPage(TQZSubDeviceGraphList&, QComboBox& combo) {
    combo.clear();
    combo.addItems({"Event Count", "Event Size"});
    combo.setCurrentIndex(0);
}

// Rebuilds both groups from the callback. The old rows are deleted, so earlier check marks are
// lost. Without a callback the two groups stay empty.
void RefreshGraphList(TQZSubDeviceGraphList& list, const TQZSubDeviceLists& lists) {
    std::vector<TQZSubDeviceEntry> cameras, detectors;
    if (lists) lists(cameras, detectors);
    list.setUpdatesEnabled(false);
    list.setSortingEnabled(false);
    list.clear();
    const std::pair<const char*, std::vector<TQZSubDeviceEntry>*> groups[] = {{"Cameras", &cameras},
                                                                              {"Detectors", &detectors}};
    for (const auto& [title, entries] : groups) {
        auto* category = new TQZSubDeviceGraphVSTItem();
        category->Name = title;
        category->IsCategory = true;
        category->setText(0, title);
        category->setFont(0, BoldFont(&list));
        // Neither selectable nor checkable, so a group heading cannot be picked as a device.
        category->setFlags(Qt::ItemIsEnabled);
        list.addTopLevelItem(category);
        for (const TQZSubDeviceEntry& entry : *entries) {
            auto* row = new TQZSubDeviceGraphVSTItem();
            row->ID = entry.ID;
            row->Name = entry.Name;
            row->setText(0, QText(entry.Name));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // The row is completed before it is attached to the tree; until then its changes fire
            // no itemChanged, and RowChanged is not run while the list is filled.
            row->setCheckState(0, Qt::Unchecked);
            category->addChild(row);
        }
    }
    // Sorts inside each group, which leaves "Cameras" above "Detectors".
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        list.topLevelItem(i)->sortChildren(0, Qt::AscendingOrder);
    list.expandAll();
    list.setUpdatesEnabled(true);
}

// ---------------------------------------------------------------------------------------------------------
// The graph

std::string StatisticsDateTimeText(TUTCTime time) {
    const int64_t localMs = FileTimeToUTCTime(UTCTimeToLocalFileTime(time));
    const QDate date = FileTimeEpoch().addDays((localMs - FloorMod(localMs, kMsPerDay)) / kMsPerDay);
    const QTime clock = QTime::fromMSecsSinceStartOfDay(int(FloorMod(localMs, kMsPerDay)));
    return QLocale().toString(date, QLocale::ShortFormat).toStdString() + " " +
           clock.toString(QStringLiteral("HH:mm")).toStdString();
}

// The text under a point of the graph. If the period starts and ends on the same local day, the
// time is enough; otherwise month and day come first. A period from midnight to the next midnight
// already counts as two days.
std::string GraphPointLabel(TUTCTime point, TUTCTime start, TUTCTime end) {
    auto fields = [](TUTCTime t) { return DecodeFileTime(UTCTimeToLocalFileTime(t)); };
    const TFileTimeFields s = fields(start), e = fields(end), p = fields(point);
    char clock[16];
    // The remainders hold both numbers to two digits, so the text fits its buffer whatever the
    // fields contain.
    std::snprintf(clock, sizeof clock, "%02d:%02d", int(p.Hour) % 100, int(p.Minute) % 100);
    if (s.Year == e.Year && s.Month == e.Month && s.Day == e.Day) return clock;
    // The locale's month-and-day order and separator ('mm"/"dd"/"'), then the time.
    const std::string format = GetShortMonthDayFormat();
    std::string text;
    // Walks through the pattern: quoted text is copied without its quotes, a pair mm or dd in
    // either case becomes two digits, and other characters are copied. With mm"/"dd, 5 March at
    // 14:30 gives "03/05 14:30".
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '"' || c == '\'') {
            const size_t close = format.find(c, i + 1);
            // A quote that is not closed runs to the end of the pattern; the index then passes the
            // end and the loop stops.
            const size_t stop = close == std::string::npos ? format.size() : close;
            text += format.substr(i + 1, stop - i - 1);
            i = stop + 1;
        } else if ((c == 'm' || c == 'M' || c == 'd' || c == 'D') && i + 1 < format.size() &&
                   std::tolower(format[i + 1]) == std::tolower(c)) {
            char two[8];
            std::snprintf(two, sizeof two, "%02d", int(std::tolower(c) == 'm' ? p.Month : p.Day) % 100);
            text += two;
            i += 2;
        } else {
            text += c;
            ++i;
        }
    }
    return text + " " + clock;
}

// Draws one series per subdevice and one label per slot. The start and resolution must be those of
// the request, because the slots are dated from them.
void PostProcessGraphData(const std::vector<TGUID>& subDevices, const IQZDataPtr& response,
                          TQZLineChart& chart, const TQZSubDeviceNames& names, const std::string& comboText,
                          TUTCTime start, TUTCTime end, int32_t resolution) {
    const bool sizes = comboText == "Event Size";
    chart.show();
    // The axes take their texts and range when the chart is built again.
    chart.SetCaption("Subdevice Statistics\r\n" + StatisticsDateTimeText(start) + " - " +
                     StatisticsDateTimeText(end));
    chart.SetDataAxisText(sizes ? comboText + " (KB)" : comboText);
    chart.SetLabelAxisText("");
    chart.SetMinValue(0);
    chart.SetMaxValue(0);
    chart.ClearChart();
    // Series are added in the order of subDevices, so the index in that vector is also the series
    // number used for the values below.
    for (const TGUID& id : subDevices) {
        std::string name;
        if (names)
            names(id, name);
        else
            name = GUIDToName(id);
        chart.AddSeries(name);
    }
    const IQZDataPtr items = FindQZData(response, "Items");
    const int32_t slotCount = items ? items->GetCount() : 0;
    chart.SetLabelAxisRes(slotCount);
    for (int32_t k = 0; k < slotCount; ++k) {
        // Slot 8 at 3 quarters per point starts 24 quarters, or 6 hours, after the start. The slot
        // number is widened first so that the product is formed in 64 bits.
        chart.SetLabel(k, GraphPointLabel(start + int64_t(k) * resolution * kStorageQuarterMs, start, end));
        const IQZDataPtr slot =
            items->GetDataTypeByIndex(k) == dtQZData ? items->GetQZDataByIndex(k) : nullptr;
        for (size_t s = 0; s < subDevices.size(); ++s) {
            const IQZDataPtr entry = FindQZData(slot, GUIDToName(subDevices[s]));
            // A device missing from a slot still gets a value of 0. Leaving it out would make its
            // series shorter and move its later points under the wrong labels.
            double value = 0;
            // Position 0 holds the requested value, count or size, as the request asks for just
            // one of them. Sizes are turned from bytes to KB to match the axis text.
            if (entry) value = sizes ? double(EntryValue(entry, 0)) / 1024.0 : double(EntryValue(entry, 0));
            chart.AddValue(int(s), value);
        }
    }
    chart.Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// The allocation-rate bar

void DrawPercentageLine(const QRect& rect, QPainter& canvas, bool selected, double ratio) {
    // Infinity and NaN are treated as 0, because converting them to int below would be undefined.
    if (!std::isfinite(ratio)) ratio = 0;
    const QRect bar = rect.adjusted(0, 1, 0, -1);
    // Just the bar is limited to 0..1; the text shows the ratio as given. In 80 pixels, 0.25 gives
    // 20 green and 60 grey ones, while 1.2 gives a full bar labelled "120%".
    const int used = int(std::nearbyint(bar.width() * std::clamp(ratio, 0.0, 1.0)));
    canvas.save();
    canvas.fillRect(QRect(bar.left(), bar.top(), used, bar.height()),
                    selected ? QColor(0, 0x80, 0) : QColor(0, 0xFF, 0));
    canvas.fillRect(QRect(bar.left() + used, bar.top(), bar.width() - used, bar.height()),
                    selected ? QColor(0x80, 0x80, 0x80) : QColor(0xC0, 0xC0, 0xC0));
    canvas.setPen(selected ? Qt::white : Qt::black);
    canvas.drawText(bar, Qt::AlignCenter, QString::number(int(std::nearbyint(ratio * 100))) + "%");
    canvas.restore();
}

// Cells with a value under kPercentageRole are drawn as a bar in place of the normal painting, so
// a text set for such a cell does not appear. The other cells are painted as usual, which lets one
// delegate serve a whole list.
void TQZPercentageLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const QVariant ratio = index.data(kPercentageRole);
    if (!ratio.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    DrawPercentageLine(option.rect, *painter, option.state & QStyle::State_Selected, ratio.toDouble());
}

#include "moc_QZStorageStatistics.cpp"
