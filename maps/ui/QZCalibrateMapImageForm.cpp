/*
 * Calibrates a set of map pictures in a wizard: a line of known length is measured on the first
 * picture, then the others are aligned to it by two shared points. SetItems starts a run; a page
 * change leaves the old page and enters the new one, which rebuilds the map view, a temporary map
 * and the layers. Items, Layers and the list rows share one index, so their order must stay the
 * same. MeasureResult is filled on leaving page one, and GetResults reads it together with Layers,
 * so it belongs after done.
 */
#include "maps/ui/QZCalibrateMapImageForm.h"

#include <QEvent>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWizardPage>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "foundation/QZData.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/store/QZMapImage.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"

namespace {

// A map view's host: "No map" until a view covers it; a view follows its size.
class TMapPanel : public QWidget {
  public:
    TMapPanel() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        NoMap = new QLabel(QStringLiteral("No map"));
        NoMap->setAlignment(Qt::AlignCenter);
        NoMap->setFrameShape(QFrame::StyledPanel);
        layout->addWidget(NoMap);
        setMinimumSize(400, 300);
    }
    // A null view brings the label back. The panel must drop its view before that view is
    // released, or a later resize would still reach it.
    void SetView(const TQZMapRendererPtr& view) {
        View = view;
        NoMap->setVisible(!view);
    }
    QLabel* NoMap = nullptr;
    TQZMapRendererPtr View;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (View) View->SetBounds(TQZFloatRect::Create(0, 0, float(width()), float(height())));
    }
};

// Page one: Finish only with a single picture.
class TCalibPage : public QWizardPage {
  public:
    bool Single = true;
    // With -1 as the next page the wizard treats page one as the last and offers Finish; otherwise
    // it offers Next. Single must therefore be set before the wizard is restarted.
    int nextId() const override { return Single ? -1 : TQZCalibrateMapImageForm::AdjustPageId; }
};

} // namespace

