#include "maps/ui/QZCalibrateMapImageForm.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWizardPage>

#include <limits>

namespace {

QLabel* NoMapPanel() {
    auto* panel = new QLabel(QStringLiteral("No map"));
    panel->setAlignment(Qt::AlignCenter);
    panel->setMinimumSize(400, 300);
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

// Page one: Finish only with a single picture.
class TCalibPage : public QWizardPage {
  public:
    bool Single = true;
    int nextId() const override { return Single ? -1 : TQZCalibrateMapImageForm::AdjustPageId; }
};

} // namespace

TQZCalibrateMapImageForm::TQZCalibrateMapImageForm(QWidget* parent) : QWizard(parent) {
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
    calibLayout->addWidget(NoMapPanel(), 1);
    auto* measure = new QHBoxLayout;
    measure->addWidget(new QLabel(tr("Distance(m):")));
    MeasureSpinEdit = new QDoubleSpinBox;
    MeasureSpinEdit->setDecimals(2);
    MeasureSpinEdit->setRange(1.0, std::numeric_limits<double>::max());
    MeasureSpinEdit->setValue(1.0);
    MeasureSpinEdit->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    measure->addWidget(MeasureSpinEdit);
    ClearMeasureButton = new QPushButton(tr("Clear Calibration"));
    measure->addWidget(ClearMeasureButton);
    measure->addStretch();
    calibLayout->addLayout(measure);
    setPage(CalibPageId, calib);

    auto* adjust = new QWizardPage;
    adjust->setTitle(tr("Define the same two points on both images"));
    adjust->setSubTitle(tr("Define two reference points on the first image than mark these points on the rest "
                           "of the images. Place the points as far as possible from each other. Finally use the "
                           "button to check the result."));
    auto* adjustLayout = new QHBoxLayout(adjust);
    adjustLayout->addWidget(NoMapPanel(), 1);
    auto* side = new QVBoxLayout;
    auto* images = new QGroupBox(tr("Images"));
    auto* imagesLayout = new QVBoxLayout(images);
    AdjustImagesCheckBoxList = new QListWidget;
    imagesLayout->addWidget(AdjustImagesCheckBoxList);
    side->addWidget(images, 1);
    side->addWidget(new QLabel(tr("Translucency")));
    TranslucencyTrackBar = new QSlider(Qt::Horizontal);
    TranslucencyTrackBar->setRange(1, 10);
    TranslucencyTrackBar->setValue(1);
    side->addWidget(TranslucencyTrackBar);
    CheckResultButton = new QPushButton(tr("Check result"));
    side->addWidget(CheckResultButton);
    adjustLayout->addLayout(side);
    setPage(AdjustPageId, adjust);

    connect(ClearMeasureButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    setStartId(CalibPageId);
}

TQZCalibrateMapImageForm::~TQZCalibrateMapImageForm() = default;

void TQZCalibrateMapImageForm::SetItems(const TQZMapImageRendererArrayInfo& items) {
    Items = items;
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
    static_cast<TCalibPage*>(page(CalibPageId))->Single = Items.size() <= 1;
    restart();
}

void TQZCalibrateMapImageForm::ClearButtonClick() { MeasureSpinEdit->setValue(MeasureSpinEdit->minimum()); }
