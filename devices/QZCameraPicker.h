#pragma once
// A camera chooser for the device dialogs: a widget offering the cameras a filter admits, telling its owner
// which camera the operator selected. The dialogs sit below the main window's pages, so the program installs
// the factory of its own chooser (the camera tree of the side panel); without one the dialog gets a plain
// list of the cameras of the dialogs' camera registry.
#include <QWidget>

#include <functional>
#include <vector>

#include "foundation/QZGuid.h"
#include "sitecomponents/QZBaseClientCamera.h"

class TQZCameraPicker : public QWidget {
  public:
    using TFilter = std::function<bool(const TQZBaseClientCameraPtr& camera)>;
    // The selected camera; null when the selection is no camera.
    using TSelectEvent = std::function<void(const TQZBaseClientCameraPtr& camera)>;

    explicit TQZCameraPicker(QWidget* parent) : QWidget(parent) {}

    // The cameras offered, in the order shown.
    virtual std::vector<TGUID> GetCameraIDs() = 0;
    // Selects the camera (the null GUID: none) as the operator would, so the select event runs; false when
    // the camera is not offered.
    virtual bool SelectCamera(const TGUID& cameraID) = 0;
};

struct TQZCameraPickerArgs {
    QWidget* Parent = nullptr;
    TQZCameraPicker::TFilter Filter;
    TQZCameraPicker::TSelectEvent OnSelect;
};

// The program's chooser factory; empty: the plain list. Returns the factory it replaced.
using TQZCreateCameraPickerProc = std::function<TQZCameraPicker*(const TQZCameraPickerArgs& args)>;
TQZCreateCameraPickerProc SetCreateCameraPickerProc(TQZCreateCameraPickerProc proc);
// A chooser filled with the admitted cameras, owned by args.Parent.
TQZCameraPicker* CreateCameraPicker(const TQZCameraPickerArgs& args);
