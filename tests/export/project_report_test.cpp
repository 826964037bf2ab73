/*
 * Checks the project report from its text helpers up to the finished PDF. The first tests call the
 * functions that build rows and texts directly; those on the ProjectReport fixture write a report
 * into a temporary folder and read its pages, metadata and pixels back with QPdfDocument. The
 * fixture's text() and metaData() read whichever file was last loaded, so write() or a load has to
 * come first. The failure tests expect a particular exception and then look for leftover files.
 */
#include "src/export/project_report.h"

#include "contract/file_system_exception.h"
#include "contract/viewer_value_formatters.h"
#include "src/export/project_report_texts.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/support/exif_builder.h"
#include "tests/support/project_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screenshot_path.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fills every test picture with one colour, so a single sampled pixel tells whether the picture
// was drawn there.
const QColor kPictureGreen(40, 120, 60);
// Written in lower case on purpose: the photo rows are expected to show it in upper case.
const QString kChecksum = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QByteArray pngOf(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The capture goes in twice, inside viewerCapture and as the item's own capture. Hidden line ids
// belong to the item, so a test can hide lines without changing the document.
ViewerProjectExportItem itemOf(const ZorvelCapture &capture, QSet<QString> hiddenLineIds = {})
{
    return ViewerProjectExportItem{
        .viewerCapture = ViewerCapture{.capture = capture, .sourcePath = QStringLiteral("/photos/source.jpg"),
            .mediaType = QStringLiteral("image/jpeg"), .byteLength = 10, .sha256 = kChecksum},
        .capture = capture,
        .hiddenLineIds = std::move(hiddenLineIds),
    };
}

RenderedReportPhoto photoOf(const ZorvelCapture &capture, ViewerPhotoMetadata metadata = ViewerPhotoMetadata::empty)
{
    // 440 x 330 is a 4:3 picture, a ratio the test of the framed box relies on.
    return RenderedReportPhoto{
        .item = itemOf(capture), .pngBytes = pngOf(QSize(440, 330), kPictureGreen), .metadata = std::move(metadata)};
}

// Holds one folder and one space for captures to refer to by id. Its capture list stays empty,
// because the photos are handed to the report as a separate argument.
std::shared_ptr<ViewerProjectPackage> packageOf(const ZorvelProject &project)
{
    return std::make_shared<ViewerProjectPackage>(QStringLiteral("/projects/project.zorvel"),
        QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"), QString(), project,
        QList<ZorvelFolder>{fixtures::folder(QStringLiteral("folder-1"))},
        QList<ZorvelSpace>{fixtures::space(QStringLiteral("space-1"))}, QList<ViewerCapture>{});
}

MeasurementDocument documentWithLines(int count)
{
    MeasurementDocument document = fixtures::emptyDocument();
    // Ids run from line-0 and values from 1000, so each line can be hidden by its id and
    // recognised by its value: the last of 60 lines has 1059.
    for (int i = 0; i < count; ++i)
        document.lines.append(fixtures::measuredLine(QStringLiteral("line-%1").arg(i), {0.1, 0.1}, {0.5, 0.1}, 1000 + i));
    return document;
}

// The page texts with line breaks and blanks dropped, for texts that the layout may wrap.
QString withoutBreaks(QString text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.remove(whiteSpace);
}

// Members are destroyed in reverse order, so the document lets go of its file before the folder is
// removed, and the time zone stays in force until the end.
class ProjectReport : public ::testing::Test
{
protected:
    // Writes the report and loads it.
    void write(const QList<RenderedReportPhoto> &photos, std::optional<QString> title = std::nullopt,
        const ZorvelProject &project = fixtures::project())
    {
        // The ASSERT macros return from the function they stand in, so this helper must stay void,
        // and a failure here does not by itself end the calling test.
        ASSERT_TRUE(folder.isValid());
        package = packageOf(project);
        path = folder.filePath(QStringLiteral("report.pdf"));
        // The cover test looks for fixedTime(3600) as the time of the report, and the table test
        // for values from formattedValueWithUnits(true), so both arguments are tied to those
        // expectations.
        writeProjectReport(fixtures::fixedTime(3600), *package, photos, true, title, path);
        ASSERT_EQ(document.load(path), QPdfDocument::Error::None);
    }

    QString text(int page) { return document.getAllText(page).text(); }
    QString metaData(QPdfDocument::MetaDataField field) { return document.metaData(field).toString(); }

    ScopedTimeZone zone{"Europe/Ljubljana"};
    QTemporaryDir folder;
    std::shared_ptr<ViewerProjectPackage> package;
    QString path;
    QPdfDocument document;
};

TEST(ReportJoinPresent, TrimsDropsEmptyValuesAndRepeatsAndFallsBackToNotRecorded)
{
    // Null, empty and blank values all count as absent. Repeats are found after trimming, so "
    // Pritličje " and "Pritličje" give one name, but case matters: "Kuhinja" and "kuhinja" both
    // stay.
    const std::vector<std::pair<QList<std::optional<QString>>, QString>> cases = {
        {{}, QStringLiteral("Ni zabeleženo")},
        {{std::nullopt, QStringLiteral("  "), QString()}, QStringLiteral("Ni zabeleženo")},
        {{QStringLiteral("Pritličje"), QStringLiteral("Kuhinja"), QStringLiteral("Kuhinja")},
            QStringLiteral("Pritličje / Kuhinja")},
        {{QStringLiteral(" Pritličje "), std::nullopt, QStringLiteral("Pritličje")}, QStringLiteral("Pritličje")},
        {{QStringLiteral("Kuhinja"), QStringLiteral("kuhinja")}, QStringLiteral("Kuhinja / kuhinja")},
        {{std::nullopt, QStringLiteral("Kuhinja"), QStringLiteral("Jedilnica")}, QStringLiteral("Kuhinja / Jedilnica")},
    };
    for (const auto &[values, expected] : cases)
        EXPECT_EQ(reportJoinPresent(values), expected) << expected.toStdString();
}

TEST(ReportBoundedText, CutsTextsLongerThan600CharactersTo599AndAnEllipsis)
{
    // Exactly 600 characters is the longest text that passes unchanged.
    const QString exact(600, u'a');
    EXPECT_EQ(reportBoundedText(exact), exact);
    EXPECT_EQ(reportBoundedText(QString()), QString());
    // With 601 characters, the 600th (c) goes as well as the 601st (d), to make room for the
    // ellipsis: 599 + 1 = 600.
    const QString cut = reportBoundedText(QString(599, u'b') + QStringLiteral("cd"));
    EXPECT_EQ(cut, QString(599, u'b') + QStringLiteral("…"));
    EXPECT_EQ(cut.size(), 600);
}

TEST(ReportVisibleLines, KeepsLinesOfVisibleLayersThatTheViewDoesNotHideWhateverTheirOwnFlag)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchLayer hidden = fixtures::layer(QStringLiteral("layer-hidden"), QStringLiteral("Skrito"));
    hidden.isVisible = false;
    document.layers.append(hidden);
    const auto lineOn = [](const char *id, const QString &layerId) {
        MeasurementLine line = fixtures::measuredLine(QString::fromLatin1(id));
        line.layerId = layerId;
        return line;
    };
    // The line's own flag is off, yet it is expected in the result: only its layer and the view's
    // hidden ids decide.
    MeasurementLine switchedOff = lineOn("own-flag-off", kDefaultSketchLayerId);
    switchedOff.isVisible = false;
    // Three of the six lines must drop out, each for a different reason: a hidden layer, a layer
    // the document does not have, and an id hidden in the view. The other three keep their order.
    document.lines = {lineOn("first", kDefaultSketchLayerId), lineOn("on-hidden-layer", QStringLiteral("layer-hidden")),
        lineOn("on-unknown-layer", QStringLiteral("layer-gone")), lineOn("hidden-in-view", kDefaultSketchLayerId),
        switchedOff, lineOn("last", kDefaultSketchLayerId)};
    ZorvelCapture capture = fixtures::capture();
    // The document is copied into the capture, so it has to be complete by now.
    capture.document = document;

    QStringList ids;
    for (const MeasurementLine &line : reportVisibleLines(itemOf(capture, {QStringLiteral("hidden-in-view")})))
        ids.append(line.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("first"), QStringLiteral("own-flag-off"), QStringLiteral("last")}));
}

