#include "maps/view/FastMenu.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "foundation/QZTickCount.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"

using namespace qzgl;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kFrameMilliseconds = 20;
constexpr uint32_t kHintDelay = 500;
constexpr uint32_t kDisabledColor = 0x33000000;
constexpr uint32_t kHintShadowColor = 0xFF404040;
constexpr uint32_t kHintFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
constexpr uint32_t kMenuShownColor = 0x80808080, kMenuHiddenColor = 0x00808080;

int Round(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// The animator begins a fade only once the tick has moved past its start plus its delay. The menu dates its
// starts one millisecond back, so a fade without delay begins in the frame that starts it and a delay of d
// milliseconds has passed after d: items shown without animation appear from the second frame and a menu
// closed without animation is closed after ten, however coarse the tick is.
thread_local uint32_t t_startDating = 0;
uint32_t AnimatorTick() {
    return GetTickCount() - t_startDating;
}

void StartFade(IQZSlideShowAnimator& animator, uint32_t from, uint32_t to, uint32_t delay) {
    t_startDating = 1;
    animator.StartColorAnimation(from, to, 1.0, delay, 0);
    t_startDating = 0;
}

IQZSlideShowAnimatorPtr MakeAnimator() {
    return std::make_shared<TQZSlideShowAnimator>(&AnimatorTick);
}

uint32_t DefaultRandom(uint32_t range) {
    // One generator per thread: menus live on the UI thread, and nothing shares its sequence.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return range == 0 ? 0 : static_cast<uint32_t>(generator() % range);
}

double Length(double x, double y) {
    return std::hypot(x, y);
}

// The unsigned angle between two vectors, 0 to pi (0 for a null vector).
double UnsignedAngle(double ax, double ay, double bx, double by) {
    const double la = Length(ax, ay), lb = Length(bx, by);
    if (la == 0 || lb == 0) return 0;
    return std::acos(std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0));
}

TQZFloatRect CentredRect(double x, double y, double width, double height) {
    return TQZFloatRect::Create(float(x - width / 2), float(y - height / 2), float(x + width / 2),
                                float(y + height / 2));
}

bool Contains(const TQZFloatRect& rect, int x, int y) {
    return rect.Left < float(x) && float(x) < rect.Right && rect.Top < float(y) && float(y) < rect.Bottom;
}

} // namespace

int CircleSegmentIntersection(TQZVector2 centre, double radius, TQZVector2 a, TQZVector2 b,
                              TQZVector2 points[2]) {
    // a + t (b - a) on the circle: |f + t d|^2 = r^2 with f = a - centre, d = b - a, for t in [0, 1].
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double fx = double(a.x) - centre.x, fy = double(a.y) - centre.y;
    const double qa = dx * dx + dy * dy, qb = 2 * (fx * dx + fy * dy),
                 qc = fx * fx + fy * fy - radius * radius;
    if (!(radius >= 0) || !std::isfinite(qb) || !std::isfinite(qc)) return 0;
    auto point = [&](double t) { return TQZVector2{float(a.x + t * dx), float(a.y + t * dy)}; };
    if (qa == 0) {
        if (qc != 0) return 0;
        points[0] = a;
        return 1;
    }
    const double discriminant = qb * qb - 4 * qa * qc;
    if (discriminant < 0) return 0;
    const double root = std::sqrt(discriminant);
    const double t1 = (-qb - root) / (2 * qa), t2 = (-qb + root) / (2 * qa);
    int count = 0;
    if (t1 >= 0 && t1 <= 1) points[count++] = point(t1);
    if (discriminant > 0 && t2 >= 0 && t2 <= 1) points[count++] = point(t2);
    return count;
}

// ---------------------------------------------------------------------------------------------------------
// Items

TFastMenu::TFastMenuItem::TFastMenuItem(TFastMenu* menu, const std::string& key, int index,
                                        const TQZFloatRect& rect, int texture, const std::string& hint,
                                        bool toggle, TFastMenuItemEvent handler, const std::string& group,
                                        uint8_t hintPosition, bool checked)
    : Hint(hint), Key(key), Index(index), Group(group), Checked(checked), Handler(std::move(handler)),
      HintPosition(hintPosition), Toggle(toggle), Texture(texture), BaseRect(rect), Rect(rect), m_menu(menu),
      m_animator(MakeAnimator()) {}

void TFastMenu::TFastMenuItem::PrepareShow(uint8_t mode) {
    if (State != kToBeClosed) State = kToBeOpened;
    Mode = mode;
    SetHovered(false);
}

