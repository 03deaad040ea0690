#pragma once
// The renderers of the root node (its caption is always "Locations") and of the site nodes (their properties
// open the modify-location dialog through a hook the map dialogs install), and `InstallMapNodeRenderers`,
// which lets the nodes of the model make these renderers and the base renderer.
#include <functional>

#include "foundation/QZUndo.h"
#include "maps/model/QZMapDialogs.h"
#include "maps/view/QZMapNodeRenderer.h"

class TQZMapNodeRootRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    std::string GetCaption() const override;
    bool HasCaption() const override { return true; }

  protected:
    using TQZMapNodeRenderer::TQZMapNodeRenderer;
};

class TQZMapNodeSiteRenderer : public TQZMapNodeRenderer {
    friend class TQZMapNodeRenderer;

  public:
    bool HasCaption() const override { return true; }
    void ShowProperties() override;

  protected:
    using TQZMapNodeRenderer::TQZMapNodeRenderer;
};

// Installs the base, root and site renderer factories with the node model (at start-up; tests too). The
// returned procedure puts the factories it replaced back.
TQZUndoProc InstallMapNodeRenderers();
