/*
 * Keeps the list of open codec instances and carries work on them over to the runner thread, where
 * they are made, use the device and leave the list. Callers pass through SendMessage or
 * RunOnRunner and wait while the work runs there under m_lock. m_listLock guards the list alone,
 * so a lookup from a host thread need not wait for a render to end; where both locks are held,
 * m_lock is taken first. The constructor sets up the device and the logo, and the destructor takes
 * them down after the instances have given up their resources.
 */
#include "codec/QZInstanceMgr.h"

#include <QImage>

#include <algorithm>
#include <atomic>

#include "codec/QZCodecBranding.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZRunnerThread.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

std::atomic<TQZInstanceMgr*> g_instanceMgr{nullptr};

} // namespace

TQZInstanceMgr* GetInstanceMgr() {
    return g_instanceMgr.load(std::memory_order_acquire);
}

// The release pairs with the acquire in GetInstanceMgr: a thread that sees the pointer also sees
// the finished manager behind it. The pointer owns nothing; the runner publishes nullptr before it
// frees the manager.
void PublishInstanceMgr(TQZInstanceMgr* instanceMgr) {
    g_instanceMgr.store(instanceMgr, std::memory_order_release);
}

TQZInstanceMgr::TQZInstanceMgr(TQZRunnerThread& runner, bool yuy2)
    : m_runner(runner), m_threadId(GetCurrentThreadID()), m_yuy2(yuy2) {
    // The saved overlay settings and the logo texture come with the exported settings functions.
    if (m_yuy2 && m_runner.OwnsGui()) {
        // A device that cannot be made does not stop the driver: the error is logged and m_directX
        // stays null. An exception from the logo step drops the device as well.
        try {
            InitalizeDirectX();
            DirectXValidated = true;
            m_directX = std::make_unique<TQZDirectX>(nullptr, 0, "QuorvaneVideoCodec", false, 1600, 1200,
                                                     false, false);
            if (!m_directX->Usable || !m_directX->GetDevice()) {
                OutputDebugString("Error: " + m_directX->ErrorText);
                m_directX.reset();
            }
            if (m_directX) CreateLogoTexture();
        } catch (const std::exception& e) {
            OutputDebugString("Error: " + ExceptionMsg(e));
            m_directX.reset();
        }
    }
}

TQZInstanceMgr::~TQZInstanceMgr() {
    std::vector<TQZCodecInstancePtr> instances;
    {
        std::lock_guard guard(m_listLock);
        // Swapped out under the lock, so lookups find an empty list from here on and the releases
        // below run without holding m_listLock.
        instances.swap(m_instances);
    }
    // Freed here, on the runner thread, unless a host thread is inside a call on one of them just now.
    // Their device resources go first in any case: the device dies with the manager.
    for (const TQZCodecInstancePtr& instance : instances)
        instance->ReleaseDeviceResources(true);
    instances.clear();
    if (m_directX) {
        // The texture lives on the device, so it is released before the device goes.
        if (m_logoTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(m_logoTexture);
        m_logoTexture = -1;
        m_directX.reset();
        FinalizeDirectX();
    }
}

void TQZInstanceMgr::CreateLogoTexture() {
    // The manager is not published yet: the branding comes from its runner.
    const TQZClientOEMHandler* branding = m_runner.Branding();
    const QImage* logo = branding ? branding->GetBitmap("CodecLogo") : nullptr;
    if (!logo || logo->isNull() || !QZDirectXResources) return;
    // Brings the picture into the pixel layout of the A8R8G8B8 texture, so that WriteLevel can
    // take its rows as they are.
    const QImage pixels = logo->convertToFormat(QImage::Format_ARGB32);
    int id = -1;
    if (Failed(QZDirectXResources->CreateTexture(m_directX.get(), uint32_t(pixels.width()),
                                                 uint32_t(pixels.height()), 1, 0, D3DFMT_A8R8G8B8,
                                                 D3DPOOL_MANAGED, id)) ||
        id < 0)
        return;
    TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id);
    if (!texture || !texture->Texture) {
        QZDirectXResources->ReleaseTexture(id);
        return;
    }
    texture->Texture->WriteLevel(0, pixels.constBits(), int32_t(pixels.bytesPerLine()));
    // Set last: the member names a texture only once its pixels are written, and each early return
    // above leaves it at -1.
    m_logoTexture = id;
}

// Capturing by reference is sound because SendTask returns only after the work has run or failed.
// An exception from the work reaches the caller; on the runner thread itself the work runs at
// once.
void TQZInstanceMgr::RunOnRunner(const std::function<void()>& work) {
    m_runner.SendTask([&] {
        std::lock_guard lock(m_lock);
        work();
        return intptr_t(0);
    });
}

void TQZInstanceMgr::SaveAllSettings() {
    RunOnRunner([this] {
        IQZDataPtr saved = CreateQZData();
        std::vector<TQZCodecInstancePtr> instances;
        {
            // The list is copied so that m_listLock is free while the trees are built. Removal
            // also runs on the runner thread, so it cannot come in between.
            std::lock_guard list(m_listLock);
            instances = m_instances;
        }
        // A null entry still adds an empty tree, which keeps item i matched to instance i.
        for (const TQZCodecInstancePtr& instance : instances)
            saved->AddQZData(instance ? instance->SaveSettingsToQZData() : CreateQZData());
        // Replaced only when the new tree is complete; if an instance raises, the settings saved
        // before stay.
        m_savedSettings = saved;
    });
}

