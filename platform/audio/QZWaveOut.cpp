/*
 * Holds the header checks common to all devices and the choice of which device CreateWaveOut
 * makes. The installed factory is a global guarded by g_factoryLock; scoped overrides save the one
 * before them, so they must end in reverse order of their making.
 */
#include "platform/audio/QZWaveOut.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/audio/QZAudioSinkWaveOut.h"

TMMResult IQZWaveOut::PrepareHeader(TWaveHdr* header) {
    if (!header || (!header->lpData && header->dwBufferLength > 0)) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

TMMResult IQZWaveOut::UnprepareHeader(TWaveHdr* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    if (IsQueued(header)) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

namespace {

std::mutex g_factoryLock;
TQZWaveOutFactory g_factory;

} // namespace

std::unique_ptr<IQZWaveOut> CreateWaveOut() {
    TQZWaveOutFactory factory;
    {
        std::lock_guard<std::mutex> guard(g_factoryLock);
        // Copied so that the factory runs without the lock, and an override ending meanwhile
        // cannot destroy it mid-call.
        factory = g_factory;
    }
    if (factory) return factory();
    return std::make_unique<TQZAudioSinkWaveOut>();
}

TQZScopedWaveOutFactory::TQZScopedWaveOutFactory(TQZWaveOutFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    m_previous = std::exchange(g_factory, std::move(factory));
}

TQZScopedWaveOutFactory::~TQZScopedWaveOutFactory() {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = std::move(m_previous);
}

void InitWaveOut() {
    static std::atomic<bool> done{false};
    if (done.load()) return;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread()) return;
    // Set only once the thread check has passed, so a call made too early or from another thread
    // leaves the work to a later one.
    done = true;
    QMediaDevices::defaultAudioOutput();
}
