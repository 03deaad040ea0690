#pragma once
// A test's own page under a kind's name, for as long as the object lives: what was registered under that
// name before (the real page, once RegisterAlarmFrames has run in the same program, or another test page)
// is put back when it goes, so that the tests of one program see the same registries whatever their order.
// An empty class sets the registered page aside: the name has none while the object lives.
#include <string>
#include <utility>

#include "alarms/QZAlarmBaseFrames.h"

class TAlarmFrameOverride {
  public:
    enum class ERegistry { Detector, Action };

    TAlarmFrameOverride(ERegistry registry, std::string className,
                        const TQZAlarmSettingsFrameClass& frameClass)
        : m_registry(registry), m_className(std::move(className)) {
        m_previous = Find();
        Unregister();
        if (frameClass) Register(frameClass);
    }
    ~TAlarmFrameOverride() {
        Unregister();
        if (m_previous) Register(m_previous);
    }
    TAlarmFrameOverride(const TAlarmFrameOverride&) = delete;
    TAlarmFrameOverride& operator=(const TAlarmFrameOverride&) = delete;

  private:
    TQZAlarmSettingsFrameClass Find() const {
        return m_registry == ERegistry::Detector ? GetAlarmDetectorFrameClass(m_className)
                                                 : GetAlarmActionFrameClass(m_className);
    }
    void Unregister() const {
        if (m_registry == ERegistry::Detector)
            UnregisterAlarmDetectorFrameClass(m_className);
        else
            UnregisterAlarmActionFrameClass(m_className);
    }
    void Register(const TQZAlarmSettingsFrameClass& frameClass) const {
        if (m_registry == ERegistry::Detector)
            RegisterAlarmDetectorFrameClass(m_className, frameClass);
        else
            RegisterAlarmActionFrameClass(m_className, frameClass);
    }

    ERegistry m_registry;
    std::string m_className;
    TQZAlarmSettingsFrameClass m_previous;
};
