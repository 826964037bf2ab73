// The committed sample project (samples/sample-project.zorvel, written by tools/make_sample_project)
// must keep opening with the reader and keep showing what the viewer can draw.

#include "src/package/package_reader.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Set during static initialisation, before the first fixture is made.
const QString kSamplePath = builtSampleProject();

// Opens the sample afresh for each test and disposes of it afterwards. The helpers read m_package
// without a null check, so they may be called only once SetUp has succeeded.
class SampleProjectTest : public ::testing::Test
{
protected:
    void SetUp() override { m_package = ZorvelViewerPackageReader::openBlocking(kSamplePath); }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp has failed, and then there may be no package to
        // dispose of.
        if (m_package)
            awaitBlocking(m_package->dispose());
    }

    // The pointers lead into m_package->captures and keep its order; they must not be used after
    // the package is gone.
    QList<const ViewerCapture *> capturesOfKind(ZorvelCaptureKind kind) const
    {
        QList<const ViewerCapture *> result;
        for (const ViewerCapture &capture : m_package->captures) {
            if (capture.capture.kind == kind)
                result.append(&capture);
        }
        return result;
    }

    // Gives null for an id no capture has. Callers turn a missing optional id into an empty string
    // and rely on this to report it, so the result must be checked before use.
    const ViewerCapture *captureById(const QString &id) const
    {
        for (const ViewerCapture &capture : m_package->captures) {
            if (capture.capture.id == id)
                return &capture;
        }
        return nullptr;
    }

    // Every element of every sketch, for the feature checks.
    QList<MeasurementLine> allLines() const
    {
        QList<MeasurementLine> lines;
        for (const ViewerCapture &capture : m_package->captures)
            lines += capture.capture.document.lines;
        return lines;
    }

    ScopedTemporaryFolder m_tmp;
    // Held for the whole test, since the capture pointers handed out by the helpers point into it.
    std::shared_ptr<const ViewerProjectPackage> m_package;
};

TEST_F(SampleProjectTest, OpensWithTheProjectItsFloorLevelsFoldersAndSpaces)
{
    EXPECT_LT(QFileInfo(kSamplePath).size(), 3 * 1024 * 1024);
    EXPECT_EQ(m_package->project.name, QStringLiteral("Stanovanje Trnovo"));
    QStringList levels;
    for (const ZorvelFloorLevel &level : m_package->project.floorLevels)
        levels.append(level.name);
    // Lists are compared in order: the ground floor must come first, as later checks take
    // floorLevels.at(0) for it.
    EXPECT_EQ(levels, (QStringList { QString::fromUtf8("Pritličje"), QStringLiteral("Nadstropje") }));

    ASSERT_EQ(m_package->folders.size(), 3);
    // Exactly one of the three folders may be the project root, so neither none nor two will pass.
    EXPECT_EQ(std::count_if(m_package->folders.begin(), m_package->folders.end(),
                  [](const ZorvelFolder &folder) { return folder.isProjectRoot; }),
        1);
    QStringList spaces;
    for (const ZorvelSpace &space : m_package->spaces)
        spaces.append(space.name);
    EXPECT_EQ(spaces,
        (QStringList { QStringLiteral("Tlorisi"), QStringLiteral("Dnevna soba"), QStringLiteral("Kuhinja"),
            QStringLiteral("Kopalnica"), QStringLiteral("Spalnica") }));
}

TEST_F(SampleProjectTest, HasOneFloorPlanPerLevelAndSixPhotosWhoseImagesHaveTheStatedSizes)
{
    // Two plans and six photos add up to these eight, which leaves no room for a capture of
    // another kind.
    ASSERT_EQ(m_package->captures.size(), 8);
    const QList<const ViewerCapture *> plans = capturesOfKind(ZorvelCaptureKind::floorPlan);
    const QList<const ViewerCapture *> photos = capturesOfKind(ZorvelCaptureKind::photo);
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(photos.size(), 6);

    QSet<QString> planLevels;
    for (const ViewerCapture *plan : plans) {
        EXPECT_EQ(plan->mediaType, QStringLiteral("image/png"));
        // A plan without a level adds an empty string. Two plans on one level leave a single
        // element, so the comparison with both level ids fails in either case.
        planLevels.insert(plan->capture.floorLevelId.value_or(QString()));
    }
    EXPECT_EQ(planLevels,
        (QSet<QString> { m_package->project.floorLevels.at(0).id, m_package->project.floorLevels.at(1).id }));
    for (const ViewerCapture *photo : photos) {
        EXPECT_EQ(photo->mediaType, QStringLiteral("image/jpeg"));
        EXPECT_TRUE(photo->capture.location.has_value()) << photo->capture.id.toStdString();
    }
    for (const ViewerCapture &capture : m_package->captures) {
        QImageReader reader(capture.sourcePath);
        // QImageReader gives an invalid size for a file it cannot read, so a missing or damaged
        // image fails here as well as one whose stated size is wrong.
        EXPECT_EQ(reader.size(), QSize(int(capture.capture.imageWidth), int(capture.capture.imageHeight)))
            << capture.capture.id.toStdString();
    }
}

