#pragma once
// A map that is its nodes' host, for the node tests: its ID, the root a test gives it, and the names of the
// nodes removed from it; a session request answers an empty record. A test's own map derives from it.
#include <string>
#include <string_view>
#include <vector>

#include "maps/model/QZMapDialogs.h"
#include "maps/model/QZMapNode.h"
#include "shell/display/QZPaneMaps.h"

class TNullMap : public IQZMap, public IQZMapNodeHost {
  public:
    explicit TNullMap(const TGUID& id) : ID(id) {}
    TGUID GetID() override { return ID; }
    IQZMapNodePtr GetRootNode() override { return Root; }
    TGUID GetMapID() override { return ID; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr& node, TQZMapNodeChange kind) override {
        if (kind == mncRemoved && node) Removed.push_back(node->GetDisplayName());
    }
    IQZDataPtr SendSessionRequest(std::string_view, const IQZDataPtr&) override { return CreateQZData(); }
    TQZMapDialogsPtr GetMapDialogs() override { return Dialogs; }

    TGUID ID;
    IQZMapNodePtr Root;
    std::vector<std::string> Removed;
    // What its views' node commands open (nil: nothing).
    TQZMapDialogsPtr Dialogs;
};
