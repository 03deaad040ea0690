/*
 * Keeps a node's name, model and pictures in an editable list and writes them back to the node and
 * the image store. Init sets the map ID and fills the model list, LoadFromNode adds the node's
 * present pictures, the button handlers edit the list in memory, and SaveToNode stores the
 * pictures before it sends the node. Images and the rows of FilesListView run in parallel, as do
 * Models and the rows of ModelsListBox, so a change to one side must be matched on the other. File
 * choice, loading, thumbnails, calibration and storage go through function members, with built-in
 * behaviour behind them. Done empties the lists, so results are read before it.
 */
#include "maps/ui/QZAddMapNodeBaseFrame.h"

#include <QFileDialog>
#include <utility>
#include <QFileInfo>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "maps/model/QZClientMapManager.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/ui/QZCalibrateMapImageForm.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"

namespace {

// Shared by the hint pictures and the fixed-size preview labels, so a hint fills its label without
// scaling.
constexpr int kPreviewWidth = 320, kPreviewHeight = 240;

// A hint picture: the text in outlined letters, centred.
QImage HintBitmap(const QString& text) {
    QImage image(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(30);
    QPainterPath path;
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // Text is placed by its baseline, hence the added ascent. With two lines of height 36 the
    // block starts at (240 - 72) / 2 = 84, and the first baseline lies one ascent below that.
    int y = (kPreviewHeight - lineHeight * static_cast<int>(lines.size())) / 2 + metrics.ascent();
    for (const QString& line : lines) {
        path.addText((kPreviewWidth - metrics.horizontalAdvance(line)) / 2, y, font, line);
        y += lineHeight;
    }
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::lightGray);
    painter.drawPath(path);
    return image;
}

} // namespace

std::string MapImageShortName(const std::string& fileName) {
    return QFileInfo(QString::fromStdString(fileName)).fileName().toStdString();
}

// Fits the whole picture into w x h, keeping its proportions and at least 2 black pixels on each
// side. A picture of 4096 x 2048 in 320 x 240 gives k = max(4096 / 316, 2048 / 236), about 12.96,
// and is drawn about 316 x 158. A missing picture or one without a size gives a plain black
// preview.
QImage MakeMapImagePreview(const IQZMapImagePtr& image, int w, int h) {
    QImage preview(w, h, QImage::Format_RGB32);
    preview.fill(Qt::black);
    if (!image) return preview;
    int32_t width = 0, height = 0;
    image->GetSize(width, height);
    // The margin takes 4 pixels off each dimension, so smaller previews would make the divisors
    // below zero or negative.
    if (width <= 0 || height <= 0 || w <= 4 || h <= 4) return preview;
    // Picture pixels per preview pixel.
    const double k = std::max(double(width) / (w - 4), double(height) / (h - 4));
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painter transforms act on coordinates in reverse order of the calls: the picture's centre
    // goes to the origin, is scaled, then lands on the preview's centre. The tiles can therefore
    // be drawn in picture pixels.
    painter.translate(w / 2.0, h / 2.0);
    painter.scale(1.0 / k, 1.0 / k);
    painter.translate(-width / 2.0, -height / 2.0);
    const QSize cut = image->GetCutCount();
    const QSize pictureSize(width, height);
    for (int32_t column = 0; column < cut.width(); ++column)
        for (int32_t row = 0; row < cut.height(); ++row) {
            const IQZMemPtr tile = image->GetTile(column, row);
            // A tile that is absent or cannot be decoded leaves its area black; the others are
            // still drawn.
            if (!tile || tile->GetSize() <= 0) continue;
            QImage decoded;
            if (!decoded.loadFromData(tile->GetPtr(), tile->GetSize())) continue;
            const QSize size = GetTileSize(pictureSize, column, row);
            // Tiles lie on a 1024-pixel grid, so column 2 starts at picture x 2048. The target
            // size comes from GetTileSize, and the decoded image is stretched to it if it differs.
            painter.drawImage(QRectF(column * 1024.0, row * 1024.0, size.width(), size.height()), decoded);
        }
    return preview;
}

