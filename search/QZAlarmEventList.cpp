/*
 * Shows alarm events as a flat table whose rows point into a shared event list. SetEvents fills
 * parallel arrays with one entry per row (place, tag, time, visible flag), and m_shown lists the
 * rows whose flag is set; the view sees only those. Filtering and sorting both end in Rearrange,
 * which rebuilds the arrays inside one layout change and carries the selection along. The view
 * class sets up the columns, selects by event, fits widths from a sample and writes the export
 * text.
 */
#include "search/QZAlarmEventList.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "foundation/QZDebugLog.h"
#include "shell/events/QZMainFormCommon.h"

namespace {

// Caption is read as UTF-8 by headerData. Width is the section's starting size in pixels, which
// the user or FitColumnsToSample may change later.
struct TColumn {
    const char* Caption;
    int Width;
};
// The columns of an alarm-event list (kAlarmColumnIcon .. kAlarmColumnLocation).
constexpr TColumn kColumns[TQZAlarmEventListModel::kColumnCount] = {
    {"", 25},        {"Time", 120},  {"Detector", 120}, {"Message", 160},
    {"Source", 120}, {"State", 100}, {"Location", 100}};
// Used in three places: the header's smallest section, the floor of a fitted width, and the answer
// of ColumnWidth for a column out of range.
constexpr int kMinColumnWidth = 10;

// Row colours and plates of an alarm-event list, for the rows of the flat model.
class TEventListDelegate : public TQZAlarmEventDelegate {
  public:
    TEventListDelegate(QObject* parent, const TQZAlarmEventListModel* model)
        : TQZAlarmEventDelegate(parent), m_model(model) {}

  protected:
    // An index without an event leaves both colours as the caller passed them in.
    void RowColors(const QModelIndex& index, bool selected, QColor& background, QColor& text) const override {
        TEventVSTItem item;
        item.Event = m_model->EventAt(index);
        if (!item.Event) return;
        background = AlarmEventRowBackground(item);
        text = AlarmEventRowText(item, selected);
    }
    void AfterCellPaint(QPainter& painter, const QModelIndex& index, const QRect& cellRect,
                        const QString& cellText) const override {
        PaintAlarmEventPlate(painter, m_model->EventAt(index), index.column(), cellRect, cellText);
    }

  private:
    // Borrowed: the view is the parent of both the model and this delegate.
    const TQZAlarmEventListModel* m_model;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The model

TQZAlarmEventListModel::TQZAlarmEventListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The arrays are indexed by the same row number, so they must keep one length and be replaced
// together.
void TQZAlarmEventListModel::SetEvents(TQZEventListPtr list, std::vector<int32_t> places,
                                       std::vector<uint8_t> tags, std::vector<TUTCTime> times) {
    // Without a list no row may remain, because Event dereferences m_list for a row it finds in
    // m_places.
    if (!list) places.clear();
    // Tags and times are cut to the number of places or filled up with 0.
    tags.resize(places.size(), 0);
    times.resize(places.size(), 0);
    // The reset brackets the change of all arrays, so the view never reads a mix of old and new
    // rows; selection and current row are lost with it.
    beginResetModel();
    m_list = std::move(list);
    m_places = std::move(places);
    m_tags = std::move(tags);
    m_times = std::move(times);
    m_visible.assign(m_places.size(), 1);
    // Everything starts visible, so view row i is row i.
    m_shown.resize(m_places.size());
    std::iota(m_shown.begin(), m_shown.end(), 0);
    endResetModel();
}

void TQZAlarmEventListModel::SetEvents(const std::vector<IQZEventPtr>& events, std::vector<uint8_t> tags) {
    // The list keeps its events in time order, equal times in the order given; each row finds its place.
    std::vector<int32_t> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    // Example: times 30, 10, 20 give order {1, 2, 0}, so the list holds rows 1, 2, 0 and places
    // becomes {2, 0, 1}. Row 0 then reads place 2, its own event, and the rows keep the order they
    // were given in. The events are dereferenced here, so none may be nil.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return events[size_t(a)]->GetEventTime() < events[size_t(b)]->GetEventTime();
    });
    std::vector<TQZEventList::Pair> pairs;
    pairs.reserve(events.size());
    std::vector<int32_t> places(events.size());
    std::vector<TUTCTime> times(events.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t row = size_t(order[i]);
        times[row] = events[row]->GetEventTime();
        pairs.push_back({times[row], events[row]});
        places[row] = int32_t(i);
    }
    auto list = std::make_shared<TQZEventList>();
    list->AddSorted(std::move(pairs));
    SetEvents(std::move(list), std::move(places), std::move(tags), std::move(times));
}

// A row out of range throws std::out_of_range from at(), while a place past the end of the list
// gives nil. Callers therefore have to expect a nil event.
IQZEventPtr TQZAlarmEventListModel::Event(int row) const {
    const int32_t place = m_places.at(size_t(row));
    return place < m_list->GetCount() ? m_list->GetValue(place) : nullptr;
}

