// Writes the seed corpora of the fuzz targets, made by the test fixture builders, into one folder
// per target below the folder given:
//   write_fuzz_seeds <corpus folder>
// gives <corpus folder>/document_json, manifest, records, timestamp, photo_metadata, package_reader,
// cloud_answers, preview_codec and floor_plan.

#include "contract/measurement_document.h"
#include "contract/model_errors.h"
#include "tests/support/exif_builder.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/package_fixture_builder.h"

#include <QDir>
#include <QGuiApplication>
#include <QFile>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;
using namespace exif_fixtures;

// Writes numbered seed files below one root folder, one subfolder per target. It keeps a separate
// count for each target, so the order of add calls within a target fixes which file holds which
// seed, while calls for other targets do not shift the numbers.
class Corpus
{
public:
    explicit Corpus(QString root) : m_root(std::move(root)) {}

    // The first seed of a target is seed-000, since a missing count starts at zero, and the number
    // widens beyond three digits after seed-999. The Truncate flag makes a second run overwrite
    // the same names, but files left from a longer earlier run stay in place. A failed open or a
    // short write ends the whole program with status 1, so a corpus is not silently left
    // incomplete.
    void add(const QString &target, const QByteArray &bytes)
    {
        const QDir folder(QDir(m_root).filePath(target));
        QDir().mkpath(folder.path());
        const int number = m_counts[target]++;
        QFile file(folder.filePath(QStringLiteral("seed-%1").arg(number, 3, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
    }
    // JSON is written with an indent of two spaces and then takes the same path as raw bytes, so
    // both kinds share one numbering.
    void add(const QString &target, const Json &json) { add(target, QByteArray::fromStdString(json.dump(2))); }

private:
    QString m_root;
    QHash<QString, int> m_counts;
};

// A document with one of every element, anchors, node ids, a custom layer and an audit history.
MeasurementDocument richDocument(const QString &captureId)
{
    // The caller chooses the capture id because the document is also placed inside a package,
    // where it sits under the capture of that id.
    MeasurementDocument document = MeasurementDocument::create(captureId, 3, fixtures::fixedTime());
    SketchLayer walls = fixtures::layer(QStringLiteral("layer-walls"), QStringLiteral("Stene"));
    walls.customColorHex = QStringLiteral("#12AB34");
    walls.opacity = 0.5;
    document.layers.append(walls);

    // The line ends with the value and source of the history entry appended last: 1200, from
    // bluetooth. Change the entry and the line together to keep the two in step.
    MeasurementLine first = fixtures::measuredLine(QStringLiteral("line-1"));
    first.startNodeId = QStringLiteral("node-a");
    first.endNodeId = QStringLiteral("node-b");
    first.history = {fixtures::auditEntry(1)};
    MeasurementAuditEntry fromDevice = fixtures::auditEntry(2, 1200);
    fromDevice.source = MeasurementSource::bluetooth;
    fromDevice.device = fixtures::device(QStringLiteral("Leica"), QStringLiteral("Disto X4"));
    first.history.append(fromDevice);
    first.valueMm = 1200;
    first.source = MeasurementSource::bluetooth;
    first.laserReference = MeasurementLaserReference::rear;
    document.lines.append(first);

    MeasurementLine second = fixtures::measuredLine(QStringLiteral("line-2"), {0.5, 0.1}, {0.5, 0.6}, 800);
    second.isOrthogonalDimension = true;
    // The dimension anchors repeat the heights 0.1 and 0.6 of the line and move it from x 0.5 to
    // 0.55, so the dimension is drawn parallel to the measured line.
    second.dimensionStartAnchor = NormalizedPoint{0.55, 0.1};
    second.dimensionEndAnchor = NormalizedPoint{0.55, 0.6};
    // The layer was copied into the document above, but the local still holds its id, which ties
    // this line to the custom layer.
    second.layerId = walls.id;
    second.isApproximate = true;
    document.lines.append(second);
    document.lines.append(fixtures::pendingLine(QStringLiteral("line-3")));

    document.textNotes.append(fixtures::textNote(QStringLiteral("note-1")));
    SketchMarker link = fixtures::marker(QStringLiteral("marker-1"));
    link.symbol = SketchMarkerSymbol::photoLink;
    // The link names the second capture, which exists only in packages of two or more photos. In a
    // package of one photo it points at a capture that is not there.
    link.targetCaptureId = QStringLiteral("capture-2");
    link.note = QStringLiteral("Glej še to");
    document.markers.append(link);
    SketchArea area = fixtures::area(QStringLiteral("area-1"));
    area.scaleMmPerNormalizedUnit = 2500;
    // The ids used here and in the locked nodes must belong to elements added above: line-1 is the
    // first line and node-a its start node.
    area.referenceLineId = QStringLiteral("line-1");
    document.areas.append(area);
    document.lockedNodeIds = {QStringLiteral("node-a")};
    document.showMeasurementUnits = false;
    document.dimensionExtensionGap = 4;
    // The check runs before the document is used, so a change to the fixtures or the model that
    // makes it invalid stops the program with the reason instead of seeding every target with a
    // document the reader refuses.
    try {
        document.validate();
    } catch (const ModelException &error) {
        std::fprintf(stderr, "the rich document is invalid: %s\n", error.what());
        std::exit(1);
    }
    return document;
}

// Builds captures capture-1, capture-2 and so on, with sort orders from 0. The second one has the
// png extension, so a package of two photos carries both kinds.
fixtures::PackageFixtureBuilder smallPackage(int photos)
{
    QList<fixtures::PackageFixtureCapture> captures;
    for (int i = 0; i < photos; ++i)
        captures.append({.id = QStringLiteral("capture-%1").arg(i + 1),
                         .image = fixtures::PackageFixtureBuilder::placeholderImage(i, 48),
                         .extension = i == 1 ? QStringLiteral("png") : QStringLiteral("jpg"),
                         .sortOrder = i});
    fixtures::PackageFixtureBuilder builder(captures);
    // An empty package has no capture entry to hold a document. With photos, only the first
    // capture gets the rich one, and its id must match the capture-1 given to the document.
    if (photos > 0)
        fixtures::captureEntry(builder.manifest, 0)["document"] = richDocument(QStringLiteral("capture-1")).toJson();
    return builder;
}

void writeDocuments(Corpus &corpus)
{
    corpus.add(QStringLiteral("document_json"), fixtures::emptyDocument().toJson());
    corpus.add(QStringLiteral("document_json"), richDocument(QStringLiteral("capture-1")).toJson());
    // Only the version number is changed; the rest keeps the layout that toJson writes now. The
    // reader thus meets version 4 with every element present.
    Json older = richDocument(QStringLiteral("capture-1")).toJson();
    older["schemaVersion"] = 4;
    corpus.add(QStringLiteral("document_json"), older);
}

void writeManifestsAndRecords(Corpus &corpus)
{
    // Each count gives one manifest on its own and the same manifest inside a built package, which
    // makes three seeds for either target. Zero covers the package without captures.
    for (const int photos : {0, 1, 2}) {
        const fixtures::PackageFixtureBuilder builder = smallPackage(photos);
        corpus.add(QStringLiteral("manifest"), builder.manifest);
        corpus.add(QStringLiteral("package_reader"), builder.build());
    }
    // The same two-photo content once more, built with the storeEntries switch on, becomes the
    // fourth package seed.
    fixtures::PackageFixtureBuilder stored = smallPackage(2);
    stored.storeEntries = true;
    corpus.add(QStringLiteral("package_reader"), stored.build());

    // The manifest is const, so indexing does not insert a missing key: the fixture must hold a
    // project with a floor level, a folder, a space and a capture.
    const Json manifest = smallPackage(1).manifest;
    corpus.add(QStringLiteral("records"), manifest["project"]);
    corpus.add(QStringLiteral("records"), manifest["project"]["floorLevels"][0]);
    corpus.add(QStringLiteral("records"), manifest["folders"][0]);
    corpus.add(QStringLiteral("records"), manifest["spaces"][0]);
    // A copy is needed because the location and the correction are added to it. The records target
    // tries its readers on the root and on each member of a root object, so the capture seed
    // reaches both records one level down, and the two seeds after it present them as roots.
    Json capture = manifest["captures"][0];
    capture["location"] = Json::parse(R"({"latitude":46.056946,"longitude":14.505751,"horizontalAccuracyMeters":4.5,)"
                                      R"("altitudeMeters":-12.0,"capturedAt":"2024-03-05T07:08:09.000Z"})");
    capture["perspectiveCorrection"] = Json::parse(R"({"topLeft":{"x":0.1,"y":0.2},"topRight":{"x":0.8,"y":0.1},)"
                                                   R"("bottomRight":{"x":0.9,"y":0.9},"bottomLeft":{"x":0.2,"y":0.7},)"
                                                   R"("appliedAt":"2024-03-05T07:08:09.000Z"})");
    corpus.add(QStringLiteral("records"), capture);
    corpus.add(QStringLiteral("records"), capture["location"]);
    corpus.add(QStringLiteral("records"), capture["perspectiveCorrection"]);
}

void writeTimestamps(Corpus &corpus)
{
    // The texts vary one trait after another: offset, comma fraction with a small z, compact form,
    // missing time or seconds, years of six digits with a sign, and hour 24. The last has no zone
    // and falls in the hour that occurs twice in Ljubljana, the zone the timestamp target sets,
    // when summer time ends.
    for (const char *text : {"2024-03-05T07:08:09.010Z", "2024-03-05T08:08:09+01:00", "2024-03-05 07:08:09,123456z",
                             "20240305T070809-0130", "2024-03-05", "2024-03-05T07:08", "+010000-01-01T00:00:00Z",
                             "-000001-12-31T24:00:00Z", "2024-10-27T02:30:00"})
        corpus.add(QStringLiteral("timestamp"), QByteArray(text));
}

void writePhotos(Corpus &corpus)
{
    // The same tags are written in both byte orders, so the two seeds differ in how numbers are
    // laid out and not in what they say. A rational is a numerator and a denominator: {28, 10} is
    // 2.8, and the latitude 46, 3 and 2501/100 reads as 46° 3' 25.01" north.
    for (const ByteOrder order : {ByteOrder::littleEndian, ByteOrder::bigEndian}) {
        ExifBuilder exif(order);
        exif.ascii(Directory::ifd0, 271, "Canon")
            .ascii(Directory::ifd0, 272, "EOS R6")
            .shorts(Directory::ifd0, 274, {6})
            .ascii(Directory::ifd0, 305, "Firmware 1.2")
            .ascii(Directory::exif, 36867, "2024:03:05 08:08:09")
            .ascii(Directory::exif, 36881, "+01:00")
            .rationals(Directory::exif, 33434, {{1, 125}})
            .rationals(Directory::exif, 33437, {{28, 10}})
            .shorts(Directory::exif, 34855, {400})
            .rationals(Directory::exif, 37386, {{35, 1}})
            .ascii(Directory::exif, 42036, "RF 24-105mm")
            .ascii(Directory::gps, 1, "N")
            .rationals(Directory::gps, 2, {{46, 1}, {3, 1}, {2501, 100}})
            .ascii(Directory::gps, 3, "E")
            .rationals(Directory::gps, 4, {{14, 1}, {30, 1}, {2070, 100}})
            .bytes(Directory::gps, 5, {1})
            .rationals(Directory::gps, 6, {{295, 1}});
        corpus.add(QStringLiteral("photo_metadata"), jpegWithExif(exif, 8));
    }
    // A JPEG with a JFIF segment and no EXIF one, for the path where the header scan finds nothing
    // to read.
    corpus.add(QStringLiteral("photo_metadata"), jpegStream({jfifSegment()}, 8));
}

// Answers of the back end as the HTTP reader and the cloud readers meet them, the small forms of
// those that once overflowed, split badly or took quadratic time.
void writeCloudAnswers(Corpus &corpus)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    corpus.add(QStringLiteral("cloud_answers"), chunked + "2;x=" + QByteArray(2044, 'e') + "\r\n{}\r\n0\r\n\r\n");
    // The chunk of five bytes is followed by a trailer field, so the answer does not end right
    // after the zero chunk.
    corpus.add(QStringLiteral("cloud_answers"), chunked + "5\r\n[1,2]\r\n0\r\nX-T: 1\r\n\r\n");
    corpus.add(QStringLiteral("cloud_answers"), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    const Json user { { "id", "0b6c1f4e-2d3a-4c5b-9e8f-1a2b3c4d5e6f" }, { "email", "ana@example.com" } };
    // The lifetime is the largest signed 64-bit number, so adding the present time to it or
    // turning it into milliseconds would overflow.
    Json token { { "access_token", "a" }, { "refresh_token", "r" }, { "expires_in", 9223372036854775807LL },
        { "user", user } };
    corpus.add(QStringLiteral("cloud_answers"), token);
    // The lifetime goes back to an ordinary hour so that the expiry instant is the only extreme
    // value. It is the largest unsigned 64-bit number, which does not fit a signed one.
    token["expires_in"] = 3600;
    token["expires_at"] = 18446744073709551615ULL;
    corpus.add(QStringLiteral("cloud_answers"), token);
    // An ordered_json object looks its keys up one by one, so work that searches again for every
    // key grows with the square of their number.
    Json wide = Json::object();
    for (int i = 0; i < 200; ++i)
        wide["k" + std::to_string(i)] = i;
    corpus.add(QStringLiteral("cloud_answers"), wide);
    // Three hundred arrays inside one another, properly closed, so that depth alone is what a
    // reader can object to.
    corpus.add(QStringLiteral("cloud_answers"), QByteArray(300, '[') + QByteArray(300, ']'));
    Json manifest { { "format", "zorvel-cloud-multipart-v1" }, { "byteLength", 2500 },
        { "sha256", std::string(64, 'a') }, { "chunkSize", 1000 }, { "parts", Json::array() } };
    // The parts add up to the declared length: 1000 + 1000 + 500 = 2500, with only the last one
    // shorter than the chunk size. The hashes have the right length but are not computed from any
    // content.
    for (int i = 0; i < 3; ++i) {
        // The longest name, such as u/project/r/part-0002.bin, takes 25 characters and the closing
        // zero, so 32 bytes are enough.
        char name[32];
        std::snprintf(name, sizeof name, "u/project/r/part-%04d.bin", i);
        manifest["parts"].push_back(
            { { "path", name }, { "byteLength", i == 2 ? 500 : 1000 }, { "sha256", std::string(64, 'b') } });
    }
    corpus.add(QStringLiteral("cloud_answers"), manifest);
    corpus.add(QStringLiteral("cloud_answers"),
        Json { { "schemaVersion", 4 }, { "ownerId", "0b6c1f4e-2d3a-4c5b-9e8f-1a2b3c4d5e6f" },
            { "cachedAt", "2026-03-06T10:00:00Z" }, { "authoritativeHeads", true }, { "backups", Json::array() },
            { "heads", Json::array({ wide }) }, { "archiveItems", Json::array() } });
}

// Encodes in memory and returns a shared copy of the buffer's bytes, which outlives the buffer.
// The format must be one that Qt can write.
QByteArray encodedPicture(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return buffer.data();
}

// Pictures for the preview check and the tile decoder: a real preview, and headers that claim far
// more than they hold.
void writePreviewPictures(Corpus &corpus)
{
    QImage preview(720, 405, QImage::Format_RGB32);
    // A new QImage holds uninitialized memory; filling it makes the seed the same on each run.
    preview.fill(QColor(238, 234, 226));
    corpus.add(QStringLiteral("preview_codec"), encodedPicture(preview, "jpeg"));
    // At 64 by 36 this picture is smaller than the 358 by 200 tile the target asks for, while the
    // JPEG above is larger, so both directions of fitting are covered.
    corpus.add(QStringLiteral("preview_codec"), encodedPicture(preview.scaled(64, 36), "png"));
    // The claimed size is 268,435,456 pixels, about 1 GiB at four bytes each, out of a file that
    // holds only a little data.
    corpus.add(QStringLiteral("preview_codec"), hostile_pictures::progressiveJpegClaiming(QSize(16384, 16384)));
    corpus.add(QStringLiteral("preview_codec"), hostile_pictures::pngHeaderClaiming(QSize(4000, 3000), 16));
    corpus.add(QStringLiteral("preview_codec"), hostile_pictures::pngHeaderClaiming(QSize(11000, 11000), 8, true));
}

// Floor-plan files: DXF drawings, pictures, and the PDFs whose page tree lists itself (the worker
// refuses those; in this process they are bytes like any other).
void writeFloorPlans(Corpus &corpus)
{
    // DXF is read as pairs of lines, a group code and its value. This drawing has a line from (0,
    // 0) to (10, 10) and a circle of radius 2 around (5, 5).
    corpus.add(QStringLiteral("floor_plan"),
        QByteArray("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n10\n21\n10\n0\nCIRCLE\n10\n5\n20\n5\n"
                   "40\n2\n0\nENDSEC\n0\nEOF\n"));
    // A single run of digits without a line break, so a reader working by lines gets one line of
    // 4096 characters.
    corpus.add(QStringLiteral("floor_plan"), QByteArray(4096, '7'));
    // The length is given because the signature ends in a zero byte, at which the plain
    // constructor would stop: 18 letters and spaces, CR, LF, 0x1A and the zero make 22.
    corpus.add(QStringLiteral("floor_plan"), QByteArray("AutoCAD Binary DXF\r\n\x1a\0", 22));
    corpus.add(QStringLiteral("floor_plan"), hostile_pictures::progressiveJpegClaiming(QSize(16384, 16384)));
    QImage plan(120, 80, QImage::Format_RGB32);
    plan.fill(Qt::white);
    corpus.add(QStringLiteral("floor_plan"), encodedPicture(plan, "png"));
    corpus.add(QStringLiteral("floor_plan"),
        QByteArray("%PDF-1.4\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[2 0 R]"
                   "/Count 1>>\nendobj\nxref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000056 00000 n \n"
                   "trailer\n<</Size 3/Root 1 0 R>>\nstartxref\n110\n%%EOF\n"));
}

} // namespace

int main(int argc, char **argv)
{
    // The program takes exactly one argument. Wrong usage gives status 2, apart from the 1 used
    // for a failed write or an invalid document.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Qt is told of one argument, so it does not look at the folder name. QGuiApplication keeps a
    // reference to this count, which must therefore live as long as the application.
    int applicationArgc = 1;
    // The platform must be chosen before the application is built, and offscreen lets the program
    // run on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(applicationArgc, argv);
    Corpus corpus(QString::fromLocal8Bit(argv[1]));
    writeDocuments(corpus);
    writeManifestsAndRecords(corpus);
    writeTimestamps(corpus);
    writePhotos(corpus);
    writeCloudAnswers(corpus);
    writePreviewPictures(corpus);
    writeFloorPlans(corpus);
    return 0;
}
