#pragma once
// The event list of the "&Events" page, built for results of 100,000 events: the rows are places in the
// finished query's own event list (no second set of references), each cell's text made only when the view
// asks for it, and the filter applied by the model itself
// (the view sees only the shown rows), so a filter change costs one pass over a byte per row and one layout
// change, never a hidden flag or a persistent index per row. The columns, texts, row colours, licence plates
// and the double click into Playback are those of every alarm-event list of the client.
//
// Rows are addressed two ways: a row among all rows (list order, shown or not: the export's order) and a
// view row among the shown ones. UI thread only.
#include <QAbstractTableModel>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientEventQueryManager.h"

class TQZAlarmEventListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TQZAlarmEventListModel(QObject* parent = nullptr);

    // Replaces every row (all shown): row i is the event at places[i] of list, which is kept and must not
    // change while it is shown (a finished query's list); no such event may be nil. Tags and times, one per
    // row, are what ShowTags filters by and the events' times.
    void SetEvents(TQZEventListPtr list, std::vector<int32_t> places, std::vector<uint8_t> tags,
                   std::vector<TUTCTime> times);
    // The same for events of no list, in this order (tags missing: 0); the model keeps them in a list of its
    // own.
    void SetEvents(const std::vector<IQZEventPtr>& events, std::vector<uint8_t> tags = {});
    void Clear() { SetEvents(nullptr, {}, {}, {}); }

    // All rows, in list order.
    int EventCount() const { return int(m_places.size()); }
    // Nil where the list no longer has the row's place.
    IQZEventPtr Event(int row) const;
    bool Shown(int row) const { return m_visible.at(size_t(row)) != 0; }
    // The shown rows.
    int ShownCount() const { return int(m_shown.size()); }
    IQZEventPtr ShownEvent(int viewRow) const { return Event(m_shown.at(size_t(viewRow))); }
    // The rows (among all) of the view rows, and the event time of a row among all.
    const std::vector<int32_t>& ShownRows() const { return m_shown; }
    TUTCTime Time(int row) const { return m_times[size_t(row)]; }
    // The event of a view index; nil for an invalid or foreign one.
    IQZEventPtr EventAt(const QModelIndex& index) const;
    // The view index of the first shown row holding event; invalid when no shown row does.
    QModelIndex IndexOfEvent(const IQZEventPtr& event, int column = 0) const;

    // Shows every row.
    void ShowAll();
    // Shows the rows whose tag t has shownByTag[t] set (a tag beyond its end is hidden).
    void ShowTags(const std::vector<uint8_t>& shownByTag);
    // Orders all rows by less (stable); the filter stays.
    void Sort(const std::function<bool(const IQZEventPtr&, const IQZEventPtr&)>& less);

    // The text of a cell of a row among all rows (the columns of an alarm-event list).
    std::string CellText(int row, int column) const;
    static const char* ColumnCaption(int column);
    static int ColumnWidth(int column);
    static constexpr int kColumnCount = 7;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // One layout change: the rows reordered (order: the new rows' old places; nil keeps them) and shown by
    // visible (one flag per new row); selection and current row follow their rows, and are dropped where
    // their row is hidden.
    void Rearrange(const std::vector<int32_t>* order, std::vector<uint8_t> visible);

    TQZEventListPtr m_list;
    std::vector<int32_t> m_places;
    std::vector<uint8_t> m_tags;
    std::vector<TUTCTime> m_times;
    std::vector<uint8_t> m_visible;
    std::vector<int32_t> m_shown;
};

class TQZAlarmEventList : public QTreeView {
    Q_OBJECT
  public:
    explicit TQZAlarmEventList(QWidget* parent = nullptr);

    TQZAlarmEventListModel* Model() const { return m_model; }
    // The event of the current (focused) row; nil when there is none.
    IQZEventPtr FocusedEvent() const;
    // Selects and focuses the shown row of event and scrolls to it (hint); false when no shown row holds it.
    bool SelectEvent(const IQZEventPtr& event, QAbstractItemView::ScrollHint hint);
    // Fits the text columns to the widest of their caption and a sample of at most sampleCount rows spread
    // over the first sampleRange rows, measured with the list's font (no delegate, no view layout).
    void FitColumnsToSample(int sampleRange, int sampleCount);
    // Every row, also the hidden ones, in list order: the shown columns from the second on, ";" between,
    // CR LF after each row.
    std::string ExportText() const;

  private:
    TQZAlarmEventListModel* m_model;
};
