#pragma once
// The camera tree of the side panel as the camera chooser of the device dialogs ("Fixed cameras in system" of
// the automatic PTZ dialog): filled in Live mode with the cameras the dialog's filter admits; selecting a
// camera node selects that camera, any other node none. The tree starts no drags from a dialog.
#include <vector>

#include "devices/QZCameraPicker.h"
#include "foundation/QZUndo.h"
#include "uikit/QZVirtualStringTree.h"

class TQZCamerasVSTFrame;

class TQZCameraTreePicker : public TQZCameraPicker {
  public:
    explicit TQZCameraTreePicker(const TQZCameraPickerArgs& args);
    // The tree's frame is done with its owner (its pending still requests cancelled).
    ~TQZCameraTreePicker() override;

    std::vector<TGUID> GetCameraIDs() override;
    bool SelectCamera(const TGUID& cameraID) override;

    TQZCamerasVSTFrame* Frame() const { return m_frame; }

  private:
    void NodeSelected(PVirtualNode node);

    TQZCamerasVSTFrame* m_frame = nullptr;
    TSelectEvent m_onSelect;
    TGUID m_selectedID; // the camera selected last; null: none
};

// Makes the tree the device dialogs' camera chooser; returns the way back to the chooser it replaced.
TQZUndoProc InstallCameraTreePicker();
