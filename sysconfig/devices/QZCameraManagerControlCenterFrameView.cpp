// The Cameras page's mouse, menu and preview, statistics, rights, settings and activation (split from
// QZCameraManagerControlCenterFrame.cpp).
#include "sysconfig/devices/QZCameraManagerControlCenterFrame.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "comm/QZDeviceAddress.h"
#include "comm/QZSiteConnection.h"
#include "devices/QZClientCameraFrames.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZEnum.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZSysUtils.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "sysconfig/QZControlCenterPages.h"
#include "sysconfig/devices/QZCreateCameraProfileFrm.h"
#include "sysconfig/devices/QZDeviceDialogs.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZVideoCardValidation.h"

namespace {

// The right to change cameras. It is separate from the view right the page is registered with, so
// a user may see the page without its editing commands; ApplyRights does the hiding.
constexpr const char* kChangeRight = "AllAccess/CameraMgr/Change/Cameras";

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Mouse, menu and preview

bool TQZCameraManagerControlCenterFrame::eventFilter(QObject* watched, QEvent* event) {
    // Tree is tested first because events can arrive before the controls exist. Returning true
    // consumes an event, so the tree's own handling never sees it; everything else goes on to the
    // base class.
    if (Tree && watched == Tree->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            TreeMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::Leave:
            HidePreview();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton) {
                // The press settles the selection and the menu's enabled states before the menu
                // opens, so the commands match the node under the mouse. The event is then
                // consumed, which keeps the tree from changing that selection again.
                TreeMousePress(mouse->button(), mouse->position().toPoint());
                PopupMenu->popup(mouse->globalPosition().toPoint());
                return true;
            }
            if (mouse->button() == Qt::LeftButton) {
                QTreeWidgetItem* node = Tree->itemAt(mouse->position().toPoint());
                // Two left clicks are taken from the tree: one on empty space, and a plain one on
                // the only selected camera, which acts as a toggle. Passed on, the second would
                // leave the camera selected. With Ctrl or Shift held the tree keeps its normal
                // handling.
                if (!node || (node->isSelected() && !IsGroupNode(node) && SelectedCameras.size() == 1 &&
                              SelectedGroups.empty() && mouse->modifiers() == Qt::NoModifier)) {
                    TreeMousePress(mouse->button(), mouse->position().toPoint());
                    return true;
                }
            }
            break;
        }
        default:
            break;
        }
    }
    return TQZControlFrame::eventFilter(watched, event);
}

// Applies a click to the selection. The left button only ever deselects here; selecting a node by
// left click is left to the tree. The right button deselects on empty space, keeps a multiple
// selection it lands in, and otherwise selects just the node hit, then prepares the menu.
void TQZCameraManagerControlCenterFrame::TreeMousePress(Qt::MouseButton button, const QPoint& pos) {
    QTreeWidgetItem* node = Tree->itemAt(pos);
    if (button == Qt::LeftButton) {
        CollectSelectedNodes();
        if (!node || (node->isSelected() && !IsGroupNode(node) && SelectedCameras.size() == 1 &&
                      SelectedGroups.empty()))
            DeselectAll();
        return;
    }
    if (button != Qt::RightButton) return;
    if (!node) {
        DeselectAll();
    } else if (!(node->isSelected() && Tree->selectedItems().size() > 1)) {
        // The flag is raised while the selection passes through its intermediate states, and
        // SelectionChanged then runs once for the final one. The former value is put back rather
        // than false, so that an outer update already in progress stays marked.
        const bool updating = std::exchange(m_updating, true);
        Tree->clearSelection();
        Tree->setCurrentItem(node);
        node->setSelected(true);
        m_updating = updating;
        SelectionChanged(node);
    }
    m_scroll = Tree->verticalScrollBar()->value();
    PreparePopup();
}

