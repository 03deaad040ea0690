#include "supportlib/triangulation.h"

#include "supportlib/base_exports.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kcr {

namespace {

// Products of coordinate differences: 128 bits, so no rectangle the 32-bit coordinates can describe overflows
// the edge functions, the barycentric weights or the squared distances.
__extension__ typedef __int128 Wide;

Wide SquaredDistance(CTriangulation::Point p, CTriangulation::Point q) {
    const Wide dx = Wide(p.x) - q.x;
    const Wide dy = Wide(p.y) - q.y;
    return dx * dx + dy * dy;
}

// D of the barycentric weights: y0(x1 - x2) + y1(x2 - x0) + y2(x0 - x1), twice the signed area (negated).
Wide WeightDenominator(CTriangulation::Point v0, CTriangulation::Point v1, CTriangulation::Point v2) {
    return Wide(v0.y) * (Wide(v1.x) - v2.x) + Wide(v1.y) * (Wide(v2.x) - v0.x) +
           Wide(v2.y) * (Wide(v0.x) - v1.x);
}

// Whether p lies strictly inside the circle through a, b and c, decided exactly (the in-circle determinant,
// signed by the orientation of a, b, c); none when the triangle is flat or the differences are too wide for
// the 128-bit determinant.
std::optional<bool> ExactlyInCircle(CTriangulation::Point a, CTriangulation::Point b, CTriangulation::Point c,
                                    CTriangulation::Point p) {
    constexpr int64_t kLimit = int64_t(1) << 28;
    const int64_t adx = int64_t(a.x) - p.x, ady = int64_t(a.y) - p.y;
    const int64_t bdx = int64_t(b.x) - p.x, bdy = int64_t(b.y) - p.y;
    const int64_t cdx = int64_t(c.x) - p.x, cdy = int64_t(c.y) - p.y;
    for (int64_t d : {adx, ady, bdx, bdy, cdx, cdy})
        if (d >= kLimit || d <= -kLimit) return std::nullopt;
    const Wide orientation = (Wide(b.x) - a.x) * (Wide(c.y) - a.y) - (Wide(b.y) - a.y) * (Wide(c.x) - a.x);
    if (orientation == 0) return std::nullopt;
    const Wide aLift = Wide(adx) * adx + Wide(ady) * ady;
    const Wide bLift = Wide(bdx) * bdx + Wide(bdy) * bdy;
    const Wide cLift = Wide(cdx) * cdx + Wide(cdy) * cdy;
    const Wide det = aLift * (Wide(bdx) * cdy - Wide(cdx) * bdy) +
                     bLift * (Wide(cdx) * ady - Wide(adx) * cdy) +
                     cLift * (Wide(adx) * bdy - Wide(bdx) * ady);
    return orientation > 0 ? det > 0 : det < 0;
}

CTriangulation::FloatPoint ToFloat(CTriangulation::Point p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

} // namespace

void CTriangulation::Init(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t valueCount) {
    if (m_initialised) throw CException("Triangulation is already initialised");
    // The corners sit one unit left of and above the rectangle; that unit must exist.
    if (left == std::numeric_limits<int32_t>::min() || top == std::numeric_limits<int32_t>::min())
        throw CException("Triangulation rectangle out of range");

    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    m_valueCount = valueCount;

    m_points = {{left - 1, top - 1}, {right, top - 1}, {right, bottom}, {left - 1, bottom}};
    m_values.assign(4, ValueVector());
    m_lastId = -1;
    try {
        StoreTriangle(0, 1, 2);
        StoreTriangle(0, 2, 3);
    } catch (...) {
        m_points.clear();
        m_values.clear();
        m_triangles.clear();
        throw;
    }
    m_initialised = true;
}

void CTriangulation::StoreTriangle(int32_t i0, int32_t i1, int32_t i2) {
    // A vertex that repeats an earlier one stays unassigned and leaves the triangle incomplete; with distinct
    // points this does not arise, but an incomplete triangle must never be used for geometry.
    TTriangle triangle;
    triangle.i0 = i0;
    triangle.assigned0 = true;
    if (i1 != i0) {
        triangle.i1 = i1;
        triangle.assigned1 = true;
    }
    if (i2 != i0 && i2 != i1) {
        triangle.i2 = i2;
        triangle.assigned2 = true;
    }
    if (triangle.IsComplete()) ComputeCircumcircle(triangle);
    m_triangles.emplace(m_lastId + 1, triangle);
    ++m_lastId;
}

void CTriangulation::ToggleEdge(int32_t a, int32_t b) {
    // Points never share a position (duplicates are refused), so equal coordinates means equal indices.
    for (auto it = m_edges.begin(); it != m_edges.end(); ++it) {
        if ((it->a == a && it->b == b) || (it->a == b && it->b == a)) {
            m_edges.erase(it);
            return;
        }
    }
    m_edges.push_back({a, b});
}

void CTriangulation::AddPoint(Point p, ValueVector values) {
    if (!m_initialised) return;
    if (p.x < m_left || p.y < m_top || p.x >= m_right || p.y >= m_bottom) return;
    for (const Point& q : m_points)
        if (q.x == p.x && q.y == p.y) return;

    // An allocation can fail anywhere below (the nodes come from the pools); the object then stays as it was.
    const int32_t lastIdBefore = m_lastId;
    m_points.push_back(p);
    try {
        m_values.push_back(std::move(values));
        const auto k = static_cast<int32_t>(m_points.size() - 1);

        m_badIds.clear();
        m_edges.clear();
        for (const auto& [id, triangle] : m_triangles) {
            // A triangle that contains the point always has it inside its circumcircle. Where the circle test
            // falls back to single precision (coordinates too wide for the exact test) it can miss a point on
            // an edge of a thin triangle; taking the container too keeps the point from being left out of the
            // triangulation or making a zero-area triangle with the missed edge.
            if (IsInCircumcircle(triangle, p) || ContainsPoint(triangle, p)) {
                m_badIds.push_back(id);
                ToggleEdge(triangle.i0, triangle.i1);
                ToggleEdge(triangle.i0, triangle.i2);
                ToggleEdge(triangle.i2, triangle.i1);
            }
        }
        // The new triangles go in before the cavity comes out: erasing cannot fail, inserting can.
        for (const TEdge& edge : m_edges)
            StoreTriangle(k, edge.a, edge.b);
    } catch (...) {
        while (m_lastId > lastIdBefore)
            m_triangles.erase(m_lastId--);
        m_values.resize(m_points.size() - 1);
        m_points.pop_back();
        throw;
    }
    for (int64_t id : m_badIds)
        m_triangles.erase(id);
}

bool CTriangulation::HasFullValues(int32_t index) const {
    return m_valueCount >= 0 &&
           m_values[static_cast<size_t>(index)].size() == static_cast<size_t>(m_valueCount);
}

bool CTriangulation::Finalize() {
    if (!m_initialised || m_triangles.size() < 3) return false;
    for (int32_t i = 0; i < static_cast<int32_t>(m_points.size()); ++i) {
        if (HasFullValues(i)) continue;
        ValueVector& values = m_values[static_cast<size_t>(i)];
        values.clear();
        // Point i has no values now, so the triangle found never has it as a vertex.
        const TTriangle* nearest = FindNearestTriangle(PointAt(i));
        if (nearest == nullptr) return false;
        for (int32_t j = 0; j < m_valueCount; ++j)
            values.push_back(Interpolate(PointAt(i), *nearest, j));
    }
    return true;
}

bool CTriangulation::Estimate(Point p, ValueVector& out) {
    out.clear();
    if (!m_initialised) return false;

    const std::optional<int64_t> id = FindContainingTriangle(p);
    if (!id) {
        out = NearestPointValues(p);
        return false;
    }
    const TTriangle& triangle = m_triangles.at(*id);
    if (HasFullValues(triangle.i0) && HasFullValues(triangle.i1) && HasFullValues(triangle.i2)) {
        for (int32_t j = 0; j < m_valueCount; ++j)
            out.push_back(Interpolate(p, triangle, j));
        return true;
    }

    // The triangle touches a point without values (a corner, usually): extrapolate them for this one answer
    // only. After a successful Finalize every point has values, so the second Estimate interpolates directly.
    std::vector<ValueVector> saved = m_values;
    try {
        if (Finalize()) {
            Estimate(p, out);
            m_values = std::move(saved);
        } else {
            out.clear();
        }
    } catch (...) {
        m_values = std::move(saved);
        throw;
    }
    return false;
}

std::optional<int64_t> CTriangulation::FindContainingTriangle(Point p) const {
    for (const auto& [id, triangle] : m_triangles)
        if (ContainsPoint(triangle, p)) return id;
    return std::nullopt;
}

const TTriangle* CTriangulation::FindNearestTriangle(Point p) const {
    const TTriangle* best = nullptr;
    Wide bestDistance = 0;
    for (const auto& [id, triangle] : m_triangles) {
        if (!triangle.IsComplete()) continue;
        if (!HasFullValues(triangle.i0) || !HasFullValues(triangle.i1) || !HasFullValues(triangle.i2))
            continue;
        Wide distance = SquaredDistance(p, PointAt(triangle.i0));
        distance = std::min(distance, SquaredDistance(p, PointAt(triangle.i1)));
        distance = std::min(distance, SquaredDistance(p, PointAt(triangle.i2)));
        if (best == nullptr || distance < bestDistance) {
            best = &triangle;
            bestDistance = distance;
        }
    }
    return best;
}

CTriangulation::ValueVector CTriangulation::NearestPointValues(Point p) const {
    int32_t best = -1;
    Wide bestDistance = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(m_points.size()); ++i) {
        if (!HasFullValues(i)) continue;
        const Wide distance = SquaredDistance(p, PointAt(i));
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (best < 0) return ValueVector(static_cast<size_t>(std::max(m_valueCount, 0)), 0.0f);
    return m_values[static_cast<size_t>(best)];
}

float CTriangulation::Interpolate(Point p, const TTriangle& triangle, int32_t j) const {
    const Point v0 = PointAt(triangle.i0);
    const Point v1 = PointAt(triangle.i1);
    const Point v2 = PointAt(triangle.i2);
    const Wide d = WeightDenominator(v0, v1, v2);
    if (d == 0) return 0.0f;
    const Wide w0 = WeightDenominator(p, v1, v2);
    const Wide w1 = WeightDenominator(v0, p, v2);
    const Wide w2 = WeightDenominator(v0, v1, p);

    const auto value = [&](int32_t index) {
        return static_cast<long double>(m_values[static_cast<size_t>(index)][static_cast<size_t>(j)]);
    };
    const long double sum = static_cast<long double>(w0) * value(triangle.i0) +
                            static_cast<long double>(w1) * value(triangle.i1) +
                            static_cast<long double>(w2) * value(triangle.i2);
    const auto roundedSum = static_cast<float>(sum);
    return static_cast<float>(static_cast<long double>(roundedSum) / static_cast<long double>(d));
}

void CTriangulation::ComputeCircumcircle(TTriangle& triangle) const {
    const FloatPoint v0 = ToFloat(PointAt(triangle.i0));
    const FloatPoint v1 = ToFloat(PointAt(triangle.i1));
    const FloatPoint v2 = ToFloat(PointAt(triangle.i2));
    const Line l1 = PerpendicularBisector(v1, v0);
    const Line l2 = PerpendicularBisector(v2, v1);
    if (const std::optional<FloatPoint> centre = IntersectLines(l2, l1)) {
        triangle.centreX = centre->x;
        triangle.centreY = centre->y;
        const float dx = v0.x - triangle.centreX;
        const float dy = v0.y - triangle.centreY;
        triangle.radius = std::sqrt(dx * dx + dy * dy);
        return;
    }
    // Collinear vertices have no circumcircle. The circle over the longest side still covers the sliver, so
    // a later point landing on it removes it, and a point far from it leaves it alone.
    const FloatPoint ends[3][2] = {{v0, v1}, {v1, v2}, {v2, v0}};
    float longest = -1.0f;
    for (const auto& side : ends) {
        const float dx = side[1].x - side[0].x;
        const float dy = side[1].y - side[0].y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length > longest) {
            longest = length;
            triangle.centreX = side[0].x + dx * 0.5f;
            triangle.centreY = side[0].y + dy * 0.5f;
            triangle.radius = length * 0.5f;
        }
    }
}

