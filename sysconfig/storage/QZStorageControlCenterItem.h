#pragma once
// The "Storage" pages of the control centre. The site page (TQZStorageControlCenterItem over
// TQZStorageFrame) lists every storage server's buffer totals and charts the site's event statistics; its
// per-server children (TQZStorageServerControlCenterItem over TQZStorageServerFrame) list one server's
// recording buffers and archive folders, add, resize, allocate, rescan and remove them, show the server's
// event write buffer and chart the server's own statistics. Both talk to "StorageManager" (site-wide calls
// through the logged-on server, per-server calls to the page's server), 300 s each, on the UI thread.
#include <QTreeWidget>

#include <string>

#include "foundation/QZGuid.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sysconfig/storage/QZStorageStatistics.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimeEdit;
class TQZChart;
class TQZLineChart;

enum TQZStorageBufferState { bsStarting, bsScanning, bsAllocating, bsReady, bsFault };
// An unknown or missing identifier is bsFault.
TQZStorageBufferState StorageBufferStateFromText(const std::string& identifier);
const char* StorageBufferStateText(TQZStorageBufferState state);

// A row of the server's buffer list (or one of its two category rows).
class TQZBufferVSTItem : public QTreeWidgetItem {
  public:
    bool IsCategory = false;
    std::string CategoryText;
    TGUID BufferID{};
    std::string Path;
    int64_t Size = 0;
    int64_t CurrentSize = 0;
    bool Archive = false;
    TQZStorageBufferState State = bsFault;
    double Rate() const { return Size > 0 ? double(CurrentSize) / double(Size) : 0.0; }
    bool operator<(const QTreeWidgetItem& other) const override;
};

// A row of the site's buffer summary.
class TQZServersBufferVSTItem : public QTreeWidgetItem {
  public:
    TGUID ServerID{};
    std::string ServerName;
    int64_t FullSize = 0;
    int64_t CurrentSize = 0;
    int32_t BuffersCount = 0;
    int64_t AverageSize = 0;
    double Rate() const { return FullSize > 0 ? double(CurrentSize) / double(FullSize) : 0.0; }
    bool operator<(const QTreeWidgetItem& other) const override;
};

// What both frames share: the tabs, the "Su&mmary" and "&Graph" tabs with their twin period pickers, and
// the statistics calls (site-wide or of one server, as the frame says).
class TQZStorageBaseFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    TQZStorageBaseFrame(const std::string& caption, bool siteWide, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    QTabWidget* Tabs = nullptr;
    QWidget* BuffersTab = nullptr;
    QWidget* SummaryTab = nullptr;
    QWidget* GraphTab = nullptr;
    QSplitter* BuffersSplitter = nullptr;
    QSplitter* SummarySplitter = nullptr;
    QSplitter* GraphSplitter = nullptr;

    QDateEdit* SummaryStartDate = nullptr;
    QTimeEdit* SummaryStartTime = nullptr;
    QDateEdit* SummaryEndDate = nullptr;
    QTimeEdit* SummaryEndTime = nullptr;
    QPushButton* SearchButton = nullptr;
    TQZSubDeviceSummaryList* SummaryList = nullptr;
    TQZChart* CountChart = nullptr;
    TQZChart* SizeChart = nullptr;

    QDateEdit* GraphStartDate = nullptr;
    QTimeEdit* GraphStartTime = nullptr;
    QDateEdit* GraphEndDate = nullptr;
    QTimeEdit* GraphEndTime = nullptr;
    QPushButton* QueryButton = nullptr;
    QPushButton* GraphRefreshButton = nullptr;
    QComboBox* GraphCombo = nullptr;
    TQZSubDeviceGraphList* GraphList = nullptr;
    TQZLineChart* LineChart = nullptr;

    IQZSiteConnectionPtr SiteConnection;
    TGUID ServerID{}; // the page's server (server page only)

    // "Search" on the summary tab and "Query" on the graph tab; errors are shown, the old results stay.
    void SearchClick();
    void QueryClick();
    void RefreshGraphListClick();
    // Hides the charts and clears the summary list.
    void ResetStatistics();
    // Shows the tabs the user's rights allow.
    void ApplyTabRights();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Lays two pie charts side by side under a list: the left one takes half of the width.
    static QWidget* ChartRow(QWidget* owner, TQZChart*& left, TQZChart*& right);
    void FitCharts();
    static void OpenChartPane(QSplitter* splitter);
    void ColourSplitters();
    virtual void FitOwnCharts() {}

  private:
    IQZDataPtr CallStatistics(const IQZDataPtr& request);
    QWidget* BuildSummaryTab();
    QWidget* BuildGraphTab();
    void Twin(QDateEdit* a, QDateEdit* b);
    void Twin(QTimeEdit* a, QTimeEdit* b);

    bool m_siteWide;
};

