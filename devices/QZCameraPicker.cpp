/*
 * Creates the camera chooser of a dialog, through the installed factory or, failing that, as a
 * plain list widget. The list reads the sites of CameraDialogRegistry once, in its constructor, so
 * cameras added later do not appear. A change of the list's current row is turned into the owner's
 * select event, whether the user or SelectCamera caused it.
 */
#include "devices/QZCameraPicker.h"

#include <QListWidget>
#include <QVBoxLayout>

#include <mutex>
#include <utility>

#include "devices/QZCameraDialogRun.h"

namespace {

std::mutex g_lockCameraPicker;
TQZCreateCameraPickerProc g_createProc;

// The plain list: the admitted cameras of every site of the dialogs' registry, by name.
class TQZCameraListPicker : public TQZCameraPicker {
  public:
    explicit TQZCameraListPicker(const TQZCameraPickerArgs& args)
        : TQZCameraPicker(args.Parent), m_onSelect(args.OnSelect) {
        setObjectName("CameraListPicker");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_list = new QListWidget(this);
        layout->addWidget(m_list);
        if (const TQZClientCameraMgrPtr registry = CameraDialogRegistry())
            for (int32_t i = 0; i < registry->GetSiteDataCount(); ++i)
                if (const TQZSiteDataPtr site = registry->GetSiteDataByIndex(i))
                    for (const TQZBaseClientCameraPtr& camera : site->GetCameras()) {
                        if (!camera || (args.Filter && !args.Filter(camera))) continue;
                        m_list->addItem(QString::fromStdString(camera->GetName()));
                        // Pushed together with its list item: row i of the list is m_cameras[i],
                        // and the select event and SelectCamera both depend on that.
                        m_cameras.push_back(camera);
                    }
        // Done before the signal is connected, so building the list sends no select event.
        m_list->setCurrentRow(-1);
        connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
            // Row -1, no selection, reaches the owner as a null camera.
            if (m_onSelect)
                m_onSelect(row >= 0 && row < int(m_cameras.size()) ? m_cameras[size_t(row)] : nullptr);
        });
    }

    ~TQZCameraListPicker() override {
        // The list goes after this object: its last signals must not reach the select event.
        QObject::disconnect(m_list, nullptr, this, nullptr);
    }

    std::vector<TGUID> GetCameraIDs() override {
        std::vector<TGUID> ids;
        for (const TQZBaseClientCameraPtr& camera : m_cameras)
            ids.push_back(camera->GetCameraID());
        return ids;
    }

    bool SelectCamera(const TGUID& cameraID) override {
        if (cameraID == GUID_NULL) {
            m_list->setCurrentRow(-1);
            return true;
        }
        for (size_t i = 0; i < m_cameras.size(); ++i)
            if (m_cameras[i]->GetCameraID() == cameraID) {
                // The select event follows from the row change; a camera that is already current
                // changes nothing, so no event runs, yet the result is true.
                m_list->setCurrentRow(int(i));
                return true;
            }
        return false;
    }

  private:
    QListWidget* m_list = nullptr;
    std::vector<TQZBaseClientCameraPtr> m_cameras;
    TSelectEvent m_onSelect;
};

} // namespace

TQZCreateCameraPickerProc SetCreateCameraPickerProc(TQZCreateCameraPickerProc proc) {
    std::lock_guard guard(g_lockCameraPicker);
    return std::exchange(g_createProc, std::move(proc));
}

TQZCameraPicker* CreateCameraPicker(const TQZCameraPickerArgs& args) {
    TQZCreateCameraPickerProc create;
    {
        std::lock_guard guard(g_lockCameraPicker);
        create = g_createProc;
    }
    // A factory that returns null also falls through to the plain list.
    if (create)
        if (TQZCameraPicker* picker = create(args)) return picker;
    return new TQZCameraListPicker(args);
}
