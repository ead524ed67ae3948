// Polygon regions: the scan conversion gives Qt's polygon regions pixel for pixel, under both fill
// rules, on polygons of every shape (crossing, touching, degenerate), and stays usable for
// polygons tens of thousands of rows tall.
#include "platform/gdi/polygon_region_internal.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <QPolygon>

#include <random>
#include <vector>

namespace {

using platform::gdi::detail::PolygonRegion;

QRegion QtPolygonRegion(const std::vector<POINT>& points, bool winding)
{
    QPolygon polygon;
    for (const POINT& p : points) {
        polygon << QPoint(p.x, p.y);
    }
    return QRegion(polygon, winding ? Qt::WindingFill : Qt::OddEvenFill);
}

long long Area(const QRegion& region)
{
    long long area = 0;
    for (const QRect& r : region) {
        area += static_cast<long long>(r.width()) * r.height();
    }
    return area;
}

TEST(PolygonRegion, EqualsQtsRegionPixelForPixel)
{
    std::vector<std::vector<POINT>> polygons = {
        {{10, 20}, {20, 10}, {70, 60}, {60, 70}},                 // a band around a diagonal
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},                     // a square
        {{0, 0}, {40, 40}, {40, 0}, {0, 40}},                     // a bow tie
        {{20, 0}, {32, 36}, {0, 14}, {40, 14}, {8, 36}},          // a star: the rules differ
        {{0, 0}, {30, 0}, {30, 30}, {10, 10}, {20, 10}, {0, 30}}, // touching itself
        {{5, 5}, {5, 30}, {5, 12}},                               // collinear: nothing
        {{-7, -3}, {13, 29}, {-20, 8}},                           // negative coordinates
        {{0, 0}, {100, 1}, {0, 2}},                               // nearly flat
    };
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        std::vector<POINT> points(3 + random() % 7);
        const int range = i % 2 == 0 ? 16 : 160;
        for (POINT& p : points) {
            p = {static_cast<LONG>(random() % range) - range / 4,
                 static_cast<LONG>(random() % range) - range / 4};
        }
        polygons.push_back(points);
    }
    for (size_t i = 0; i < polygons.size(); ++i) {
        for (bool winding : {true, false}) {
            const std::vector<POINT>& points = polygons[i];
            const QRegion expected = QtPolygonRegion(points, winding);
            const QRegion built = PolygonRegion(points.data(), static_cast<int>(points.size()), winding);
            EXPECT_EQ(Area(expected.xored(built)), 0)
                << "polygon " << i << (winding ? " winding" : " alternate");
        }
    }
}

TEST(PolygonRegion, TallPolygonsAreBuiltRowByRow)
{
    // 32768 rows: Qt's own builder takes tens of seconds on this triangle.
    constexpr LONG kHalf = 1 << 14;
    const POINT triangle[] = {{kHalf, kHalf}, {-kHalf, kHalf}, {0, -kHalf}};
    HRGN region = CreatePolygonRgn(triangle, 3, WINDING);
    ASSERT_NE(region, nullptr);
    RECT box;
    EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
    EXPECT_EQ(box.top, -kHalf + 1); // the apex's row crosses the two edges at one point: no pixel
    EXPECT_EQ(box.bottom, kHalf);
    EXPECT_TRUE(PtInRegion(region, 0, -kHalf + 1));
    EXPECT_TRUE(PtInRegion(region, -kHalf + 2, kHalf - 1));
    EXPECT_FALSE(PtInRegion(region, -kHalf / 2 - 2, 0)); // left of the left edge at mid height
    EXPECT_TRUE(PtInRegion(region, -kHalf / 2 + 2, 0));
    EXPECT_TRUE(DeleteObject(region));
}

} // namespace
