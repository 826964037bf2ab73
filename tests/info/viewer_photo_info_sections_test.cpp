/*
 * Checks the list of information sections that photoInfoSections builds for one photo: which
 * sections appear, in which order, and the Slovene texts of their rows, notes and annotation
 * entries. A typical test takes a fixture input, changes its capture, metadata, document or
 * selection, builds the sections and looks one up by an id made of the photo's id and a fixed
 * suffix. The small readers at the top reduce a section to plain strings and lists, so a mismatch
 * prints as readable text. Because the sections are returned as a finished list, a test that
 * changes its input must build them again to see the effect.
 */
#include "src/info/viewer_photo_info_sections.h"
#include "tests/info/info_fixtures.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

namespace {

using info_fixtures::section;

// Keeps the row order, so comparing the result checks which rows exist and where they stand; an
// extra row fails the comparison too.
QStringList labels(const PhotoInfoSection &s)
{
    QStringList result;
    for (const PhotoInfoRow &row : s.rows())
        result.append(row.label);
    return result;
}

// Gives a placeholder in angle brackets when the section or the row is absent. A failed EXPECT_EQ
// then prints which of the two was missing, and the test goes on without dereferencing an empty
// optional.
QString value(const std::optional<PhotoInfoSection> &s, const QString &label)
{
    if (!s)
        return QStringLiteral("<no section>");
    const std::optional<PhotoInfoRow> row = s->row(label);
    return row ? row->value : QStringLiteral("<no row>");
}

// The children of a section are variants. std::get_if yields null for a child of another kind, so
// those are skipped while the annotations keep their order.
QList<PhotoInfoAnnotation> annotations(const PhotoInfoSection &s)
{
    QList<PhotoInfoAnnotation> result;
    for (const PhotoInfoChild &child : s.children) {
        if (const auto *item = std::get_if<PhotoInfoAnnotation>(&child))
            result.append(*item);
    }
    return result;
}

// Takes only the note children, so an empty list means that the section carries no note at all.
// The camera checks rely on this.
QStringList notes(const PhotoInfoSection &s)
{
    QStringList result;
    for (const PhotoInfoChild &child : s.children) {
        if (const auto *note = std::get_if<PhotoInfoNote>(&child))
            result.append(note->text);
    }
    return result;
}

class PhotoInfoSections : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture object for each test, so the zone is set before the test body
    // runs and held until it ends. The expected clock times, such as 07:08:09, must not depend on
    // the zone of the machine.
    ScopedTimeZone zone { "UTC" };
};

