#include "src/package/viewer_initial_capture_selector.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Describes a capture by the values that the selectors are tested on. A null floorLevel leaves the
// capture without a level.
struct CapturePlan
{
    const char *id;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    qint64 sortOrder = 0;
    QList<const char *> linksTo = {};
    const char *floorLevel = nullptr;
};

ViewerCapture viewerCapture(const CapturePlan &plan)
{
    ZorvelCapture record = capture(QString::fromLatin1(plan.id));
    record.kind = plan.kind;
    record.sortOrder = plan.sortOrder;
    if (plan.floorLevel)
        record.floorLevelId = QString::fromLatin1(plan.floorLevel);
    // One marker per target. The target id is not checked here, so a plan can link to itself or to
    // an id that does not exist.
    for (const char *target : plan.linksTo) {
        SketchMarker link = marker(QStringLiteral("link-") + QString::fromLatin1(target));
        link.symbol = SketchMarkerSymbol::photoLink;
        link.targetCaptureId = QString::fromLatin1(target);
        record.document.markers.append(link);
    }
    return ViewerCapture{.capture = record, .sourcePath = {}, .mediaType = QStringLiteral("image/jpeg")};
}

QList<ViewerCapture> captures(std::initializer_list<CapturePlan> plans)
{
    QList<ViewerCapture> result;
    for (const CapturePlan &plan : plans)
        result.append(viewerCapture(plan));
    return result;
}

QString idOf(const std::optional<ViewerCapture> &capture)
{
    return capture ? capture->capture.id : QStringLiteral("<none>");
}

// Short name for the tables below. Inside the helpers above, the parameter of the same name is
// meant instead.
constexpr auto plan = ZorvelCaptureKind::floorPlan;

} // namespace

TEST(InitialCaptureSelector, ChoosesTheBestHubOrTheFirstCapture)
{
    struct Case
    {
        const char *name;
        QList<ViewerCapture> list;
        const char *expected;
    };
    // In the case whose hubs link in a circle, a and b link to each other and c links to b. Only c
    // has no link pointing to it, so it wins with sort order 1 although b has 0. Where no capture
    // counts as a hub, the first in the list is taken, whatever its sort order.
    const Case cases[] = {
        {"empty list", {}, "<none>"},
        {"no links: first even when a later one sorts first", captures({{"a", {}, 5}, {"b", {}, 1}}), "a"},
        {"floor-plan hub before a photo hub that sorts first",
         captures({{"photo-hub", {}, 0, {"p1"}}, {"plan", plan, 9, {"p1", "p2"}}, {"p1"}, {"p2"}}), "plan"},
        {"hub that is not linked to wins whatever the order",
         captures({{"b", {}, 0, {"a"}}, {"a", {}, 5, {"b"}}, {"c", {}, 1, {"b"}}}), "c"},
        {"hub linking to another hub", captures({{"b", {}, 0, {"x"}}, {"a", {}, 5, {"b"}}, {"x"}}), "a"},
        {"self link, unknown target and floor-plan target make no hub",
         captures({{"a", {}, 3}, {"self", {}, 0, {"self"}}, {"ghost", {}, 0, {"nowhere"}}, {"to-plan", {}, 0, {"p"}}, {"p", plan, 0}}),
         "a"},
        {"equal sort order: the earlier hub", captures({{"h1", {}, 2, {"t"}}, {"h2", {}, 2, {"t"}}, {"t", {}, 0}}), "h1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idOf(selectInitialProjectCapture(c.list)), QString::fromLatin1(c.expected)) << c.name;
}

TEST(FloorLevelOverviewSelector, PrefersFloorPlansThenHubsOnTheLevel)
{
    const QList<ViewerCapture> list = captures({
        {"ground-photo", {}, 0, {}, "ground"},
        {"ground-hub", {}, 1, {"ground-photo"}, "ground"},
        {"ground-plan", plan, 7, {}, "ground"},
        {"first-a", {}, 4, {}, "first"},
        {"first-hub", {}, 6, {"ground-photo"}, "first"},
        {"loose", {}, 2},
        {"loose-early", {}, 1},
    });
    // An empty level asks for the captures without a floor level, not for those of every level.
    const auto pick = [&](std::optional<QString> level, QSet<QString> excluded = {}) {
        return idOf(selectFloorLevelOverviewCapture(list, level, excluded));
    };
    EXPECT_EQ(pick(QStringLiteral("ground")), QStringLiteral("ground-plan"));
    // With the floor plan excluded the hub is next, although ground-photo has the lower sort
    // order.
    EXPECT_EQ(pick(QStringLiteral("ground"), {QStringLiteral("ground-plan")}), QStringLiteral("ground-hub"));
    // Link targets are looked up among all captures, not only the level's.
    EXPECT_EQ(pick(QStringLiteral("first")), QStringLiteral("first-hub"));
    // Without a plan or hub the lowest sort order decides here, not the place in the list:
    // loose-early has 1 and comes after loose with 2.
    EXPECT_EQ(pick(std::nullopt), QStringLiteral("loose-early"));
    // When nothing is left on the level, no capture from another level steps in.
    EXPECT_EQ(pick(QStringLiteral("first"), {QStringLiteral("first-a"), QStringLiteral("first-hub")}), QStringLiteral("<none>"));
    EXPECT_EQ(pick(QStringLiteral("attic")), QStringLiteral("<none>"));
}