// Enables the menu commands for the current selection, which is collected again first. With two
// groups and no camera selected, for example, moving and deleting are possible, but renaming and
// creating are not, as each of those needs a single place to work on.
void TQZCameraManagerControlCenterFrame::PreparePopup() {
    CollectSelectedNodes();
    const bool any = !SelectedCameras.empty() || !SelectedGroups.empty();
    MoveCamerasAction->setEnabled(any);
    if (any) BuildMoveMenu();
    ChangeNameAction->setEnabled(!SelectedCameras.empty());
    LoadProfileAction->setEnabled(!SelectedCameras.empty());
    DeleteGroupAction->setEnabled(!SelectedGroups.empty());
    RenameGroupAction->setEnabled(SelectedGroups.size() == 1);
    CreateGroupAction->setEnabled(SelectedGroups.size() < 2);
    CreateProfileAction->setEnabled(SelectedCameras.size() == 1);
    // For a single camera the feature test overrides the states set above. With several cameras
    // loading stays enabled, since LoadProfile itself drops those without profile support.
    if (SelectedCameras.size() == 1) {
        const TQZBaseClientCameraPtr camera = NodeCamera(SelectedCameras.front());
        const bool profiles = camera && camera->SupportsFeature(0);
        CreateProfileAction->setEnabled(profiles);
        LoadProfileAction->setEnabled(profiles);
    }
}

// Takes the left strip of the row: the icon width plus 6 pixels, or 22 when the tree has no icon
// size set. An icon 16 wide also gives 22. A nil node or one without a visible row yields an empty
// rectangle, which contains no point and so never starts a preview.
QRect TQZCameraManagerControlCenterFrame::ImageRect(QTreeWidgetItem* node) const {
    if (!node) return {};
    const QRect cell = Tree->visualItemRect(node);
    if (cell.isEmpty()) return {};
    return QRect(cell.left(), cell.top(), Tree->iconSize().isValid() ? Tree->iconSize().width() + 6 : 22,
                 cell.height());
}

void TQZCameraManagerControlCenterFrame::TreeMouseMove(const QPoint& pos) {
    QTreeWidgetItem* node = Tree->itemAt(pos);
    if (!node || IsGroupNode(node) || !ImageRect(node).contains(pos)) {
        HidePreview();
        return;
    }
    // Moves within the same image change nothing; otherwise each mouse move would restart the
    // delay and the still image would never be requested.
    if (node != PreviewNode) ShowPreview(node);
}

void TQZCameraManagerControlCenterFrame::ShowPreview(QTreeWidgetItem* node) {
    const TQZBaseClientCameraPtr camera = NodeCamera(node);
    if (!camera) return;
    // The former preview must end before the new node and ID are stored, because HidePreview
    // cancels the pending request by the old PreviewCameraID.
    HidePreview();
    if (!PreviewForm) PreviewForm = new TDisplayPreviewForm(this);
    PreviewNode = node;
    PreviewCameraID = camera->GetCameraID();
    const QRect image = ImageRect(node);
    // QRect::right() is the last pixel inside, hence the + 1. With an image strip from x = 20 and
    // 22 wide, right() is 41, the edge passed on is 42 and the preview's own position is 50, 8
    // pixels further.
    const QPoint topRight = Tree->viewport()->mapToGlobal(QPoint(image.right() + 1, image.top()));
    PreviewForm->ShowPreviewForItem(node, pkCamera, true, nullptr, nullptr, topRight.x(), topRight.y(),
                                    topRight.y() + image.height(), topRight.x() + 8, topRight.y(),
                                    kCameraPreviewWidth, kCameraPreviewHeight);
    FillCameraRow(node);
    // Only the timer is started here. A mouse that leaves the image before it fires costs no image
    // request.
    PreviewTimer->start();
}

