/*
 * Runs the camera dialogs modally, opens and closes their live stream and builds their common
 * widgets. Two process-wide hooks, the run procedure and the registry source, share one mutex:
 * each scoped object swaps its hook in and puts the former one back on destruction, so nested
 * scopes must end in reverse order. A TQZDialogVideoStream asks for the registry once, when built,
 * and closes through that same one even if the hook has changed since.
 */
#include "devices/QZCameraDialogRun.h"

#include <QHBoxLayout>
#include <utility>
#include <QLabel>
#include <QPushButton>
#include <mutex>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZFrameServices.h"

namespace {

std::mutex g_lockCameraDialogRun;
TQZCameraDialogRunProc g_runProc;
std::function<TQZClientCameraMgrPtr()> g_registrySource;

} // namespace

TQZScopedCameraDialogRunProc::TQZScopedCameraDialogRunProc(TQZCameraDialogRunProc proc) {
    std::lock_guard guard(g_lockCameraDialogRun);
    m_previous = std::exchange(g_runProc, std::move(proc));
}

TQZScopedCameraDialogRunProc::~TQZScopedCameraDialogRunProc() {
    std::lock_guard guard(g_lockCameraDialogRun);
    g_runProc = std::move(m_previous);
}

int RunDialogModal(QDialog& dialog) {
    TQZCameraDialogRunProc run;
    {
        std::lock_guard guard(g_lockCameraDialogRun);
        // Copied under the lock and called after it: the mutex is not recursive, so a procedure
        // that opens a nested dialog while the lock was held would lock it twice.
        run = g_runProc;
    }
    return run ? run(dialog) : dialog.exec();
}

TQZScopedCameraDialogRegistrySource::TQZScopedCameraDialogRegistrySource(
    std::function<TQZClientCameraMgrPtr()> source) {
    std::lock_guard guard(g_lockCameraDialogRun);
    m_previous = std::exchange(g_registrySource, std::move(source));
}

TQZScopedCameraDialogRegistrySource::~TQZScopedCameraDialogRegistrySource() {
    std::lock_guard guard(g_lockCameraDialogRun);
    g_registrySource = std::move(m_previous);
}

TQZClientCameraMgrPtr CameraDialogRegistry() {
    std::function<TQZClientCameraMgrPtr()> source;
    {
        std::lock_guard guard(g_lockCameraDialogRun);
        source = g_registrySource;
    }
    return source ? source() : ClientCameraMgr();
}

TQZDialogVideoStream::TQZDialogVideoStream(TQZBaseClientCamera* camera, TQZVideoMonitor* monitor)
    : m_camera(camera), m_monitor(monitor) {
    if (!m_camera) return;
    m_registry = CameraDialogRegistry();
    if (!m_registry) return;
    m_registry->OpenVideoStream(m_camera->GetSiteID(), m_camera->GetCameraID(), kCameraDialogStreamName, 0, 0,
                                m_monitor->FrameHandler());
    // Reached only with a camera and a registry, and after OpenVideoStream returned; Close relies
    // on this flag to use both pointers unchecked.
    m_open = true;
    m_monitor->SetVideoStream(m_camera->FindVideoStream(kCameraDialogStreamName));
}

TQZDialogVideoStream::~TQZDialogVideoStream() {
    Close();
}

void TQZDialogVideoStream::Close() {
    if (!m_open) return;
    // Cleared before the closing call, so a second Close or the later destructor returns at once.
    m_open = false;
    // The destructor runs this too, and an exception leaving it would end the program; a
    // std::exception is logged and the monitor still loses its stream below.
    try {
        m_registry->CloseVideoStream(m_camera->GetSiteID(), m_camera->GetCameraID(), kCameraDialogStreamName);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_monitor->SetVideoStream(nullptr);
}

TQZVideoMonitor* NewDialogVideoMonitor(QWidget* dialog, int width, int height) {
    auto* monitor = new TQZVideoMonitor(dialog);
    monitor->setObjectName("VideoMonitor");
    monitor->setFixedSize(width, height);
    return monitor;
}

void EnableDialogPaper(TQZVideoMonitor* monitor, TQZVirtualPaperMode mode, int32_t maxFigures) {
    TQZPaintPaperOptions* options = monitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(mode);
    options->SetMaxPaintObject(maxFigures);
}

bool SettingsTreeChanged(const IQZDataPtr& tree, const IQZDataPtr& previous) {
    // Compares the pointers: two null trees are equal, one null tree is a change.
    if (!tree || !previous) return tree != previous;
    // The sizes come first, so the trees are turned into bytes only when their sizes match.
    return tree->GetStreamSize() != previous->GetStreamSize() ||
           tree->SaveToBytes() != previous->SaveToBytes();
}

QLabel* NewDialogLogo(QWidget* dialog) {
    auto* logo = new QLabel(dialog);
    logo->setObjectName("Logo");
    logo->setFixedHeight(32);
    return logo;
}

QWidget* NewDialogFooter(QWidget* dialog, std::initializer_list<QPushButton**> buttons,
                         std::initializer_list<const char*> captions) {
    auto* footer = new QWidget(dialog);
    footer->setObjectName("Footer");
    auto* layout = new QHBoxLayout(footer);
    layout->addStretch();
    // Captions pair with buttons by position; with three buttons and two captions the third button
    // gets an empty text.
    const char* const* caption = captions.begin();
    for (QPushButton** button : buttons) {
        *button = new QPushButton(caption != captions.end() ? *caption++ : "", footer);
        layout->addWidget(*button);
    }
    ApplyDialogBranding(footer);
    return footer;
}