void TFastMenu::TFastMenuItem::SetHovered(bool value) {
    if (Hovered == value) return;
    Hovered = value;
    HoverTick = GetTickCount();
}

void TFastMenu::TFastMenuItem::Click() {
    if (Toggle) Checked = !Checked;
    if (!Handler || Disabled) return;
    // A copy runs: the handler may free the menu and with it this item.
    const TFastMenuItemEvent handler = Handler;
    handler(this);
}

// An opening item flashes light grey (added to the icon) and settles at 80 % opacity; a closing one fades
// out. Without animation (mode 0) the colour is the end colour at once.
void TFastMenu::TFastMenuItem::StartAnimation(bool opening) {
    const uint32_t delay = Mode != 0 && m_menu->Random ? m_menu->Random(300) : 0;
    if (opening) {
        if (Mode != 0)
            StartFade(*m_animator, 0xFF666666, 0xCC000000, delay);
        else
            StartFade(*m_animator, 0xCC000000, 0xCC000000, 0);
    } else if (Mode == 0) {
        StartFade(*m_animator, 0x00000000, 0x00000000, 0);
    } else {
        StartFade(*m_animator, Disabled ? kDisabledColor : 0xFF666666, 0x00000000, delay);
    }
}

void TFastMenu::TFastMenuItem::RenderItem(TQZDirectX* device) {
    if (State == kToBeOpened) {
        StartAnimation(true);
        State = kOpening;
    } else if (State == kToBeClosed) {
        StartAnimation(false);
        State = kClosing;
    }
    uint32_t color = m_animator->GetColor();
    if (Disabled && State != kClosing && State != kClosed) color = kDisabledColor;
    const TQZFloatRect rect = Hovered && !Disabled ? Rect.Deflate(-3) : Rect;
    // An opening item waits for its fade's delay.
    if (State != kOpening || m_animator->IsColorStarted()) {
        device->SetTexture(Texture);
        device->DrawQuad(rect, color);
    }
    if (Hovered && !Disabled && !Hint.empty() && GetTickCount() - HoverTick > kHintDelay) {
        device->FontId = device->LargeFontId;
        const TQZRect hint = CalculateHintRect(device, Hint).ToRect();
        device->DrawText(Hint, {hint.Left - 1, hint.Top - 1, hint.Right - 1, hint.Bottom - 1}, kHintFormat,
                         false, kHintShadowColor, 0, 0);
        device->DrawLabel(Hint, {hint.Left + 1, hint.Top + 1, hint.Right + 1, hint.Bottom + 1}, kHintFormat,
                          false);
        device->FontId = device->SmallFontId;
        device->SetAlphaBlending(true);
    }
    if ((State == kOpening || State == kClosing) && m_animator->AnimateColor(kFrameMilliseconds))
        State = State == kOpening ? kOpen : kClosed;
}

bool TFastMenu::IsAnimating() const {
    if (!m_open) return false;
    for (int i = 0; i < m_visible.GetCount(); ++i) {
        const TFastMenuItem* item = m_visible.GetValue(i);
        if (!item) continue;
        if (item->State != TFastMenuItem::kOpen && item->State != TFastMenuItem::kClosed) return true;
        // The hint appears after its delay; one frame past it shows it.
        if (item->Hovered && !item->Disabled && !item->Hint.empty() &&
            GetTickCount() - item->HoverTick <= kHintDelay + 2 * kFrameMilliseconds)
            return true;
    }
    return false;
}