TQZAddMapNodeBaseFrame::TQZAddMapNodeBaseFrame(QWidget* parent) : QWidget(parent) {
    m_loader = [](const std::string& fileName) {
        return CreateMapImage(fileName, CreateEmptyMapImageInfo());
    };
    m_openFile = [this]() {
        return QFileDialog::getOpenFileName(this, QString(), QString(),
                                            QString::fromLatin1(kMapImageOpenFilter))
            .toStdString();
    };
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    layout->addWidget(PageControl);

    // Reads MapID when called, not when created, so Init has to set MapID before it fills the
    // model list.
    m_thumbnails = [this](TQZMapMeshType category) {
        std::vector<IQZThumbnailDataPtr> thumbnails;
        if (const TQZClientMapManagerPtr manager = ClientMapManager())
            manager->GetModelThumbnails(MapID, category, thumbnails);
        return thumbnails;
    };
    BaseTab = new QWidget;
    // The order of the rows matters to derived frames: the level frame inserts its own at index 2,
    // and a widget added above that would shift it.
    auto* baseLayout = new QVBoxLayout(BaseTab);
    baseLayout->addWidget(new QLabel(tr("Display name:")));
    NodeNameEdit = new QLineEdit;
    baseLayout->addWidget(NodeNameEdit);
    baseLayout->addWidget(new QLabel(tr("Image files:")));
    auto* filesRow = new QHBoxLayout;
    FilesListView = new QTreeWidget;
    FilesListView->setRootIsDecorated(false);
    FilesListView->setHeaderLabels({tr("Filename"), tr("Calibrated")});
    FilesListView->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    filesRow->addWidget(FilesListView, 1);
    auto* buttons = new QVBoxLayout;
    AddImageButton = new QPushButton(tr("Add"));
    RemoveImageButton = new QPushButton(tr("Remove"));
    CalibrateImageButton = new QPushButton(tr("Calibrate Image"));
    ReplaceImageButton = new QPushButton(tr("Replace"));
    for (QPushButton* button : {AddImageButton, RemoveImageButton, CalibrateImageButton, ReplaceImageButton})
        buttons->addWidget(button);
    buttons->addStretch();
    filesRow->addLayout(buttons);
    baseLayout->addLayout(filesRow);
    ImagePreviewPanel = new QLabel;
    ImagePreviewPanel->setFixedSize(kPreviewWidth, kPreviewHeight);
    baseLayout->addWidget(ImagePreviewPanel, 0, Qt::AlignHCenter);
    PageControl->addTab(BaseTab, tr("Settings"));

    ModelTab = new QWidget;
    auto* modelLayout = new QVBoxLayout(ModelTab);
    modelLayout->addWidget(new QLabel(tr("Select Model:")));
    ModelsListBox = new QListWidget;
    modelLayout->addWidget(ModelsListBox);
    ModelImage = new QLabel;
    ModelImage->setFixedSize(kPreviewWidth, kPreviewHeight);
    modelLayout->addWidget(ModelImage, 0, Qt::AlignHCenter);
    PageControl->addTab(ModelTab, tr("Model"));

    connect(AddImageButton, &QPushButton::clicked, this, [this] { AddImageButtonClick(); });
    connect(RemoveImageButton, &QPushButton::clicked, this, [this] { RemoveImageButtonClick(); });
    connect(ReplaceImageButton, &QPushButton::clicked, this, [this] { ReplaceImageButtonClick(); });
    connect(CalibrateImageButton, &QPushButton::clicked, this, [this] { CalibButtonClick(); });
    // Fires inside setCurrentItem as well, so Images must already hold the entry for a row when
    // that row becomes current.
    connect(FilesListView, &QTreeWidget::currentItemChanged, this, [this] {
        ShowPreview();
        UpdateButtons();
    });
    connect(ModelsListBox, &QListWidget::currentRowChanged, this, [this](int row) { ShowModel(row); });
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index) == ModelTab) ModelsListBox->setFocus();
    });
    UpdateButtons();
}

