#pragma once
// The common part of the dialogs that add or modify a map node: the display name, the pictures shown under
// the node (add, remove, replace, calibrate) and the 3D model of the node's category. Pictures are made
// through a replaceable loader and chosen through a replaceable open procedure, so tests run without a
// device or a file dialog; the previews are composed from the pictures' decoded tiles.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapStoreItems.h"
#include "foundation/QZScopedOverride.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TQZAddMapNodeBaseFrame;
class TQZDirectX;

// The Qt form of the picture open dialog's filter.
inline constexpr const char* kMapImageOpenFilter =
    "All (*.jpg *.jpeg *.bmp);;JPEG Image File (*.jpg *.jpeg);;Bitmaps (*.bmp)";

// One picture of the list.
struct TQZImageItem {
    TQZAddMapNodeBaseFrame* Frame = nullptr;
    IQZMapImagePtr Image;
    // The picture's renderer: the node's for a loaded picture, one of the frame's device for a new one (none
    // without a device).
    IQZMapImageRendererPtr Renderer;
    TGUID ID{}; // in the map's item store; null while not stored
    bool Replaced = false;
    TQZMapImageInfo Info;
    bool CalibrationChanged = false;
    std::string FileName;
    QImage Preview;
};

// A picture file's name without its folder.
std::string MapImageShortName(const std::string& fileName);
// The picture centred in a w x h preview, scaled to fit with a 2-pixel margin over black; drawn from the
// decoded tiles. A picture without size gives the black preview.
QImage MakeMapImagePreview(const IQZMapImagePtr& image, int w, int h);

class TQZAddMapNodeBaseFrame : public QWidget {
    Q_OBJECT
  public:
    using TImageLoader = std::function<IQZMapImagePtr(const std::string& fileName)>;
    using TOpenFileProc = std::function<std::string()>;
    // The map store calls of saving: delete a picture item, store a picture (newID := the store's ID).
    struct TStoreCalls {
        std::function<bool(const TGUID& itemID)> Delete;
        std::function<bool(const IQZMapImagePtr& image, TGUID& newID)> Store;
    };
    using TThumbnailSource = std::function<std::vector<IQZThumbnailDataPtr>(TQZMapMeshType category)>;
    // The calibration wizard over the pictures (default: ExecureCalibrateMapImageFrm); true on Finish.
    using TCalibrateProc = std::function<bool(TQZMapImageRendererArrayInfo& items)>;

    explicit TQZAddMapNodeBaseFrame(QWidget* parent = nullptr);
    ~TQZAddMapNodeBaseFrame() override;

    // Defaults: the map image cut from the file with an empty calibration; the picture open dialog; the
    // client map manager's model thumbnails of the map.
    void SetImageLoader(TImageLoader loader) { m_loader = std::move(loader); }
    void SetOpenFileProc(TOpenFileProc proc) { m_openFile = std::move(proc); }
    void SetThumbnailSource(TThumbnailSource source) { m_thumbnails = std::move(source); }
    void SetStoreCalls(TStoreCalls calls) { m_store = std::move(calls); }
    void SetCalibrateProc(TCalibrateProc proc) { m_calibrate = std::move(proc); }
    // The device the default store call makes a picture's renderer on; without one storing fails.
    void SetDirectX(TQZDirectX* directX) { m_directX = directX; }