TQZFloatRect TFastMenu::TFastMenuItem::CalculateHintRect(TQZDirectX* device, const std::string& text) const {
    // 1. The hint's size: the text's in the current font, a tenth larger both ways.
    TQZRect measured{-40, -10, 40, 10};
    if (device) device->CalcTextRect(text, {-40, -10, 40, 10}, kHintFormat, measured);
    const double hw = measured.Width() * 1.1, hh = measured.Height() * 1.1;
    // 2. The item's box, 5 pixels larger than its place, and the place's own edges.
    const TQZFloatRect box = Rect.Deflate(-5);
    const double cx = box.CenterX, cy = box.CenterY, w = box.Width, h = box.Height;
    const double left = Rect.Left, top = Rect.Top, right = Rect.Right, bottom = Rect.Bottom;
    // 3. Candidate centres: below, above, right, left, above right, below right, below left, above left.
    const double candidates[8][2] = {{cx, cy + h / 2 + hh / 2},        {cx, cy - h / 2 - hh / 2},
                                     {cx + w / 2 + hw / 2 + 5, cy},    {cx - w / 2 - hw / 2 - 5, cy},
                                     {right + hw / 2, top - hh / 2},   {right + hw / 2, bottom + hh / 2},
                                     {left - hw / 2, bottom + hh / 2}, {left - hw / 2, top - hh / 2}};
    auto at = [&](int candidate) {
        return CentredRect(candidates[candidate][0], candidates[candidate][1], hw, hh);
    };
    const TQZFloatRect viewport = CreateRectFromViewPort(m_menu->GetViewport());
    // 4. The asked place, or the first candidate lying wholly inside the viewport (else the last one).
    TQZFloatRect result;
    switch (HintPosition) {
    case kHintAbove:
        result = at(1);
        break;
    case kHintBelow:
        result = at(0);
        break;
    case kHintRight:
        result = at(2);
        break;
    case kHintLeft:
        result = at(3);
        break;
    default:
        for (int candidate = 0; candidate < 8; ++candidate) {
            result = at(candidate);
            if (!CollideRect(viewport, result) && result.IntersectsWith(viewport)) break;
        }
        break;
    }
    // 5. Shifted into the viewport, keeping its size.
    float shiftX = 0, shiftY = 0;
    if (result.Left < viewport.Left)
        shiftX = viewport.Left - result.Left;
    else if (result.Right > viewport.Right)
        shiftX = viewport.Right - result.Right;
    if (result.Top < viewport.Top)
        shiftY = viewport.Top - result.Top;
    else if (result.Bottom > viewport.Bottom)
        shiftY = viewport.Bottom - result.Bottom;
    return TQZFloatRect::Create(result.Left + shiftX, result.Top + shiftY, result.Right + shiftX,
                                result.Bottom + shiftY);
}

// ---------------------------------------------------------------------------------------------------------
// The menu

TFastMenu::TFastMenu(const TQZFloatRect& area, QWidget* owner)
    : Random(DefaultRandom), m_owner(owner), m_area(area), m_menuAnimator(MakeAnimator()) {}

TFastMenu::~TFastMenu() {
    if (m_open && m_onClose) {
        TFastMenuEvent onClose = std::exchange(m_onClose, nullptr);
        onClose(m_onCloseData, this);
    }
    m_visible.Clear();
    m_items.Clear();
}

TFastMenu::TFastMenuItem* TFastMenu::AddItem(int texture, const std::string& key, const std::string& hint,
                                             bool toggle, TFastMenuItemEvent handler,
                                             const std::string& group, uint8_t hintPosition, bool checked) {
    const float shift = 33.0f * float(m_items.GetCount());
    const TQZFloatRect rect = TQZFloatRect::Create(5 + shift, float(Round(m_area.Height - 38)), 37 + shift,
                                                   float(Round(m_area.Height - 6)));
    auto* item = new TFastMenuItem(this, key, m_visible.GetCount(), rect, texture, hint, toggle,
                                   std::move(handler), group, hintPosition, checked);
    m_items.Add(key, item);
    if (group == m_group) m_visible.Add(key, item);
    return item;
}

void TFastMenu::SetGroup(const std::string& group) {
    m_group = group;
    m_visible.Clear();
    for (int i = 0; i < m_items.GetCount(); ++i) {
        TFastMenuItem* item = m_items.GetValue(i);
        if (item->Group == group) m_visible.Add(item->Key, item);
    }
}

void TFastMenu::Show(uint8_t mode, TFastMenuEvent onShow, void* data) {
    m_closing = false;
    m_open = true;
    m_showMode = mode;
    for (int i = 0; i < m_visible.GetCount(); ++i)
        m_visible.GetValue(i)->PrepareShow(mode);
    if (onShow) onShow(data, this);
    StartFade(*m_menuAnimator, kMenuHiddenColor, kMenuShownColor, 0);
}

void TFastMenu::Close(TFastMenuEvent onClose, void* data) {
    if (m_closing) return;
    m_closing = true;
    m_onClose = std::move(onClose);
    m_onCloseData = data;
    if (m_open)
        for (int i = 0; i < m_visible.GetCount(); ++i) {
            TFastMenuItem* item = m_visible.GetValue(i);
            item->State = TFastMenuItem::kToBeClosed;
            item->SetHovered(false);
        }
    StartFade(*m_menuAnimator, kMenuShownColor, kMenuHiddenColor, 0);
}

void TFastMenu::Render(TQZDirectX* device) {
    if (!m_open || !device) return;
    if (m_radius > 0 && m_visible.GetCount() >= 2) CheckForNewRadius();
    DoRender(device);
}

