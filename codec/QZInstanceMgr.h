#pragma once
// The instance manager: the open codec instances in order of creation, made and freed on the runner thread.
// Its "window" is the runner's task queue: SendMessage runs WndProc there under Lock while the caller waits.
//
// Window messages: 1025 (WParam: the open's mode) creates an instance and appends it; 1026 (WParam: the
// address of a TQZCodecInstancePtr, taken over) removes that instance; 1027 (WParam: the instance, LParam:
// the TQZDecompressParams) runs the instance's render step; any other answers 0.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/QZCodecInstance.h"
#include "foundation/QZCriticalSection.h"

class TQZRunnerThread;
class TQZDirectX;

class TQZInstanceMgr {
  public:
    static constexpr uint32_t kCreateMessage = 1025;
    static constexpr uint32_t kRemoveMessage = 1026;
    static constexpr uint32_t kRenderMessage = 1027;

    // On the runner thread. yuy2: the video-card check found the YUY2 conversion.
    TQZInstanceMgr(TQZRunnerThread& runner, bool yuy2);
    ~TQZInstanceMgr();
    TQZInstanceMgr(const TQZInstanceMgr&) = delete;
    TQZInstanceMgr& operator=(const TQZInstanceMgr&) = delete;

    // Sends 1025 and answers the instance made by that very message (not merely the last of the list, which
    // another host thread's open may have appended meanwhile).
    TQZCodecInstancePtr CreateInstance(uint32_t mode);
    // Sends 1026 with the caller's reference, so that the instance is freed on the runner thread (unless
    // another host thread is inside a call on it just then).
    void RemoveInstance(TQZCodecInstancePtr instance);
    // Sends 1027: the instance's render step runs on the runner thread while the caller waits.
    void PostRender(TQZCodecInstance& instance, const TQZDecompressParams& params);
    // The software render step (no device involved) runs on the calling thread under the manager's lock,
    // which keeps it apart from the runner's work as the hand-over would, without the two thread switches.
    void RenderOnCaller(TQZCodecInstance& instance, const TQZDecompressParams& params);

    // Runs work on the runner thread under the manager's lock while the caller waits (the configure form's
    // popup and tests use it).
    void RunOnRunner(const std::function<void()>& work);
    // Releases the instance's device resources on the runner thread (the device is used nowhere else).
    void ReleaseDeviceResources(TQZCodecInstance& instance);

    // The open instance whose address is DriverId; nullptr for any other value, which is never dereferenced.
    TQZCodecInstancePtr FindInstance(uintptr_t driverId) const;
    // The instance at a position; nullptr below 0 or from the count on.
    TQZCodecInstancePtr GetInstance(int index) const;
    int InstanceCount() const;
    uint32_t ThreadID() const { return m_threadId; }
    // Whether the rendering device converts YUY2 pictures to 32-bit RGB (false: every instance takes the
    // software path).
    bool YUY2Conversion() const { return m_yuy2; }
    TQZRunnerThread& Runner() const { return m_runner; }
    // The driver's one rendering device (made on the runner thread when the video-card check found the YUY2
    // conversion and the driver runs its own Qt; else nil, and every instance takes the software path).
    TQZDirectX* DirectX() const { return m_directX.get(); }
    // The texture of the branding's "CodecLogo" picture (A8R8G8B8) on that device; -1 without either.
    int LogoTexture() const { return m_logoTexture; }

    // SavedSettings := the settings trees of all open instances in order (item i: instance i's tree).
    // LoadAllSettings: instance i takes item i, for i below both counts. Both run on the runner thread under
    // the manager's lock, so an instance being closed meanwhile is not freed under them.
    void SaveAllSettings();
    void LoadAllSettings();
    IQZDataPtr SavedSettings() const;

    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  private:
    intptr_t WndProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void CreateLogoTexture();

    TQZRunnerThread& m_runner;
    TRTLCriticalSection m_lock; // held while WndProc handles a message
    mutable std::mutex m_listLock;
    std::vector<TQZCodecInstancePtr> m_instances;
    const uint32_t m_threadId;
    const bool m_yuy2;
    std::unique_ptr<TQZDirectX> m_directX;
    int m_logoTexture = -1;
    IQZDataPtr m_savedSettings; // on the runner thread under m_lock
};

// The instance manager while the driver is started, else nullptr. The runner's start and stop steps publish
// it.
TQZInstanceMgr* GetInstanceMgr();
void PublishInstanceMgr(TQZInstanceMgr* instanceMgr);
