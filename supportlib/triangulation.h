#pragma once
// Scattered-data interpolation over the image plane: an incremental Delaunay triangulation (Bowyer-Watson)
// of integer sample points inside a bounding rectangle, each point carrying a vector of float values.
// A query inside a triangle is answered by barycentric interpolation; the four corner points of the
// rectangle carry no values of their own and get values extrapolated from the nearest usable triangle.
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "supportlib/pool_allocator.h"

namespace kcr {

// A triangle of the triangulation: three indices into the owner's points.
struct TTriangle {
    int32_t i0 = -1;
    int32_t i1 = -1;
    int32_t i2 = -1;
    bool assigned0 = false;
    bool assigned1 = false;
    bool assigned2 = false;
    float centreX = 0.0f;
    float centreY = 0.0f;
    float radius = 0.0f;

    bool IsComplete() const { return assigned0 && assigned1 && assigned2; }
};

// An edge of the cavity boundary during an insertion.
struct TEdge {
    int32_t a = 0;
    int32_t b = 0;
};

class CTriangulation {
  public:
    struct Point {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct FloatPoint {
        float x = 0.0f;
        float y = 0.0f;
    };
    // a*x + b*y + c = 0
    struct Line {
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
    };
    using ValueVector = std::vector<float>;
    // Iterated in ascending id order; nodes come from the library's pools.
    using TriangleMap =
        std::map<int64_t, TTriangle, std::less<int64_t>, PoolAllocator<std::pair<const int64_t, TTriangle>>>;

    // Stores the rectangle and the value count and lays down the four corners and the first two triangles.
    // A second call is refused (CException): it would stack a second set of corners on the first.
    void Init(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t valueCount);
    // Inserts a point when it lies in the half-open rectangle and no point has its position yet. When an
    // allocation fails the object is left as it was.
    void AddPoint(Point p, ValueVector values);
    // Gives every point without a full value vector values extrapolated from the nearest usable triangle.
    bool Finalize();
    // The value vector at p; true only when it came straight from a triangle whose vertices all have values.
    bool Estimate(Point p, ValueVector& out);

    // Helpers, public so the geometry can be checked on its own.
    std::optional<int64_t> FindContainingTriangle(Point p) const;
    const TTriangle* FindNearestTriangle(Point p) const;
    ValueVector NearestPointValues(Point p) const;
    float Interpolate(Point p, const TTriangle& triangle, int32_t j) const;
    void ComputeCircumcircle(TTriangle& triangle) const;
    bool IsInCircumcircle(const TTriangle& triangle, Point p) const;
    bool ContainsPoint(const TTriangle& triangle, Point p) const;
    static Line LineThrough(FloatPoint q, FloatPoint p);
    static Line PerpendicularBisector(FloatPoint p, FloatPoint q);
    static std::optional<FloatPoint> IntersectLines(const Line& l1, const Line& l2);

    bool IsInitialised() const { return m_initialised; }
    const std::vector<Point>& Points() const { return m_points; }
    const std::vector<ValueVector>& Values() const { return m_values; }
    const TriangleMap& Triangles() const { return m_triangles; }

  private:
    bool HasFullValues(int32_t index) const;
    Point PointAt(int32_t index) const { return m_points[static_cast<size_t>(index)]; }
    void StoreTriangle(int32_t i0, int32_t i1, int32_t i2);
    void ToggleEdge(int32_t a, int32_t b);

    bool m_initialised = false;
    std::vector<Point> m_points;
    std::vector<ValueVector> m_values;
    int32_t m_valueCount = 0;
    int32_t m_lastId = 0;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    TriangleMap m_triangles;
    std::vector<int64_t> m_badIds;
    std::list<TEdge, PoolAllocator<TEdge>> m_edges;
};

} // namespace kcr