TEST_F(PhotoInfoSections, ACaptureOfAPackageListsAllSectionsInOrderWithItsProjectAndChecksums)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    ZorvelProject project = fixtures::project();
    // The spaces around the text are deliberate: the row further down expects it without them,
    // which shows that the value is trimmed.
    project.address = QStringLiteral("  Trubarjeva 5, Ljubljana ");
    // Puts the changed project into a new package around the same capture. Changing the local
    // project alone would not reach the input.
    input.package = info_fixtures::package({ input.capture }, {}, project);

    const QList<PhotoInfoSection> sections = photoInfoSections(input);

    // Comparing all ids as one list fixes both the number of sections and their order. The lookups
    // by sections[0] and sections.last() below depend on that order.
    QStringList ids;
    for (const PhotoInfoSection &s : sections)
        ids.append(s.id);
    EXPECT_EQ(ids,
        (QStringList { QStringLiteral("capture-1-photograph"), QStringLiteral("capture-1-camera"),
            QStringLiteral("capture-1-location"), QStringLiteral("capture-1-project-context"),
            QStringLiteral("capture-1-annotations"), QStringLiteral("capture-1-integrity") }));

    const PhotoInfoSection &photo = sections[0];
    EXPECT_EQ(photo.title, QStringLiteral("Fotografija"));
    EXPECT_EQ(photo.subtitle, QStringLiteral("Severna stena"));
    EXPECT_EQ(labels(photo),
        (QStringList { QStringLiteral("Ime"), QStringLiteral("Izvorna datoteka"), QStringLiteral("Posneto"),
            QStringLiteral("Posodobljeno"), QStringLiteral("Ločljivost"), QStringLiteral("Vrsta datoteke"),
            QStringLiteral("Velikost datoteke") }));
    // The reader takes an optional, so the plain reference is wrapped, which copies the section.
    EXPECT_EQ(value(std::optional(photo), QStringLiteral("Izvorna datoteka")), QStringLiteral("IMG_0001.jpg"));
    // The word after the dot names the source of the time. Here it is the project; other tests
    // expect the EXIF data or the date of the file.
    EXPECT_EQ(value(std::optional(photo), QStringLiteral("Posneto")), QStringLiteral("05.03.2024 07:08:09 · projekt"));
    EXPECT_EQ(photo.row(QStringLiteral("Posneto"))->key, QStringLiteral("photo-info-captured"));
    EXPECT_EQ(value(std::optional(photo), QStringLiteral("Ločljivost")), QStringLiteral("4000 × 3000 px"));
    EXPECT_EQ(value(std::optional(photo), QStringLiteral("Vrsta datoteke")), QStringLiteral("image/png"));
    EXPECT_EQ(value(std::optional(photo), QStringLiteral("Velikost datoteke")), QStringLiteral("1,5 KB"));

    const std::optional<PhotoInfoSection> projectSection
        = section(sections, QStringLiteral("capture-1-project-context"));
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(projectSection);
    EXPECT_EQ(projectSection->title, QStringLiteral("Podatki o projektu"));
    EXPECT_EQ(projectSection->subtitle, QStringLiteral("Stanovanje Novak"));
    EXPECT_EQ(value(projectSection, QStringLiteral("Projekt")), QStringLiteral("Stanovanje Novak"));
    EXPECT_EQ(value(projectSection, QStringLiteral("Naslov projekta")), QStringLiteral("Trubarjeva 5, Ljubljana"));
    EXPECT_EQ(value(projectSection, QStringLiteral("Prostor")), QStringLiteral("Kuhinja"));

    const PhotoInfoSection &integrity = sections.last();
    EXPECT_EQ(integrity.subtitle, QStringLiteral("Kontrolna vsota je preverjena"));
    // Stops the test on a wrong count, since the rows are then read by index.
    ASSERT_EQ(integrity.rows().size(), 2);
    // Whole rows are compared, so the flag and the empty key count as much as label and text. The
    // two checksums use different letters, so swapped rows would be noticed.
    EXPECT_EQ(integrity.rows()[0],
        (PhotoInfoRow { QStringLiteral("Kontrolna vsota fotografije"), QString(64, QLatin1Char('a')), true, {} }));
    EXPECT_EQ(integrity.rows()[1],
        (PhotoInfoRow { QStringLiteral("Kontrolna vsota projekta"), QString(64, QLatin1Char('b')), true, {} }));
}

// Uses the fixture project as it is. The address row is not dropped when there is nothing to show;
// it stays and says that there is no data.
TEST_F(PhotoInfoSections, AProjectWithoutAnAddressSaysSo)
{
    const QList<PhotoInfoSection> sections = photoInfoSections(info_fixtures::packageInput());
    EXPECT_EQ(value(section(sections, QStringLiteral("capture-1-project-context")), QStringLiteral("Naslov projekta")),
        QStringLiteral("Ni podatka"));
}

