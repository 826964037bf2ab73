/*
 * Checks the rules behind the floor plan dialogs as plain function calls, without opening a
 * window. The rules cover how plans and their detail photos are named and cut to 80 characters,
 * which page texts count as valid, and how a new level is added to a project. Most tests run
 * tables of input and expected result; the level test also relies on the input project staying
 * unchanged between calls.
 */
#include "src/structure_dialogs/floor_plan_level_dialog.h"
#include "src/structure_dialogs/floor_plan_names.h"
#include "src/structure_dialogs/pdf_page_dialog.h"
#include "tests/support/project_fixtures.h"

#include <gtest/gtest.h>

TEST(FloorPlanNames, AnImportedPlanIsNamedAfterItsFileWithoutTheLastExtension)
{
    // One character over the limit of 80.
    const QString eightyOne = QString(81, u'a');
    struct Case
    {
        QString fileName;
        QString name;
    };
    // The last extension goes first, then the outer blanks, then the length is cut; an empty
    // result falls back to "Tloris". So "  Klet  .dxf" becomes "  Klet  " and then "Klet", while "
    // .png" leaves only blanks and ends as "Tloris". Trimming before the cut alone would keep the
    // blanks in front of ".dxf".
    const std::vector<Case> cases = {
        { QStringLiteral("Pritličje.pdf"), QStringLiteral("Pritličje") },
        { QStringLiteral("tloris.v2.final.png"), QStringLiteral("tloris.v2.final") },
        { QStringLiteral("  Klet  .dxf"), QStringLiteral("Klet") },
        { QStringLiteral("  Brez pike  "), QStringLiteral("Brez pike") },
        { QStringLiteral(".pdf"), QStringLiteral("Tloris") },
        { QStringLiteral("   .png"), QStringLiteral("Tloris") },
        { QString(), QStringLiteral("Tloris") },
        { QStringLiteral("konec s piko."), QStringLiteral("konec s piko") },
        { eightyOne + QStringLiteral(".jpg"), QString(80, u'a') },
        { QString(80, u'b') + QStringLiteral(".jpg"), QString(80, u'b') },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        EXPECT_EQ(floorPlanName(c.fileName), c.name);
    }
}

TEST(FloorPlanNames, ADetailPhotoCountsThePlansLinksAndIsCutToEightyCharacters)
{
    // The number passed is how many links the plan already has; the new photo gets the next one,
    // so 2 gives 3 and 0 gives 1.
    EXPECT_EQ(floorPlanDetailPhotoName(QStringLiteral("Pritličje"), 2), QStringLiteral("Pritličje · detajl 3"));
    EXPECT_EQ(floorPlanDetailPhotoName(QStringLiteral("Klet"), 0), QStringLiteral("Klet · detajl 1"));
    // 70 characters and " · detajl 12" come to 82: the number is lost, the space before it stays.
    const QString seventy(70, u'x');
    EXPECT_EQ(floorPlanDetailPhotoName(seventy, 11), seventy + QStringLiteral(" · detajl "));
    // 68 characters plus the 12 of " · detajl 12" make exactly 80, the longest name that keeps its
    // whole number.
    EXPECT_EQ(floorPlanDetailPhotoName(QString(68, u'x'), 11), QString(68, u'x') + QStringLiteral(" · detajl 12"));
    // The name alone fills the limit, so nothing of the suffix remains.
    EXPECT_EQ(floorPlanDetailPhotoName(QString(100, u'y'), 0), QString(80, u'y'));
    // A cut through a surrogate pair drops its first half rather than leave it alone.
    const QString emoji = QString(79, u'z') + QString::fromUtf8("\xF0\x9F\x8F\xA0");
    // The emoji takes two UTF-16 units, making 81 in all. A plain cut at 80 would keep half of it,
    // so the result has 79.
    EXPECT_EQ(cutToLength(emoji, 80), QString(79, u'z'));
}

TEST(PdfPageRule, OnlyAWholePageNumberInsideTheDocumentIsAccepted)
{
    struct Case
    {
        const char *text;
        int pageCount;
        // Empty when the text must be refused.
        std::optional<int> page;
    };
    // Outer blanks and leading zeros are accepted, but signs, decimals and exponents are not, even
    // where the value would be a whole number in range. The 20-digit entry does not fit an int and
    // has to be refused rather than wrap into range. With a page count of 0 no page is valid, not
    // even 1.
    const std::vector<Case> cases = {
        { "1", 3, 1 },
        { "3", 3, 3 },
        { " 2 ", 3, 2 },
        { "007", 9, 7 },
        { "0", 3, std::nullopt },
        { "4", 3, std::nullopt },
        { "", 3, std::nullopt },
        { "-1", 3, std::nullopt },
        { "+2", 3, std::nullopt },
        { "2.0", 3, std::nullopt },
        { "1e1", 30, std::nullopt },
        { "99999999999999999999", 3, std::nullopt },
        { "1", 0, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pdfPageFromText(QString::fromUtf8(c.text), c.pageCount), c.page);
    }
}

