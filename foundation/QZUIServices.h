#pragma once
// What code below the widgets asks of the user interface: an information message box and the working window.
// The shell registers the real ones at start (InstallShellServices); tests register a double. Until one is
// registered, a message goes to the debug log and the working window is not shown, so engines built without
// Qt Widgets (the playback engine, the map store) still run headless.
#include <memory>
#include <string>

class IQZUIServices {
  public:
    virtual ~IQZUIServices() = default;
    virtual void ShowInfo(const std::string& message) = 0;
    // Every StartWorking is paired with one EndWorking, also when the work raises (TQZUIWorking does it).
    virtual void StartWorking(const std::string& caption, const std::string& status,
                              bool showCancelButton) = 0;
    virtual void EndWorking() = 0;
};
using IQZUIServicesPtr = std::shared_ptr<IQZUIServices>;

// The registered services (nullptr: back to the headless default); gives back the services it replaced. Safe
// from any thread.
IQZUIServicesPtr SetUIServices(IQZUIServicesPtr services);
// The registered services, else the headless default; never null.
IQZUIServicesPtr GetUIServices();

// Shows the working window for its lifetime: the one guard around a long step. Engines show it through the
// registered services; widgets pass the UI kit's own (UIKitServices), so that their window shows whether or
// not services are registered.
class TQZUIWorking {
  public:
    TQZUIWorking(const std::string& caption, const std::string& status, bool showCancelButton = false);
    // Through these services (empty: the registered ones).
    TQZUIWorking(IQZUIServicesPtr services, const std::string& caption, const std::string& status,
                 bool showCancelButton = false);
    ~TQZUIWorking();
    TQZUIWorking(const TQZUIWorking&) = delete;
    TQZUIWorking& operator=(const TQZUIWorking&) = delete;

  private:
    // The services that showed the window end it, even if others were registered meanwhile.
    IQZUIServicesPtr m_services;
};
