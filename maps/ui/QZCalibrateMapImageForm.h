#pragma once
// The picture calibration wizard "Calibrate Image": page one measures the first picture (a line and its real
// length in metres), page two aligns the other pictures with the first by two reference points. Each page
// shows the pictures in a map view of its own over a temporary map that exists only in the client: the
// pictures' copies are added to the local item store for that map (never written to disk) while the page is
// shown, and the view's measuring (page one) and fix-point (page two) modes place the points. Without a
// device the pages show "No map".
#include <QWizard>

#include <functional>

#include "maps/model/QZMap.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderer.h"

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class TQZDirectX;

class TQZCalibrateMapImageForm : public QWizard {
    Q_OBJECT
  public:
    enum { CalibPageId = 0, AdjustPageId = 1 };
    // The local item store calls of the temporary map (default: the client map manager's AddLocalItem and
    // RemoveLocalItem).
    struct TLocalItemCalls {
        std::function<bool(const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer, TGUID& itemID)>
            Add;
        std::function<void(const TGUID& mapID, const TGUID& itemID)> Remove;
    };

    // directX: the device of the map views (nil: MainDirectX; none at all: no map views).
    explicit TQZCalibrateMapImageForm(QWidget* parent = nullptr, TQZDirectX* directX = nullptr);
    ~TQZCalibrateMapImageForm() override;

    // Before SetItems; calls without Add keep the client map manager's.
    void SetLocalItemCalls(TLocalItemCalls calls) {
        if (calls.Add) m_local = std::move(calls);
    }

    // Keeps the pictures and lists them (the file name without folder, "Invalid" without a renderer or
    // image), the first checked; one picture finishes on page one, more go on to page two. The first page
    // is entered (a picture calibrated before shows its distance).
    void SetItems(const TQZMapImageRendererArrayInfo& items);
    const TQZMapImageRendererArrayInfo& GetItems() const { return Items; }
    // The pictures with their new calibration (only with at least one picture): every picture gets the
    // measured record with its layer's points; every picture but the first its layer's scale and translation.
    TQZMapImageRendererArrayInfo GetResults() const;

    // "Clear Calibration": after the confirmation, the measurement is cleared and the distance goes back to
    // its minimum.
    void ClearButtonClick();
    // "Check result": the pictures aligned by their points (twice).
    void CheckResultButtonClick();
    // Finish on page two: false (and the message shown) while a layer lacks a point or was moved since
    // the last check.
    bool validateCurrentPage() override;
    void done(int result) override;

    TQZMapRendererPtr GetMapView() const { return MapView; }
    TQZMapPtr GetTempMap() const { return TempMap; }
    TQZImageLayerRenderDataArray& GetLayers() { return Layers; }
    const TQZMapImageInfo& GetMeasureResult() const { return MeasureResult; }

    QDoubleSpinBox* MeasureSpinEdit = nullptr;
    QPushButton* ClearMeasureButton = nullptr;
    QListWidget* AdjustImagesCheckBoxList = nullptr;
    QSlider* TranslucencyTrackBar = nullptr;
    QPushButton* CheckResultButton = nullptr;
    QWidget* QZMapPanel = nullptr;
    QWidget* QZAdjustImagerMap = nullptr;

  private:
    void PageChanged(int id);
    void EnterPage(int id);
    void LeavePage(int id);
    bool SetUpMapView(QWidget* panel, bool firstOnly);
    void TearDownMapView();
    void UpdateLayers();
    int SelectedRow() const;

    TQZMapImageRendererArrayInfo Items;
    TQZImageLayerRenderDataArray Layers;
    TQZMapImageInfo MeasureResult;
    TQZMapPtr TempMap;
    TQZMapRendererPtr MapView;
    TQZDirectX* m_directX = nullptr;
    TLocalItemCalls m_local;
    int m_page = -1;
};

// Runs the wizard over the pictures; on Finish each item's Info takes its new calibration and true is
// returned; on Cancel the items are left as they were. The temporary map's pictures go to local (empty: the
// client map manager's local items).
bool ExecureCalibrateMapImageFrm(TQZMapImageRendererArrayInfo& items, TQZDirectX* directX = nullptr,
                                 QWidget* parent = nullptr,
                                 TQZCalibrateMapImageForm::TLocalItemCalls local = {});