// A photo outside a package has five sections instead of six: the project section is gone, and the
// integrity section shrinks to the checksum of the photo itself.
TEST_F(PhotoInfoSections, AStandalonePngHasNoProjectSectionNoProjectChecksumAndNoExif)
{
    const QList<PhotoInfoSection> sections = photoInfoSections(info_fixtures::standaloneInput());

    EXPECT_EQ(sections.size(), 5);
    EXPECT_FALSE(section(sections, QStringLiteral("photo-1-project-context")));
    const std::optional<PhotoInfoSection> photo = section(sections, QStringLiteral("photo-1-photograph"));
    EXPECT_EQ(photo->subtitle, QStringLiteral("tloris.png"));
    // With neither a project nor EXIF data to give a time, the date of the file is used, and the
    // suffix says so.
    EXPECT_EQ(value(photo, QStringLiteral("Posneto")), QStringLiteral("05.03.2024 07:08:09 · datum datoteke"));

    const std::optional<PhotoInfoSection> camera = section(sections, QStringLiteral("photo-1-camera"));
    EXPECT_EQ(camera->subtitle, QStringLiteral("Ni podatkov o fotoaparatu"));
    // Device and lens keep their rows even without EXIF data and show a text in place of a value.
    // The other camera rows appear when their fact is known.
    EXPECT_EQ(labels(*camera), (QStringList { QStringLiteral("Naprava"), QStringLiteral("Objektiv") }));
    EXPECT_EQ(value(camera, QStringLiteral("Naprava")), QStringLiteral("Ni zapisano v fotografiji"));
    EXPECT_EQ(value(camera, QStringLiteral("Objektiv")), QStringLiteral("Ni zapisano v fotografiji"));
    // This note belongs to metadata without a single readable fact. One fact is enough to remove
    // it, as the later test with just an ISO value and a latitude shows.
    EXPECT_EQ(notes(*camera), (QStringList { QStringLiteral("Fotografija ne vsebuje berljivih podatkov EXIF.") }));

    const std::optional<PhotoInfoSection> location = section(sections, QStringLiteral("photo-1-location"));
    EXPECT_EQ(location->subtitle, QStringLiteral("Lokacija ni zabeležena"));
    // Without a position the section has this one row; source, accuracy and altitude are not
    // listed as empty rows.
    EXPECT_EQ(labels(*location), (QStringList { QStringLiteral("Koordinate GPS") }));
    EXPECT_EQ(
        value(location, QStringLiteral("Koordinate GPS")), QStringLiteral("Lokacija te fotografije ni zabeležena"));

    const std::optional<PhotoInfoSection> integrity = section(sections, QStringLiteral("photo-1-integrity"));
    EXPECT_EQ(labels(*integrity), (QStringList { QStringLiteral("Kontrolna vsota fotografije") }));
}

// The capture and the metadata carry different positions, so the expected texts tell which one was
// used. EXIF must win as a whole: its altitude of 295,5 m is shown, and nothing of the capture's
// 45.5, 13.7 or 12 m may be mixed in.
TEST_F(PhotoInfoSections, ExifFactsFillTheCameraAndWinOverTheCaptureLocation)
{
    ZorvelCapture capture = fixtures::capture();
    capture.location = ZorvelCaptureLocation { .latitude = 45.5,
        .longitude = 13.7,
        .horizontalAccuracyMeters = 5,
        .altitudeMeters = 12,
        .capturedAt = fixtures::fixedTime() };
    const QList<PhotoInfoSection> sections
        = photoInfoSections(info_fixtures::packageInput(capture, info_fixtures::fullMetadata()));

    // The hour tells the sources apart: EXIF gives 06:08:09, while the same photo without EXIF
    // data reads 07:08:09 from the project.
    EXPECT_EQ(value(section(sections, QStringLiteral("capture-1-photograph")), QStringLiteral("Posneto")),
        QStringLiteral("05.03.2024 06:08:09 · EXIF"));

    const std::optional<PhotoInfoSection> camera = section(sections, QStringLiteral("capture-1-camera"));
    EXPECT_EQ(camera->subtitle, QStringLiteral("Canon EOS R6"));
    // The full list in its fixed order. Comparing it with the shorter lists in the neighbouring
    // tests shows which rows are optional.
    EXPECT_EQ(labels(*camera),
        (QStringList { QStringLiteral("Naprava"), QStringLiteral("Objektiv"), QStringLiteral("Čas osvetlitve"),
            QStringLiteral("Zaslonka"), QStringLiteral("ISO"), QStringLiteral("Goriščna razdalja"),
            QStringLiteral("Usmerjenost"), QStringLiteral("Programska oprema") }));
    EXPECT_EQ(value(camera, QStringLiteral("Objektiv")), QStringLiteral("Canon RF 24-105mm"));
    EXPECT_EQ(value(camera, QStringLiteral("Čas osvetlitve")), QStringLiteral("1/250 s"));
    EXPECT_EQ(value(camera, QStringLiteral("Zaslonka")), QStringLiteral("f/4"));
    EXPECT_EQ(value(camera, QStringLiteral("ISO")), QStringLiteral("400"));
    // Measured values are written with a decimal comma, so 35.5 becomes 35,5.
    EXPECT_EQ(value(camera, QStringLiteral("Goriščna razdalja")), QStringLiteral("35,5 mm"));
    EXPECT_EQ(value(camera, QStringLiteral("Usmerjenost")), QStringLiteral("Zasukano za 90° v desno"));
    EXPECT_EQ(value(camera, QStringLiteral("Programska oprema")), QStringLiteral("Firmware 1.8"));
    EXPECT_TRUE(notes(*camera).isEmpty());

    const std::optional<PhotoInfoSection> location = section(sections, QStringLiteral("capture-1-location"));
    // Coordinates keep a decimal point and six decimals, because here the comma separates latitude
    // from longitude.
    EXPECT_EQ(location->subtitle, QStringLiteral("46.056900, 14.505800"));
    // There is no accuracy row, although the capture has an accuracy of 5 m: that figure belongs
    // to the position that was not used.
    EXPECT_EQ(labels(*location),
        (QStringList { QStringLiteral("Koordinate GPS"), QStringLiteral("Vir"), QStringLiteral("Nadmorska višina") }));
    EXPECT_EQ(location->row(QStringLiteral("Koordinate GPS"))->key, QStringLiteral("photo-info-location"));
    EXPECT_EQ(value(location, QStringLiteral("Vir")), QStringLiteral("Lokacija iz fotografije (EXIF)"));
    EXPECT_EQ(value(location, QStringLiteral("Nadmorska višina")), QStringLiteral("295,5 m nad morjem"));
}