TQZAddMapNodeBaseFrame::~TQZAddMapNodeBaseFrame() = default;

// The filter FillModelList asks for each thumbnail of the category; here every one passes.
bool TQZAddMapNodeBaseFrame::IsModelAllowed(const IQZThumbnailDataPtr&) {
    return true;
}

// The other Init overloads end here. MapID, ModelCategory and the hint bitmaps are set before
// FillModelList, which uses all of them: ShowModel falls back to NoPreviewBitmap. With mstNone the
// model list is not filled and its tab is hidden.
void TQZAddMapNodeBaseFrame::Init(const TGUID& mapID, TQZMapMeshType modelCategory) {
    MapID = mapID;
    NoImageBitmap = HintBitmap(QStringLiteral("No image\r\nselected"));
    NoPreviewBitmap = HintBitmap(QStringLiteral("No Image\r\npreview"));
    Images.clear();
    Models.clear();
    ModelCategory = modelCategory;
    const int modelIndex = PageControl->indexOf(ModelTab);
    if (ModelCategory != mstNone) FillModelList();
    PageControl->setTabVisible(modelIndex, ModelCategory != mstNone);
    NodeNameEdit->selectAll();
    ShowPreview();
    UpdateButtons();
}

void TQZAddMapNodeBaseFrame::Init(const IQZMapNodeRendererHostPtr& view, TQZMapMeshType modelCategory) {
    // A device the frame already has is kept; the view's is taken only when there is none.
    if (!m_directX && view) m_directX = view->GetDirectX();
    const IQZMapPtr map = view ? view->GetMap() : nullptr;
    Init(map ? map->GetID() : GUID_NULL, modelCategory);
}

// The map given wins over the view's own. Without one, the view's map is used, and failing that
// GUID_NULL.
void TQZAddMapNodeBaseFrame::Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                  TQZMapMeshType modelCategory) {
    if (!map) {
        Init(view, modelCategory);
        return;
    }
    if (!m_directX && view) m_directX = view->GetDirectX();
    Init(map->GetID(), modelCategory);
}

// Releases the frame's hold on pictures, renderers and thumbnails. Init does not show the two
// hidden labels again, so this belongs at the end of the frame's use. The name edit keeps its
// text.
void TQZAddMapNodeBaseFrame::Done() {
    FilesListView->clear();
    ModelsListBox->clear();
    Images.clear();
    Models.clear();
    NoImageBitmap = QImage();
    NoPreviewBitmap = QImage();
    ModelImage->hide();
    ImagePreviewPanel->hide();
}

std::string TQZAddMapNodeBaseFrame::GetNodeName() const {
    return NodeNameEdit->text().toStdString();
}

// GUID_NULL stands for "no model": when the category is mstNone, when no row is current, or when
// the row has no entry in Models.
TGUID TQZAddMapNodeBaseFrame::GetSelectedModelID() const {
    const int row = ModelsListBox->currentRow();
    if (ModelCategory == mstNone || row < 0 || row >= static_cast<int>(Models.size())) return GUID_NULL;
    return Models[static_cast<size_t>(row)]->GetID();
}

bool TQZAddMapNodeBaseFrame::SelectModel(const TGUID& modelID) {
    for (size_t i = 0; i < Models.size(); ++i)
        if (Models[i]->GetID() == modelID) {
            ModelsListBox->setCurrentRow(static_cast<int>(i));
            // setCurrentRow emits nothing if the row is already current, so the picture is shown
            // explicitly. An ID that is not listed leaves the selection as it was.
            ShowModel(static_cast<int>(i));
            return true;
        }
    return false;
}

