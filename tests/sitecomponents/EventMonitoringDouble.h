/*
 * Keeps a locked list of the streams handed out and plays events to them on the caller's thread.
 * Raise filters by site, and each stream then drops an immediate repeat before it calls its
 * handler.
 */
#pragma once
// A stand-in for the process-wide event monitoring: Subscribe and Unsubscribe are recorded, and Raise hands
// an event to every stream of a site the way the real one does (each stream delivers a given event once).
#include <functional>
#include <mutex>
#include <vector>

#include "sitecomponents/QZEventMonitoring.h"

class EventMonitoringDouble : public TQZInterfacedObject, public IQZEventMonitoring {
  public:
    class Stream : public TQZInterfacedObject,
                   public IQZEventStream,
                   public std::enable_shared_from_this<Stream> {
      public:
        // Streams must be owned by a shared pointer, as Subscribe makes them, because Deliver
        // passes shared_from_this to the handler.
        Stream(const TGUID& siteID, TQZEventStreamHandler handler) : m_siteID(siteID), m_handler(handler) {}
        TGUID GetSiteID() override { return m_siteID; }
        void Deliver(const IQZEventPtr& event) override {
            // Only the last event is remembered: A, A, B reaches the handler as A, B, but A, B, A
            // arrives in full.
            if (!m_handler || event == m_last) return;
            m_last = event;
            m_handler(shared_from_this(), event);
        }

      private:
        TGUID m_siteID;
        TQZEventStreamHandler m_handler;
        IQZEventPtr m_last;
    };

    void Subscribe(const TGUID& siteID, IQZEventStreamPtr& stream,
                   const TQZEventStreamHandler& handler) override {
        stream = std::make_shared<Stream>(siteID, handler);
        std::lock_guard guard(m_lock);
        // Runs under the lock and before the stream is counted or listed, so the hook must not
        // call back into this object.
        if (OnSubscribe) OnSubscribe();
        ++Subscribes;
        m_streams.push_back(stream);
    }
    void Unsubscribe(const IQZEventStreamPtr& stream) override {
        std::lock_guard guard(m_lock);
        ++Unsubscribes;
        std::erase(m_streams, stream);
    }
    void Start() override {}
    void Stop() override {}

    void Raise(const IQZEventPtr& event) {
        std::vector<IQZEventStreamPtr> streams;
        {
            std::lock_guard guard(m_lock);
            // Delivering from a copy, with the lock released, lets handlers subscribe and
            // unsubscribe.
            streams = m_streams;
        }
        for (const auto& stream : streams)
            if (stream->GetSiteID() == event->GetSiteID()) stream->Deliver(event);
    }
    size_t StreamCount() {
        std::lock_guard guard(m_lock);
        return m_streams.size();
    }

    int Subscribes = 0;
    int Unsubscribes = 0;
    std::function<void()> OnSubscribe;

  private:
    std::mutex m_lock;
    std::vector<IQZEventStreamPtr> m_streams;
};