TEST(FloorPlanLevelChoice, ANewLevelFollowsTheSortedLevelsUnlessItsNameIsTaken)
{
    // The levels are stored as b (7) before a (3), so the result shows whether they were sorted.
    ZorvelProject project { QStringLiteral("p"), QStringLiteral("Hiša"), Timestamp::fromMicrosecondsSinceEpoch(1),
        Timestamp::fromMicrosecondsSinceEpoch(2), {}, {}, {}, {},
        { { QStringLiteral("b"), QStringLiteral("Pritličje"), 7 },
            { QStringLiteral("a"), QStringLiteral("Klet"), 3 } } };

    // The caller supplies the id here, so the function needs no clock.
    const FloorPlanLevelAnswer added = floorPlanNewLevel(project, QStringLiteral("  Mansarda "), QStringLiteral("n"));
    ASSERT_TRUE(added.choice.has_value());
    EXPECT_FALSE(added.refusal.has_value());
    EXPECT_EQ(added.choice->level.id, QStringLiteral("n"));
    EXPECT_EQ(added.choice->level.name, QStringLiteral("Mansarda"));
    // The count of existing levels, not one past the highest stored value (8).
    EXPECT_EQ(added.choice->level.sortOrder, 2);
    const QList<ZorvelFloorLevel> &published = added.choice->project.floorLevels;
    ASSERT_EQ(published.size(), 3);
    EXPECT_EQ(published[0].id, QStringLiteral("a"));
    EXPECT_EQ(published[1].id, QStringLiteral("b"));
    EXPECT_EQ(published[2].id, QStringLiteral("n"));
    // The existing levels keep their stored sortOrder; the project's other fields are copied.
    EXPECT_EQ(published[1].sortOrder, 7);
    EXPECT_EQ(added.choice->project.name, QStringLiteral("Hiša"));

    // Differs from the stored "Klet" only in case and a leading blank, which is enough to refuse
    // it.
    const FloorPlanLevelAnswer clash = floorPlanNewLevel(project, QStringLiteral(" KLET"), QStringLiteral("n"));
    EXPECT_FALSE(clash.choice.has_value());
    EXPECT_EQ(clash.refusal, QStringLiteral("Etaža s tem imenom že obstaja."));

    // A 41st level is no concern of the chooser.
    for (int i = 0; i < 38; ++i)
        project.floorLevels.append({ QStringLiteral("f%1").arg(i), QStringLiteral("E%1").arg(i), 10 + i });
    // Two levels plus 38 make 40 only if the earlier calls worked on a copy; had they changed the
    // project itself, there would be 41 by now.
    ASSERT_EQ(project.floorLevels.size(), 40);
    EXPECT_EQ(
        floorPlanNewLevel(project, QStringLiteral("Streha"), QStringLiteral("n")).choice->project.floorLevels.size(),
        41);
}

TEST(FloorPlanNames, ADetailPhotoOfAnEditedPlanCountsOnlyItsPhotoLinkMarkers)
{
    ZorvelCapture plan = fixtures::capture(QStringLiteral("plan"));
    plan.kind = ZorvelCaptureKind::floorPlan;
    plan.photoName = QStringLiteral("  Pritličje ");
    const auto marker = [](const char *id, SketchMarkerSymbol symbol) {
        SketchMarker m;
        m.id = QString::fromLatin1(id);
        m.symbol = symbol;
        return m;
    };
    // Two of the four markers are photo links, so the next detail is number 3; the pin and the
    // door do not count. The plan's name is trimmed before the suffix is added.
    plan.document.markers = { marker("a", SketchMarkerSymbol::photoLink), marker("b", SketchMarkerSymbol::pin),
        marker("c", SketchMarkerSymbol::photoLink), marker("d", SketchMarkerSymbol::door) };
    EXPECT_EQ(floorPlanDetailPhotoName(plan), QStringLiteral("Pritličje · detajl 3"));
    plan.document.markers.clear();
    plan.photoName.clear();
    // With no photo name the original file name steps in, and it keeps its extension, unlike the
    // name floorPlanName() gives an imported plan. With no markers left the number starts at 1.
    plan.originalFileName = QStringLiteral("tloris.png");
    EXPECT_EQ(floorPlanDetailPhotoName(plan), QStringLiteral("tloris.png · detajl 1"));
}