// Each fact is judged on its own. The ISO value adds its row, the other optional rows stay away,
// and the lone latitude does not count as a position.
TEST_F(PhotoInfoSections, OnlySomeExifFactsShowOnlyTheirRowsAndNoMissingExifNote)
{
    ViewerPhotoMetadata metadata;
    metadata.iso = 100;
    metadata.latitude = 46.0; // without a longitude, no EXIF coordinates
    const QList<PhotoInfoSection> sections
        = photoInfoSections(info_fixtures::packageInput(fixtures::capture(), metadata));

    const std::optional<PhotoInfoSection> camera = section(sections, QStringLiteral("capture-1-camera"));
    EXPECT_EQ(labels(*camera),
        (QStringList { QStringLiteral("Naprava"), QStringLiteral("Objektiv"), QStringLiteral("ISO") }));
    EXPECT_TRUE(notes(*camera).isEmpty());
    // The capture brings no location either, so with an incomplete EXIF pair there is nothing to
    // fall back on and the row says that no location was recorded.
    EXPECT_EQ(value(section(sections, QStringLiteral("capture-1-location")), QStringLiteral("Koordinate GPS")),
        QStringLiteral("Lokacija te fotografije ni zabeležena"));
}

// Without EXIF data the capture's own location is used. This is the case in which the accuracy
// gets a row, and the source row names the capture data instead of the photo.
TEST_F(PhotoInfoSections, TheCaptureLocationShowsItsSourceAccuracyAndAltitude)
{
    ZorvelCapture capture = fixtures::capture();
    capture.location = ZorvelCaptureLocation { .latitude = 45.5,
        .longitude = 13.7,
        .horizontalAccuracyMeters = 4.25,
        .altitudeMeters = 301,
        .capturedAt = fixtures::fixedTime() };
    const QList<PhotoInfoSection> sections = photoInfoSections(info_fixtures::packageInput(capture));

    const std::optional<PhotoInfoSection> location = section(sections, QStringLiteral("capture-1-location"));
    EXPECT_EQ(value(location, QStringLiteral("Koordinate GPS")), QStringLiteral("45.500000, 13.700000"));
    EXPECT_EQ(value(location, QStringLiteral("Vir")), QStringLiteral("Podatki zajema Zorvel"));
    // The fraction of 4.25 is kept, while the whole number 301 in the next row is written without
    // decimals.
    EXPECT_EQ(value(location, QStringLiteral("Natančnost")), QStringLiteral("±4,25 m"));
    EXPECT_EQ(value(location, QStringLiteral("Nadmorska višina")), QStringLiteral("301 m nad morjem"));
}