// The index carries a view row; m_shown turns it into a row among all, which is what Event
// expects.
IQZEventPtr TQZAlarmEventListModel::EventAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || size_t(index.row()) >= m_shown.size()) return nullptr;
    return Event(m_shown[size_t(index.row())]);
}

// Compares pointers, so an event with equal contents in another object is not found. The search is
// linear over the shown rows.
QModelIndex TQZAlarmEventListModel::IndexOfEvent(const IQZEventPtr& event, int column) const {
    if (!event) return {};
    for (size_t i = 0; i < m_shown.size(); ++i)
        if (Event(m_shown[i]) == event) return index(int(i), column);
    return {};
}

void TQZAlarmEventListModel::ShowAll() {
    Rearrange(nullptr, std::vector<uint8_t>(m_places.size(), 1));
}

// Looks each row's tag up in the table. With shownByTag {0, 1}, a row tagged 1 is shown, while
// tags 0 and 2 are hidden, the latter because it lies beyond the table.
void TQZAlarmEventListModel::ShowTags(const std::vector<uint8_t>& shownByTag) {
    std::vector<uint8_t> visible(m_places.size());
    for (size_t i = 0; i < m_tags.size(); ++i)
        visible[i] = m_tags[i] < shownByTag.size() && shownByTag[m_tags[i]] != 0;
    Rearrange(nullptr, std::move(visible));
}

// Hidden rows are sorted too, so they stand in the right place when a later filter shows them. The
// events are fetched once beforehand, which spares the comparisons the way through the list; less
// gets nil for a row whose event is gone.
void TQZAlarmEventListModel::Sort(const std::function<bool(const IQZEventPtr&, const IQZEventPtr&)>& less) {
    std::vector<IQZEventPtr> events(m_places.size());
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = Event(int(i));
    std::vector<int32_t> order(m_places.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return less(events[size_t(a)], events[size_t(b)]); });
    // Rearrange expects one flag per new row, so each flag is fetched from the row's old position.
    std::vector<uint8_t> visible(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        visible[i] = m_visible[size_t(order[i])];
    Rearrange(&order, std::move(visible));
}

// Persistent indexes are first noted as rows among all, then the arrays are moved and m_shown
// rebuilt, and last the noted rows are turned back into view rows.
void TQZAlarmEventListModel::Rearrange(const std::vector<int32_t>* order, std::vector<uint8_t> visible) {
    // Has to come before the persistent indexes are read and before the arrays change: the
    // selection model saves its ranges as persistent indexes on this signal.
    emit layoutAboutToBeChanged();
    // The few persistent indexes (selection, current row) by the row they stand on.
    const QModelIndexList before = persistentIndexList();
    std::vector<int32_t> rows;
    rows.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        rows.push_back(size_t(index.row()) < m_shown.size() ? m_shown[size_t(index.row())] : -1);
    // Example: order {2, 0, 1} puts old row 2 first. The inverse, newRow, becomes {1, 2, 0}, so a
    // selection on old row 0 moves to row 1.
    if (order) {
        std::vector<int32_t> places(order->size());
        std::vector<uint8_t> tags(order->size());
        std::vector<TUTCTime> times(order->size());
        std::vector<int32_t> newRow(order->size());
        for (size_t i = 0; i < order->size(); ++i) {
            const size_t from = size_t((*order)[i]);
            places[i] = m_places[from];
            tags[i] = m_tags[from];
            times[i] = m_times[from];
            newRow[from] = int32_t(i);
        }
        m_places = std::move(places);
        m_tags = std::move(tags);
        m_times = std::move(times);
        for (int32_t& row : rows)
            if (row >= 0) row = newRow[size_t(row)];
    }
    m_visible = std::move(visible);
    m_shown.clear();
    for (size_t i = 0; i < m_visible.size(); ++i)
        if (m_visible[i]) m_shown.push_back(int32_t(i));
    if (!before.isEmpty()) {
        // The inverse of m_shown: with rows 1 and 3 shown out of four it is {-1, 0, -1, 1}. A row
        // that got -1 is hidden and its index becomes invalid.
        std::vector<int32_t> viewRow(m_places.size(), -1);
        for (size_t i = 0; i < m_shown.size(); ++i)
            viewRow[size_t(m_shown[i])] = int32_t(i);
        QModelIndexList after;
        after.reserve(before.size());
        // index() checks the row against rowCount, so m_shown must be rebuilt by now. Entries of
        // after must match those of before by position.
        for (qsizetype i = 0; i < before.size(); ++i) {
            const int32_t row = rows[size_t(i)] >= 0 ? viewRow[size_t(rows[size_t(i)])] : -1;
            after.push_back(row >= 0 ? index(row, before[i].column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged();
}

// If a getter of the event throws, the error is logged and the text is made from what the item
// holds so far, so one bad event does not break painting or an export.
std::string TQZAlarmEventListModel::CellText(int row, int column) const {
    const IQZEventPtr event = Event(row);
    if (!event) return {};
    TEventVSTItem item;
    item.Event = event;
    try {
        // The two extra fields are fetched just for the column that uses them.
        if (column == kAlarmColumnDetector) item.DetectorNameMissing = event->GetDetectorName().empty();
        if (column == kAlarmColumnMessage) item.EventInfo = event->GetDisplayText();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return AlarmEventCellText(item, column);
}

const char* TQZAlarmEventListModel::ColumnCaption(int column) {
    return column >= 0 && column < kColumnCount ? kColumns[column].Caption : "";
}

int TQZAlarmEventListModel::ColumnWidth(int column) {
    return column >= 0 && column < kColumnCount ? kColumns[column].Width : kMinColumnWidth;
}

// A valid parent is a cell, which has no children; this answer keeps the tree view flat.
int TQZAlarmEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TQZAlarmEventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// Answers display text and nothing else; row colours come from the delegate.
QVariant TQZAlarmEventListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= m_shown.size()) return {};
    return QString::fromStdString(CellText(m_shown[size_t(index.row())], index.column()));
}

QVariant TQZAlarmEventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromUtf8(ColumnCaption(section));
}

// ---------------------------------------------------------------------------------------------------------
// The view

TQZAlarmEventList::TQZAlarmEventList(QWidget* parent)
    : QTreeView(parent), m_model(new TQZAlarmEventListModel(this)) {
    // Comes before the header calls below, since the header has no sections until a model gives it
    // columns.
    setModel(m_model);
    setItemDelegate(new TEventListDelegate(this, m_model));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view take one height for every row instead of measuring each.
    setUniformRowHeights(true);
    header()->setMinimumSectionSize(kMinColumnWidth);
    for (int column = 0; column < TQZAlarmEventListModel::kColumnCount; ++column) {
        header()->resizeSection(column, TQZAlarmEventListModel::ColumnWidth(column));
        header()->setSectionResizeMode(column, column == kAlarmColumnIcon ? QHeaderView::Fixed
                                                                          : QHeaderView::Interactive);
    }
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this] { OpenAlarmEventInPlayback(FocusedEvent()); });
}

