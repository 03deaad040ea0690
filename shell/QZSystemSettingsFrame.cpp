/*
 * Builds the two-pane settings frame and ties the lifetime of one process-wide control centre to
 * it. The factory set through SetCreateControlCenterProc is read once, at the end of the
 * constructor, when the tree and the page panel it receives already exist. The result goes into
 * g_controlCenter, where ControlCenter hands out shared references until the destructor takes it
 * back. Both globals are guarded by g_lock, which is held just for the copy or move in or out, not
 * while the factory runs.
 */
#include "shell/QZSystemSettingsFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "foundation/QZDebugLog.h"
#include "video/QZClientOEMHandler.h"
#include "uikit/QZFrameServices.h"
#include "video/QZDrawUtils.h"

namespace {
constexpr int32_t kDefaultTreeWidth = 185;
constexpr int32_t kMinTreeWidth = 120;
constexpr int32_t kMaxTreeWidth = 399; // a resize is taken only below 400

// Stands in when no factory is set or the factory returns nil, so that code holding the centre of
// a living frame can call it without a special case.
class TEmptyControlCenter : public IQZControlCenter {
  public:
    bool CanLeavePage() override { return true; }
    void SaveSelection() override {}
    void RestoreSelection() override {}
    QWidget* GetCurrentComponent() override { return nullptr; }
};

std::mutex g_lock;
TQZCreateControlCenterProc g_create;
IQZControlCenterPtr g_controlCenter;
} // namespace

// Affects frames made afterwards; a frame that already exists keeps the centre it was built with.
void SetCreateControlCenterProc(TQZCreateControlCenterProc proc) {
    std::lock_guard guard(g_lock);
    g_create = std::move(proc);
}

IQZControlCenterPtr ControlCenter() {
    std::lock_guard guard(g_lock);
    return g_controlCenter;
}

TQZSystemSettingsFrame::TQZSystemSettingsFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ControlSplitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(ControlSplitter);
    ControlTreePanel = new QWidget;
    auto* treeLayout = new QVBoxLayout(ControlTreePanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    ControlVST = new QTreeView;
    ControlVST->setHeaderHidden(true);
    treeLayout->addWidget(ControlVST);
    // The same limits as in SetTreePanelWidth, so dragging the splitter handle cannot leave the
    // range either.
    ControlTreePanel->setMinimumWidth(kMinTreeWidth);
    ControlTreePanel->setMaximumWidth(kMaxTreeWidth);
    ControlControlPanel = new QWidget;
    auto* pageLayout = new QVBoxLayout(ControlControlPanel);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    ControlHeaderImage = new QLabel;
    ControlHeaderImage->setFixedHeight(64);
    pageLayout->addWidget(ControlHeaderImage);
    ControlFramePanel = new QWidget;
    pageLayout->addWidget(ControlFramePanel, 1);
    ControlSplitter->addWidget(ControlTreePanel);
    ControlSplitter->addWidget(ControlControlPanel);
    ControlSplitter->setStretchFactor(1, 1);
    ControlSplitter->setChildrenCollapsible(false);
    SetTreePanelWidth(kDefaultTreeWidth);
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter"))
        ControlSplitter->setStyleSheet(
            QStringLiteral("QSplitter::handle { background-color: %1; }").arg(VCLColorToQColor(*color).name()));
    // The picture is optional: an exception here must not keep the frame from being built.
    try {
        TQZClientOEMHandler* branding = QZClientOEMHandler();
        branding->AssignPicture(ControlHeaderImage, "CompanyHeader64");
    } catch (const std::exception& e) {
        DebugPrintProcException(e); // no branding: the plain look
    }
    // Copied out under the lock and called without it: std::mutex is not recursive, so a factory
    // that asked for ControlCenter() would otherwise block itself.
    TQZCreateControlCenterProc create;
    {
        std::lock_guard guard(g_lock);
        create = g_create;
    }
    IQZControlCenterPtr centre = create ? create(ControlVST, ControlFramePanel) : nullptr;
    if (!centre) centre = std::make_shared<TEmptyControlCenter>();
    std::lock_guard guard(g_lock);
    g_controlCenter = std::move(centre);
}

TQZSystemSettingsFrame::~TQZSystemSettingsFrame() {
    // The reference goes before the frame's widgets, which the centre's pages live on.
    IQZControlCenterPtr centre;
    {
        std::lock_guard guard(g_lock);
        centre = std::move(g_controlCenter);
        g_controlCenter = nullptr;
    }
    // Released outside the lock, for a centre whose destructor may call ControlCenter(). The
    // widgets still exist here, as the base class deletes them after this body.
    centre.reset();
}

// Before the splitter has sizes of its own, the panel's width answers, which SetTreePanelWidth
// sets for this purpose as well.
int32_t TQZSystemSettingsFrame::GetTreePanelWidth() const {
    const QList<int> sizes = ControlSplitter->sizes();
    return sizes.isEmpty() || sizes[0] <= 0 ? ControlTreePanel->width() : sizes[0];
}

// A width of 500 becomes 399, and a splitter 1000 wide is then split 399 to 601. If the splitter
// is still narrower than the tree, say 100 for 185, the page side gets 1 instead of -85.
void TQZSystemSettingsFrame::SetTreePanelWidth(int32_t width) {
    width = std::clamp(width, kMinTreeWidth, kMaxTreeWidth);
    ControlTreePanel->resize(width, ControlTreePanel->height());
    ControlSplitter->setSizes({width, std::max(1, ControlSplitter->width() - width)});
}

TQZSystemSettingsFrame* CreateSystemFrame(QWidget* panel) {
    return CreateControlFrame<TQZSystemSettingsFrame>(panel, "&System panel");
}
