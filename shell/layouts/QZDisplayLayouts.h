#pragma once
// Putting a catalogue layout on one display: the display's own modified copies of catalogue layouts come
// back with their cameras and pane settings, an empty layout is filled with the registry's cameras, and a
// layout keeps only cameras the registry knows. The display manager calls these for every display
// (SetLayoutOnAllDisplays, SetDisplayLayout).
#include <functional>
#include <memory>
#include <vector>

#include "shell/display/QZDisplay.h"

// The modified copies of catalogue layouts one display keeps, one per layout GUID.
using TQZModifiedLayouts = std::vector<std::unique_ptr<TQZLayout>>;

// The registry's cameras, site by site in the registry's order; none when no site is connected.
using TQZRegistryCameras = std::vector<std::vector<TQZBaseClientCameraPtr>>;
using TQZRegistryCameraSource = std::function<TQZRegistryCameras()>;
// The default source reads the client camera registry.
TQZRegistryCameras ClientRegistryCameras();

class TQZDisplayLayouts {
  public:
    explicit TQZDisplayLayouts(TQZRegistryCameraSource cameras = ClientRegistryCameras,
                               std::function<const TQZLayout*(const TGUID&)> catalogue = nullptr);

    // keepModified: the display's current layout is kept among its modified layouts first, and a modified
    // copy of layoutID comes back with its cameras and pane settings.
    void DoSetLayout(TQZDisplay& display, TQZModifiedLayouts& modified, const TGUID& layoutID, bool empty,
                     bool keepModified);
    // True when every pane is empty; otherwise panes whose camera the registry does not know become empty.
    bool IsLayoutEmpty(TQZLayout& layout);
    // The empty layout's panes get the registry's cameras in order (enabled ones unless the display plays
    // back); with empty set the display shows the layout without cameras instead.
    void FillEmptyLayout(TQZDisplay& display, TQZLayout& layout, bool empty);

  private:
    const TQZLayout* CatalogueLayout(const TGUID& layoutID) const;
    void SaveLayout(TQZDisplay& display, TQZModifiedLayouts& modified);
    TQZRegistryCameraSource m_cameras;
    std::function<const TQZLayout*(const TGUID&)> m_catalogue;
};
