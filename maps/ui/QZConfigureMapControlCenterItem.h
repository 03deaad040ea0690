#pragma once
// The map editor's node in the control centre: "ConfigureMap" (caption "Map"), shown to users holding
// "AllAccess/Map/View". The item owns its page (TQZConfigureMapFrame) and enters and leaves it with the
// node's selection.
#include <memory>

#include "maps/ui/QZConfigureMapFrame.h"
#include "shell/window/QZSystemSettingsFrame.h"

class TQZConfigureMapControlCenterItem : public TQZControlCenterItem {
  public:
    TQZConfigureMapControlCenterItem();

    // The inherited step, then the page enters the node's site.
    void AfterActivate() override;
    // The page leaves, then the inherited step.
    void AfterDeactivate() override;

    TQZConfigureMapFrame* Frame = nullptr;
};
using TQZConfigureMapControlCenterItemPtr = std::shared_ptr<TQZConfigureMapControlCenterItem>;

// Makes the item and registers it with the centre under "ConfigureMap".
void RegisterQZConfigureMapControlCenterItem(IQZControlCenter& centre);
// The item of the latest registration while it lives (tests, diagnostics).
TQZConfigureMapControlCenterItemPtr ConfigureMapControlCenterItem();