// An empty document does not remove the section. It keeps its title, counts to zero in the
// subtitle and holds one note in place of the entries.
TEST_F(PhotoInfoSections, ADocumentWithoutNotesOrMarkersSaysSo)
{
    const QList<PhotoInfoSection> sections = photoInfoSections(info_fixtures::packageInput());
    const std::optional<PhotoInfoSection> list = section(sections, QStringLiteral("capture-1-annotations"));
    EXPECT_EQ(list->title, QStringLiteral("Opombe in oznake"));
    EXPECT_EQ(list->subtitle, QStringLiteral("0 opomb · 0 markerjev"));
    EXPECT_EQ(notes(*list), (QStringList { QStringLiteral("Na tej fotografiji ni shranjenih opomb ali oznak.") }));
    EXPECT_TRUE(annotations(*list).isEmpty());
}

// Text notes come first and markers after them, each in document order, so entries 0 and 1 are
// notes and entries 2 to 4 are markers. The selection index does not follow this joint numbering:
// it points into the document's own list of that kind, so entry 4 selects marker 2.
TEST_F(PhotoInfoSections, NotesThenMarkersAreListedWithTheirTextsIconsAndTargets)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    SketchTextNote lost = fixtures::textNote(QStringLiteral("note-2"), QStringLiteral("Brez sloja"));
    // No layer has this id. The note must still be listed, with a text for an unknown layer as its
    // subtitle.
    lost.layerId = QStringLiteral("layer-gone");
    input.document.textNotes = { fixtures::textNote(QStringLiteral("note-1"), QStringLiteral("Preveri vlago")), lost };
    SketchMarker link = fixtures::marker(QStringLiteral("marker-1"));
    link.symbol = SketchMarkerSymbol::photoLink;
    // A label of spaces counts as empty, so the title falls back to a numbered one.
    link.label = QStringLiteral("  ");
    // The id must come back unchanged on the entry of this marker, while the next marker, which
    // sets none, must have an empty target.
    link.targetCaptureId = QStringLiteral("capture-9");
    SketchMarker note = fixtures::marker(QStringLiteral("marker-2"));
    note.symbol = SketchMarkerSymbol::note;
    note.note = QStringLiteral(" Razpoka nad vrati ");
    SketchMarker plain = fixtures::marker(QStringLiteral("marker-3"));
    plain.label.clear();
    // Unequal coordinates, so that x and y exchanged on the way to the entry would be noticed.
    plain.position = { 0.7, 0.2 };
    input.document.markers = { link, note, plain };

    const std::optional<PhotoInfoSection> list
        = section(photoInfoSections(input), QStringLiteral("capture-1-annotations"));
    // Slovene picks the word form by the count: two notes are "opombi" and three markers
    // "markerji", while zero gives "opomb" and "markerjev" in the test above.
    EXPECT_EQ(list->subtitle, QStringLiteral("2 opombi · 3 markerji"));
    const QList<PhotoInfoAnnotation> items = annotations(*list);
    // Guards the reads by index that follow.
    ASSERT_EQ(items.size(), 5);

    EXPECT_EQ(items[0].key, QStringLiteral("photo-info-text-note-note-1"));
    EXPECT_EQ(items[0].icon, photo_info_icons::text);
    EXPECT_EQ(items[0].title, QStringLiteral("Preveri vlago"));
    EXPECT_EQ(items[0].subtitle, QStringLiteral("Dimenzije"));
    EXPECT_EQ(items[0].selection, (SketchSelection { SketchElementKind::text, 0 }));
    EXPECT_EQ(items[1].subtitle, QStringLiteral("Neznan sloj"));
    EXPECT_EQ(items[1].selection, (SketchSelection { SketchElementKind::text, 1 }));

    EXPECT_EQ(items[2].key, QStringLiteral("photo-info-marker-marker-1"));
    EXPECT_EQ(items[2].icon, photo_info_icons::addPhoto);
    // The number is the place among the markers, counted from one. Marker index 0 gives 1, and the
    // last marker gives 3 although it is the fifth entry.
    EXPECT_EQ(items[2].title, QStringLiteral("Oznaka 1"));
    EXPECT_EQ(items[2].subtitle, QStringLiteral("Povezana fotografija"));
    EXPECT_EQ(items[2].targetCaptureId, QStringLiteral("capture-9"));
    EXPECT_EQ(items[2].subtitleMaxLines, 3);

    EXPECT_EQ(items[3].icon, photo_info_icons::stickyNote);
    // This marker keeps the label it got from the fixture, so that label is the title and its own
    // note, trimmed, becomes the subtitle.
    EXPECT_EQ(items[3].title, QStringLiteral("Vtičnica"));
    EXPECT_EQ(items[3].subtitle, QStringLiteral("Razpoka nad vrati"));
    EXPECT_FALSE(items[3].targetCaptureId);

    // The third marker with an empty label, no note and the pin symbol.
    EXPECT_EQ(items[4].icon, photo_info_icons::pin);
    EXPECT_EQ(items[4].title, QStringLiteral("Oznaka 3"));
    EXPECT_EQ(items[4].subtitle, QStringLiteral("Označevalec"));
    EXPECT_EQ(items[4].selection, (SketchSelection { SketchElementKind::marker, 2 }));
    EXPECT_EQ(items[4].position.x, 0.7);
    EXPECT_EQ(items[4].position.y, 0.2);
}