// In row order. An entry is null where no renderer could be made for lack of a device.
TQZMapImageRendererArray TQZAddMapNodeBaseFrame::GetImageRenderers() const {
    TQZMapImageRendererArray renderers;
    for (const auto& item : Images)
        renderers.push_back(item->Renderer);
    return renderers;
}

std::vector<IQZMapImagePtr> TQZAddMapNodeBaseFrame::GetImageList() const {
    std::vector<IQZMapImagePtr> images;
    for (const auto& item : Images)
        images.push_back(item->Image);
    return images;
}

// Writes edited calibrations into the picture objects without touching the store, for callers that
// take the pictures themselves instead of running SaveImages. Entries that are not valid or have
// no positive distance are passed over.
void TQZAddMapNodeBaseFrame::ApplyCalibrations() {
    for (const auto& item : Images)
        if (item->CalibrationChanged && item->Info.Valid && item->Info.Distance > 0 && item->Image)
            item->Image->SetImageInfo(item->Info);
}

// Compares each entry with the first: Yes, Yes, No gives false, while No, No gives true. An empty
// list gives true, and front() is then never reached.
bool TQZAddMapNodeBaseFrame::AllImagesSameCalibration() const {
    return std::all_of(Images.begin(), Images.end(),
                       [this](const auto& item) { return item->Info.Valid == Images.front()->Info.Valid; });
}

void TQZAddMapNodeBaseFrame::FillModelList() {
    ModelsListBox->clear();
    Models.clear();
    const std::vector<IQZThumbnailDataPtr> thumbnails =
        m_thumbnails ? m_thumbnails(ModelCategory) : std::vector<IQZThumbnailDataPtr>{};
    for (const IQZThumbnailDataPtr& thumbnail : thumbnails) {
        // Skipped thumbnails get neither an entry nor a row, which keeps row numbers usable as
        // indexes into Models.
        if (!thumbnail || thumbnail->GetCategory() != ModelCategory || !IsModelAllowed(thumbnail)) continue;
        Models.push_back(thumbnail);
        ModelsListBox->addItem(QString::fromStdString(thumbnail->GetDisplayName()));
    }
    if (!Models.empty()) ModelsListBox->setCurrentRow(0);
    ShowModel(ModelsListBox->currentRow());
}

void TQZAddMapNodeBaseFrame::ShowModel(int row) {
    QImage picture;
    if (row >= 0 && row < static_cast<int>(Models.size())) {
        const TJPEGImagePtr jpeg = Models[static_cast<size_t>(row)]->GetThumbnail();
        if (jpeg && !jpeg.get()->Empty())
            picture.loadFromData(jpeg->Bytes().data(), static_cast<int>(jpeg->Bytes().size()), "JPG");
    }
    // Covers a row out of range, an absent or empty thumbnail and data that does not decode.
    if (picture.isNull()) picture = NoPreviewBitmap;
    ModelImage->setPixmap(QPixmap::fromImage(picture));
}

// Returns the chosen name through fileName. The result is null when the choice was cancelled or
// the file does not exist, and callers treat a null from the loader the same way, changing
// nothing.
IQZMapImagePtr TQZAddMapNodeBaseFrame::LoadPicture(std::string& fileName) {
    fileName = m_openFile ? m_openFile() : std::string();
    if (fileName.empty() || !QFileInfo::exists(QString::fromStdString(fileName))) return nullptr;
    // Created only after the file has been chosen, and alive until the function returns, so it
    // spans the loading.
    TQZUIWorking working(UIKitServices(), "", "Processing Image");
    return m_loader(fileName);
}

// Prefers the frame's device over MainDirectX. Null without a picture or a device;
// CalibButtonClick and SaveImages try again for entries left without a renderer.
IQZMapImageRendererPtr TQZAddMapNodeBaseFrame::MakeRenderer(const IQZMapImagePtr& image) const {
    TQZDirectX* device = m_directX ? m_directX : MainDirectX;
    return image && device ? CreateMapImageRenderer(image, device) : nullptr;
}