TEST(ReportLocationText, PrefersTheCapturesLocationThenTheExifCoordinates)
{
    const auto located = [](std::optional<double> accuracy, std::optional<double> altitude) {
        ZorvelCapture capture = fixtures::capture();
        capture.location = ZorvelCaptureLocation{.latitude = 46.0569465,
            .longitude = 14.5057515,
            .horizontalAccuracyMeters = accuracy,
            .altitudeMeters = altitude,
            .capturedAt = fixtures::fixedTime()};
        return capture;
    };
    ViewerPhotoMetadata exif;
    exif.latitude = -33.8688;
    exif.longitude = 151.2093;
    // Half a coordinate pair must count as no location at all.
    ViewerPhotoMetadata latitudeOnly;
    latitudeOnly.latitude = 46.5;

    struct Case
    {
        ZorvelCapture capture;
        ViewerPhotoMetadata metadata;
        std::optional<QString> expected;
    };
    // The first three cases have a location of their own, which wins over the EXIF one.
    // Coordinates get six decimals, lengths one. Since 4.25 is exact in binary, the expected 4.3
    // needs halves rounded up; rounding to even would give 4.2. A missing accuracy or altitude
    // drops its part, while an accuracy of 0.0 is a value and is shown.
    const std::vector<Case> cases = {
        {located(4.25, 301.04), exif, QStringLiteral("46.056947, 14.505752 · ±4.3 m · 301.0 m nadmorske višine")},
        {located(std::nullopt, -2.0), exif, QStringLiteral("46.056947, 14.505752 · -2.0 m nadmorske višine")},
        {located(0.0, std::nullopt), {}, QStringLiteral("46.056947, 14.505752 · ±0.0 m")},
        {fixtures::capture(), exif, QStringLiteral("-33.868800, 151.209300")},
        {fixtures::capture(), latitudeOnly, std::nullopt},
        {fixtures::capture(), {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reportLocationText(c.capture, c.metadata), c.expected) << c.expected.value_or(QString()).toStdString();
}

TEST(ReportPhotoDataRows, FallBackToTheCaptureAndNotRecordedWithoutExif)
{
    // The expected times are local ones, so the zone is fixed and does not depend on the machine.
    ScopedTimeZone zone("Europe/Ljubljana");
    const auto package = packageOf(fixtures::project());
    ZorvelCapture capture = fixtures::capture();
    capture.roomName = QStringLiteral("Kuhinja"); // the space's own name: written once

    const QList<QStringList> rows = reportPhotoDataRows(*package, itemOf(capture), ViewerPhotoMetadata::empty);
    // The whole list is compared, so the order of the rows and their labels are part of the
    // expectation. Without EXIF the date comes from createdAt, while device and location have
    // nothing to fall back on.
    const QList<QStringList> expected = {
        {QStringLiteral("Fotografirano"), formatDate(capture.createdAt)},
        {QStringLiteral("Mapa / prostor"), QStringLiteral("Pritličje / Kuhinja")},
        {QStringLiteral("Naprava"), QStringLiteral("Ni zabeleženo")},
        {QStringLiteral("Lokacija"), QStringLiteral("Ni zabeleženo")},
        {QStringLiteral("Ločljivost"), QStringLiteral("4000 x 3000 px")},
        {QStringLiteral("Kontrolna vsota izvirnika SHA-256"), kChecksum.toUpper()},
    };
    EXPECT_EQ(rows, expected);

    // With EXIF: its time and device; a capture outside any folder, space and room.
    ViewerPhotoMetadata exif;
    // 10:15 UTC in June is 12:15 in Ljubljana, where summer time is two hours ahead of UTC.
    exif.capturedAt = Timestamp::parseIso8601(u"2024-06-01T10:15:00Z");
    exif.make = QStringLiteral("Canon");
    exif.model = QStringLiteral("EOS R6");
    // An id that the package does not know adds no name, and the id itself is not shown. With no
    // space and a blank room, nothing is left to join.
    capture.folderId = QStringLiteral("folder-unknown");
    capture.spaceId = std::nullopt;
    capture.roomName = QStringLiteral("  ");
    const QList<QStringList> withExif = reportPhotoDataRows(*package, itemOf(capture), exif);
    EXPECT_EQ(withExif[0][1], QStringLiteral("01.06.2024 12:15"));
    EXPECT_EQ(withExif[1][1], QStringLiteral("Ni zabeleženo"));
    EXPECT_EQ(withExif[2][1], QStringLiteral("Canon EOS R6"));
}

TEST(ReportMeasurementRows, NumberTheLinesAndNameTheirLayerSourceAndLaserReference)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.layers.append(fixtures::layer(QStringLiteral("layer-2"), QStringLiteral("Elektrika")));
    // A second layer with the same id: the first must win, so the row below says "Elektrika" and
    // not "Podvojen".
    document.layers.append(fixtures::layer(QStringLiteral("layer-2"), QStringLiteral("Podvojen")));
    MeasurementLine bluetooth = fixtures::measuredLine(QStringLiteral("a"), {0.1, 0.1}, {0.5, 0.1}, 2500);
    bluetooth.source = MeasurementSource::bluetooth;
    bluetooth.laserReference = MeasurementLaserReference::front;
    bluetooth.layerId = QStringLiteral("layer-2");
    MeasurementLine ar = fixtures::measuredLine(QStringLiteral("b"));
    ar.source = MeasurementSource::ar;
    ar.laserReference = MeasurementLaserReference::rear;
    // Unlike an unknown folder, an unknown layer is shown by its bare id.
    ar.layerId = QStringLiteral("layer-gone");
    MeasurementLine pending = fixtures::pendingLine(QStringLiteral("c"));

    const QList<QStringList> rows = reportMeasurementRows(document, {bluetooth, ar, pending}, false);
    ASSERT_EQ(rows.size(), 3);
    // The columns are number, value, layer, source and laser reference; mid(2) and mid(3) below
    // compare only the tail of a row.
    EXPECT_EQ(rows[0], (QStringList{QStringLiteral("1"), bluetooth.formattedValueWithUnits(false),
                           QStringLiteral("Elektrika"), QStringLiteral("Bluetooth"), QStringLiteral("Spredaj")}));
    EXPECT_EQ(rows[1].mid(2), (QStringList{QStringLiteral("layer-gone"), QStringLiteral("AR"), QStringLiteral("Zadaj")}));
    // A line not yet measured has no source to name, and its laser reference becomes a dash.
    EXPECT_EQ(rows[2].mid(3), (QStringList{QStringLiteral("Ni izmerjeno"), QStringLiteral("-")}));
    EXPECT_EQ(rows[2][0], QStringLiteral("3"));
    // Makes sure the two unit settings give different texts; if they were equal, the check of the
    // first row could not tell whether false was passed on.
    EXPECT_NE(bluetooth.formattedValueWithUnits(false), bluetooth.formattedValueWithUnits(true));
}

TEST_F(ProjectReport, OnePhotoGivesTheCoverAndOnePhotoPageWithItsFooterAndDocumentEntries)
{
    write({photoOf(fixtures::capture())});

    EXPECT_EQ(document.pageCount(), 2);
    for (int page = 0; page < 2; ++page) {
        // A4 in points: 210 mm / 25.4 x 72 = 595.28 and 297 mm / 25.4 x 72 = 841.89.
        const QSizeF size = document.pagePointSize(page);
        EXPECT_NEAR(size.width(), 595.28, 0.5);
        EXPECT_NEAR(size.height(), 841.89, 0.5);
    }
    // Page indexes start at 0 but footers count from 1, so index 1 shows 2/2. The cover is counted
    // without carrying a footer itself.
    EXPECT_TRUE(text(1).trimmed().endsWith(QStringLiteral("Stanovanje Novak - 2/2"))) << text(1).toStdString();
    EXPECT_FALSE(text(0).contains(QStringLiteral(" - 1/2"))) << text(0).toStdString();
    EXPECT_EQ(metaData(QPdfDocument::MetaDataField::Title), QStringLiteral("Poročilo projekta Zorvel - Stanovanje Novak"));
    EXPECT_EQ(metaData(QPdfDocument::MetaDataField::Author), QStringLiteral("Zorvel"));
    EXPECT_EQ(metaData(QPdfDocument::MetaDataField::Creator), QStringLiteral("Zorvel Viewer za Windows"));

    // Only the finished report is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.pdf")});
}

TEST_F(ProjectReport, ACoverListsTheProjectsFactsAndTotals)
{
    ZorvelProject project = fixtures::project();
    project.address = QStringLiteral("Slovenska cesta 1, Ljubljana");
    // The blanks around the name must be gone on the cover.
    project.clientName = QStringLiteral("  Janez Novak ");
    project.tags = {QStringLiteral("prenova"), QStringLiteral("kopalnica")};
    ZorvelCapture first = fixtures::capture(QStringLiteral("capture-1"));
    first.document = documentWithLines(3);
    ZorvelCapture second = fixtures::capture(QStringLiteral("capture-2"));
    second.document = documentWithLines(2);
    RenderedReportPhoto secondPhoto = photoOf(second);
    // Hiding one line of the second photo makes the expected total 3 + (2 - 1) = 4, which shows
    // that the cover counts visible lines only.
    secondPhoto.item.hiddenLineIds = {QStringLiteral("line-0")};
    write({photoOf(first), secondPhoto}, std::nullopt, project);

    const QString cover = text(0);
    const QString compact = withoutBreaks(cover);
    // With all white space dropped, a label runs straight into its value, so these pairs match
    // even where the layout wraps them. Of the package checksum only the first 16 digits are
    // looked for, in upper case.
    for (const QString &expected : {QStringLiteral("StanovanjeNovak"), QStringLiteral("Slovenskacesta1,Ljubljana"),
             QStringLiteral("Fotografije2"), QStringLiteral("Vidnemeritve4"), QStringLiteral("NaročnikJanezNovak"),
             QStringLiteral("Projektustvarjen") + withoutBreaks(formatDate(project.createdAt)),
             QStringLiteral("Projektposodobljen") + withoutBreaks(formatDate(project.updatedAt)),
             QStringLiteral("Oznakeprenova,kopalnica"),
             QStringLiteral("Poročiloustvarjeno") + withoutBreaks(formatDate(fixtures::fixedTime(3600))),
             QStringLiteral("KontrolnavsotapaketaSHA-256FEDCBA9876543210"),
             QStringLiteral("Prikazanisosamovidnisloji.Izvornipaket.zorvelostanenespremenjen.")}) {
        EXPECT_TRUE(compact.contains(expected)) << expected.toStdString() << " in " << cover.toStdString();
    }
    EXPECT_FALSE(cover.contains(QStringLiteral("Opombe projekta")));
}

TEST_F(ProjectReport, LeavesOutTheClientTagsAndNotesRowsWhenTheyAreEmpty)
{
    ZorvelProject project = fixtures::project();
    // Blanks alone, and blanks around a line break in the notes, have to count as empty.
    project.clientName = QStringLiteral("   ");
    project.notes = QStringLiteral(" \n ");
    write({photoOf(fixtures::capture())}, std::nullopt, project);

    const QString cover = text(0);
    for (const char *absent : {"Naročnik", "Oznake", "Opombe projekta"})
        EXPECT_FALSE(cover.contains(QString::fromUtf8(absent))) << absent << " in " << cover.toStdString();
    // A row that is always there shows that the cover's text was really read; without it, the
    // absences above could come from an empty page.
    EXPECT_TRUE(cover.contains(QStringLiteral("Projekt ustvarjen"))) << cover.toStdString();
}

TEST_F(ProjectReport, CutsLongProjectNotesTo599CharactersAndAnEllipsis)
{
    ZorvelProject project = fixtures::project();
    QString notes;
    // Each round adds three characters, "00 ", "01 " and so on, so 200 rounds give exactly 600.
    // The blanks give the layout places to wrap.
    for (int i = 0; notes.size() < 600; ++i)
        notes += QStringLiteral("%1 ").arg(i % 10, 2, 10, QLatin1Char('0'));
    // The X is the 601st character, the one that pushes the notes over the limit.
    notes = notes.left(600) + QStringLiteral("X");
    ASSERT_EQ(notes.size(), 601);
    project.notes = notes;
    write({photoOf(fixtures::capture())}, std::nullopt, project);

    const QString cover = withoutBreaks(text(0));
    // The 600th character is the blank after the last "09", so the expected text ends in "09…".
    const QString expected = withoutBreaks(notes.left(599) + QStringLiteral("…"));
    EXPECT_TRUE(cover.contains(QStringLiteral("Opombeprojekta") + expected)) << text(0).toStdString();
    // X occurs nowhere else in these texts, so finding one would mean that the notes were not cut.
    EXPECT_FALSE(cover.contains(QStringLiteral("X"))) << text(0).toStdString();
}

TEST_F(ProjectReport, AFolderReportCarriesItsTitleInTheDocumentTitleOnTheCoverAndInEveryFooter)
{
    ZorvelCapture many = fixtures::capture(QStringLiteral("capture-2"));
    // Enough lines to overflow a page, so that the footer is also checked on a page that continues
    // a table.
    many.document = documentWithLines(60);
    write({photoOf(fixtures::capture()), photoOf(many)}, QStringLiteral("Mansarda"));

    EXPECT_EQ(metaData(QPdfDocument::MetaDataField::Title), QStringLiteral("Poročilo projekta Zorvel - Mansarda"));
    EXPECT_TRUE(text(0).contains(QStringLiteral("Mansarda"))) << text(0).toStdString();
    // The title given to the report takes the place of the project's name and is not added to it.
    EXPECT_FALSE(text(0).contains(QStringLiteral("Stanovanje Novak"))) << text(0).toStdString();
    const int pages = document.pageCount();
    // The cover, one page for the first photo and at least two for the second.
    ASSERT_GE(pages, 4);
    // Starts at 1 because the cover has no footer.
    for (int page = 1; page < pages; ++page) {
        const QString footer = QStringLiteral("Mansarda - %1/%2").arg(page + 1).arg(pages);
        EXPECT_TRUE(withoutBreaks(text(page)).endsWith(withoutBreaks(footer)))
            << footer.toStdString() << " in " << text(page).toStdString();
    }
}

TEST_F(ProjectReport, APhotoWithManyLinesContinuesItsTableOnTheNextPage)
{
    ZorvelCapture capture = fixtures::capture();
    capture.document = documentWithLines(60);
    write({photoOf(capture)});

    const int pages = document.pageCount();
    ASSERT_GE(pages, 3);
    // Every row once, in order, across the pages; the footers count the same total.
    QString rows;
    for (int page = 1; page < pages; ++page) {
        EXPECT_TRUE(withoutBreaks(text(page)).endsWith(QStringLiteral("StanovanjeNovak-%1/%2").arg(page + 1).arg(pages)));
        rows += text(page);
    }
    EXPECT_TRUE(rows.contains(QStringLiteral("Vidne meritve (60)"))) << rows.toStdString();
    // The value of the last line is unique in the document, so the page it appears on shows where
    // the table ended.
    const QString lastValue = capture.document.lines.last().formattedValueWithUnits(true);
    EXPECT_TRUE(withoutBreaks(text(pages - 1)).contains(withoutBreaks(lastValue))) << text(pages - 1).toStdString();
    // If the last value were already on the first photo page, the table would not have been
    // continued and the check for a repeated header would prove nothing.
    EXPECT_FALSE(withoutBreaks(text(1)).contains(withoutBreaks(lastValue)));
    EXPECT_TRUE(withoutBreaks(text(pages - 1)).contains(QStringLiteral("Referencalaserja"))) << "the header row repeats";
}

TEST_F(ProjectReport, APhotoWithoutExifOrVisibleLinesShowsWhatWasNotRecorded)
{
    ZorvelCapture capture = fixtures::capture();
    capture.document = documentWithLines(2);
    RenderedReportPhoto photo = photoOf(capture);
    // The document still has both lines; only the view hides them, and that must be enough for the
    // empty notice.
    photo.item.hiddenLineIds = {QStringLiteral("line-0"), QStringLiteral("line-1")};
    write({photo});

    const QString page = text(1);
    EXPECT_TRUE(page.contains(QStringLiteral("Severna stena"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("1 / 1"))) << page.toStdString();
    // The two are the device and the location; the date falls back to the capture's creation time.
    EXPECT_EQ(page.count(QStringLiteral("Ni zabeleženo")), 2) << page.toStdString();
    EXPECT_TRUE(page.contains(formatDate(capture.createdAt))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Vidne meritve (0)"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Ni vidnih merilnih črt."))) << page.toStdString();
    // With no rows to show, the table's header has to go too.
    EXPECT_FALSE(page.contains(QStringLiteral("Referenca laserja"))) << page.toStdString();
}

