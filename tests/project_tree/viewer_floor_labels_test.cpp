/*
 * Checks the short floor labels through a table of name lists and expected labels. Each row
 * becomes a list of levels whose ids come from their positions, and the resulting hash is read
 * back by those same ids. A separate test covers levels that share an id.
 */
#include "src/project_tree/viewer_floor_labels.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: labels[i] is expected for names[i], so both lists need the same length.
// The title becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct LabelCase
{
    const char *title;
    QStringList names;
    QStringList labels;
};

// Gives the level at index i the id "level-i" and sort order i, so ids never repeat and list order
// agrees with sort order.
QList<ZorvelFloorLevel> levelsNamed(const QStringList &names)
{
    QList<ZorvelFloorLevel> levels;
    for (int i = 0; i < names.size(); ++i)
        levels.append(ZorvelFloorLevel { QStringLiteral("level-%1").arg(i), names[i], i });
    return levels;
}

// Decodes as UTF-8 so that letters such as č and ž in the literals survive.
QStringList u(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

class FloorLabelTable : public ::testing::TestWithParam<LabelCase>
{
};

TEST_P(FloorLabelTable, labelsEveryLevelInOrder)
{
    const LabelCase &c = GetParam();
    const QHash<QString, QString> labels = viewerFloorLevelLabels(levelsNamed(c.names));
    // Compared first because value() returns an empty string for a missing id, and extra labels
    // would go unnoticed in the loop.
    ASSERT_EQ(labels.size(), c.labels.size());
    for (int i = 0; i < c.labels.size(); ++i)
        EXPECT_EQ(labels.value(QStringLiteral("level-%1").arg(i)), c.labels[i]) << c.names[i].toStdString();
}

// Rows pin which rule wins. A number in the name beats initials, so "3D studio" gives "III."; a
// plain storey name takes the running counter, so two "Nadstropje" give "I." and "II.". The
// counter does not avoid numbers used by names, so "Etaža" and "1. nadstropje" both give "I.". A
// blank name counts too, which makes the storey after it "III.". Numerals are built from the
// largest part down: 1994 is M, CM, XC, IV.
INSTANTIATE_TEST_SUITE_P(ViewerFloorLevelLabels, FloorLabelTable,
    ::testing::Values(
        LabelCase { "basementGroundStoreysAttic", u({ "Klet", "Pritličje", "Nadstropje", "Nadstropje", "Mansarda" }),
            u({ "K", "P", "I.", "II.", "M" }) },
        LabelCase { "numberedStoreys", u({ "Pritličje", "1. nadstropje", "2. nadstropje", "Podstrešje" }),
            u({ "P", "I.", "II.", "M" }) },
        LabelCase { "englishNames", u({ "Ground floor", "Etaža 3", "Attic" }), u({ "P", "III.", "M" }) },
        LabelCase { "zeroAndNegativeNumbers", u({ "Klet -1", "-1", "0", "Pritlicje" }), u({ "K", "-1", "P", "P" }) },
        LabelCase { "ordinalWords", u({ "Prvo nadstropje", "drugo nadstropje", "Peto", "Šesto", "Sesto", "Deseto" }),
            u({ "I.", "II.", "V.", "VI.", "VI.", "X." }) },
        LabelCase { "romanNumeralsTakenAsWritten", u({ "II. nadstropje", "Nadstropje IV.", "mix." }),
            u({ "II.", "IV.", "MIX." }) },
        LabelCase {
            "initialsOfOtherNames", u({ "Garaža", "Zgornji del hiše", "Basement", "k" }), u({ "G", "ZD", "B", "K" }) },
        LabelCase { "ownNumberWinsOverCounter", u({ "Etaža", "1. nadstropje" }), u({ "I.", "I." }) },
        LabelCase { "numbersAbove3999StayDecimal", u({ "4000" }), u({ "4000." }) },
        LabelCase { "blankAndStoreyNamesFallBackToCounter", u({ "Nadstropje", "   ", "Zgornja etaža" }),
            u({ "I.", "II.", "III." }) },
        LabelCase { "numberAnywhereBeatsInitials", u({ "3D studio" }), u({ "III." }) },
        LabelCase { "largeNumeralsAreGreedy", u({ "1994" }), u({ "MCMXCIV." }) }),
    [](const ::testing::TestParamInfo<LabelCase> &info) { return std::string(info.param.title); });

// The result is keyed by id, so two levels called "same" leave one entry, and the later "Mansarda"
// gives "M" instead of the "K" of "Klet".
TEST(ViewerFloorLevelLabels, aLaterLevelWithTheSameIdReplacesTheEarlierLabel)
{
    const QList<ZorvelFloorLevel> levels {
        { QStringLiteral("same"), QStringLiteral("Klet"), 0 },
        { QStringLiteral("same"), QStringLiteral("Mansarda"), 1 },
    };
    const QHash<QString, QString> labels = viewerFloorLevelLabels(levels);
    EXPECT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.value(QStringLiteral("same")), QStringLiteral("M"));
}

} // namespace