void TFastMenu::DoRender(TQZDirectX* device) {
    TQZGLDevice* gl = device->GetDevice();
    device->SetTexture(-1);
    device->SetAlphaBlending(true);
    if (m_radius > 0) {
        // The disc in the menu's colour with its alpha doubled, outlined in the colour itself.
        const uint32_t color = m_menuAnimator->GetColor();
        const uint32_t alpha = std::min<uint32_t>(255, (color >> 24) * 2);
        device->DrawCircleSegments(QPoint(Round(m_centre.x), Round(m_centre.y)), 64, float(m_radius),
                                   (color & 0x00FFFFFF) | alpha << 24, 0, true, color);
    }
    // Stage 0 adds the item's colour to the icon and takes the product of their alphas.
    if (gl) {
        gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        gl->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        gl->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    }
    for (int i = 0; i < m_visible.GetCount(); ++i)
        m_visible.GetValue(i)->RenderItem(device);
    // Back to the device layer's screen drawing: colour and alpha both texture x diffuse.
    if (gl) {
        gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    }
    device->SetAlphaBlending(false);
    if (m_radius > 0) m_menuAnimator->AnimateColor(kFrameMilliseconds);
    for (int i = 0; i < m_visible.GetCount(); ++i) {
        const TFastMenuItem* item = m_visible.GetValue(i);
        if (item && item->State != TFastMenuItem::kClosed) return;
    }
    m_open = false;
    // The callback may free the menu: nothing of it is touched afterwards.
    if (TFastMenuEvent onClose = std::exchange(m_onClose, nullptr)) onClose(m_onCloseData, this);
}

TFastMenu::TFastMenuItem* TFastMenu::SetItemDisabled(const std::string& key, bool disabled) {
    TFastMenuItem* item = m_visible.GetValueByKey(key);
    if (item) item->Disabled = disabled;
    return item;
}

int TFastMenu::RemoveItem(const std::string& key) {
    return m_visible.RemoveKey(key);
}

void TFastMenu::SetItemHintAndTexture(const std::string& key, const std::string& hint, int texture) {
    if (TFastMenuItem* item = m_visible.GetValueByKey(key)) {
        item->Hint = hint;
        item->Texture = texture;
    }
}

void TFastMenu::ArrangeInRow(const TQZFloatRect& area, const TQZViewport& viewport) {
    m_radius = -1;
    m_area = area;
    m_viewport = viewport;
    const float top = float(Round(area.Height - 33 - 5)), bottom = float(Round(area.Height - 1 - 5));
    for (int i = 0; i < m_visible.GetCount(); ++i)
        m_visible.GetValue(i)->Rect =
            TQZFloatRect::Create(5.0f + 40.0f * float(i), top, 37.0f + 40.0f * float(i), bottom);
}

void TFastMenu::ArrangeInColumn(const TQZFloatRect& area, const TQZViewport& viewport, int size) {
    m_radius = -1;
    m_area = area;
    m_viewport = viewport;
    const float top = float(Round(area.Height - size - 1 - 5)), bottom = float(Round(area.Height - 1 - 5));
    for (int i = 0; i < m_visible.GetCount(); ++i) {
        const float up = float((size + 8) * i);
        m_visible.GetValue(i)->Rect = TQZFloatRect::Create(5.0f, top - up, float(size + 5), bottom - up);
    }
}

void TFastMenu::ArrangeInCircle(TQZVector2 centre, const TQZViewport& viewport, double startAngle,
                                double radius) {
    m_centre = centre;
    m_radius = radius;
    m_viewport = viewport;
    m_area = CentredRect(centre.x, centre.y, 2 * radius, 2 * radius);
    const int count = m_visible.GetCount();
    if (count == 0) return;
    double start = 0, sweep = 0;
    CalcCirceAngles(start, sweep);
    const double step = sweep / count;
    double angle = std::fabs(startAngle) < 0.001 ? start + step / 2 : startAngle;
    for (int i = 0; i < count; ++i, angle += step)
        m_visible.GetValue(i)->Rect =
            CentredRect(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), 40, 40);
}