void TQZInstanceMgr::LoadAllSettings() {
    RunOnRunner([this] {
        if (!m_savedSettings) return;
        std::vector<TQZCodecInstancePtr> instances;
        {
            std::lock_guard list(m_listLock);
            instances = m_instances;
        }
        // With three saved items and five open instances, the first three take theirs and the last
        // two keep what they have. Matching is by position: once instance 0 is closed, the former
        // instance 1 takes item 0.
        const int32_t count = std::min<int32_t>(int32_t(instances.size()), m_savedSettings->GetCount());
        for (int32_t i = 0; i < count; ++i)
            if (instances[size_t(i)])
                instances[size_t(i)]->LoadSettingsFromQZData(m_savedSettings->GetQZDataByIndex(i));
    });
}

IQZDataPtr TQZInstanceMgr::SavedSettings() const {
    IQZDataPtr saved;
    // m_savedSettings has no lock that host threads take, so even reading it goes over to the
    // runner. The cast is needed because RunOnRunner is not const.
    const_cast<TQZInstanceMgr*>(this)->RunOnRunner([&] { saved = m_savedSettings; });
    return saved;
}

void TQZInstanceMgr::ReleaseDeviceResources(TQZCodecInstance& instance) {
    m_runner.SendTask([&] {
        std::lock_guard lock(m_lock);
        instance.ReleaseDeviceResources();
        return intptr_t(0);
    });
}

// Pointers passed in wParam and lParam stay valid, since the sender waits here until WndProc has
// answered.
intptr_t TQZInstanceMgr::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return m_runner.SendTask([&] { return WndProc(message, wParam, lParam); });
}

intptr_t TQZInstanceMgr::WndProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(m_lock);
    switch (message) {
    case kCreateMessage: {
        auto instance = std::make_shared<TQZCodecInstance>(uint32_t(wParam));
        std::lock_guard guard(m_listLock);
        m_instances.push_back(instance);
        // The address serves as the instance's id; the list holds the reference that keeps it
        // alive.
        return reinterpret_cast<intptr_t>(instance.get());
    }
    case kRemoveMessage: {
        auto* holder = reinterpret_cast<TQZCodecInstancePtr*>(wParam);
        if (!holder || !*holder) return 0;
        // Declared before the list guard and so destroyed after it: if this is the last reference,
        // the instance is freed once m_listLock is let go, but still under m_lock.
        const TQZCodecInstancePtr removed = std::move(*holder);
        removed->ReleaseDeviceResources(true);
        std::lock_guard guard(m_listLock);
        auto it = std::find(m_instances.begin(), m_instances.end(), removed);
        // An instance no longer in the list is no error; its reference is simply dropped.
        if (it != m_instances.end()) m_instances.erase(it);
        return 0;
    }
    case kRenderMessage: {
        auto* instance = reinterpret_cast<TQZCodecInstance*>(wParam);
        const auto* params = reinterpret_cast<const TQZDecompressParams*>(lParam);
        if (instance && params) instance->Render(*params);
        return 0;
    }
    default:
        (void)lParam;
        return 0;
    }
}

TQZCodecInstancePtr TQZInstanceMgr::CreateInstance(uint32_t mode) {
    // Turns the address back into a counted reference. The answer is nullptr if the instance has
    // left the list in the meantime.
    return FindInstance(uintptr_t(SendMessage(kCreateMessage, mode, 0)));
}

void TQZInstanceMgr::RemoveInstance(TQZCodecInstancePtr instance) {
    // The parameter is this call's own copy, so its address holds while the runner moves the
    // reference out of it.
    SendMessage(kRemoveMessage, reinterpret_cast<uintptr_t>(&instance), 0);
}

void TQZInstanceMgr::PostRender(TQZCodecInstance& instance, const TQZDecompressParams& params) {
    SendMessage(kRenderMessage, reinterpret_cast<uintptr_t>(&instance), reinterpret_cast<intptr_t>(&params));
}

void TQZInstanceMgr::RenderOnCaller(TQZCodecInstance& instance, const TQZDecompressParams& params) {
    std::lock_guard lock(m_lock);
    instance.Render(params);
}

TQZCodecInstancePtr TQZInstanceMgr::FindInstance(uintptr_t driverId) const {
    if (driverId == 0) return nullptr;
    std::lock_guard guard(m_listLock);
    // Compares addresses without following driverId. The reference returned keeps the instance
    // alive for the caller even if it is removed right afterwards.
    for (const auto& instance : m_instances)
        if (reinterpret_cast<uintptr_t>(instance.get()) == driverId) return instance;
    return nullptr;
}

// Positions are not lasting ids: when an instance is removed, those after it move down by one.
TQZCodecInstancePtr TQZInstanceMgr::GetInstance(int index) const {
    std::lock_guard guard(m_listLock);
    if (index < 0 || size_t(index) >= m_instances.size()) return nullptr;
    return m_instances[size_t(index)];
}

int TQZInstanceMgr::InstanceCount() const {
    std::lock_guard guard(m_listLock);
    return int(m_instances.size());
}
