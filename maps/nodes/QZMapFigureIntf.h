#pragma once
// A tracked object drawn on the map as a figure (`IQZMapFigure`), as the PTZ camera node and the camera node
// renderer see it: its identity, position and targeting, and the two callbacks through which a PTZ node
// follows it. The projector unit that makes the figures from the tracker data implements it (and adds what
// only it and its renderer need: the image update and the nearest PTZ renderer).
//
// Threads: a figure is updated on the video delivery thread and calls its callbacks there; whoever registers
// a callback brings its work to the thread it needs.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/QZGuid.h"
#include "platform/gl/QZGLMath.h"

// {40409521-7414-4D50-9D8E-8CBC6D2C8F29}
inline constexpr TGUID IID_IQZMapFigure{
    0x40409521, 0x7414, 0x4D50, {0x9D, 0x8E, 0x8C, 0xBC, 0x6D, 0x2C, 0x8F, 0x29}};

class IQZMapFigure;
using IQZMapFigurePtr = std::shared_ptr<IQZMapFigure>;
// The figure's predicted ground point and its size, both in map units.
using TQZMapFigurePositionCallback = std::function<void(const D3DXVECTOR3& point, double size)>;
// The figure is about to be removed.
using TQZMapFigureRemovedCallback = std::function<void(const IQZMapFigurePtr& figure)>;

class IQZMapFigure {
  public:
    virtual ~IQZMapFigure() = default;
    // The tracked object's ID (-1 before the first update).
    virtual int32_t GetObjectID() const = 0;
    virtual bool HasPosition() const = 0;
    virtual bool IsTracked() const = 0;
    // While a PTZ camera was asked to follow it.
    virtual bool IsTargeted() const = 0;
    virtual D3DXVECTOR3 GetPosition() const = 0;
    virtual D3DXMATRIX GetTransform() const = 0;
    virtual int64_t GetLastUpdate() const = 0;
    virtual uint8_t GetKind() const = 0;
    // m x the figure's transform.
    virtual D3DXMATRIX CombineTransform(const D3DXMATRIX& m) const = 0;
    virtual void ClearTargeted() = 0;
    // Asks the nearest PTZ camera to follow the figure (force: even without its AutoTrack setting).
    virtual void Target(const D3DXVECTOR3& point, bool force) = 0;
    // Calls the removed-callback when one is set.
    virtual void NotifyRemoved() = 0;
    // Nil clears them.
    virtual void SetPositionCallback(TQZMapFigurePositionCallback callback) = 0;
    virtual void SetRemovedCallback(TQZMapFigureRemovedCallback callback) = 0;
};
