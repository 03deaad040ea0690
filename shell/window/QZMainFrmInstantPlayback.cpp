// The instant playback of the monitoring list: the hover, the popup, the start thread and the frames.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <cmath>

#include "foundation/QZDebugLog.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientSites.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/window/QZMainFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZServerWork.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/core/QZVideoFrame.h"

// Maps a frame's place in the loop to an x inside the popup. With clipRight 200, a frame 5000
// after loopStart gives 5000 / 10000 = 0.5, then 190 x 0.5 + 5 = 100, the middle; the loop's end
// gives 195. A frame before loopStart is held at x = 5.
int InstantPlaybackMarkX(TUTCTime frameTime, TUTCTime loopStart, int clipRight) {
    const double progress = std::max(double(frameTime - loopStart) / double(2 * kInstantPlaybackSpan), 0.0);
    return int(std::nearbyint((clipRight - 10) * progress)) + 5;
}

void DrawInstantPlaybackProgress(QImage& picture, TUTCTime frameTime, TUTCTime loopStart) {
    // The popup's clip rectangle; the picture sits 2 px inside it.
    const QRect clip(0, 0, kInstantPopupWidth, kInstantPopupHeight);
    // Position plus size, since QRect::right() and bottom() give the last pixel inside, one less.
    // Here right is 200 and bottom 152.
    const int right = clip.x() + clip.width();
    const int bottom = clip.y() + clip.height();
    QPainter painter(&picture);
    // From here on the drawing uses popup coordinates: the line at y = 147 lands on row 145 of the
    // picture, and its ends 5 and 195 on columns 3 and 193.
    painter.translate(-2, -2);
    painter.setPen(QColor(Qt::yellow));
    painter.drawLine(5, bottom - 5, right - 5, bottom - 5);
    const int x = InstantPlaybackMarkX(frameTime, loopStart, right);
    painter.setBrush(QColor(Qt::red));
    // The two-point QRect includes both corners, so the mark is 5 x 5 pixels centred on the line:
    // y runs from 145 to 149 around 147.
    painter.drawEllipse(QRect(QPoint(x - 2, bottom - 7), QPoint(x + 2, bottom - 3)));
}

// The newest frame waiting for the UI thread: the manager's thread never blocks on the UI thread, and a
// frame that comes while one waits replaces it.
struct TQZInstantPlayback::TFrameSlot {
    // Guards the other members, which the manager's callback fills and the UI thread empties.
    std::mutex Lock;
    QObject* Window = nullptr; // nil once the playback goes
    // True from the posting of a UI call until that call takes the frame, so at most one call is
    // queued at a time.
    bool Pending = false;
    TGUID CameraID{};
    TQZPlaybackFrameNotification Notification;
    TQZInstantPlayback* Owner = nullptr;
};

// Must run on the UI thread: m_window is created here as the receiver of the calls posted from
// other threads and as the parent of the timer.
TQZInstantPlayback::TQZInstantPlayback(TQZVirtualStringTree* tree, TQZInstantPlaybackLinks links)
    : m_tree(tree), m_links(std::move(links)), m_window(std::make_unique<QObject>()),
      m_slot(std::make_shared<TFrameSlot>()), m_preview(std::make_unique<TDisplayPreviewForm>()) {
    m_slot->Window = m_window.get();
    m_slot->Owner = this;
    HoverTimer = new QTimer(m_window.get());
    HoverTimer->setInterval(kInstantHoverDelay);
    QObject::connect(HoverTimer, &QTimer::timeout, m_window.get(), [this] { HoverTimerTimer(); });
    PlaybackManager =
        m_links.CreatePlaybackManager
            ? m_links.CreatePlaybackManager()
            : CreateShellPlaybackManager(MainForm ? MainForm->GetTimeLine() : nullptr,
                                         MainForm ? MainForm->GetMonthCalendar() : nullptr, false, 200, 2000);
}