TEST_F(PhotoInfoSections, TheMeasurementSectionAppearsOnlyForASelectedLineThatExists)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    input.document.lines = { fixtures::measuredLine(QStringLiteral("line-1")) };
    input.document.areas = { fixtures::area(QStringLiteral("area-1")) };
    const QString id = QStringLiteral("capture-1-measurement-metadata");

    const struct
    {
        std::optional<SketchSelection> selection;
        bool shown;
    } cases[] = {
        { std::nullopt, false },
        { SketchSelection { SketchElementKind::line, 0 }, true },
        { SketchSelection { SketchElementKind::line, 1 }, false },
        { SketchSelection { SketchElementKind::line, -1 }, false },
        { SketchSelection { SketchElementKind::area, 0 }, false },
    };
    for (const auto &c : cases) {
        input.selection = c.selection;
        // Prints the index of the failing case; -99 stands for no selection, since no case uses it
        // as an index.
        EXPECT_EQ(section(photoInfoSections(input), id).has_value(), c.shown)
            << (c.selection ? c.selection->index : -99);
    }
}

TEST_F(PhotoInfoSections, ASelectedLineWithoutHistoryReadsNotRecorded)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    // The last argument is the measured length, which the subtitle shows as 2500 mm.
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.1 }, { 0.5, 0.1 }, 2500);
    line.pattern = SketchLinePattern::dashed;
    line.strokeWidth = 2.5;
    input.document.lines = { line };
    input.selection = SketchSelection { SketchElementKind::line, 0 };

    const std::optional<PhotoInfoSection> s
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, QStringLiteral("Podatki o meritvi"));
    EXPECT_EQ(s->subtitle, QStringLiteral("2500 mm"));
    // There are no rows for a laser meter or its connection, which need a history entry with a
    // device, and a line on its own gets no polyline rows.
    EXPECT_EQ(labels(*s),
        (QStringList { QStringLiteral("Videz"), QStringLiteral("Zadnji zapis"), QStringLiteral("Število zapisov"),
            QStringLiteral("Oznaka vnosa"), QStringLiteral("ID meritve"), QStringLiteral("ID sloja"),
            QStringLiteral("ID fotografije"), QStringLiteral("Ime sloja") }));
    EXPECT_EQ(value(s, QStringLiteral("Videz")), QStringLiteral("Črtkana črta, 2,5 px"));
    EXPECT_EQ(value(s, QStringLiteral("Zadnji zapis")), QStringLiteral("Ni zabeleženo"));
    EXPECT_EQ(value(s, QStringLiteral("Število zapisov")), QStringLiteral("0"));
    EXPECT_EQ(value(s, QStringLiteral("Oznaka vnosa")), QStringLiteral("Ni zabeleženo"));
    // Compared as a whole row, so that the flag and the key are checked along with the text.
    EXPECT_EQ(*s->row(QStringLiteral("ID meritve")),
        (PhotoInfoRow { QStringLiteral("ID meritve"), QStringLiteral("line-1"), true,
            QStringLiteral("photo-info-measurement-id") }));
    EXPECT_TRUE(s->row(QStringLiteral("ID sloja"))->monospace);
    EXPECT_EQ(value(s, QStringLiteral("ID fotografije")), QStringLiteral("capture-1"));
    EXPECT_EQ(value(s, QStringLiteral("Ime sloja")), QStringLiteral("Dimenzije"));

    // Switching units off changes the text and not the number: the same line now reads 2500. The
    // sections are built again, because the earlier result does not follow the input.
    input.showMeasurementUnits = false;
    EXPECT_EQ(section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"))->subtitle,
        QStringLiteral("2500"));
}

