/*
 * Checks the Slovenian sentences that the viewer builds around a count. One table holds a row for
 * each sentence, with a callable that makes it and the full text expected for each count. The loop
 * runs each callable over the shared list of counts and compares whole sentences, so verbs,
 * participles and punctuation are checked along with the noun. A new sentence needs only a new
 * row, but a change to the list of counts means changing every row, because texts and counts are
 * matched by position.
 */
#include "contract/viewer_count_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

// Each sentence over the counts whose last two digits choose each form, 0 and 11 included.
TEST(ViewerCountTexts, EachSentenceTakesTheFormsItsCountNeeds)
{
    // The counts fall into four groups by their last two digits: 1 and 101; 2 and 102; 3, 4 and
    // 103; and the rest, 0, 5, 105 and 111. Counts above 100 show that the hundreds are ignored,
    // and 111 shows that a final 1 is not enough for the singular, since its last two digits are
    // 11. The array is constexpr because its size is also the length of the expected lists.
    constexpr std::array<qint64, 11> counts { 0, 1, 2, 3, 4, 5, 101, 102, 103, 105, 111 };
    // The role of the noun in a sentence decides how many forms it shows. As an object it has
    // four: 1 fotografijo, 2 fotografiji, 3 fotografije, 5 fotografij. After "premik" it has two:
    // 1 and 101 give fotografije, the other counts fotografij. In captureMoveCountText the verb
    // and participle change as well, from "Premaknjena bo" for 1 to "Premaknjeni bosta" for 2,
    // "Premaknjene bodo" for 3 and "Premaknjenih bo" for 5. Forms copied from one row to another
    // can therefore be wrong even for the same noun.
    const struct
    {
        // Names the row in a failure message and plays no part in the comparison.
        const char *text;
        // Gives functions with different parameters one shape, with the lambda fixing whatever is
        // not under test. folderContentsText has two rows, one varying the folders beside 5 photos
        // and one varying the photos beside 0 folders, so each noun is seen to follow its own
        // number. In loadedEntriesText the first number stays 0 because the noun follows the
        // second: "0 od 1 naloženega zapisa". The project name "Hiša 100%" checks that a percent
        // sign in inserted text comes through unchanged.
        std::function<QString(qint64)> make;
        // Entry i belongs to counts[i], so the order matters. A list that is too long does not
        // compile, but one that is too short does: the remaining pointers are null, fromUtf8 turns
        // them into empty strings, and the comparison fails for those counts.
        std::array<const char *, counts.size()> expected;
    } cases[] = {
        { "export preparing", [](qint64 n) { return exportPreparingText(n); },
            { "Pripravljam 0 fotografij za izvoz …", "Pripravljam 1 fotografijo za izvoz …",
                "Pripravljam 2 fotografiji za izvoz …", "Pripravljam 3 fotografije za izvoz …",
                "Pripravljam 4 fotografije za izvoz …", "Pripravljam 5 fotografij za izvoz …",
                "Pripravljam 101 fotografijo za izvoz …", "Pripravljam 102 fotografiji za izvoz …",
                "Pripravljam 103 fotografije za izvoz …", "Pripravljam 105 fotografij za izvoz …",
                "Pripravljam 111 fotografij za izvoz …" } },
        { "export files", [](qint64 n) { return exportCreatedFilesText(n); },
            { "Izvoz je ustvaril 0 datotek.", "Izvoz je ustvaril 1 datoteko.", "Izvoz je ustvaril 2 datoteki.",
                "Izvoz je ustvaril 3 datoteke.", "Izvoz je ustvaril 4 datoteke.", "Izvoz je ustvaril 5 datotek.",
                "Izvoz je ustvaril 101 datoteko.", "Izvoz je ustvaril 102 datoteki.", "Izvoz je ustvaril 103 datoteke.",
                "Izvoz je ustvaril 105 datotek.", "Izvoz je ustvaril 111 datotek." } },
        { "move preparing", [](qint64 n) { return captureMovePreparingText(n); },
            { "Pripravljam varni premik 0 fotografij…", "Pripravljam varni premik 1 fotografije…",
                "Pripravljam varni premik 2 fotografij…", "Pripravljam varni premik 3 fotografij…",
                "Pripravljam varni premik 4 fotografij…", "Pripravljam varni premik 5 fotografij…",
                "Pripravljam varni premik 101 fotografije…", "Pripravljam varni premik 102 fotografij…",
                "Pripravljam varni premik 103 fotografij…", "Pripravljam varni premik 105 fotografij…",
                "Pripravljam varni premik 111 fotografij…" } },
        { "move count", [](qint64 n) { return captureMoveCountText(n); },
            { "Premaknjenih bo 0 fotografij.", "Premaknjena bo 1 fotografija.", "Premaknjeni bosta 2 fotografiji.",
                "Premaknjene bodo 3 fotografije.", "Premaknjene bodo 4 fotografije.", "Premaknjenih bo 5 fotografij.",
                "Premaknjena bo 101 fotografija.", "Premaknjeni bosta 102 fotografiji.",
                "Premaknjene bodo 103 fotografije.", "Premaknjenih bo 105 fotografij.",
                "Premaknjenih bo 111 fotografij." } },
        { "moved", [](qint64 n) { return captureMovedText(n, QStringLiteral("Hiša 100%")); },
            { "0 fotografij je premaknjenih v projekt »Hiša 100%«.",
                "1 fotografija je premaknjena v projekt »Hiša 100%«.",
                "2 fotografiji sta premaknjeni v projekt »Hiša 100%«.",
                "3 fotografije so premaknjene v projekt »Hiša 100%«.",
                "4 fotografije so premaknjene v projekt »Hiša 100%«.",
                "5 fotografij je premaknjenih v projekt »Hiša 100%«.",
                "101 fotografija je premaknjena v projekt »Hiša 100%«.",
                "102 fotografiji sta premaknjeni v projekt »Hiša 100%«.",
                "103 fotografije so premaknjene v projekt »Hiša 100%«.",
                "105 fotografij je premaknjenih v projekt »Hiša 100%«.",
                "111 fotografij je premaknjenih v projekt »Hiša 100%«." } },
        { "unorganized title", [](qint64 n) { return unorganizedPhotosTitle(n); },
            { "Neurejeno · 0 fotografij", "Neurejeno · 1 fotografija", "Neurejeno · 2 fotografiji",
                "Neurejeno · 3 fotografije", "Neurejeno · 4 fotografije", "Neurejeno · 5 fotografij",
                "Neurejeno · 101 fotografija", "Neurejeno · 102 fotografiji", "Neurejeno · 103 fotografije",
                "Neurejeno · 105 fotografij", "Neurejeno · 111 fotografij" } },
        { "DXF left out", [](qint64 n) { return floorPlanLeftOutText(n); },
            { "brez 0 oddaljenih elementov DXF", "brez 1 oddaljenega elementa DXF", "brez 2 oddaljenih elementov DXF",
                "brez 3 oddaljenih elementov DXF", "brez 4 oddaljenih elementov DXF", "brez 5 oddaljenih elementov DXF",
                "brez 101 oddaljenega elementa DXF", "brez 102 oddaljenih elementov DXF",
                "brez 103 oddaljenih elementov DXF", "brez 105 oddaljenih elementov DXF",
                "brez 111 oddaljenih elementov DXF" } },
        { "PDF pages", [](qint64 n) { return pdfPageCountText(n); },
            { "PDF vsebuje 0 strani.", "PDF vsebuje 1 stran.", "PDF vsebuje 2 strani.", "PDF vsebuje 3 strani.",
                "PDF vsebuje 4 strani.", "PDF vsebuje 5 strani.", "PDF vsebuje 101 stran.", "PDF vsebuje 102 strani.",
                "PDF vsebuje 103 strani.", "PDF vsebuje 105 strani.", "PDF vsebuje 111 strani." } },
        { "folder contents", [](qint64 n) { return folderContentsText(n, 5); },
            { "0 podmap in 5 fotografij z meritvami", "1 podmapo in 5 fotografij z meritvami",
                "2 podmapi in 5 fotografij z meritvami", "3 podmape in 5 fotografij z meritvami",
                "4 podmape in 5 fotografij z meritvami", "5 podmap in 5 fotografij z meritvami",
                "101 podmapo in 5 fotografij z meritvami", "102 podmapi in 5 fotografij z meritvami",
                "103 podmape in 5 fotografij z meritvami", "105 podmap in 5 fotografij z meritvami",
                "111 podmap in 5 fotografij z meritvami" } },
        { "folder photos", [](qint64 n) { return folderContentsText(0, n); },
            { "0 podmap in 0 fotografij z meritvami", "0 podmap in 1 fotografijo z meritvami",
                "0 podmap in 2 fotografiji z meritvami", "0 podmap in 3 fotografije z meritvami",
                "0 podmap in 4 fotografije z meritvami", "0 podmap in 5 fotografij z meritvami",
                "0 podmap in 101 fotografijo z meritvami", "0 podmap in 102 fotografiji z meritvami",
                "0 podmap in 103 fotografije z meritvami", "0 podmap in 105 fotografij z meritvami",
                "0 podmap in 111 fotografij z meritvami" } },
        { "layer elements", [](qint64 n) { return layerElementCountText(n); },
            { "0 elementov", "1 element", "2 elementa", "3 elementi", "4 elementi", "5 elementov", "101 element",
                "102 elementa", "103 elementi", "105 elementov", "111 elementov" } },
        { "measurements", [](qint64 n) { return measurementCountText(n); },
            { "0 meritev", "1 meritev", "2 meritvi", "3 meritve", "4 meritve", "5 meritev", "101 meritev",
                "102 meritvi", "103 meritve", "105 meritev", "111 meritev" } },
        { "sketch elements", [](qint64 n) { return sketchElementCountsText(n, n, n, n); },
            { "0 črt · 0 površin · 0 opomb · 0 oznak", "1 črta · 1 površina · 1 opomba · 1 oznaka",
                "2 črti · 2 površini · 2 opombi · 2 oznaki", "3 črte · 3 površine · 3 opombe · 3 oznake",
                "4 črte · 4 površine · 4 opombe · 4 oznake", "5 črt · 5 površin · 5 opomb · 5 oznak",
                "101 črta · 101 površina · 101 opomba · 101 oznaka",
                "102 črti · 102 površini · 102 opombi · 102 oznaki",
                "103 črte · 103 površine · 103 opombe · 103 oznake", "105 črt · 105 površin · 105 opomb · 105 oznak",
                "111 črt · 111 površin · 111 opomb · 111 oznak" } },
        { "notes and markers", [](qint64 n) { return notesAndMarkersText(n, n); },
            { "0 opomb · 0 markerjev", "1 opomba · 1 marker", "2 opombi · 2 markerja", "3 opombe · 3 markerji",
                "4 opombe · 4 markerji", "5 opomb · 5 markerjev", "101 opomba · 101 marker",
                "102 opombi · 102 markerja", "103 opombe · 103 markerji", "105 opomb · 105 markerjev",
                "111 opomb · 111 markerjev" } },
        { "loaded entries", [](qint64 n) { return loadedEntriesText(0, n); },
            { "0 od 0 naloženih zapisov", "0 od 1 naloženega zapisa", "0 od 2 naloženih zapisov",
                "0 od 3 naloženih zapisov", "0 od 4 naloženih zapisov", "0 od 5 naloženih zapisov",
                "0 od 101 naloženega zapisa", "0 od 102 naloženih zapisov", "0 od 103 naloženih zapisov",
                "0 od 105 naloženih zapisov", "0 od 111 naloženih zapisov" } },
    };
    for (const auto &c : cases) {
        // EXPECT_EQ does not stop the loop, so one run reports each wrong form, with the row name
        // and the count to find it by. The expected texts pass through fromUtf8 because they hold
        // letters and signs outside ASCII, such as š, » and ….
        for (std::size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(c.make(counts[i]), QString::fromUtf8(c.expected[i])) << c.text << ", " << counts[i];
    }
}

} // namespace