void TQZAddMapNodeBaseFrame::AddItemRow(std::unique_ptr<TQZImageItem> item) {
    auto* row =
        new QTreeWidgetItem(FilesListView, {QString::fromStdString(MapImageShortName(item->FileName)),
                                            item->Info.Valid ? QStringLiteral("Yes") : QStringLiteral("No")});
    row->setTextAlignment(1, Qt::AlignCenter);
    // Must come before setCurrentItem, whose signal looks up Images by the new row, and after the
    // row is built, since the item is moved away here.
    Images.push_back(std::move(item));
    FilesListView->setCurrentItem(row);
}

// The new entry starts uncalibrated and gets no ID here; SaveImages stores entries whose ID is
// GUID_NULL and writes the new ID back.
void TQZAddMapNodeBaseFrame::AddImageButtonClick() {
    std::string fileName;
    IQZMapImagePtr image = LoadPicture(fileName);
    if (!image) return;
    auto item = std::make_unique<TQZImageItem>();
    item->Frame = this;
    item->Image = image;
    item->Renderer = MakeRenderer(image);
    item->Info = CreateEmptyMapImageInfo();
    item->FileName = fileName;
    item->Preview = MakeMapImagePreview(image, ImagePreviewPanel->width(), ImagePreviewPanel->height());
    AddItemRow(std::move(item));
    ShowPreview();
    UpdateButtons();
}

void TQZAddMapNodeBaseFrame::LoadImages(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    const std::vector<TGUID> ids = node ? node->GetImageIDs() : std::vector<TGUID>{};
    // A node without pictures carries the one GUID_NULL entry.
    if (!ids.empty() && !(ids.size() == 1 && ids.front() == GUID_NULL))
        for (const TGUID& id : ids) {
            if (id == GUID_NULL) continue;
            const IQZMapImageRendererPtr picture = renderer->GetImageRenderer(id, false);
            const IQZMapImagePtr image = picture ? picture->GetImage() : nullptr;
            if (!image) continue;
            auto item = std::make_unique<TQZImageItem>();
            item->Frame = this;
            item->Image = image;
            item->Renderer = picture;
            item->ID = id;
            item->Info = image->GetImageInfo();
            item->FileName = image->GetFileName();
            item->Preview =
                MakeMapImagePreview(image, ImagePreviewPanel->width(), ImagePreviewPanel->height());
            picture->ReleaseTextures();
            AddItemRow(std::move(item));
        }
    ShowPreview();
    UpdateButtons();
}

// Pictures are appended to whatever Images holds, so this follows an Init that emptied it. Without
// a node nothing is changed.
void TQZAddMapNodeBaseFrame::LoadFromNode(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    if (!node) return;
    SelectModel(node->GetMeshID());
    NodeNameEdit->setText(QString::fromStdString(node->GetDisplayName()));
    LoadImages(renderer);
}

// Passes the IDs the node has now to the other overload, which deletes and stores as needed, and
// puts the returned list into the node. False means that a store or a delete failed.
bool TQZAddMapNodeBaseFrame::SaveImages(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    if (!node) return false;
    bool ok = true;
    node->SetImages(SaveImages(node->GetImageIDs(), ok));
    return ok;
}

bool TQZAddMapNodeBaseFrame::SaveToNode(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    // Pictures go first because storing gives them the IDs the node must carry when it is sent. If
    // that fails, the model and name stay unchanged and nothing is sent.
    if (!node || !SaveImages(renderer)) return false;
    node->SetMeshID(GetSelectedModelID());
    node->SetDisplayName(GetNodeName());
    renderer->UpdateCaption();
    const IQZMapNodeManagerPtr manager = MapNodeManager();
    return manager && manager->UpdateNode(MapID, node);
}