TEST_F(ProjectReport, DrawsThePictureInItsFramedBoxAndTheCoverNoteOnItsTint)
{
    write({photoOf(fixtures::capture()), photoOf(fixtures::capture(QStringLiteral("capture-2")))});
    ASSERT_EQ(document.pageCount(), 3);

    // Rendered at 2 pixels per point. The box (310 high) starts under the header; the 4:3 picture
    // fills its height and is centred in the width.
    const QSize size(1191, 1684);
    const QImage cover = document.render(0, size);
    const QImage photoPage = document.render(1, size);
    // Both images are saved for looking at; no check reads them back.
    cover.save(screenshotPath(folder.path(), QStringLiteral("report-cover.png")));
    photoPage.save(screenshotPath(folder.path(), QStringLiteral("report-photo-page.png")));

    // Rendered pages can be transparent where nothing is painted, so the pixel is drawn over white
    // before its colour is read. The temporary painter ends with its statement, before pixelColor
    // looks at the image.
    const auto opaque = [](const QImage &image, int x, int y) {
        QImage flat(1, 1, QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(QPoint(0, 0), image, QRect(x, y, 1, 1));
        return flat.pixelColor(0, 0);
    };
    EXPECT_TRUE(colorNear(opaque(photoPage, 595, 300), kPictureGreen, 6));
    // The box is 1191 - 2 x 68 = 1055 pixels wide and 620 high, so a 4:3 picture is about 827 wide
    // and leaves some 114 blank on each side. Five pixels inside the edge must therefore be white;
    // a stretched picture would be green there.
    EXPECT_TRUE(colorNear(opaque(photoPage, 68 + 5, 300), Qt::white, 6)) << "the picture is centred, not stretched";
    EXPECT_TRUE(colorNear(opaque(photoPage, 1191 - 68 - 5, 300), Qt::white, 6));
    // The second photo starts on its own page.
    EXPECT_TRUE(colorNear(opaque(document.render(2, size), 595, 300), kPictureGreen, 6));

    // The note box spans the column's width near the bottom of the cover.
    bool tinted = false;
    // Searches rows 1520 to 1599 and stops at the first tinted pixel, so the check does not depend
    // on the exact height of the box or on text crossing the column.
    for (int y = 1684 - 84 - 80; y < 1684 - 84 && !tinted; ++y)
        tinted = colorNear(opaque(cover, 100, y), QColor(0xE0, 0xF2, 0xF1), 3);
    EXPECT_TRUE(tinted);
}

TEST_F(ProjectReport, APictureWaitingInAFileIsReadWhenItsPageIsDrawn)
{
    QTemporaryDir spill;
    ASSERT_TRUE(spill.isValid());
    RenderedReportPhoto photo = photoOf(fixtures::capture());
    photo.pngFile = spill.filePath(QStringLiteral("0.png"));
    {
        // The inner scope closes the file, and so flushes it, before the report has to read it.
        QFile file(photo.pngFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(photo.pngBytes);
    }
    // With the bytes cleared, the green pixel below can only come from the file.
    photo.pngBytes = QByteArray();
    write({photo});
    ASSERT_EQ(document.pageCount(), 2);
    const QImage photoPage = document.render(1, QSize(1191, 1684));
    QImage flat(1, 1, QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(QPoint(0, 0), photoPage, QRect(595, 300, 1, 1));
    EXPECT_TRUE(colorNear(flat.pixelColor(0, 0), kPictureGreen, 6));

    // A file that is gone fails the report as a picture that cannot be decoded.
    QFile::remove(photo.pngFile);
    // Uses the package that write() left in the fixture. The missing picture has to surface as a
    // FormatException, the same type as for bytes that are no picture.
    EXPECT_THROW(writeProjectReport(fixtures::fixedTime(), *package, {photo}, true, std::nullopt,
                     folder.filePath(QStringLiteral("again.pdf"))),
        FormatException);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("again.pdf"))));
}