// The order matters: the start thread uses the manager, the window and this object, so it ends
// first. Then the slot is cut off, and only after that do the window, the manager and the popup
// go.
TQZInstantPlayback::~TQZInstantPlayback() {
    try {
        StopThread();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    {
        // Taking the lock waits for a frame callback that is already posting; later ones find a
        // null Window and return.
        std::lock_guard guard(m_slot->Lock);
        m_slot->Window = nullptr;
        m_slot->Owner = nullptr;
    }
    HoverTimer = nullptr;
    // Deletes the timer as its child and discards calls still queued for the window, whose lambdas
    // hold this object's raw pointer.
    m_window.reset();
    PlaybackManager.reset();
    m_preview.reset();
}

TQZBaseClientCameraPtr TQZInstantPlayback::GetShownCamera() {
    std::lock_guard guard(m_lock);
    return m_shownCamera;
}

// If either lookup link is set, only the links are asked, the camera lookup before the device
// lookup; the registry is used when both are empty.
TQZBaseClientCameraPtr TQZInstantPlayback::CameraOfRow(PVirtualNode node) {
    const TEventVSTItem* item = GetEventVSTItem(node);
    if (!item || !item->Event) return nullptr;
    const TGUID id = item->Event->GetSourceID();
    // The registry's cameras of the event's own site: another site may number its devices alike.
    if (!m_links.GetCamera && !m_links.GetCameraByDeviceID)
        return TQZDisplayCameraSource().FindSiteCamera(item->Event->GetSiteID(), id);
    if (TQZBaseClientCameraPtr camera = m_links.GetCamera ? m_links.GetCamera(id) : nullptr) return camera;
    return m_links.GetCameraByDeviceID ? m_links.GetCameraByDeviceID(id) : nullptr;
}

// Runs on every mouse move over the list, so it has to tell a move within the shown row from a
// move to another one. A node without a camera, or a column other than 0, ends the current
// playback.
void TQZInstantPlayback::HotTrack(int, int, PVirtualNode node, int column) {
    HoverNode = node;
    HoverColumn = column;
    const TQZBaseClientCameraPtr camera = node && column == 0 ? CameraOfRow(node) : nullptr;
    if (!camera) {
        StopThread();
        return;
    }
    const TEventVSTItem* item = GetEventVSTItem(node);
    {
        std::lock_guard guard(m_lock);
        // Same camera and event time with the popup still up: the running hover or playback goes
        // on. Without this return each mouse move would restart the delay.
        if (m_shownCamera == camera && ShownItem && m_shownTime == GetEventVSTItemTime(*item)) return;
    }
    const QRect row = m_tree->visualRect(m_tree->IndexOf(node, 0));
    const QRect rect(m_tree->viewport()->mapToGlobal(row.topLeft()), row.size());
    StopThread();
    // Ending the previous playback forgets the hover; the row under the mouse is still this one.
    HoverNode = node;
    HoverColumn = column;
    Show(camera, node, rect);
}

// Opens the popup at the row's lower right corner, records what it shows and starts the delay. The
// previous playback must have ended, because the shown camera and time are overwritten here.
void TQZInstantPlayback::Show(const TQZBaseClientCameraPtr& camera, PVirtualNode row, const QRect& rect) {
    HoverTimer->stop();
    int top = rect.y() + rect.height();
    const int workArea = m_links.WorkAreaHeight ? m_links.WorkAreaHeight()
                         : QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry().bottom() + 1
                             : 0;
    const int statusBar = m_links.StatusBarHeight           ? m_links.StatusBarHeight()
                          : MainForm && MainForm->StatusBar ? MainForm->StatusBar->height()
                                                            : 0;
    // Moves the popup up when it would reach into the status bar. With a work area of 1040, a
    // status bar of 20 and a row ending at 900, 1020 is less than 900 + 152, so top becomes 868.
    if (workArea - statusBar < top + kInstantPopupHeight) top = workArea - statusBar - kInstantPopupHeight;
    m_preview->ShowPreview(row, pkNoPointer, true, nullptr, nullptr, rect.x() + rect.width(), top,
                           kInstantPopupWidth, kInstantPopupHeight);
    ShownItem = row;
    {
        std::lock_guard guard(m_lock);
        m_shownCamera = camera;
        const TEventVSTItem* item = GetEventVSTItem(row);
        // The time is copied now so that the start thread works from this copy and never reads the
        // list's rows.
        m_shownTime = item ? GetEventVSTItemTime(*item) : 0;
    }
    HoverTimer->start();
}

// The timer repeats, so it is stopped first to make the tick a single one. The row is checked
// again because the hover may have changed during the delay; if it no longer qualifies and no
// thread exists, the popup closes.
void TQZInstantPlayback::HoverTimerTimer() {
    HoverTimer->stop();
    if (HoverNode && HoverColumn == 0 && CameraOfRow(HoverNode) && !m_thread.joinable()) {
        {
            std::lock_guard guard(m_threadLock);
            // The previous StopThread left this set; a new thread would otherwise end its playback
            // right after starting it.
            m_terminated = false;
        }
        m_finished = false;
        m_thread = std::thread([this] { Execute(); });
    } else if (!m_thread.joinable()) {
        EndPlayback(false);
    }
}

// With a thread, the thread itself ends the playback and this call waits for it; without one, the
// playback ends here directly. Either way no thread is left and the popup's closing has been asked
// for. Call it on the UI thread.
void TQZInstantPlayback::StopThread() {
    if (m_thread.joinable()) {
        {
            std::lock_guard guard(m_threadLock);
            // Set under the lock so that the wake-up cannot fall between the thread's check of the
            // flag and its going to sleep.
            m_terminated = true;
        }
        m_threadWake.notify_all();
        // The thread may be inside a call to the server (the playback's opening) and its end posts work to
        // this thread: the UI thread waits through the server waiter, which keeps the windows painting and
        // serves that work. Without Cancel: the thread works on this object until it has ended.
        RunServerWork(
            "the instant playback to stop", [this] { m_thread.join(); }, false);
        // The thread's last act may have left EndPlaybackUI queued. It has to run now: run later,
        // it would hide the popup that HotTrack shows next and clear the new hover.
        ServeQueuedCalls();
    } else {
        EndPlayback(false);
    }
    ShownItem = nullptr;
}

void TQZInstantPlayback::ForgetRow(PVirtualNode node) {
    if (!node) return;
    // Both are raw node pointers, so neither may outlive the row.
    if (node == ShownItem || node == HoverNode) {
        StopThread();
        HoverNode = nullptr;
        HoverColumn = NoColumn;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The start thread

void TQZInstantPlayback::Execute() {
    SetCurrentThreadName("Instant Playback Run Thread");
    try {
        try {
            // A failed start is only logged. The thread still waits to be stopped, so it stays
            // joinable and the hover tick does not start a second one.
            StartPlayback();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        std::unique_lock lock(m_threadLock);
        // The manager plays on its own while this thread sleeps. If the stop came during
        // StartPlayback, the condition is already true and the wait returns at once.
        m_threadWake.wait(lock, [this] { return m_terminated; });
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        EndPlayback(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_finished = true;
    m_threadWake.notify_all();
}

void TQZInstantPlayback::StartPlayback() {
    DebugPrint("START");
    QMetaObject::invokeMethod(
        m_window.get(),
        [this] {
            if (HoverTimer) HoverTimer->stop();
        },
        Qt::QueuedConnection);
    TQZBaseClientCameraPtr camera;
    TUTCTime time;
    {
        std::lock_guard guard(m_lock);
        // Copied under the lock; the shared pointer keeps the camera alive during the calls below,
        // which run without the lock.
        camera = m_shownCamera;
        time = m_shownTime;
    }
    if (!camera || !PlaybackManager) return;
    // The manager keeps the callback, so it holds the slot only weakly and makes no use of this
    // object directly.
    std::weak_ptr<TFrameSlot> weakSlot = m_slot;
    PlaybackManager->AddCamera(
        camera->GetSiteID(), camera->GetCameraID(), false,
        [weakSlot](const TGUID& cameraID, const TGUID&, const TQZPlaybackFrameNotification& notification) {
            const std::shared_ptr<TFrameSlot> slot = weakSlot.lock();
            if (!slot) return;
            std::lock_guard guard(slot->Lock);
            if (!slot->Window) return;
            slot->CameraID = cameraID;
            slot->Notification = notification;
            // The call already queued will pick up the frame just stored, so a slow UI thread
            // skips frames instead of piling up calls.
            if (slot->Pending) return;
            slot->Pending = true;
            QMetaObject::invokeMethod(
                slot->Window,
                [slot] {
                    TGUID id;
                    TQZPlaybackFrameNotification taken;
                    TQZInstantPlayback* owner;
                    {
                        // The lock is held only for taking the frame. Decoding and drawing follow
                        // without it, so the manager's thread can store the next frame meanwhile.
                        std::lock_guard inner(slot->Lock);
                        slot->Pending = false;
                        id = slot->CameraID;
                        taken = std::move(slot->Notification);
                        slot->Notification = {};
                        owner = slot->Owner;
                    }
                    if (owner) owner->FrameArrived(id, taken);
                },
                Qt::QueuedConnection);
        });
    try {
        const TUTCTime loopStart = time - kInstantPlaybackSpan;
        // Stored before playing starts, because the progress mark of each frame is measured from
        // it. An event at 60000 gives a loop from 55000 to 65000.
        m_loopStart = loopStart;
        PlaybackManager->GotoTime(false, true, loopStart);
        PlaybackManager->SetLoop(true, time - kInstantPlaybackSpan, time + kInstantPlaybackSpan);
        PlaybackManager->Play();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        try {
            PlaybackManager->RemoveCamera(camera->GetSiteID(), camera->GetCameraID(), false);
            PlaybackManager->Stop();
        } catch (const std::exception& inner) {
            DebugPrintProcException(inner);
        }
        std::lock_guard guard(m_lock);
        // With no shown camera, late frames are dropped and the later EndPlayback does not remove
        // the camera a second time.
        m_shownCamera.reset();
    }
}

// Taking the camera out under the lock makes a repeated call harmless: the second one finds none
// and only hides the popup. It also makes FrameArrived ignore frames from this moment on.
void TQZInstantPlayback::EndPlayback(bool onStartThread) {
    TQZBaseClientCameraPtr camera;
    {
        std::lock_guard guard(m_lock);
        camera = std::exchange(m_shownCamera, nullptr);
    }
    if (camera && PlaybackManager) {
        try {
            PlaybackManager->RemoveCamera(camera->GetSiteID(), camera->GetCameraID(), false);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // A separate try, so that a failed removal does not keep the manager from being stopped.
        try {
            PlaybackManager->Stop();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    const bool shown = camera != nullptr;
    if (onStartThread)
        // Widgets and timers are the UI thread's.
        QMetaObject::invokeMethod(
            m_window.get(), [this, shown] { EndPlaybackUI(shown); }, Qt::QueuedConnection);
    else
        EndPlaybackUI(shown);
}

// The hover is forgotten only if a camera was shown; the popup is hidden in both cases.
void TQZInstantPlayback::EndPlaybackUI(bool cameraWasShown) {
    if (cameraWasShown) {
        if (HoverTimer) HoverTimer->stop();
        HoverNode = nullptr;
    }
    if (m_preview) m_preview->HidePreview(false);
}

// ---------------------------------------------------------------------------------------------------------
// Frames

void TQZInstantPlayback::FrameArrived(const TGUID& cameraID,
                                      const TQZPlaybackFrameNotification& notification) {
    // A queued frame can arrive after its playback ended or after another camera took over; the
    // camera check drops it.
    const TQZBaseClientCameraPtr camera = GetShownCamera();
    if (!camera || camera->GetCameraID() != cameraID || !m_preview) return;
    if (notification.NoImage) {
        LastPicture = HelperBitmaps().NoData196;
        m_preview->DrawImage(LastPicture, false);
        return;
    }
    const IQZVideoFramePtr& frame = notification.Frame;
    // Without a usable frame the popup keeps its last picture.
    if (!frame || !frame->GetFrame()) return;
    IQZImagePtr image;
    try {
        const int32_t scale = GetScaleDownFromImageSizes(frame->GetWidth(), frame->GetHeight(),
                                                         kInstantPopupWidth, kInstantPopupHeight, false);
        const int32_t pixelFormat = m_links.PixelFormat ? m_links.PixelFormat() : 2;
        image = frame->GetImage(scale, pixelFormat, true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    if (!image) return;
    QImage picture;
    if (m_links.CreateBitmap) {
        picture = m_links.CreateBitmap(image, cameraID, kInstantPictureWidth, kInstantPictureHeight);
    } else if (const TQZClientCameraMgrPtr registry = ClientCameraMgr()) {
        picture = registry->CreateCameraBitmap(image, cameraID, kInstantPictureWidth, kInstantPictureHeight);
    }
    // Each fallback runs only while the picture is still null: first the link or the registry,
    // then DirectX if present, then a plain conversion.
    if (picture.isNull() && MainDirectX)
        picture = TQZDirectX::CreateBitmapFromQZImage(image, kInstantPictureWidth, kInstantPictureHeight);
    // This conversion is used only for pixel format 2, which is also the format requested above
    // when no PixelFormat link is set. The picture is stretched to 196 x 148 regardless of its
    // aspect.
    if (picture.isNull() && image->GetPixelFormat() == 2)
        picture = CreateBitmapFromRGBQZImage(image).scaled(kInstantPictureWidth, kInstantPictureHeight,
                                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull()) return;
    // QPainter cannot draw on some image formats, such as indexed ones; RGB32 is one it can draw
    // on.
    picture = picture.convertToFormat(QImage::Format_RGB32);
    DrawInstantPlaybackProgress(picture, frame->GetImageTime(), m_loopStart.load());
    LastPicture = picture;
    m_preview->DrawImage(picture, false);
}