IQZEventPtr TQZAlarmEventList::FocusedEvent() const {
    return m_model->EventAt(currentIndex());
}

bool TQZAlarmEventList::SelectEvent(const IQZEventPtr& event, QAbstractItemView::ScrollHint hint) {
    const QModelIndex index = m_model->IndexOfEvent(event);
    if (!index.isValid()) return false;
    // This call selects the whole row. The next one moves the focus and, with NoUpdate, leaves the
    // selection alone; when the current row changes, currentChanged is emitted and its listeners
    // run as after a click.
    selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index, hint);
    return true;
}

void TQZAlarmEventList::FitColumnsToSample(int sampleRange, int sampleCount) {
    // Both numbers are cut to the rows there are; a sampleCount below 1 counts as 1, and an empty
    // list changes nothing.
    const int range = std::min(sampleRange, m_model->EventCount());
    const int count = std::min(range, std::max(sampleCount, 1));
    if (count <= 0) return;
    const QFontMetrics metrics(font());
    // The delegate's text margin on either side, as its size hint counts it.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    for (int column = kAlarmColumnTime; column < TQZAlarmEventListModel::kColumnCount; ++column) {
        if (isColumnHidden(column)) continue;
        // The caption's own width is the starting value, so a column of short texts still shows
        // its heading.
        int width = header()->sectionSizeHint(column);
        // Most columns repeat a few texts: each is measured once.
        std::unordered_set<std::string> measured;
        for (int k = 0; k < count; ++k) {
            // Spreads the sample evenly from row 0 to row range - 1: with range 1001 and count 32,
            // k = 1 gives 1000 / 31 = 32 and k = 31 gives 1000. One row is handled apart, as count
            // - 1 would divide by zero; the product is made in 64 bits against overflow.
            const int row = count == 1 ? 0 : int(int64_t(k) * (range - 1) / (count - 1));
            std::string text = m_model->CellText(row, column);
            if (!measured.insert(text).second) continue;
            width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(text)) + margin);
        }
        header()->resizeSection(column, std::max(width, kMinColumnWidth));
    }
}

std::string TQZAlarmEventList::ExportText() const {
    std::string text;
    for (int row = 0; row < m_model->EventCount(); ++row) {
        // Tracks the first written column of the row; the column number would not do, since the
        // leading columns may be hidden.
        bool first = true;
        for (int column = kAlarmColumnTime; column < TQZAlarmEventListModel::kColumnCount; ++column) {
            if (isColumnHidden(column)) continue;
            if (!first) text += ';';
            first = false;
            text += m_model->CellText(row, column);
        }
        text += "\r\n";
    }
    return text;
}

#include "moc_QZAlarmEventList.cpp"