// Works on all pictures, not just the selected one. The calibrations are edited in copies, so
// cancelling leaves the entries as they were; on success they return by position, which requires
// the order of items to stay the same.
void TQZAddMapNodeBaseFrame::CalibButtonClick() {
    if (Images.empty()) return;
    TQZMapImageRendererArrayInfo items;
    for (const auto& item : Images) {
        if (!item->Renderer) item->Renderer = MakeRenderer(item->Image);
        items.push_back({item->Info, GUID_NULL, item->Renderer});
    }
    const bool done = m_calibrate ? m_calibrate(items) : ExecureCalibrateMapImageFrm(items, m_directX, this);
    if (!done) return;
    std::vector<TQZMapImageInfo> infos;
    for (const TQZMapImageRendererWithInfo& item : items)
        infos.push_back(item.Info);
    SetCalibrations(infos);
}

void TQZAddMapNodeBaseFrame::ReplaceImageButtonClick() {
    const int row = FilesListView->indexOfTopLevelItem(FilesListView->currentItem());
    if (row < 0 || row >= GetImageCount()) return;
    std::string fileName;
    IQZMapImagePtr image = LoadPicture(fileName);
    if (!image) return;
    TQZImageItem& item = *Images[static_cast<size_t>(row)];
    item.Image = image;
    item.Renderer = MakeRenderer(image);
    // ID and Info are kept on purpose: the new picture takes over the calibration, and the old ID
    // tells SaveImages which stored item to delete once the new one is in.
    item.Replaced = true;
    item.FileName = fileName;
    item.Preview = MakeMapImagePreview(image, ImagePreviewPanel->width(), ImagePreviewPanel->height());
    FilesListView->topLevelItem(row)->setText(0, QString::fromStdString(MapImageShortName(fileName)));
    ShowPreview();
}

// Only the list changes here. A stored picture is deleted later by SaveImages, which finds that
// its ID is no longer listed.
void TQZAddMapNodeBaseFrame::RemoveImageButtonClick() {
    const int row = FilesListView->indexOfTopLevelItem(FilesListView->currentItem());
    if (row < 0 || row >= GetImageCount()) return;
    if (MessageDlg({mtConfirmation, "Are you sure to remove selected image ?", mbYesNo, mbNo}) != mrYes)
        return;
    // takeTopLevelItem hands ownership to the caller, hence the delete.
    delete FilesListView->takeTopLevelItem(row);
    Images.erase(Images.begin() + row);
    // Taking the row may already have moved the current item while Images still held the removed
    // entry, so the preview is drawn again now that both agree.
    ShowPreview();
    UpdateButtons();
}

// Matches by position and ignores surplus entries on either side. An info marked valid with
// Distance 0 ends up as "No" in the list and is not written into its picture later.
void TQZAddMapNodeBaseFrame::SetCalibrations(const std::vector<TQZMapImageInfo>& infos) {
    for (size_t i = 0; i < infos.size() && i < Images.size(); ++i) {
        Images[i]->Info = infos[i];
        // A calibration without a positive distance can never scale a picture.
        if (!(infos[i].Distance > 0)) Images[i]->Info.Valid = false;
        Images[i]->CalibrationChanged = true;
        FilesListView->topLevelItem(static_cast<int>(i))
            ->setText(1, Images[i]->Info.Valid ? QStringLiteral("Yes") : QStringLiteral("No"));
    }
}