TEST_F(ProjectReport, TellsEachPageAndStopsBetweenPagesWhenCancelled)
{
    const auto project = packageOf(fixtures::project());
    // Three photos and the cover make four pages, one photo per page.
    const QList<RenderedReportPhoto> photos{photoOf(fixtures::capture()), photoOf(fixtures::capture()),
        photoOf(fixtures::capture())};
    QList<std::pair<int, int>> pages;
    const QString whole = folder.filePath(QStringLiteral("whole.pdf"));
    writeProjectReport(fixtures::fixedTime(), *project, photos, true, std::nullopt, whole,
        [&pages](int page, int pageCount) { pages.append({page, pageCount}); });
    // Pages are told from 1, the cover included, and the total is already right at the first call.
    EXPECT_EQ(pages, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

    const CancellationToken token;
    int told = 0;
    const QString cancelled = folder.filePath(QStringLiteral("cancelled.pdf"));
    // The token is cancelled from inside the progress call for page 2, which makes the moment of
    // cancelling the same on every run.
    EXPECT_THROW(writeProjectReport(fixtures::fixedTime(), *project, photos, true, std::nullopt, cancelled,
                     [&](int page, int) {
                         ++told;
                         if (page == 2)
                             token.cancel();
                     },
                     token),
        OperationCancelledException);
    // Page 3 is never announced, so the cancellation took effect before the next page began.
    EXPECT_EQ(told, 2);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // noticed. Only the report of the first, complete run may remain.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("whole.pdf")});
}

TEST_F(ProjectReport, ATargetFolderThatDoesNotExistFailsAndLeavesNothing)
{
    const auto project = packageOf(fixtures::project());
    const QString missing = folder.filePath(QStringLiteral("missing/report.pdf"));
    EXPECT_THROW(writeProjectReport(fixtures::fixedTime(), *project, {photoOf(fixtures::capture())}, true,
                     std::nullopt, missing),
        FileSystemException);
    // An empty folder also shows that the missing target folder was not created along the way.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ProjectReport, AnUndecodablePictureFailsAndLeavesNothing)
{
    RenderedReportPhoto broken = photoOf(fixtures::capture());
    // A picture that cannot be decoded is a fault of the data, so a FormatException is expected
    // and not a file-system error.
    broken.pngBytes = QByteArrayLiteral("not a png");
    const auto project = packageOf(fixtures::project());
    EXPECT_THROW(writeProjectReport(fixtures::fixedTime(), *project, {broken}, true, std::nullopt,
                     folder.filePath(QStringLiteral("report.pdf"))),
        FormatException);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Files of this process cannot grow past `bytes` while it lives; writes beyond fail with EFBIG
// instead of ending the process, as writes to a full disk fail with ENOSPC.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // The default action of SIGXFSZ ends the process, so it is ignored before the limit is
        // lowered. The destructor goes the other way round, limit first and handler second, so the
        // low limit is never in force with the previous handler.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets an
        // unprivileged process raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Tells whether the system accepted the limit; without it a test could pass or fail for the
    // wrong reason.
    bool active() const { return m_active; }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(ProjectReport, AWriteThatFailsMidwayReportsTheFileSystemErrorOfThatWriteAndLeavesNothing)
{
    const auto project = packageOf(fixtures::project());
    const QList<RenderedReportPhoto> photos { photoOf(fixtures::capture()), photoOf(fixtures::capture()) };
    const QString target = folder.filePath(QStringLiteral("report.pdf"));
    std::optional<int> osError;
    bool otherError = false;
    {
        // 16 KiB is meant to run out partway through a report of two photos. The limit covers the
        // whole process, so the scope is kept to the one call and ends before the checks and the
        // second report.
        FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.active());
        try {
            writeProjectReport(fixtures::fixedTime(), *project, photos, true, QStringLiteral("Klet"), target);
        } catch (const FileSystemException &error) {
            // Kept in variables and checked after the scope, so that the limit is lifted before
            // any expectation runs.
            osError = error.osErrorCode();
        } catch (...) {
            otherError = true;
        }
    }
    EXPECT_FALSE(otherError) << "a failed write is a file-system failure, not a writer fault";
    // EFBIG is what a write past the size limit sets, so it must travel unchanged from the failed
    // write into the exception.
    EXPECT_EQ(osError, std::optional<int>(EFBIG)) << "the errno of the write that failed";
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // With room again the same report is written.
    writeProjectReport(fixtures::fixedTime(), *project, photos, true, QStringLiteral("Klet"), target);
    ASSERT_EQ(document.load(target), QPdfDocument::Error::None);
    // The cover and two photos: a complete report, not what was left of the failed one.
    EXPECT_EQ(document.pageCount(), 3);
}

TEST_F(ProjectReport, RendersOnAWorkerThreadAsOnTheCallingThread)
{
    // This test does not go through write(), so it checks the folder itself.
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("async.pdf"));
    // The wait is part of the same expression, so the temporary package and photo list live until
    // the worker is done. Only then is the file loaded, back on the test's own thread.
    awaitBlocking(renderProjectReport(fixtures::fixedTime(), packageOf(fixtures::project()),
        {photoOf(fixtures::capture())}, true, QStringLiteral("Klet"), target));
    ASSERT_EQ(document.load(target), QPdfDocument::Error::None);
    EXPECT_EQ(document.pageCount(), 2);
    EXPECT_TRUE(text(1).trimmed().endsWith(QStringLiteral("Klet - 2/2"))) << text(1).toStdString();
}

} // namespace