TQZCalibrateMapImageForm::TQZCalibrateMapImageForm(QWidget* parent, TQZDirectX* directX)
    : QWizard(parent), m_directX(directX) {
    // The manager is looked up at the time of the call, not kept. Without one Add gives false, and
    // the picture keeps its layer but gets no entry in the temporary map.
    m_local.Add = [](const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer, TGUID& itemID) {
        const TQZClientMapManagerPtr manager = ClientMapManager();
        return manager && manager->AddLocalItem(mapID, renderer, itemID);
    };
    m_local.Remove = [](const TGUID& mapID, const TGUID& itemID) {
        if (const TQZClientMapManagerPtr manager = ClientMapManager())
            manager->RemoveLocalItem(mapID, itemID);
    };
    setWindowTitle(tr("Calibrate Image"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setButtonText(QWizard::BackButton, tr("< &Back"));
    setButtonText(QWizard::NextButton, tr("&Next >"));
    setButtonText(QWizard::FinishButton, tr("&Finish"));
    setButtonText(QWizard::CancelButton, tr("Cancel"));

    auto* calib = new TCalibPage;
    calib->setTitle(tr("Draw a measure line"));
    calib->setSubTitle(tr("To draw a measure line click start point than click end point.  Enter the actual "
                          "length of the selected section."));
    auto* calibLayout = new QVBoxLayout(calib);
    QZMapPanel = new TMapPanel;
    calibLayout->addWidget(QZMapPanel, 1);
    auto* measure = new QHBoxLayout;
    measure->addWidget(new QLabel(tr("Distance(m):")));
    MeasureSpinEdit = new QDoubleSpinBox;
    MeasureSpinEdit->setDecimals(2);
    MeasureSpinEdit->setRange(1.0, std::numeric_limits<double>::max());
    MeasureSpinEdit->setValue(1.0);
    // Out-of-range input goes to the nearest limit, so a typed 0.50 becomes 1.00 instead of the
    // previous value.
    MeasureSpinEdit->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    measure->addWidget(MeasureSpinEdit);
    ClearMeasureButton = new QPushButton(tr("Clear Calibration"));
    measure->addWidget(ClearMeasureButton);
    measure->addStretch();
    calibLayout->addLayout(measure);
    setPage(CalibPageId, calib);

    auto* adjust = new QWizardPage;
    adjust->setTitle(tr("Define the same two points on both images"));
    adjust->setSubTitle(
        tr("Define two reference points on the first image than mark these points on the rest "
           "of the images. Place the points as far as possible from each other. Finally use the "
           "button to check the result."));
    auto* adjustLayout = new QHBoxLayout(adjust);
    QZAdjustImagerMap = new TMapPanel;
    adjustLayout->addWidget(QZAdjustImagerMap, 1);
    auto* side = new QVBoxLayout;
    auto* images = new QGroupBox(tr("Images"));
    auto* imagesLayout = new QVBoxLayout(images);
    AdjustImagesCheckBoxList = new QListWidget;
    imagesLayout->addWidget(AdjustImagesCheckBoxList);
    side->addWidget(images, 1);
    side->addWidget(new QLabel(tr("Translucency")));
    TranslucencyTrackBar = new QSlider(Qt::Horizontal);
    // Position 10 gives alpha 255 and position 1 gives 26, so the slider cannot hide a picture
    // entirely; the check box in the list does that.
    TranslucencyTrackBar->setRange(1, 10);
    TranslucencyTrackBar->setValue(1);
    side->addWidget(TranslucencyTrackBar);
    CheckResultButton = new QPushButton(tr("Check result"));
    side->addWidget(CheckResultButton);
    adjustLayout->addLayout(side);
    setPage(AdjustPageId, adjust);

    connect(ClearMeasureButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    connect(CheckResultButton, &QPushButton::clicked, this, [this] { CheckResultButtonClick(); });
    connect(MeasureSpinEdit, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (MapView) MapView->SetMeasureDistance(value);
    });
    connect(AdjustImagesCheckBoxList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && size_t(row) < Layers.size()) {
            // Showing the row's alpha must not count as an edit by the slider's own handler. An
            // alpha of 128 gives 5.02 and is shown as position 5.
            const QSignalBlocker block(TranslucencyTrackBar);
            TranslucencyTrackBar->setValue(int(std::nearbyint(Layers[size_t(row)].Alpha / 255.0 * 10)));
        }
        UpdateLayers();
    });
    connect(AdjustImagesCheckBoxList, &QListWidget::itemChanged, this, [this] {
        for (int i = 0; i < AdjustImagesCheckBoxList->count() && size_t(i) < Layers.size(); ++i)
            Layers[size_t(i)].Visible = AdjustImagesCheckBoxList->item(i)->checkState() == Qt::Checked;
        UpdateLayers();
    });
    // The reverse conversion, for the selected row: position 5 gives 127.5, rounded to the even
    // 128, which is the alpha the later pictures start with.
    connect(TranslucencyTrackBar, &QSlider::valueChanged, this, [this](int position) {
        const int row = AdjustImagesCheckBoxList->currentRow();
        if (row >= 0 && size_t(row) < Layers.size())
            Layers[size_t(row)].Alpha = int(std::nearbyint(position / 10.0 * 255));
        UpdateLayers();
    });
    connect(this, &QWizard::currentIdChanged, this, [this](int id) { PageChanged(id); });
    setStartId(CalibPageId);
    resize(760, 600);
}

TQZCalibrateMapImageForm::~TQZCalibrateMapImageForm() {
    // A form destroyed without done still has a page entered; its renderer and local items are
    // given back here, while the panels still exist.
    if (m_page >= 0) TearDownMapView();
}