bool CTriangulation::IsInCircumcircle(const TTriangle& triangle, Point p) const {
    // The single-precision circle below loses the thin triangles that points along a border make (their
    // circles are huge): insertions then leave points out or lay triangles over each other. Deciding exactly
    // gives the same answer wherever the float circle is right, and "on the circle" stays outside.
    if (triangle.IsComplete()) {
        const std::optional<bool> exact =
            ExactlyInCircle(PointAt(triangle.i0), PointAt(triangle.i1), PointAt(triangle.i2), p);
        if (exact) return *exact;
    }
    const float dx = static_cast<float>(p.x) - triangle.centreX;
    const float dy = static_cast<float>(p.y) - triangle.centreY;
    return triangle.radius * triangle.radius > dx * dx + dy * dy;
}

bool CTriangulation::ContainsPoint(const TTriangle& triangle, Point p) const {
    if (!triangle.IsComplete()) return false;
    const Point v[3] = {PointAt(triangle.i0), PointAt(triangle.i1), PointAt(triangle.i2)};
    // A zero-area triangle would claim every point of its line, also far beyond its ends, and interpolate 0
    // there; its points all lie on an edge of a real triangle, which answers instead.
    if (WeightDenominator(v[0], v[1], v[2]) == 0) return false;
    bool anyNegative = false;
    bool anyPositive = false;
    for (int i = 0; i < 3; ++i) {
        const Point a = v[i];
        const Point b = v[(i + 1) % 3];
        const Wide e = (Wide(b.x) - a.x) * (Wide(p.y) - a.y) - (Wide(b.y) - a.y) * (Wide(p.x) - a.x);
        anyNegative = anyNegative || e < 0;
        anyPositive = anyPositive || e > 0;
    }
    return !(anyNegative && anyPositive);
}

CTriangulation::Line CTriangulation::LineThrough(FloatPoint q, FloatPoint p) {
    if (std::fabs(q.x - p.x) < 1e-6f) return {1.0f, 0.0f, -q.x};
    Line line;
    line.a = q.y - p.y;
    line.b = p.x - q.x;
    line.c = -(line.a * q.x + line.b * q.y);
    return line;
}

CTriangulation::Line CTriangulation::PerpendicularBisector(FloatPoint p, FloatPoint q) {
    const FloatPoint mid{q.x + (p.x - q.x) * 0.5f, q.y + (p.y - q.y) * 0.5f};
    const Line through = LineThrough(q, p);
    return {through.b, -through.a, -(-through.a * mid.y + through.b * mid.x)};
}

std::optional<CTriangulation::FloatPoint> CTriangulation::IntersectLines(const Line& l1, const Line& l2) {
    const float det = l2.a * l1.b - l2.b * l1.a;
    if (std::fabs(det) < 1e-6f) return std::nullopt;
    return FloatPoint{(l2.b * l1.c - l1.b * l2.c) / det, (l1.a * l2.c - l2.a * l1.c) / det};
}

} // namespace kcr