// Ends the preview in whatever stage it is: waiting for the timer, waiting for the image, or
// showing it. It may be called when nothing is shown, and the other methods do so freely.
void TQZCameraManagerControlCenterFrame::HidePreview() {
    if (PreviewTimer) PreviewTimer->stop();
    // Cancelling needs the ID, so it comes before the reset below. Should the image arrive all the
    // same, ImageArrived drops it, because ImagePending is false by then.
    if (ImagePending && !IsNullGUID(PreviewCameraID)) {
        if (const TQZClientCameraMgrPtr registry = m_item && m_item->Registry ? m_item->Registry() : nullptr)
            registry->CancelImageRequest(PreviewCameraID);
    }
    ImagePending = false;
    QTreeWidgetItem* old = std::exchange(PreviewNode, nullptr);
    PreviewCameraID = GUID_NULL;
    if (PreviewForm && !PreviewForm->Hidden) PreviewForm->HidePreview(false);
    // The row is refilled after PreviewNode has been cleared, and not at all during a tree update.
    if (old && !m_updating) FillCameraRow(old);
}

void TQZCameraManagerControlCenterFrame::PreviewTimerTimeout() {
    // Stopped so that one hover makes one request, even if the timer is a repeating one.
    PreviewTimer->stop();
    const TQZBaseClientCameraPtr camera = NodeCamera(PreviewNode);
    const TQZClientCameraMgrPtr registry = m_item && m_item->Registry ? m_item->Registry() : nullptr;
    if (!camera || !registry || !PreviewForm || PreviewForm->Hidden) return;
    TQZImageReceiveEvent callback;
    callback.Object = this;
    callback.Procedure = "TQZCameraManagerControlCenterFrame.ImageArrived";
    // The answer can come after the frame has been destroyed. The QPointer is then null and the
    // callback does nothing, where a plain pointer would dangle.
    callback.Call = [frame = QPointer<TQZCameraManagerControlCenterFrame>(this)](
                        TQZGetImageThread* sender, const TGUID& cameraID, const QImage& image) {
        if (frame) frame->ImageArrived(sender, cameraID, image);
    };
    // Set before the request, so that an answer delivered from within the call is accepted too.
    ImagePending = true;
    registry->RequestImage(m_item->SiteID(), camera->GetCameraID(), kCameraPreviewWidth, kCameraPreviewHeight,
                           callback);
}

void TQZCameraManagerControlCenterFrame::ImageArrived(TQZGetImageThread*, const TGUID& cameraID,
                                                      const QImage& image) {
    // Accepts only the answer still waited for. If the mouse went from camera A to camera B, a
    // late image of A fails the ID test and cannot appear in B's preview.
    if (!PreviewForm || PreviewForm->Hidden || cameraID != PreviewCameraID || !ImagePending) return;
    ImagePending = false;
    if (!HasDirectXFunction(DirectXFunctions, dxfImagePreviews)) {
        PreviewForm->DrawMessage("Preview is not\r\nsupported by hardware.", 12, true);
        return;
    }
    try {
        // A missing image takes the same way as a failure while drawing: the text is shown in the
        // preview itself, with no message box to interrupt the mouse movement.
        if (image.isNull()) throw Exception("Cannot process image.");
        PreviewForm->DrawImage(image, false);
    } catch (const std::exception& e) {
        PreviewForm->DrawMessage(e.what(), 8, true);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Statistics, rights, settings, activation

void TQZCameraManagerControlCenterFrame::FillStatistics() {
    Chart->ClearChart();
    if (!m_item || m_item->Cameras.empty()) {
        Chart->PaintChart();
        return;
    }
    // One entry per server, in the order the servers first occur among the cameras. Cameras on
    // servers A, B, A give A = 2 and B = 1. The search is linear, which suits a list as short as
    // the number of servers.
    std::vector<std::pair<TGUID, int>> counts;
    for (const auto& camera : m_item->Cameras) {
        const TGUID id = camera->GetServerID();
        auto it =
            std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == id; });
        if (it == counts.end())
            counts.emplace_back(id, 1);
        else
            ++it->second;
    }
    Chart->SetCaption("Camera distribution among servers");
    for (const auto& [id, count] : counts)
        Chart->AddValue(-1, m_item->ServerName(id), count);
    Chart->PaintChart();
}

