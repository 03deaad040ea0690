#include "playback/timeline/QZTimeLineWorker.h"

#include <QCoreApplication>

#include "foundation/QZDebugLog.h"
#include "playback/timeline/QZTimeLine.h"

TQZWorkerThread::TQZWorkerThread(TQZTimeLine* owner)
    : TQZEventThread(kThreadName, INFINITE), m_owner(owner),
      m_ended(TQZInterfacedEvent::Create(true, false)) {}

TQZWorkerThread::~TQZWorkerThread() {
    BeforeDestruction();
    ClearQueue();
    if (m_droppedItems.load() > 0)
        DebugPrintProcMsgFmt("%s: %d items dropped (queue full)",
                             {std::string(kThreadName), m_droppedItems.load()});
}

void TQZWorkerThread::Queue(std::unique_ptr<TQZGetDataThreadObject> item) {
    {
        std::lock_guard guard(m_itemsLock);
        if (m_items.size() >= kMaxItems) {
            m_droppedItems.fetch_add(1);
            return;
        }
        m_items.push_back(std::move(item));
    }
    // The event stands for one item of the list; its value is not read.
    PostEvent(this);
}

void TQZWorkerThread::ClearQueue() {
    std::lock_guard guard(m_itemsLock);
    m_items.clear();
}

size_t TQZWorkerThread::PendingCount() {
    std::lock_guard guard(m_itemsLock);
    return m_items.size();
}

void TQZWorkerThread::DoTerminate() {
    m_ended->SetEvent();
}

void TQZWorkerThread::ProcessEvent(void*) {
    // Wake-ups outlive the items ClearQueue freed: a wake-up that finds the list empty does nothing.
    std::unique_ptr<TQZGetDataThreadObject> item;
    {
        std::lock_guard guard(m_itemsLock);
        if (m_items.empty()) return;
        item = std::move(m_items.front());
        m_items.pop_front();
    }
    ProcessItem(*item);
}

void TQZWorkerThread::ProcessItem(TQZGetDataThreadObject& item) {
    if (Terminated()) return;
    int32_t code = kTimeLineAnswerNotNeeded;
    if (m_owner->WorkerItemNeeded(item)) {
        const TQZTimeLineRequestDataEvent handler = m_owner->DataRequestHandler();
        if (!handler) return;
        handler(this, item.Request, item.Response);
        code = m_owner->WorkerItemNeeded(item) ? kTimeLineAnswerDrawn : kTimeLineAnswerNotNeeded;
    }
    if (QCoreApplication::closingDown()) return;
    // Synchronous: the window thread draws (or drops) the answer before the next item is asked for.
    m_owner->Dispatcher()->Send(m_owner->DispatchTarget(), kTimeLineDataMessage,
                                [owner = m_owner, &item, code] { owner->HandleDataResponse(item, code); });
}