void TQZCalibrateMapImageForm::SetItems(const TQZMapImageRendererArrayInfo& items) {
    // The old items must still be in place here, because teardown finds the pictures it put into
    // the local store by the IDs in Items.
    if (m_page >= 0) LeavePage(m_page);
    m_page = -1;
    Items = items;
    {
        // Without the block, setCheckState would run the itemChanged handler and copy half-built
        // rows into the layers of the previous run.
        const QSignalBlocker block(AdjustImagesCheckBoxList);
        AdjustImagesCheckBoxList->clear();
        for (size_t i = 0; i < Items.size(); ++i) {
            const TQZMapImageRendererWithInfo& item = Items[i];
            const IQZMapImagePtr image = item.Renderer ? item.Renderer->GetImage() : nullptr;
            const QString text = image ? QFileInfo(QString::fromStdString(image->GetFileName())).fileName()
                                       : QStringLiteral("Invalid");
            auto* row = new QListWidgetItem(text, AdjustImagesCheckBoxList);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(i == 0 ? Qt::Checked : Qt::Unchecked);
        }
    }
    static_cast<TCalibPage*>(page(CalibPageId))->Single = Items.size() <= 1;
    restart();
    // restart normally reports the start page through currentIdChanged; this enters the page if no
    // signal did.
    if (m_page != currentId()) PageChanged(currentId());
}

TQZMapImageRendererArrayInfo TQZCalibrateMapImageForm::GetResults() const {
    TQZMapImageRendererArrayInfo results = Items;
    for (size_t i = 0; i < results.size(); ++i) {
        TQZMapImageInfo& info = results[i].Info;
        // Every picture starts from the measurement of page one. The first keeps its scale and
        // translation, as the reference for the rest; with three pictures, indexes 1 and 2 take
        // those of their own layers.
        info = MeasureResult;
        if (i < Layers.size()) {
            info.CalibPoints[0] = Layers[i].Point1;
            info.CalibPoints[1] = Layers[i].Point2;
            if (i > 0) {
                info.Scale = Layers[i].Scale;
                info.Translation = Layers[i].Translation;
            }
        }
        // The points count only together with a valid measure line: without one, points marked on
        // page two come back as not valid.
        info.CalibPointsValid = MeasureResult.Valid;
    }
    return results;
}

void TQZCalibrateMapImageForm::ClearButtonClick() {
    if (MessageDlg({mtConfirmation, "Are you sure to clear the calibration ?", mbYesNo, mbNo}) != mrYes)
        return;
    if (MapView) MapView->ResetMeasurePoints();
    // The measurement's own reset distance; the edit never goes below it.
    MeasureSpinEdit->setValue(MeasureSpinEdit->minimum());
    // setValue gives no signal when the edit already stands at 1.00, so the distance is also sent
    // directly.
    if (MapView) MapView->SetMeasureDistance(MeasureSpinEdit->value());
}

void TQZCalibrateMapImageForm::CheckResultButtonClick() {
    if (!MapView) return;
    MapView->AlignCalibrationLayers();
    MapView->AlignCalibrationLayers();
}

bool TQZCalibrateMapImageForm::validateCurrentPage() {
    if (currentId() == AdjustPageId) {
        // A single picture finishes on page one and never gets here. Missing points are reported
        // before unchecked changes, since the check needs both points.
        for (const TQZImageLayerRenderData& layer : Layers)
            if (!layer.Point1Set || !layer.Point2Set) {
                MessageDlg({mtError, "Please define the same two point on both images!", mbOK, mbOK});
                return false;
            }
        for (const TQZImageLayerRenderData& layer : Layers)
            if (layer.Modified) {
                MessageDlg({mtWarning, "Please check the result before finish the calibration!", mbOK, mbOK});
                return false;
            }
    }
    return QWizard::validateCurrentPage();
}

void TQZCalibrateMapImageForm::done(int result) {
    // A refused Finish keeps the page and its view.
    if (result != QDialog::Rejected && !validateCurrentPage()) return;
    if (m_page >= 0) LeavePage(m_page);
    m_page = -1;
    // QWizard::done validates an accepted result once more, so Layers must still hold the points
    // after LeavePage.
    QWizard::done(result);
}