    virtual bool IsModelAllowed(const IQZThumbnailDataPtr& thumbnail);
    virtual void Init(const TGUID& mapID, TQZMapMeshType modelCategory);
    // The view's map and device (a device set before is kept).
    void Init(const IQZMapNodeRendererHostPtr& view, TQZMapMeshType modelCategory);
    // The map's ID (the view's map without one) and the view's device.
    void Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapMeshType modelCategory);
    virtual void Done();
    // The node's pictures (the node renderer's picture renderers; none for a node whose only picture is
    // GUID_NULL), with their calibration and file name.
    virtual void LoadImages(const IQZMapNodeRendererPtr& renderer);
    // The node's model selected when listed, its display name, then its pictures.
    virtual void LoadFromNode(const IQZMapNodeRendererPtr& renderer);
    // The pictures written into the node (SaveImages over its current picture IDs); false when a store call
    // failed (the node then holds the pictures stored so far).
    virtual bool SaveImages(const IQZMapNodeRendererPtr& renderer);
    // SaveImages, then the model and the display name; the caption is rebuilt and the node sent with
    // "UpdateNode". False without a node, when a store call failed (nothing is sent) or when the server
    // refused the node.
    virtual bool SaveToNode(const IQZMapNodeRendererPtr& renderer);

    std::string GetNodeName() const;
    TGUID GetSelectedModelID() const;
    // Selects the model's row when it is listed; false otherwise.
    bool SelectModel(const TGUID& modelID);
    // The pictures' renderers in list order (nil for a picture without one).
    TQZMapImageRendererArray GetImageRenderers() const;
    // The pictures in list order.
    std::vector<IQZMapImagePtr> GetImageList() const;
    int GetImageCount() const { return static_cast<int>(Images.size()); }
    // Each picture whose calibration changed and is valid gets it set on its image.
    void ApplyCalibrations();
    // True for an empty list or when every picture's Valid equals the first one's.
    bool AllImagesSameCalibration() const;
    void FillModelList();
    // Saving the pictures of a node whose pictures were currentIDs: the ones no item has any more are deleted
    // from the store, changed calibrations applied, new and replaced pictures stored under the IDs the store
    // gives. Gives the node's new picture list (one not-valid GUID_NULL entry when none is left), also when a
    // store call failed (ok := false; the list then holds the IDs collected so far).
    TQZMapImageDataArray SaveImages(const std::vector<TGUID>& currentIDs, bool& ok);

    // The operator's actions (also the buttons' handlers).
    void AddImageButtonClick();
    void ReplaceImageButtonClick();
    void RemoveImageButtonClick();
    // "Calibrate Image": the wizard over every picture; on Finish each picture takes its new calibration.
    void CalibButtonClick();
    // What the calibration wizard gave for the pictures, in list order.
    void SetCalibrations(const std::vector<TQZMapImageInfo>& infos);

    const std::vector<std::unique_ptr<TQZImageItem>>& GetImages() const { return Images; }
    QTabWidget* PageControl = nullptr;
    QWidget *BaseTab = nullptr, *ModelTab = nullptr;
    QLineEdit* NodeNameEdit = nullptr;
    QTreeWidget* FilesListView = nullptr;
    QPushButton *AddImageButton = nullptr, *RemoveImageButton = nullptr, *CalibrateImageButton = nullptr,
                *ReplaceImageButton = nullptr;
    QLabel* ImagePreviewPanel = nullptr;
    QListWidget* ModelsListBox = nullptr;
    QLabel* ModelImage = nullptr;

  protected:
    void UpdateButtons();
    void ShowPreview();
    void ShowModel(int row);
    IQZMapImagePtr LoadPicture(std::string& fileName);
    IQZMapImageRendererPtr MakeRenderer(const IQZMapImagePtr& image) const;
    void AddItemRow(std::unique_ptr<TQZImageItem> item);

    TGUID MapID{};
    TQZMapMeshType ModelCategory = mstNone;
    std::vector<std::unique_ptr<TQZImageItem>> Images;
    std::vector<IQZThumbnailDataPtr> Models;
    QImage NoImageBitmap, NoPreviewBitmap;

  private:
    TImageLoader m_loader;
    TOpenFileProc m_openFile;
    TThumbnailSource m_thumbnails;
    TStoreCalls m_store;
    TCalibrateProc m_calibrate;
    TQZDirectX* m_directX = nullptr;
};

class QBoxLayout;
class QDialog;
// The add and modify forms' footer below the frame: ok (with okText) and Cancel, Cancel the default, closing
// the dialog as accepted or rejected, branded as every dialog.
QWidget* AddMapNodeFormFooter(QDialog* dialog, QBoxLayout* layout, const QString& okText, QPushButton*& ok,
                              QPushButton*& cancel);