// Two entries are recorded. The last one supplies the action, time, input label and device, while
// the count covers both.
TEST_F(PhotoInfoSections, TheLastHistoryEntryWithALaserMeterGivesItsFacts)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"));
    // A text note on a missing layer says so in its subtitle; a measurement on a missing layer
    // leaves out the layer name row instead.
    line.layerId = QStringLiteral("layer-missing");
    // The argument is in seconds: 120 after 07:08:09 gives the 07:10:09 expected below. The older
    // entry with 60 would read 07:09:09, so picking the wrong one shows.
    MeasurementAuditEntry last = fixtures::auditEntry(120);
    last.action = MeasurementAuditAction::changed;
    last.inputLabel = QStringLiteral("Bluetooth");
    last.device = fixtures::device(QStringLiteral("Leica"), QStringLiteral("DISTO D2"));
    line.history = { fixtures::auditEntry(60), last };
    input.document.lines = { line };
    input.selection = SketchSelection { SketchElementKind::line, 0 };

    const std::optional<PhotoInfoSection> s
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    ASSERT_TRUE(s);
    EXPECT_EQ(value(s, QStringLiteral("Zadnji zapis")), QStringLiteral("Meritev spremenjena · 05.03.2024 07:10:09"));
    EXPECT_EQ(value(s, QStringLiteral("Število zapisov")), QStringLiteral("2"));
    EXPECT_EQ(value(s, QStringLiteral("Oznaka vnosa")), QStringLiteral("Bluetooth"));
    EXPECT_EQ(value(s, QStringLiteral("Laserski merilnik")), QStringLiteral("Leica DISTO D2"));
    EXPECT_EQ(value(s, QStringLiteral("Povezava")), QStringLiteral("Bluetooth LE (GATT)"));
    // The line's layer does not exist.
    EXPECT_FALSE(s->row(QStringLiteral("Ime sloja")));
}

// Calls the label function directly, so that the transports can be checked without building a
// device, a history and a selection for each.
TEST_F(PhotoInfoSections, TransportsHaveTheirLabels)
{
    EXPECT_EQ(
        photoInfoTransportLabel(MeasurementDeviceTransport::bluetoothKeyboard), QStringLiteral("Tipkovnica Bluetooth"));
    EXPECT_EQ(photoInfoTransportLabel(MeasurementDeviceTransport::bluetoothClassicSpp),
        QStringLiteral("Bluetooth Classic SPP"));
    EXPECT_EQ(photoInfoTransportLabel(MeasurementDeviceTransport::bleGatt), QStringLiteral("Bluetooth LE (GATT)"));
    EXPECT_EQ(photoInfoTransportLabel(MeasurementDeviceTransport::simulator), QStringLiteral("Simulator"));
}