void TQZCalibrateMapImageForm::PageChanged(int id) {
    // The signal and SetItems can report the same page; entering it twice would rebuild the view
    // and lose what was drawn on it.
    if (id == m_page) return;
    if (m_page >= 0) LeavePage(m_page);
    m_page = id;
    if (id >= 0) EnterPage(id);
}

void TQZCalibrateMapImageForm::EnterPage(int id) {
    if (id == CalibPageId) {
        if (!Items.empty() && Items.front().Info.Valid)
            MeasureSpinEdit->setValue(Items.front().Info.Distance);
        if (SetUpMapView(QZMapPanel, true)) {
            MapView->SetMap(TempMap, nullptr);
            MapView->BeginMapCalibration(kMapCalibMeasure);
            MapView->SetMeasureDistance(MeasureSpinEdit->value());
            UpdateLayers();
        }
    } else if (id == AdjustPageId) {
        if (SetUpMapView(QZAdjustImagerMap, false)) {
            MapView->SetMap(TempMap, nullptr);
            MapView->BeginMapCalibration(kMapCalibPoints);
        }
        // The row handler runs only when the current row changes, so UpdateLayers follows for the
        // case that row 0 was already selected.
        AdjustImagesCheckBoxList->setCurrentRow(0);
        UpdateLayers();
    }
}

void TQZCalibrateMapImageForm::LeavePage(int id) {
    if (id == CalibPageId) {
        if (MapView) {
            // Has to be read before the calibration is ended and the view torn down. Leaving page
            // two does not touch MeasureResult, so the measurement lasts until GetResults.
            MapView->GetMeasureCalibration(MeasureResult);
        } else {
            // Without a view, the typed distance is kept in an otherwise empty calibration.
            MeasureResult = CreateEmptyMapImageInfo();
            MeasureResult.Distance = MeasureSpinEdit->value();
        }
    }
    if (MapView) MapView->EndMapCalibration();
    TearDownMapView();
}

// Gives false without a device. Layers are filled even then, so the list handlers, the checks on
// Finish and GetResults still have their rows.
bool TQZCalibrateMapImageForm::SetUpMapView(QWidget* panel, bool firstOnly) {
    TearDownMapView();
    Layers.clear();
    TQZDirectX* device = m_directX ? m_directX : MainDirectX;
    std::optional<TQZUIWorking> working;
    if (device) {
        working.emplace(UIKitServices(), "", "Working...");
        MapView = CreateMapRenderer(panel, device,
                                    TQZFloatRect::Create(0, 0, float(panel->width()), float(panel->height())),
                                    nullptr);
        static_cast<TMapPanel*>(panel)->SetView(MapView);
        // A minimal map with a single unnamed root node. Its fresh IDs keep the local items apart
        // from those of the operator's real maps.
        IQZDataPtr record = CreateQZData();
        IQZDataPtr config = record->SetNewQZData("Config");
        config->SetGUID("MapID", CreateNewGUID());
        config->SetString("DisplayName", "");
        IQZDataPtr nodeData = record->SetNewQZData("Nodes")->SetNewQZData("NodeData");
        nodeData->SetGUID("ID", CreateNewGUID());
        nodeData->SetString("Type", "mntRoot");
        nodeData->SetString("DisplayName", "");
        TempMap = CreateMapFromData(record, false);
    }
    // Page one measures on the first picture alone; an empty list gives no layers.
    const size_t count = firstOnly ? std::min<size_t>(1, Items.size()) : Items.size();
    TQZMapImageDataArray entries;
    for (size_t i = 0; i < count; ++i) {
        TQZMapImageRendererWithInfo& item = Items[i];
        TQZImageLayerRenderData layer;
        // The first picture is the opaque base; the others start half translucent and hidden,
        // matching the check states set in SetItems.
        layer.Alpha = i == 0 ? 255 : 128;
        layer.Visible = i == 0;
        layer.Modified = false;
        layer.Scale = item.Info.Scale;
        layer.Translation = item.Info.Translation;
        // Both points count as set only when the picture came with valid ones; otherwise they have
        // to be marked before Finish is accepted.
        layer.Point1Set = layer.Point2Set = item.Info.CalibPointsValid;
        layer.Point1 = item.Info.CalibPoints[0];
        layer.Point2 = item.Info.CalibPoints[1];
        const IQZMapImagePtr image = item.Renderer ? item.Renderer->GetImage() : nullptr;
        if (image) {
            layer.Rect = image->GetSizeRect();
            if (TempMap) {
                // A copy of the picture with the item's calibration, known to the local store only.
                IQZDataPtr form = CreateQZData();
                image->SaveToQZData(form);
                const IQZMapImagePtr copy = CreateMapImage(form);
                copy->SetImageInfo(item.Info);
                TQZDirectX* itemDevice = item.Renderer->GetDirectX() ? item.Renderer->GetDirectX() : device;
                const IQZMapImageRendererPtr renderer = CreateMapImageRenderer(copy, itemDevice);
                copy->ClearNeedsWrite();
                TGUID id{};
                // The copy is filed under the temporary map's ID, so that map must exist first. If
                // adding fails, the item's ID stays null and teardown skips it.
                if (m_local.Add && m_local.Add(TempMap->GetID(), renderer, id)) {
                    item.ID = id;
                    layer.ID = id;
                    entries.push_back(CreateMapImageData(id, copy->GetImageInfo()));
                }
            }
        }
        // Also added for a picture without an image or with a failed add; leaving one out would
        // shift the later layers against Items and the list rows.
        Layers.push_back(layer);
    }
    if (TempMap && TempMap->GetRoot()) TempMap->GetRoot()->SetImages(entries);
    return MapView != nullptr;
}

