/*
 * Runs a thread that takes numbered messages from a bounded queue and passes each to the handler
 * set for its number. One lock covers the queue, the handler table and the pump, while handlers
 * and pump are called as copies with the lock released. Posts are refused until Execute has marked
 * the queue as existing. To end, Shutdown marks the thread terminated and queues WM_QUIT, which
 * leaves the inner loop; the mark then ends the outer one.
 */
#include "foundation/QZMessageThread.h"

#include "foundation/QZDebugLog.h"

#ifdef QZ_CODEC_DRIVER

TQZMessageThread::TQZMessageThread(const std::string& name)
    : m_name(name), m_startedEvent(TQZInterfacedEvent::Create(true, false)) {}

TQZMessageThread::~TQZMessageThread() {
    Shutdown();
}

void TQZMessageThread::AfterConstruction() {
    Start();
    // Execute marks the queue as existing before it sets this event, so a post made after the wait
    // is not refused for want of a queue.
    m_startedEvent->WaitForever();
    m_startedEvent.reset();
}

void TQZMessageThread::BeforeDestruction() {
    Shutdown();
    WaitFor();
}

bool TQZMessageThread::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (Terminated()) return false;
    std::lock_guard guard(m_lock);
    if (!m_queueExists || m_messages.size() >= kMaxQueuedMessages) return false;
    m_messages.push_back(TQZMessage{msg, wParam, lParam, 0});
    m_posted.notify_one();
    return true;
}

void TQZMessageThread::Shutdown() {
    // The mark must precede WM_QUIT: once GetMessage returns false the loop tests Terminated, and
    // without the mark it would go back to waiting.
    Terminate();
    std::lock_guard guard(m_lock);
    // WM_QUIT goes past the bound: the loop must always learn that it is to end.
    m_messages.push_back(TQZMessage{WM_QUIT, 0, 0, 0});
    m_posted.notify_one();
}

void TQZMessageThread::SetMessageHandler(uint32_t msg, std::function<void(TQZMessage&)> handler) {
    std::lock_guard guard(m_lock);
    m_handlers[msg] = std::move(handler);
}

void TQZMessageThread::DefaultHandler(TQZMessage& message) {
    message.Result = 0;
}

void TQZMessageThread::SetIdlePump(std::function<void()> pump, std::chrono::milliseconds interval) {
    std::lock_guard guard(m_lock);
    m_pump = std::move(pump);
    // Zero or less becomes 1 ms, so that an idle thread does not spin through the pump.
    m_pumpInterval = interval.count() > 0 ? interval : std::chrono::milliseconds(1);
    m_posted.notify_all();
}

void TQZMessageThread::RunPump() {
    std::function<void()> pump;
    {
        std::lock_guard guard(m_lock);
        pump = m_pump;
    }
    if (pump) pump();
}

bool TQZMessageThread::DispatchQueued(uint32_t msg) {
    TQZMessage message;
    {
        std::lock_guard guard(m_lock);
        auto it = m_messages.begin();
        while (it != m_messages.end() && it->Msg != msg)
            ++it;
        if (it == m_messages.end()) return false;
        message = *it;
        // Taken out before the dispatch, so a handler that calls DispatchQueued again does not
        // meet the same message.
        m_messages.erase(it);
    }
    Dispatch(message);
    return true;
}

bool TQZMessageThread::GetMessage(TQZMessage& message) {
    std::unique_lock lock(m_lock);
    while (m_messages.empty()) {
        if (!m_pump) {
            // Woken by a message, or by a pump set meanwhile.
            m_posted.wait(lock, [&] { return !m_messages.empty() || m_pump; });
            continue;
        }
        if (m_posted.wait_for(lock, m_pumpInterval, [&] { return !m_messages.empty(); })) break;
        const std::function<void()> pump = m_pump;
        // The pump may post to this same thread, and PostMessage takes m_lock, which is not
        // recursive.
        lock.unlock();
        try {
            pump();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        lock.lock();
    }
    message = m_messages.front();
    m_messages.pop_front();
    return message.Msg != WM_QUIT;
}

void TQZMessageThread::Dispatch(TQZMessage& message) {
    std::function<void(TQZMessage&)> handler;
    {
        std::lock_guard guard(m_lock);
        auto it = m_handlers.find(message.Msg);
        if (it != m_handlers.end()) handler = it->second;
    }
    if (handler)
        handler(message);
    else
        DefaultHandler(message);
}

void TQZMessageThread::Execute() {
    {
        std::lock_guard guard(m_lock);
        m_queueExists = true;
    }
    IEventPtr started = m_startedEvent; // the constructor drops its own reference once woken
    started->SetEvent();
    SetCurrentThreadName(m_name);
    try {
        ThreadStarted();
        while (!Terminated()) {
            TQZMessage message;
            while (GetMessage(message)) {
                try {
                    Dispatch(message);
                    RunPump();
                } catch (const std::exception& e) {
                    // Caught per message: a failing handler costs its own message and the pump run
                    // after it, not the loop.
                    DebugPrintProcException(e);
                }
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    ThreadStopped();
}

#endif