// Brings the image store in line with the list and returns the node's new picture data. If the
// node has pictures 1 and 2, and the user removed 1, replaced 2 and added another, then 1 is
// deleted, the replacement is stored as 3, 2 is deleted and the addition is stored as 4, giving 3
// and 4.
TQZMapImageDataArray TQZAddMapNodeBaseFrame::SaveImages(const std::vector<TGUID>& currentIDs, bool& ok) {
    ok = true;
    const auto deleteItem = [this](const TGUID& id) {
        if (m_store.Delete) return m_store.Delete(id);
        const TQZClientMapManagerPtr manager = ClientMapManager();
        return manager && manager->DeleteItemsFromStore(MapID, id, stImage);
    };
    const auto storeItem = [this](const TQZImageItem& item, TGUID& newID) {
        if (m_store.Store) return m_store.Store(item.Image, newID);
        const TQZClientMapManagerPtr manager = ClientMapManager();
        const IQZMapImageRendererPtr renderer = item.Renderer ? item.Renderer : MakeRenderer(item.Image);
        return manager && renderer && manager->StoreItem(MapID, renderer, newID, stImage);
    };
    for (const TGUID& id : currentIDs) {
        if (id == GUID_NULL) continue;
        const bool kept =
            std::any_of(Images.begin(), Images.end(), [&](const auto& item) { return item->ID == id; });
        // A failed delete is only recorded in ok; the remaining pictures are still processed.
        if (!kept && !deleteItem(id)) ok = false;
    }
    TQZMapImageDataArray result;
    for (const auto& item : Images) {
        // A replaced picture carries the calibration of the one it replaces.
        if ((item->CalibrationChanged || item->Replaced) && item->Info.Valid && item->Info.Distance > 0 &&
            item->Image)
            item->Image->SetImageInfo(item->Info);
        if (item->Replaced || item->ID == GUID_NULL) {
            const TGUID oldID = item->ID;
            TGUID newID{};
            // The new picture is stored before the old one is deleted, so when storing fails the
            // old item is still there. A null ID counts as a failure even if the store reported
            // success.
            if (!storeItem(*item, newID) || newID == GUID_NULL) {
                ok = false;
                break;
            }
            // Writing the ID back and clearing Replaced keeps a second save from storing the same
            // picture again.
            item->ID = newID;
            item->Replaced = false;
            // The replaced picture's old item is no longer used by anyone.
            if (oldID != GUID_NULL && !deleteItem(oldID)) ok = false;
        }
        result.push_back(CreateMapImageData(item->ID, item->Info));
    }
    // An empty list is saved as one GUID_NULL entry, the form LoadImages recognises as "no
    // pictures".
    if (result.empty()) result.push_back(CreateMapImageData(GUID_NULL, CreateEmptyMapImageInfo()));
    return result;
}

void TQZAddMapNodeBaseFrame::UpdateButtons() {
    const bool selected = FilesListView->currentItem() != nullptr;
    RemoveImageButton->setEnabled(selected);
    ReplaceImageButton->setEnabled(selected);
    CalibrateImageButton->setEnabled(selected);
}

// Without a current item the row is -1, which leads to the "No image selected" hint.
void TQZAddMapNodeBaseFrame::ShowPreview() {
    const int row = FilesListView->indexOfTopLevelItem(FilesListView->currentItem());
    if (row >= 0 && row < GetImageCount())
        ImagePreviewPanel->setPixmap(QPixmap::fromImage(Images[static_cast<size_t>(row)]->Preview));
    else
        ImagePreviewPanel->setPixmap(QPixmap::fromImage(NoImageBitmap));
}

// Returns the buttons through ok and cancel; they belong to the footer, and the footer to the
// dialog, so callers must not delete them.
QWidget* AddMapNodeFormFooter(QDialog* dialog, QBoxLayout* layout, const QString& okText, QPushButton*& ok,
                              QPushButton*& cancel) {
    auto* footer = new QWidget(dialog);
    footer->setObjectName(QStringLiteral("Footer"));
    auto* buttons = new QHBoxLayout(footer);
    buttons->addStretch(1);
    ok = new QPushButton(okText, footer);
    cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    // Enter in a text field therefore triggers Cancel, and the ok button has to be chosen
    // deliberately.
    cancel->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addWidget(footer);
    // accept goes through the dialog's done(), which lets a form such as the level dialog refuse
    // to close.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    ApplyDialogBranding(footer);
    return footer;
}

#include "moc_QZAddMapNodeBaseFrame.cpp"
