#pragma once
// The root node (the map's single top node, the "Locations" level) and the site nodes below it. Both use the
// common node record unchanged; a site is drawn 0.02 below its position so that its picture lies under the
// nodes placed on it.
#include "maps/model/QZMapNode.h"

// {D694E9B9-D732-46AB-A035-222211DA412F}
inline constexpr TGUID IID_IQZMapNodeRoot{
    0xD694E9B9, 0xD732, 0x46AB, {0xA0, 0x35, 0x22, 0x22, 0x11, 0xDA, 0x41, 0x2F}};
// {A0C26B54-8326-4117-B040-DF8F160E0128}
inline constexpr TGUID IID_IQZMapNodeSite{
    0xA0C26B54, 0x8326, 0x4117, {0xB0, 0x40, 0xDF, 0x8F, 0x16, 0x0E, 0x01, 0x28}};

class TQZMapNodeRoot : public TQZMapNode {
    friend class TQZMapNode;

  public:
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;

  protected:
    TQZMapNodeRoot() = default;
};

class TQZMapNodeSite : public TQZMapNode {
    friend class TQZMapNode;

  public:
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;
    D3DXVECTOR3 GetRenderPosition() const override;

  protected:
    TQZMapNodeSite() = default;
};

TQZMapNodePtr CreateMapNodeRoot(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new root (no ID until the server's reply is loaded) with a null mesh.
TQZMapNodePtr CreateMapNodeRoot(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                std::string_view displayName);
TQZMapNodePtr CreateMapNodeSite(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
TQZMapNodePtr CreateMapNodeSite(const IQZMapNodeHostPtr& map, const D3DXVECTOR3& position,
                                const TGUID& meshID, std::string_view displayName);