// Three lines A–B, B–C, C–A linked by node ids; `measured` of them carry 1000 mm.
QList<MeasurementLine> triangle(int measured)
{
    const NormalizedPoint a { 0.1, 0.1 }, b { 0.5, 0.1 }, c { 0.3, 0.5 };
    // The end point of each pair is the start point of the next, and the last pair returns to the
    // first point.
    const QList<std::pair<NormalizedPoint, NormalizedPoint>> ends { { a, b }, { b, c }, { c, a } };
    const QStringList nodes { QStringLiteral("n-a"), QStringLiteral("n-b"), QStringLiteral("n-c") };
    QList<MeasurementLine> lines;
    for (int i = 0; i < 3; ++i) {
        // Lines with an index below the argument get a length and the rest stay pending, so 3
        // measures the whole ring and 0 none of it.
        MeasurementLine line = i < measured
            ? fixtures::measuredLine(QStringLiteral("line-%1").arg(i), ends[i].first, ends[i].second, 1000)
            : fixtures::pendingLine(QStringLiteral("line-%1").arg(i), ends[i].first, ends[i].second);
        line.startNodeId = nodes[i];
        line.endNodeId = nodes[(i + 1) % 3];
        lines.append(line);
    }
    return lines;
}

TEST_F(PhotoInfoSections, APolylineShowsItsSegmentsLengthAndArea)
{
    ViewerPhotoInfoInput input = info_fixtures::packageInput();
    input.selection = SketchSelection { SketchElementKind::line, 0 };

    input.document.lines = triangle(3);
    const std::optional<PhotoInfoSection> closed
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    // Measured segments over all segments.
    EXPECT_EQ(value(closed, QStringLiteral("Odseki lomljenke")), QStringLiteral("3/3"));
    // Three sides of 1000 mm make 3000 mm, shown as 3 m. The label for a perimeter is used because
    // the chain is closed.
    EXPECT_EQ(value(closed, QStringLiteral("Obseg")), QStringLiteral("3 m"));
    // The area is an estimate, so the exact figure is left open and just the unit and the decimal
    // comma are checked. An equilateral triangle with sides of 1 m has about 0.43 m², so a
    // fraction is expected.
    const QString area = value(closed, QStringLiteral("Ocenjena površina"));
    EXPECT_TRUE(area.endsWith(QStringLiteral(" m²"))) << area.toStdString();
    EXPECT_TRUE(area.contains(QLatin1Char(','))) << area.toStdString();

    // The perimeter must stay in metres without its unit, so 3 and not 3000.
    input.showMeasurementUnits = false;
    const std::optional<PhotoInfoSection> bare
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    EXPECT_EQ(value(bare, QStringLiteral("Obseg")), QStringLiteral("3"));
    EXPECT_FALSE(value(bare, QStringLiteral("Ocenjena površina")).endsWith(QStringLiteral("m²")));

    input.showMeasurementUnits = true;
    // With no length known, the perimeter row stays and says that the measuring is incomplete,
    // while the area row disappears.
    input.document.lines = triangle(0);
    const std::optional<PhotoInfoSection> unmeasured
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    EXPECT_EQ(value(unmeasured, QStringLiteral("Odseki lomljenke")), QStringLiteral("0/3"));
    EXPECT_EQ(value(unmeasured, QStringLiteral("Obseg")), QStringLiteral("Ni v celoti izmerjeno"));
    EXPECT_FALSE(unmeasured->row(QStringLiteral("Ocenjena površina")));

    // An open chain of two lines.
    QList<MeasurementLine> open = triangle(3);
    // Removing C–A leaves A–B and B–C, which no longer return to the start. Their 2 × 1000 mm are
    // shown as 2 m under a length label, and the perimeter row must be gone.
    open.removeLast();
    input.document.lines = open;
    const std::optional<PhotoInfoSection> chain
        = section(photoInfoSections(input), QStringLiteral("capture-1-measurement-metadata"));
    EXPECT_EQ(value(chain, QStringLiteral("Dolžina lomljenke")), QStringLiteral("2 m"));
    EXPECT_FALSE(chain->row(QStringLiteral("Obseg")));
}

} // namespace