void TQZCalibrateMapImageForm::TearDownMapView() {
    if (MapView) {
        for (TMapPanel* panel :
             {static_cast<TMapPanel*>(QZMapPanel), static_cast<TMapPanel*>(QZAdjustImagerMap)})
            if (panel->View == MapView) panel->SetView(nullptr);
        ReleaseMapRenderer(MapView);
    }
    // Taken before TempMap is dropped, since the local items are filed under this ID.
    const TGUID mapID = TempMap ? TempMap->GetID() : GUID_NULL;
    for (TQZMapImageRendererWithInfo& item : Items)
        if (item.ID != GUID_NULL) {
            if (m_local.Remove) m_local.Remove(mapID, item.ID);
            // Cleared so that another teardown, such as the one at the start of SetUpMapView, does
            // not remove the item again.
            item.ID = GUID_NULL;
        }
    TempMap = nullptr;
}

void TQZCalibrateMapImageForm::UpdateLayers() {
    // The view gets the address of Layers, not a copy. The row is -1 while nothing is selected, as
    // on page one of a fresh run.
    if (MapView) MapView->SetCalibrationLayers(&Layers, SelectedRow());
}

int TQZCalibrateMapImageForm::SelectedRow() const {
    return AdjustImagesCheckBoxList->currentRow();
}

// Runs the wizard over a copy of the items. Cancel leaves the caller's items as they were; Finish
// copies back Info alone, so the IDs of the temporary map stay inside the form. With a null
// directX the form falls back to MainDirectX.
bool ExecureCalibrateMapImageFrm(TQZMapImageRendererArrayInfo& items, TQZDirectX* directX, QWidget* parent,
                                 TQZCalibrateMapImageForm::TLocalItemCalls local) {
    TQZCalibrateMapImageForm form(parent, directX);
    form.SetLocalItemCalls(std::move(local));
    form.SetItems(items);
    if (form.exec() != QDialog::Accepted) return false;
    const TQZMapImageRendererArrayInfo results = form.GetResults();
    for (size_t i = 0; i < items.size() && i < results.size(); ++i)
        items[i].Info = results[i].Info;
    return true;
}

#include "moc_QZCalibrateMapImageForm.cpp"
