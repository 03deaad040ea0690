/*
 * Gives the two topmost node kinds their renderers and their factories. The factories that take
 * loose values first pack them into create data and hand that to the record overload, so both ways
 * of making a node end in CreateFromData.
 */
#include "maps/model/QZMapNodeRoot.h"

IQZMapNodeRendererPtr TQZMapNodeRoot::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return CreateRendererOfKind(mnrRoot, view);
}

IQZMapNodeRendererPtr TQZMapNodeSite::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return CreateRendererOfKind(mnrSite, view);
}

// Lowers a copy only: a site stored at y 0 is drawn at -0.02, while GetPosition still gives 0 to
// callers that place or save nodes.
D3DXVECTOR3 TQZMapNodeSite::GetRenderPosition() const {
    D3DXVECTOR3 position = GetPosition();
    position.y -= 0.02f;
    return position;
}

TQZMapNodePtr CreateMapNodeRoot(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNodeRoot>(map, record);
}

TQZMapNodePtr CreateMapNodeRoot(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                std::string_view displayName) {
    return CreateMapNodeRoot(map, BuildNodeCreateData(mntRoot, position, displayName, GUID_NULL));
}

TQZMapNodePtr CreateMapNodeSite(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNodeSite>(map, record);
}

TQZMapNodePtr CreateMapNodeSite(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                const TGUID& meshID, std::string_view displayName) {
    return CreateMapNodeSite(map, BuildNodeCreateData(mntSite, position, displayName, meshID));
}