// Hides the changing commands, with their separators, when the right is missing or no item is
// attached. Visibility is settled here and enabling in PreparePopup, so neither undoes the other.
void TQZCameraManagerControlCenterFrame::ApplyRights() {
    const bool change = m_item && m_item->HasRight(kChangeRight);
    for (QAction* action : {GroupSeparator1, GroupSeparator2, ChangeNameAction, CreateGroupAction,
                            DeleteGroupAction, RenameGroupAction, MoveCamerasAction, MoveSeparator})
        action->setVisible(change);
}

void TQZCameraManagerControlCenterFrame::SelectAll() {
    // Selecting under the flag lets the whole change be handled by the one SelectionChanged call
    // below, not node by node.
    const bool updating = std::exchange(m_updating, true);
    Tree->selectAll();
    m_updating = updating;
    SelectionChanged(nullptr);
}

void TQZCameraManagerControlCenterFrame::DeselectAll() {
    const bool updating = std::exchange(m_updating, true);
    Tree->clearSelection();
    m_updating = updating;
    // With nothing selected there is no camera to edit, so the settings area and the count are
    // updated directly instead of through SelectionChanged.
    HideSettingsArea();
    UpdateSelectedCount();
}

void TQZCameraManagerControlCenterFrame::AutoHideClicked(bool checked) {
    CollectSelectedNodes();
    const size_t cameras = SelectedCameras.size();
    // The branch tests the mode before the click, which is why the new value is stored last.
    // Leaving auto-hide shows the area whatever is selected, with the header for exactly one
    // camera. Entering it keeps the area only for exactly one camera: with three selected it
    // disappears.
    if (AutoHideSettingsFrame) {
        SettingsArea->show();
        Header->setVisible(cameras == 1);
    } else {
        SettingsArea->setVisible(cameras == 1);
        Header->setVisible(cameras <= 1);
    }
    AutoHideSettingsFrame = checked;
}

void TQZCameraManagerControlCenterFrame::SortByColumn(int column) {
    // A second click on the same column reverses the order and another column starts ascending.
    // Clicks on columns 2, 2, 0 give ascending, descending, ascending. The initial -1 matches no
    // column, so the first click sorts ascending.
    if (column == m_sortColumn)
        m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_sortOrder = Qt::AscendingOrder;
    m_sortColumn = column;
    Tree->header()->setSortIndicatorShown(true);
    Tree->header()->setSortIndicator(column, m_sortOrder);
    const bool updating = std::exchange(m_updating, true);
    Tree->sortItems(column, m_sortOrder);
    // Sorting mixes groups and cameras by their text, so the groups are put behind the cameras
    // again after every sort.
    MoveGroupsBehindCameras(Root());
    m_updating = updating;
}

void TQZCameraManagerControlCenterFrame::LoadSettings() {
    // Section and name must agree with those in SaveSettings, or the stored choice is not found
    // again.
    AutoHideSettingsFrame = LoadPageAutoHide("CameraManager", "camera page");
}

void TQZCameraManagerControlCenterFrame::SaveSettings() {
    SavePageAutoHide("CameraManager", AutoHideSettingsFrame, "camera page");
}

void TQZCameraManagerControlCenterFrame::BeforeActivate() {
    // The preview goes first: PreviewNode points into the tree and HidePreview still writes to
    // that row, so the node must exist at this moment.
    HidePreview();
    ClearTree();
    Refresh();
    // The chart counts the item's cameras, so it is filled only after Refresh, and only when its
    // tab is in front.
    if (Tabs->currentIndex() == 1) FillStatistics();
    if (CameraPage && m_item) CameraPage->ApplyRights(m_item->GetSiteConnection());
    ApplyRights();
}

void TQZCameraManagerControlCenterFrame::AfterDeactivate() {
    HidePreview();
    const bool updating = std::exchange(m_updating, true);
    Tree->clearSelection();
    m_updating = updating;
    delete CameraPage;
    // BeforeActivate tests this pointer on the next activation, so it must not keep the deleted
    // page's address. The remembered page class is dropped along with the page it described.
    CameraPage = nullptr;
    m_hasPageClass = false;
    if (const TQZClientCameraMgrPtr registry = m_item && m_item->Registry ? m_item->Registry() : nullptr)
        registry->RefreshCameras();
}