void TFastMenu::CalcCirceAngles(double& start, double& sweep) const {
    const TQZFloatRect view = CreateRectFromViewPort(m_viewport);
    const TQZVector2 corners[4] = {view.GetTopLeft(), view.GetTopRight(), view.GetBottomRight(),
                                   view.GetBottomLeft()};
    // The crossings with the edges top, right, bottom and left.
    std::vector<TQZVector2> crossings;
    for (int edge = 0; edge < 4; ++edge) {
        TQZVector2 points[2];
        const int count =
            CircleSegmentIntersection(m_centre, m_radius, corners[edge], corners[(edge + 1) % 4], points);
        for (int k = 0; k < count; ++k)
            if (Length(double(points[k].x) - m_centre.x, double(points[k].y) - m_centre.y) >=
                m_radius - 0.001)
                crossings.push_back(points[k]);
    }
    start = 3 * kPi / 2;
    sweep = 2 * kPi;
    if (crossings.size() < 2) return;
    // The two crossings furthest apart round the centre (the first pair found keeps ties).
    size_t first = 0, second = 1;
    double widest = -1;
    for (size_t i = 0; i < crossings.size(); ++i)
        for (size_t j = i + 1; j < crossings.size(); ++j) {
            const double angle = UnsignedAngle(crossings[i].x - m_centre.x, crossings[i].y - m_centre.y,
                                               crossings[j].x - m_centre.x, crossings[j].y - m_centre.y);
            if (angle > widest) widest = angle, first = i, second = j;
        }
    TQZVector2 pi = crossings[first], pj = crossings[second];
    // pj to the left of the line from pi to the centre, as seen on screen (y grows downwards): the arc runs
    // clockwise from pj round the far side to pi.
    const double side = (double(m_centre.x) - pi.x) * (double(pj.y) - pi.y) -
                        (double(m_centre.y) - pi.y) * (double(pj.x) - pi.x);
    if (side < 0) std::swap(pi, pj);
    start = std::atan2(double(pi.y) - m_centre.y, double(pi.x) - m_centre.x);
    const double end = std::atan2(double(pj.y) - m_centre.y, double(pj.x) - m_centre.x);
    sweep = end > start ? end - start : end + 2 * kPi - start;
    // That is the arc on the centre's side of the crossings; where the circle's middle lies outside the
    // viewport (near a corner) the part inside is the other arc.
    const double middle = start + sweep / 2;
    const double mx = m_centre.x + m_radius * std::cos(middle), my = m_centre.y + m_radius * std::sin(middle);
    if (mx < view.Left || mx > view.Right || my < view.Top || my > view.Bottom) {
        start = end;
        sweep = 2 * kPi - sweep;
    }
}

void TFastMenu::CheckForNewRadius() {
    if (m_visible.GetCount() < 2) return;
    const TQZFloatRect& a = m_visible.GetValue(0)->Rect;
    const TQZFloatRect& b = m_visible.GetValue(1)->Rect;
    const double angle = UnsignedAngle(a.CenterX - m_centre.x, a.CenterY - m_centre.y, b.CenterX - m_centre.x,
                                       b.CenterY - m_centre.y);
    const double sine = std::sin(angle / 2);
    // Two items on one spot give no angle to size the circle by.
    if (!(sine > 1e-6)) return;
    const double radius = 20 * std::numbers::sqrt2 / sine;
    if (std::isfinite(radius) && radius > m_radius) ArrangeInCircle(m_centre, m_viewport, 0, radius);
}

TFastMenu::TFastMenuItem* TFastMenu::UpdateHover(int x, int y) {
    TFastMenuItem* result = nullptr;
    for (int i = 0; i < m_visible.GetCount(); ++i) {
        TFastMenuItem* item = m_visible.GetValue(i);
        const bool inside = Contains(item->Rect, x, y);
        item->SetHovered(inside);
        if (inside) result = item;
    }
    return result;
}

bool TFastMenu::MouseMove(int x, int y) {
    return m_open && UpdateHover(x, y) != nullptr;
}

bool TFastMenu::MouseClick(int x, int y) {
    if (!m_open) return false;
    for (int i = 0; i < m_visible.GetCount(); ++i) {
        TFastMenuItem* item = m_visible.GetValue(i);
        if (Contains(item->Rect, x, y)) {
            // The handler may change or free the menu: nothing of it is touched afterwards.
            item->Click();
            return true;
        }
    }
    return false;
}

bool TFastMenu::CollideRect(const TQZFloatRect& viewport, const TQZFloatRect& r) {
    auto between = [](float edge, float low, float high) { return low < edge && edge < high; };
    return between(viewport.Left, r.Left, r.Right) || between(viewport.Right, r.Left, r.Right) ||
           between(viewport.Top, r.Top, r.Bottom) || between(viewport.Bottom, r.Top, r.Bottom);
}
