#pragma once
// "&Face Counter": the face-tracker detectors of a site under their alarm partitions, their events counted by
// gender and by operator-defined age groups per time bucket and over the interval, either for the selection
// as a whole ("Summary") or side by side per partition ("Partition compare") or per detector ("Detector
// compare").
//
// A detector listed under several partitions is asked for once (a repeated ID would open a second session and
// count every event twice); the compare modes still map its events to each of its partitions.
#include <QAction>
#include <QPointer>

#include <map>
#include <string>
#include <vector>

#include "search/QZBaseEventQueryFrame.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class TQZChart;
class TQZLineChart;
class TQZTextEditLink;

QZ_EXCEPTION_CLASS(EQZFaceCounterEvents, QZException)

// Whether a detector class is a face tracker (both spellings the servers use).
bool IsFaceDetectorClass(const std::string& className);
// The age group of an age for the sorted lower limits: 0 below the first limit, j for L(j-1) <= age < Lj,
// limits.size() from the last limit on; -1 for an age <= 0 (no age).
int32_t FaceAgeGroupIndex(const std::vector<int32_t>& limits, int32_t age);
// "0-18", "18-30", "50+"; "0+" without limits.
std::vector<std::string> FaceAgeGroupNames(const std::vector<int32_t>& limits);

// A row of the detector tree; the root row has neither.
struct TQZFaceCounterVSTItem {
    IQZAlarmPartitionPtr Partition;
    IQZAlarmDetectorPtr Detector;
};

// One summary row with its running average age.
struct TQZSummaryVSTItem {
    std::string Caption;
    int64_t Count = 0;
    struct {
        double Sum = 0, Average = 0;
        int32_t Count = 0;
        void Add(double x) {
            Sum += x;
            Count += 1;
            Average = Sum / Count;
        }
    } Age;
};

// Orders GUIDs by their bytes (the page's lookup maps).
struct TQZGuidLess {
    bool operator()(const TGUID& a, const TGUID& b) const;
};

class TQZFaceCounterQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    enum TMode { fmSummary, fmPartitionCompare, fmDetectorCompare };

    explicit TQZFaceCounterQueryFrame(const std::string& caption, QWidget* parent = nullptr);

    void ShowResult(const IQZEventQueryPtr& query) override;
    void ShowChart(const IQZEventQueryPtr& query) override;
    void ReloadSiteLists(const IQZSiteConnectionPtr& site) override;
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    // The age list. AgeLimits: the lower limits in ascending order (the list may show them descending after a
    // header click). Add (also Insert) appends a 0 row, selects and focuses it and opens its editor; Delete
    // (also the Delete key) deletes the selected rows, or the focused one. A click on a row opens its editor.
    // NewText ends an edit: empty text deletes the row, other text is stored as an integer (invalid text
    // gives 0); then Edited fits the column, sorts the list by the header and redraws the kept result. A
    // cancelled edit runs Edited as well, so a row added and left keeps the list in order.
    std::vector<int32_t> AgeLimits();
    void AgeGroupAddButtonClick();
    void AgeGroupDeleteButtonClick();
    void AgeGroupsVSTNewText(PVirtualNode node, const std::string& text);
    void AgeGroupsVSTEdited();
    bool AgeGroupsVSTEditNode(PVirtualNode node);
    // The open editor of the age list (null when none).
    QPointer<TQZTextEditLink> AgeGroupEditLink;
    std::string SummaryVSTGetText(int32_t row, int column);
    TMode Mode() const;
    void ModeChanged();
    // The rows' check boxes (and the checks a mode cannot keep) as the current mode has them.
    void ApplyModeToTree();

    TQZVirtualStringTree* DetectorsVST = nullptr;
    TQZVirtualStringTree* AgeGroupsVST = nullptr;
    QPushButton* AgeGroupAddButton = nullptr;
    QPushButton* AgeGroupDeleteButton = nullptr;
    TQZVirtualStringTree* SummaryVST = nullptr;
    QStackedWidget* DiagramPageList = nullptr;
    QWidget* EmptyPage = nullptr;
    QWidget* SummaryPage = nullptr;
    QWidget* ComparePage = nullptr;
    TQZLineChart* SummaryGenderTimeChart = nullptr;
    TQZChart* SummaryGenderRoundChart = nullptr;
    TQZLineChart* SummaryAgeTimeChart = nullptr;
    TQZChart* SummaryAgeRoundChart = nullptr;
    QTabWidget* ComparePageControl = nullptr;
    // The compare tabs' scroll boxes: a wheel anywhere over one scrolls it vertically by the wheel's delta.
    QScrollArea* CompareGenderScrollBox = nullptr;
    QScrollArea* CompareAgeScrollBox = nullptr;
    QComboBox* ModeCombo = nullptr;

    struct TCompareSet {
        QWidget* Panel = nullptr;
        TQZLineChart* Line = nullptr;
        TQZChart* Round = nullptr;
    };
    std::vector<TCompareSet> GenderSets; // "Total", "Males", "Females"
    std::vector<TCompareSet> AgeSets;    // one per age group
    std::vector<TQZSummaryVSTItem> Summary{3};

    std::map<TGUID, std::vector<TGUID>, TQZGuidLess> DetectorPartitions;
    std::map<TGUID, std::string, TQZGuidLess> DetectorNames, PartitionNames;
    std::map<TGUID, std::vector<IQZEventPtr>, TQZGuidLess> DetectorEvents, PartitionEvents;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;

  private:
    TCompareSet MakeSet(QVBoxLayout* layout);
    void DrawCharts(const IQZEventQueryPtr& query);
    QVBoxLayout* m_genderLayout = nullptr;
    QVBoxLayout* m_ageLayout = nullptr;
};
