/*
 * Wraps the side panel's camera tree as a picker: the tree's focus changes become camera
 * selections, and SelectCamera works the other way by moving the focus. Both ways meet in
 * NodeSelected, which reports a camera just when it differs from the last one.
 */
#include "shell/cameras/QZCameraTreePicker.h"

#include <QItemSelectionModel>
#include <QVBoxLayout>

#include "foundation/QZDebugLog.h"
#include "shell/cameras/QZCamerasVSTFrm.h"

TQZCameraTreePicker::TQZCameraTreePicker(const TQZCameraPickerArgs& args)
    : TQZCameraPicker(args.Parent), m_onSelect(args.OnSelect) {
    setObjectName("CameraTreePicker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new TQZCamerasVSTFrame(this);
    layout->addWidget(m_frame);
    m_frame->InitFrame(nullptr, true, false);
    // FillTree reads the filter while it adds cameras, so it has to be set first.
    m_frame->CameraFilter = args.Filter;
    // Filled before the signal below is connected: focus changes during the fill report nothing.
    m_frame->FillTree(mmLive, {}, false);
    // The focused node is the selection (by mouse or keys); the tree shows no selection of its own.
    connect(m_frame->LiveCamerasVST->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { NodeSelected(m_frame->LiveCamerasVST->NodeOf(current)); });
}

// The tree is a child widget and is deleted after this class's members are gone; disconnecting
// first keeps its last focus changes from reaching NodeSelected.
TQZCameraTreePicker::~TQZCameraTreePicker() {
    try {
        QObject::disconnect(m_frame->LiveCamerasVST->selectionModel(), nullptr, this, nullptr);
        m_frame->DoneFrame();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZCameraTreePicker::NodeSelected(PVirtualNode node) {
    const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(node);
    const TQZBaseClientCameraPtr camera = item && item->Kind == ctkCamera ? item->Camera : nullptr;
    // Moving between rows that are no camera (the tree takes its first row with the focus) changes nothing.
    const TGUID id = camera ? camera->GetCameraID() : GUID_NULL;
    if (id == m_selectedID) return;
    // Stored before the callback, so selecting the same camera again from inside it ends at the
    // check above.
    m_selectedID = id;
    if (m_onSelect) m_onSelect(camera);
}

// In tree order; a camera listed in two groups has two nodes and appears twice.
std::vector<TGUID> TQZCameraTreePicker::GetCameraIDs() {
    std::vector<TGUID> ids;
    TQZCamerasVST* tree = m_frame->LiveCamerasVST;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        if (const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(node); item && item->Kind == ctkCamera)
            ids.push_back(item->ID);
    return ids;
}

// Focuses the first node of the camera; false means the tree, as filtered, does not have it and
// the focus stays.
bool TQZCameraTreePicker::SelectCamera(const TGUID& cameraID) {
    TQZCamerasVST* tree = m_frame->LiveCamerasVST;
    if (cameraID == GUID_NULL) {
        tree->SetFocusedNode(nullptr);
        return true;
    }
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        if (const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(node);
            item && item->Kind == ctkCamera && item->ID == cameraID) {
            tree->ScrollIntoView(node);
            tree->SetFocusedNode(node);
            return true;
        }
    return false;
}

TQZUndoProc InstallCameraTreePicker() {
    TQZUndoList undo;
    undo.Set(&SetCreateCameraPickerProc, [](const TQZCameraPickerArgs& args) -> TQZCameraPicker* {
        return new TQZCameraTreePicker(args);
    });
    return undo.Release();
}