TEST_F(SampleProjectTest, FloorPlansLinkToEveryPhotoOfTheirLevelAndTheGroundFloorPlanIsShownFirst)
{
    // A set, so a photo linked twice counts once. As each target must be a photo on the plan's own
    // level, reaching six means that every photo is linked from the plan of its level.
    QSet<QString> linked;
    for (const ViewerCapture *plan : capturesOfKind(ZorvelCaptureKind::floorPlan)) {
        for (const SketchMarker &marker : plan->capture.document.markers) {
            if (marker.symbol != SketchMarkerSymbol::photoLink)
                continue;
            const ViewerCapture *target = captureById(marker.targetCaptureId.value_or(QString()));
            // Stops the test on a link without a target or with an unknown one, before the lines
            // below dereference it.
            ASSERT_NE(target, nullptr) << marker.id.toStdString();
            EXPECT_EQ(target->capture.kind, ZorvelCaptureKind::photo);
            EXPECT_EQ(target->capture.floorLevelId, plan->capture.floorLevelId);
            EXPECT_EQ(marker.label, target->capture.displayPhotoName());
            linked.insert(target->capture.id);
        }
    }
    EXPECT_EQ(linked.size(), 6);

    // The room areas are calibrated by the overall dimension: the living room's inner floor is
    // 5.44 m × 4.44 m.
    const ViewerCapture *groundPlan = captureById(QStringLiteral("plan-pritlicje"));
    ASSERT_NE(groundPlan, nullptr);
    const QList<SketchArea> &areas = groundPlan->capture.document.areas;
    const auto living = std::find_if(
        areas.begin(), areas.end(), [](const SketchArea &area) { return area.label == QStringLiteral("Dnevna soba"); });
    ASSERT_NE(living, areas.end());
    ASSERT_TRUE(living->areaMm2().has_value());
    // Square millimetres become square metres: 5.44 × 4.44 is 24.1536, and anything from about
    // 24.144 to 24.164 passes.
    EXPECT_NEAR(*living->areaMm2() / 1e6, 5.44 * 4.44, 0.01);

    // Only kind and level are compared; that settles which plan it is as long as each level has a
    // single one.
    const std::optional<ViewerCapture> first = selectInitialProjectCapture(m_package->captures);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->capture.kind, ZorvelCaptureKind::floorPlan);
    EXPECT_EQ(first->capture.floorLevelId, m_package->project.floorLevels.at(0).id);
}

TEST_F(SampleProjectTest, SketchesShowEveryKindOfElementTheViewerDraws)
{
    const QList<MeasurementLine> lines = allLines();
    // Searches the lines of all captures together, so the features may be spread over several
    // sketches, but conditions joined in one predicate must hold for the same line.
    const auto anyLine = [&](auto predicate) { return std::any_of(lines.begin(), lines.end(), predicate); };
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return l.isPending(); }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return l.isApproximate; }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return l.pattern == SketchLinePattern::dashed; }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) {
        // The history must be found non-empty before last() is called, which is not allowed on an
        // empty list.
        return l.source == MeasurementSource::bluetooth && l.laserReference && !l.history.isEmpty()
            && l.history.last().device.has_value();
    }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) {
        // More than one entry is required, so a history whose only entry is a change does not
        // count; the same test also guards last().
        return l.history.size() > 1 && l.history.last().action == MeasurementAuditAction::changed;
    }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return l.isOrthogonalDimension && l.hasDimensionAnchors(); }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return !l.isOrthogonalDimension && l.hasDimensionAnchors(); }));
    EXPECT_TRUE(anyLine([](const MeasurementLine &l) { return l.startNodeId.has_value(); }));

    // Totals and flags gathered over all captures, so no single sketch has to contain everything.
    int calibratedAreas = 0, markers = 0, notes = 0, noteMarkers = 0, warnings = 0;
    bool hiddenLayer = false, lockedLayer = false, customColour = false;
    for (const ViewerCapture &capture : m_package->captures) {
        const MeasurementDocument &document = capture.capture.document;
        // Unlike the totals, this holds for each capture by itself.
        EXPECT_GE(document.layers.size(), 4) << capture.capture.id.toStdString();
        // An area that gives no value in square millimetres is passed over, so only measurable
        // ones are counted.
        for (const SketchArea &area : document.areas)
            calibratedAreas += area.areaMm2().has_value() ? 1 : 0;
        for (const SketchMarker &marker : document.markers) {
            ++markers;
            // Notes are told by symbol and warnings by kind, so one marker can raise both counts.
            // Text notes are separate elements, counted below.
            noteMarkers += marker.symbol == SketchMarkerSymbol::note ? 1 : 0;
            warnings += marker.kind == SketchMarkerKind::warning ? 1 : 0;
        }
        notes += int(document.textNotes.size());
        for (const SketchLayer &layer : document.layers) {
            // Once set, a flag stays set, so one such layer anywhere is enough, and the three may
            // come from different layers.
            hiddenLayer = hiddenLayer || !layer.isVisible;
            lockedLayer = lockedLayer || layer.isLocked;
            customColour = customColour || layer.customColorHex.has_value();
        }
    }
    // Lower bounds, so the sample can gain elements without a change here, while losing too many
    // fails.
    EXPECT_GE(calibratedAreas, 4);
    EXPECT_GE(markers, 30);
    EXPECT_GE(notes, 8);
    EXPECT_GE(noteMarkers, 2);
    EXPECT_GE(warnings, 3);
    EXPECT_TRUE(hiddenLayer);
    EXPECT_TRUE(lockedLayer);
    EXPECT_TRUE(customColour);
}

} // namespace
