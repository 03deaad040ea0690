#pragma once
// The frame of the System Configuration mode: the control centre's tree on the left, the selected item's page
// on the right under the branding header. The control centre itself (its item kinds and pages) is the
// system configuration's; the frame makes it through a factory and publishes it as the process's control
// centre exactly as long as the frame lives.
#include <QPointer>
#include <functional>
#include <memory>

#include "uikit/QZControlFrame.h"

class QLabel;
class QSplitter;
class QTreeView;

// What the main window asks of the control centre.
class IQZControlCenter {
  public:
    virtual ~IQZControlCenter() = default;
    // The current page may be left (it is asked to save first); false keeps it.
    virtual bool CanLeavePage() = 0;
    // Remembers and restores the selected node's path.
    virtual void SaveSelection() = 0;
    virtual void RestoreSelection() = 0;
    // The current page's component, whose action lists take shortcuts; nil when none.
    virtual QWidget* GetCurrentComponent() = 0;
};
using IQZControlCenterPtr = std::shared_ptr<IQZControlCenter>;

// Makes the control centre on the tree and the page panel and registers its item kinds. Until the system
// configuration installs its own, a centre without items is made (it lets every page go).
using TQZCreateControlCenterProc = std::function<IQZControlCenterPtr(QTreeView* tree, QWidget* pagePanel)>;
void SetCreateControlCenterProc(TQZCreateControlCenterProc proc);

// The process's control centre while the System Configuration frame exists; nil otherwise.
IQZControlCenterPtr ControlCenter();

class TQZSystemSettingsFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    TQZSystemSettingsFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZSystemSettingsFrame() override;

    // The tree panel's width (part of the client configuration), 185 by default; kept between 120 and 399.
    int32_t GetTreePanelWidth() const;
    void SetTreePanelWidth(int32_t width);

    QWidget* ControlTreePanel = nullptr;
    QTreeView* ControlVST = nullptr;
    QSplitter* ControlSplitter = nullptr;
    QWidget* ControlControlPanel = nullptr;
    QLabel* ControlHeaderImage = nullptr;
    QWidget* ControlFramePanel = nullptr;
};

// Makes the frame with the caption "&System panel" on the panel.
TQZSystemSettingsFrame* CreateSystemFrame(QWidget* panel);
