#include "supportlib/triangulation.h"

#include "supportlib/base_exports.h"
#include "tests/supportlib/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace triangulation_test {
using kcr::CTriangulation;
using kcr::TTriangle;
using Point = CTriangulation::Point;
using Values = CTriangulation::ValueVector;

namespace {

// Rectangle (0, 0, 100, 100), one value per point, three points on the plane x + y - 20.
class PlaneTriangulation : public ::testing::Test {
  protected:
    void SetUp() override {
        t.Init(0, 0, 100, 100, 1);
        t.AddPoint({10, 10}, {0});
        t.AddPoint({90, 10}, {80});
        t.AddPoint({10, 90}, {80});
    }
    float EstimateAt(Point p, bool* direct = nullptr) {
        Values out;
        const bool result = t.Estimate(p, out);
        if (direct != nullptr) *direct = result;
        EXPECT_EQ(out.size(), 1u) << p.x << "," << p.y;
        return out.empty() ? NAN : out[0];
    }
    std::vector<Values> CornerValues() const { return {t.Values().begin(), t.Values().begin() + 4}; }

    CTriangulation t;
};

bool SamePoint(Point a, Point b) {
    return a.x == b.x && a.y == b.y;
}

} // namespace

TEST(Triangulation, InitLaysDownCornersAndTwoTriangles) {
    CTriangulation t;
    t.Init(0, 0, 100, 100, 2);
    const Point corners[] = {{-1, -1}, {100, -1}, {100, 100}, {-1, 100}};
    ASSERT_EQ(t.Points().size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(SamePoint(t.Points()[i], corners[i])) << i;
    for (const Values& v : t.Values())
        EXPECT_TRUE(v.empty());

    ASSERT_EQ(t.Triangles().size(), 2u);
    const TTriangle& first = t.Triangles().at(0);
    const TTriangle& second = t.Triangles().at(1);
    EXPECT_EQ((std::vector<int>{first.i0, first.i1, first.i2}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ((std::vector<int>{second.i0, second.i1, second.i2}), (std::vector<int>{0, 2, 3}));
    // Both share the circle through the four corners.
    for (const TTriangle* tr : {&first, &second}) {
        EXPECT_TRUE(tr->IsComplete());
        EXPECT_FLOAT_EQ(tr->centreX, 49.5f);
        EXPECT_FLOAT_EQ(tr->centreY, 49.5f);
        EXPECT_FLOAT_EQ(tr->radius, std::sqrt(2.0f * 50.5f * 50.5f));
    }

    // No point has values yet: inside there is no answer, outside the nearest-point answer is zeros.
    Values out{7.0f};
    EXPECT_FALSE(t.Estimate({50, 20}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(t.Estimate({200, 200}, out));
    EXPECT_EQ(out, (Values{0.0f, 0.0f}));
}

TEST(Triangulation, BeforeInitNothingHappens) {
    CTriangulation t;
    t.AddPoint({1, 1}, {1.0f});
    EXPECT_TRUE(t.Points().empty());
    EXPECT_FALSE(t.Finalize());
    Values out{1.0f};
    EXPECT_FALSE(t.Estimate({1, 1}, out));
    EXPECT_TRUE(out.empty());
}

TEST(Triangulation, InitIsRefusedTwiceAndWhenCornersCannotExist) {
    kcr::LogCapture capture;
    CTriangulation t;
    t.Init(0, 0, 10, 10, 1);
    EXPECT_THROW(t.Init(0, 0, 10, 10, 1), kcr::CException);
    EXPECT_EQ(t.Points().size(), 4u);

    CTriangulation low;
    EXPECT_THROW(low.Init(INT32_MIN, 0, 10, 10, 1), kcr::CException);
    EXPECT_FALSE(low.IsInitialised());
}

TEST(Triangulation, AcceptsOnlyNewPointsInsideTheHalfOpenRectangle) {
    struct Row {
        Point p;
        bool accepted;
    };
    const Row rows[] = {
        {{100, 50}, false}, {{50, 100}, false}, {{-1, 50}, false}, {{50, -1}, false},
        {{0, 0}, true},     {{99, 99}, true},   {{0, 0}, false},   {{99, 99}, false},
    };
    CTriangulation t;
    t.Init(0, 0, 100, 100, 1);
    for (const Row& row : rows) {
        const size_t before = t.Points().size();
        t.AddPoint(row.p, {1.0f});
        EXPECT_EQ(t.Points().size(), before + (row.accepted ? 1 : 0)) << row.p.x << "," << row.p.y;
    }
    // Every accepted point joined the triangulation: 2 + 2 per point inside the hull.
    EXPECT_EQ(t.Triangles().size(), 6u);
}

TEST_F(PlaneTriangulation, InterpolatesInsideTheValuedTriangle) {
    bool direct = false;
    EXPECT_FLOAT_EQ(EstimateAt({30, 30}, &direct), 40.0f);
    EXPECT_TRUE(direct);
    EXPECT_FLOAT_EQ(EstimateAt({10, 10}), 0.0f);
    EXPECT_FLOAT_EQ(EstimateAt({50, 10}), 40.0f);
}

TEST_F(PlaneTriangulation, EstimateExtrapolatesCornersOnlyForTheAnswer) {
    bool direct = true;
    EXPECT_FLOAT_EQ(EstimateAt({95, 95}, &direct), 170.0f);
    EXPECT_FALSE(direct);
    for (const Values& v : CornerValues())
        EXPECT_TRUE(v.empty());

    ASSERT_TRUE(t.Finalize());
    const std::vector<Values> expected = {{-22.0f}, {79.0f}, {180.0f}, {79.0f}};
    EXPECT_EQ(CornerValues(), expected);
    EXPECT_FLOAT_EQ(EstimateAt({95, 95}, &direct), 170.0f);
    EXPECT_TRUE(direct);
    EXPECT_EQ(CornerValues(), expected);
}

TEST_F(PlaneTriangulation, OutsideTheCornersTheNearestPointAnswersAndTiesGoToTheLowerIndex) {
    // (10, 10) and (10, 90) are both 1825 away from (-5, 50).
    EXPECT_FLOAT_EQ(EstimateAt({-5, 50}), 0.0f);
    EXPECT_FLOAT_EQ(EstimateAt({200, 5}), 80.0f);
    EXPECT_FLOAT_EQ(EstimateAt({50, -500}), 0.0f);
}

TEST_F(PlaneTriangulation, PointOnASharedEdgeBelongsToTheSmallerId) {
    ASSERT_TRUE(t.Finalize());
    const Point onEdge{50, 50}; // on (90, 10) - (10, 90)
    std::vector<int64_t> holders;
    for (const auto& [id, triangle] : t.Triangles())
        if (t.ContainsPoint(triangle, onEdge)) holders.push_back(id);
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(t.FindContainingTriangle(onEdge), holders[0]);
    for (int64_t id : holders)
        EXPECT_FLOAT_EQ(t.Interpolate(onEdge, t.Triangles().at(id), 0), 80.0f) << id;
}

TEST(Triangulation, FinalizeNeedsATriangleWithValuesAtAllThreeVertices) {
    CTriangulation t;
    t.Init(0, 0, 100, 100, 1);
    EXPECT_FALSE(t.Finalize());
    t.AddPoint({10, 10}, {1});
    EXPECT_FALSE(t.Finalize());
    t.AddPoint({90, 10}, {2});
    EXPECT_FALSE(t.Finalize());
    // Inside a triangle touching a corner, with no way to extrapolate: no answer.
    Values out;
    EXPECT_FALSE(t.Estimate({50, 50}, out));
    EXPECT_TRUE(out.empty());
    t.AddPoint({10, 90}, {3});
    EXPECT_TRUE(t.Finalize());
}

TEST(Triangulation, PointWithAWrongValueCountGetsExtrapolatedValues) {
    // Two planes: x + y - 20 and 2x.
    CTriangulation t;
    t.Init(0, 0, 100, 100, 2);
    t.AddPoint({10, 10}, {0, 20});
    t.AddPoint({90, 10}, {80, 180});
    t.AddPoint({10, 90}, {80, 20});
    t.AddPoint({95, 95}, {1, 2, 3});
    EXPECT_EQ(t.Values()[7].size(), 3u);
    ASSERT_TRUE(t.Finalize());
    EXPECT_EQ(t.Values()[7], (Values{170, 190}));
    EXPECT_EQ(t.Values()[2], (Values{180, 200}));
}

TEST(Triangulation, InterpolationWithWideCoordinatesAndDegenerateTriangles) {
    // Spans above 26,000 overflow 32-bit weights; the plane x + 2y must still come out.
    CTriangulation wide;
    wide.Init(0, 0, 100000, 100000, 1);
    wide.AddPoint({1000, 1000}, {3000});
    wide.AddPoint({90000, 2000}, {94000});
    wide.AddPoint({3000, 95000}, {193000});
    Values out;
    ASSERT_TRUE(wide.Estimate({30000, 30000}, out));
    EXPECT_NEAR(out[0], 90000.0f, 0.05f);

    // Three collinear points: D = 0 gives 0, and such a triangle contains nothing.
    CTriangulation line;
    line.Init(0, 0, 100, 100, 1);
    for (int i = 1; i <= 3; ++i)
        line.AddPoint({10 * i, 10 * i}, {5.0f});
    TTriangle sliver;
    sliver.i0 = 4, sliver.i1 = 5, sliver.i2 = 6;
    sliver.assigned0 = sliver.assigned1 = sliver.assigned2 = true;
    EXPECT_EQ(line.Interpolate({20, 20}, sliver, 0), 0.0f);
    EXPECT_FALSE(line.ContainsPoint(sliver, {20, 20}));
    EXPECT_FALSE(line.ContainsPoint(sliver, {80, 80}));
    // Its stand-in circle covers the sliver only.
    line.ComputeCircumcircle(sliver);
    EXPECT_TRUE(line.IsInCircumcircle(sliver, {20, 21}));
    EXPECT_FALSE(line.IsInCircumcircle(sliver, {60, 60}));
}

TEST(TriangulationGeometry, LinesBisectorsAndIntersections) {
    using F = CTriangulation::FloatPoint;
    const CTriangulation::Line vertical = CTriangulation::LineThrough({3, 1}, {3, 9});
    EXPECT_EQ((std::vector<float>{vertical.a, vertical.b, vertical.c}), (std::vector<float>{1, 0, -3}));
    // Bisector of a vertical segment: the horizontal line y = 5.
    const CTriangulation::Line horizontal = CTriangulation::PerpendicularBisector(F{3, 9}, F{3, 1});
    EXPECT_EQ(horizontal.a, 0.0f);
    EXPECT_FLOAT_EQ(-horizontal.c / horizontal.b, 5.0f);
    // Bisector of (0,0)-(4,2) crosses the bisector of (0,0)-(0,6) at the circumcentre (1, 3).
    const auto centre =
        CTriangulation::IntersectLines(CTriangulation::PerpendicularBisector(F{4, 2}, F{0, 0}),
                                       CTriangulation::PerpendicularBisector(F{0, 6}, F{0, 0}));
    ASSERT_TRUE(centre.has_value());
    EXPECT_FLOAT_EQ(centre->x, 1.0f);
    EXPECT_FLOAT_EQ(centre->y, 3.0f);
    EXPECT_FALSE(CTriangulation::IntersectLines(horizontal, {0, 2, 7}).has_value());
}

namespace {

// Doubled signed area in exact integers.
long long Cross(Point a, Point b, Point c) {
    return (static_cast<long long>(b.x) - a.x) * (static_cast<long long>(c.y) - a.y) -
           (static_cast<long long>(b.y) - a.y) * (static_cast<long long>(c.x) - a.x);
}

// Checks the triangulation against an independent reading: it tiles the corner rectangle, every point is a
// vertex, and no point lies inside a triangle's circumcircle (computed here in double precision; the margin
// only absorbs the single-precision circle of the library).
void ExpectDelaunay(const CTriangulation& t, const char* label) {
    const auto& pts = t.Points();
    long long area = 0;
    std::set<int> vertices;
    for (const auto& [id, tr] : t.Triangles()) {
        ASSERT_TRUE(tr.IsComplete()) << label << " triangle " << id;
        const Point a = pts[tr.i0], b = pts[tr.i1], c = pts[tr.i2];
        area += std::llabs(Cross(a, b, c));
        vertices.insert({tr.i0, tr.i1, tr.i2});

        const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
        const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
        ASSERT_NE(d, 0.0) << label << " zero-area triangle " << id;
        const double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) +
                           (cx * cx + cy * cy) * (ay - by)) /
                          d;
        const double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) +
                           (cx * cx + cy * cy) * (bx - ax)) /
                          d;
        const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
        for (size_t i = 0; i < pts.size(); ++i) {
            const double d2 = (pts[i].x - ux) * (pts[i].x - ux) + (pts[i].y - uy) * (pts[i].y - uy);
            EXPECT_GE(d2, r2 * (1 - 1e-5)) << label << " point " << i << " inside circle of " << id;
        }
    }
    const Point c0 = pts[0], c2 = pts[2];
    EXPECT_EQ(area, 2LL * (c2.x - c0.x) * (c2.y - c0.y)) << label << " triangles do not tile the rectangle";
    EXPECT_EQ(vertices.size(), pts.size()) << label << " a point joined no triangle";
}

} // namespace

TEST(TriangulationProperty, RandomPointSetsStayDelaunayAndReproducePlanes) {
    enum class Spread { Anywhere, Borders, Diagonal };
    struct Row {
        Spread spread;
        int size;
        int points;
        unsigned seed;
    };
    // Small rectangles crowd the points onto a grid (many cocircular quadruples); 16384 is the virtual
    // coordinate range the client uses. Points along the borders or mostly on one line make thin triangles
    // with huge circumcircles, where a single-precision circle test goes wrong.
    const Row rows[] = {
        {Spread::Anywhere, 16, 60, 1},     {Spread::Anywhere, 64, 300, 2},
        {Spread::Anywhere, 1000, 150, 3},  {Spread::Anywhere, 16384, 200, 4},
        {Spread::Anywhere, 16384, 200, 5}, {Spread::Borders, 4096, 60, 111},
        {Spread::Borders, 1024, 60, 19},   {Spread::Diagonal, 524288, 60, 13},
    };
    for (const Row& row : rows) {
        const std::string label = "size " + std::to_string(row.size) + " seed " + std::to_string(row.seed);
        std::mt19937 rng(row.seed);
        std::uniform_int_distribution<int> coord(0, row.size - 1);
        std::uniform_int_distribution<int> quarter(0, 3);
        const auto plane = [](Point p) { return 0.5f * p.x - 0.25f * p.y + 7.0f; };

        CTriangulation t;
        t.Init(0, 0, row.size, row.size, 1);
        for (int i = 0; i < row.points; ++i) {
            const int x = coord(rng);
            Point p{x, coord(rng)};
            if (row.spread == Spread::Borders) p.y = quarter(rng) == 0 ? 0 : row.size - 1;
            if (row.spread == Spread::Diagonal && i % 10 != 0) p.y = x;
            t.AddPoint(p, {plane(p)});
        }
        ExpectDelaunay(t, label.c_str());

        // Linear interpolation reproduces a plane anywhere, the extrapolated corners included.
        ASSERT_TRUE(t.Finalize()) << label;
        for (int i = 0; i < 50; ++i) {
            const Point p{coord(rng), coord(rng)};
            Values out;
            ASSERT_TRUE(t.Estimate(p, out)) << label;
            EXPECT_NEAR(out[0], plane(p), 1e-3 * row.size) << label << " at " << p.x << "," << p.y;
        }
    }
}

TEST(TriangulationProperty, FailedAllocationsLeaveTheTriangulationWhole) {
    // Every other insertion runs with an allocator that fails; the triangle nodes come from the pools, so an
    // insertion that needs a new pool chunk then fails half-way. The pools keep the free chunks of earlier
    // triangulations (of an earlier run of this test in the process too): the insertions go on past 300 until
    // such a chunk has been needed.
    kcr::LogCapture capture;
    CTriangulation t;
    t.Init(0, 0, 1000, 1000, 1);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 999);
    std::set<std::pair<int, int>> used;
    const kcr::AllocatorFunction failing = [](size_t) -> void* { return nullptr; };
    int refused = 0;
    for (int i = 0; i < 300 || (refused == 0 && i < 100000); ++i) {
        int x = 0, y = 0;
        do {
            x = coord(rng);
            y = coord(rng);
        } while (!used.emplace(x, y).second);
        const size_t before = t.Points().size();
        const kcr::TQZScopedLibraryAllocator allocator(i % 2 ? failing : nullptr);
        try {
            t.AddPoint({x, y}, {1.0f});
        } catch (const kcr::CException&) {
            ++refused;
            EXPECT_EQ(t.Points().size(), before);
            EXPECT_EQ(t.Values().size(), before);
        }
    }
    EXPECT_GT(refused, 0);
    ExpectDelaunay(t, "after refused insertions");
}

} // namespace triangulation_test