// ---------------------------------------------------------------------------------------------------------
// Registration

TQZCameraManagerControlCenterItemPtr CreateCameraManagerItem(TQZCameraManagerControlCenterFrame** frame) {
    auto* page = CreateControlFrame<TQZCameraManagerControlCenterFrame>(nullptr, "Cameras");
    auto item = std::make_shared<TQZCameraManagerControlCenterItem>(page);
    // The frame is handed out only when the caller asks for it; the item keeps its own pointer to
    // it either way.
    if (frame) *frame = page;
    return item;
}

void RegisterQZCameraManagerControlCenterItem(IQZControlCenter& centre) {
    auto item = CreateCameraManagerItem();
    centre.RegisterItemWithRight(item, "Devices/Cameras", "Cameras", item->GetImageList(), 0,
                                 "AllAccess/CameraMgr/View/Cameras");
}

// ---------------------------------------------------------------------------------------------------------
// Camera profiles

void TQZCameraManagerControlCenterFrame::CreateProfile() {
    if (!m_item) return;
    CollectSelectedNodes();
    if (SelectedCameras.size() != 1) return;
    const TQZBaseClientCameraPtr camera = NodeCamera(SelectedCameras.front());
    // The camera is tested here too, so the command does nothing for an unsuitable camera even if
    // it is started other than from the prepared menu.
    if (!camera || !camera->SupportsFeature(kQZCameraFeatureProfiles)) return;
    std::string name = "New profile name", description = "New profile description";
    if (!ExecuteCreateCameraProfileDialog(m_item->GetSiteConnection(), name, description)) return;
    Tree->viewport()->update();
    BeginWork("Creating new profile...");
    try {
        m_item->CreateProfile(camera->GetCameraID(), name, description);
    } catch (const std::exception& e) {
        // The progress display is closed before the error is shown, on this path as on the
        // successful one.
        EndWork();
        ShowException(e);
        return;
    }
    EndWork();
}

void TQZCameraManagerControlCenterFrame::LoadProfile() {
    if (!m_item) return;
    CollectSelectedNodes();
    if (SelectedCameras.empty()) return;
    std::vector<TGUID> cameraIDs;
    // IDs are gathered before the dialog opens. Cameras without profile support are left out
    // silently; only a single selected camera without it ends the command.
    for (QTreeWidgetItem* node : SelectedCameras)
        if (const TQZBaseClientCameraPtr camera = NodeCamera(node))
            if (camera->SupportsFeature(kQZCameraFeatureProfiles)) cameraIDs.push_back(camera->GetCameraID());
    if (SelectedCameras.size() == 1 && cameraIDs.empty()) return;
    const int32_t selected = int32_t(SelectedCameras.size());
    TGUID profileID;
    IQZDataPtr items;
    try {
        const IQZDataPtr profiles = m_item->GetProfiles();
        if (!ExecuteLoadCameraProfileDialog(m_item->GetSiteConnection(), profiles, profileID, items)) return;
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    Tree->viewport()->update();
    BeginWork("Load camera profiles...");
    try {
        // The timeout grows with the work: 5 items and 3 selected cameras give 5 x 2 x 3 + 60 = 90
        // seconds. It counts all selected cameras, including any left out above, so it is never
        // shorter than the sent list needs by that formula.
        m_item->LoadProfile(
            profileID, items, cameraIDs,
            TQZCameraManagerControlCenterItem::LoadProfileTimeout(items->GetCount(), selected));
    } catch (const std::exception& e) {
        ShowException(e);
    }
    EndWork();
    // Whatever reached the cameras shows, also after a failure part-way.
    Refresh();
}

void TQZCameraManagerControlCenterFrame::ManageProfiles() {
    if (!m_item) return;
    IQZDataPtr profiles;
    try {
        // The list is fetched before the dialog opens, so a failed call shows its error and no
        // dialog appears.
        profiles = m_item->GetProfiles();
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    ExecuteManageCameraProfilesDialog(m_item->GetSiteConnection(), profiles);
}