class TQZStorageFrame : public TQZStorageBaseFrame {
    Q_OBJECT
  public:
    explicit TQZStorageFrame(const std::string& caption, QWidget* parent = nullptr);

    QPushButton* RefreshButton = nullptr;
    QTreeWidget* BufferList = nullptr;
    TQZChart* BufferChart = nullptr; // "Summary (GB)"

    // "GetBufferSummary": one row and one slice per server.
    void RefreshBuffers();
    TQZServersBufferVSTItem* Row(int index) const;
};

class TQZStorageServerControlCenterItem;

class TQZStorageServerFrame : public TQZStorageBaseFrame {
    Q_OBJECT
  public:
    explicit TQZStorageServerFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZStorageServerControlCenterItem* Item = nullptr;
    QPushButton* RefreshButton = nullptr;
    QPushButton* AddBufferButton = nullptr;
    QPushButton* ResizeButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* AllocateButton = nullptr;
    QPushButton* AddArchiveButton = nullptr;
    QPushButton* RescanButton = nullptr;
    QPushButton* RemoveArchiveButton = nullptr;
    QTreeWidget* BufferList = nullptr;
    QProgressBar* WriteBufferGauge = nullptr;
    TQZChart* FullnessChart = nullptr;     // "Fullness (GB)"
    TQZChart* DistributionChart = nullptr; // "Size distribution (GB)"

    // "GetBuffers" and "GetEventBufferLevel".
    void RefreshBuffers();
    // The selected buffer row (never a category row); nil without one.
    TQZBufferVSTItem* SelectedBuffer() const;
    TQZBufferVSTItem* FindBuffer(const TGUID& id) const;
    TQZBufferVSTItem* Category(bool archive) const;
    void SelectBuffer(const TGUID& id);
    // The buttons that fit the selection: archive actions for an archived buffer, buffer actions otherwise.
    void SelectionChanged();
    // The maroon (0x80) or green (0x8000) BGR colour of the gauge.
    uint32_t GaugeColor() const { return m_gaugeColor; }

    void AddBufferClick();
    void ResizeClick();
    void RemoveClick();
    void AllocateClick();
    void AddArchiveClick();
    void RescanClick();
    void RemoveArchiveClick();

  protected:
    void FitOwnCharts() override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& request);
    void DeselectCategories();
    void Remove(bool archive);
    uint32_t m_gaugeColor = 0x8000;
};

// The site's "Storage" node: per-server children.
class TQZStorageControlCenterItem : public TQZControlCenterItem {
  public:
    TQZStorageControlCenterItem();
    TQZStorageFrame* Frame() const { return m_frame; }
    int32_t GetNodeFlags() override;
    void GetDynamicItemData(TQZDynamicControlCenterItemData& data) override;
    void BeforeActivate() override;

  private:
    TQZStorageFrame* m_frame = nullptr;
    TGUID m_lastSiteID{};
    bool m_shown = false;
};

// The page of one storage server.
class TQZStorageServerControlCenterItem : public TQZControlCenterItem {
  public:
    TQZStorageServerControlCenterItem();
    ~TQZStorageServerControlCenterItem() override;
    TQZStorageServerFrame* Frame() const { return m_frame; }
    void BeforeActivate() override;

    // Kept between dialog runs.
    std::string AddBufferFolder;
    int32_t AddBufferSizeGB = 0;
    std::string AddArchiveFolder;

  private:
    TQZStorageServerFrame* m_frame = nullptr;
    TGUID m_lastSiteID{};
    TGUID m_lastServerID{};
    bool m_shown = false;
};

// Registers "Storage" (caption "Storage", rights "AllAccess/Storage/Buffers/View" or
// "AllAccess/Storage/Statistics").
void RegisterQZStorageControlCenterItemPage(IQZControlCenter& centre);
