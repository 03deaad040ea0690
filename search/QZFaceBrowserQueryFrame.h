#pragma once
// "Face &Browser": the face events of the ticked face trackers, filtered on the server by gender and age,
// listed with gender, age and frontal time and shown as pictures in the event-image browser. Rows and
// pictures select the same event.
#include <QAction>

#include <memory>
#include <string>
#include <vector>

#include "search/QZBaseEventQueryFrame.h"
#include "search/QZThumbnails.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QSpinBox;
class TQZScreenPanel;

QZ_EXCEPTION_CLASS(EQZFaceBrowserEvents, QZException)

// A frontal time in milliseconds as whole seconds (nearest, ties to even); empty for none (<= 0).
std::string FrontalTimeText(int64_t ms);

class TQZFaceBrowserQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    explicit TQZFaceBrowserQueryFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZFaceBrowserQueryFrame() override;

    void DoDeactivate() override;
    void ShowResult(const IQZEventQueryPtr& query) override;
    void ShowChart(const IQZEventQueryPtr&) override {}
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    // The text of the added columns; other columns come from the shared event list.
    std::string FaceColumnText(PVirtualNode node, int column);
    void AlarmEventsVSTMouseDown(PVirtualNode node);
    void SelectEventRow(int32_t index);
    void ExportActionExecute();

    TQZVirtualStringTree* DetectorsVST = nullptr;
    TQZVirtualStringTree* AlarmEventsVST = nullptr;
    TQZScreenPanel* ThumbnailScreenPanel = nullptr;
    QAction* ExportAction = nullptr;
    // 0 "Male and Female", 1 "Male", 2 "Female".
    QComboBox* GenderCombo = nullptr;
    QSpinBox* MinAgeEdit = nullptr;
    QSpinBox* MaxAgeEdit = nullptr;
    // 0 "Show events without age data", 1 "Hide events without age data".
    QComboBox* AgeDataCombo = nullptr;
    std::unique_ptr<TQZThumbnails> Thumbnails;
    int GenderColumn = -1, AgeColumn = -1, FrontalTimeColumn = -1;

  protected:
    // Paints the panel while there is no browser.
    std::unique_ptr<TQZEmptyThumbnailPanel> EmptyPanel;

    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;
};
