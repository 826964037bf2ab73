/*
 * Turns one snapshot of the page's state into the sections of the photo information list, as
 * display-ready text without any widgets. photoInfoSections calls one builder per topic and fixes
 * their order; the builders only read the input. A missing value either gets a fallback text or
 * drops its row, depending on the field. The project builder needs an open package, which its
 * caller checks, while the measurement builder decides for itself whether it has anything to show.
 * Section ids start with the capture's id, followed by a suffix for the topic.
 */
#include "src/info/viewer_photo_info_sections.h"

#include "contract/decimal_format.h"
#include "contract/document_geometry.h"
#include "contract/polyline_summary.h"
#include "contract/viewer_count_texts.h"
#include "contract/viewer_value_formatters.h"

namespace {

// Fallback for details missing from the photo's metadata; notRecorded is its counterpart for a
// measurement without history.
const QString notRecordedInPhoto = QStringLiteral("Ni zapisano v fotografiji");
const QString notRecorded = QStringLiteral("Ni zabeleženo");

// The strings are taken by value and moved into the row. Most rows leave the key empty; it is
// given where the value widget needs a name.
PhotoInfoRow row(QString label, QString value, QString key = {})
{
    return PhotoInfoRow {
        .label = std::move(label), .value = std::move(value), .monospace = false, .key = std::move(key)
    };
}

// Used for IDs and checksums, where a fixed-width font makes single characters easier to compare.
PhotoInfoRow monospaceRow(QString label, QString value, QString key = {})
{
    return PhotoInfoRow {
        .label = std::move(label), .value = std::move(value), .monospace = true, .key = std::move(key)
    };
}

// Replaces every dot, so it suits only plain numbers without grouping dots: "12.50" becomes
// "12,50". The text is a by-value copy, so the caller's string stays as it was.
QString decimalComma(QString text)
{
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

PhotoInfoSection photographSection(const ViewerPhotoInfoInput &input)
{
    const ZorvelCapture &c = input.capture.capture;
    const QString name = c.displayPhotoName();
    QString source;
    // Starts from the capture's creation time, which an EXIF time replaces if there is one. The
    // source label is chosen along with it and tells the reader where the shown time comes from,
    // so the two have to be changed together.
    Timestamp taken = c.createdAt;
    if (input.metadata.capturedAt) {
        taken = *input.metadata.capturedAt;
        source = QStringLiteral("EXIF");
    } else if (input.package) {
        source = QStringLiteral("projekt");
    } else {
        // A photo opened on its own carries the file's modification time.
        source = QStringLiteral("datum datoteke");
    }
    return PhotoInfoSection { .id = c.id + QStringLiteral("-photograph"),
        .title = QStringLiteral("Fotografija"),
        .icon = photo_info_icons::photo,
        .subtitle = name,
        .children = {
            row(QStringLiteral("Ime"), name),
            row(QStringLiteral("Izvorna datoteka"), c.originalFileName),
            row(QStringLiteral("Posneto"), formatDateTime(taken) + QStringLiteral(" · ") + source,
                QStringLiteral("photo-info-captured")),
            row(QStringLiteral("Posodobljeno"), formatDateTime(c.updatedAt)),
            row(QStringLiteral("Ločljivost"),
                QString::number(c.imageWidth) + QStringLiteral(" × ") + QString::number(c.imageHeight)
                    + QStringLiteral(" px")),
            row(QStringLiteral("Vrsta datoteke"), input.capture.mediaType),
            row(QStringLiteral("Velikost datoteke"), formatFileSize(input.capture.byteLength)),
        } };
}

// Device and lens rows are present for every photo, with a fallback text if unknown. The exposure,
// aperture, ISO, focal length, orientation and software rows appear only when the metadata has
// them.
PhotoInfoSection cameraSection(const ViewerPhotoInfoInput &input)
{
    const ViewerPhotoMetadata &m = input.metadata;
    // Used twice with different fallbacks: the subtitle says there is no camera data at all, while
    // the row says the photo does not record it.
    const std::optional<QString> device = m.deviceLabel();
    PhotoInfoSection section { .id = input.capture.capture.id + QStringLiteral("-camera"),
        .title = QStringLiteral("Fotoaparat"),
        .icon = photo_info_icons::camera,
        .subtitle = device.value_or(QStringLiteral("Ni podatkov o fotoaparatu")),
        .children = {
            row(QStringLiteral("Naprava"), device.value_or(notRecordedInPhoto), QStringLiteral("photo-info-device")),
            row(QStringLiteral("Objektiv"), m.lensLabel().value_or(notRecordedInPhoto)),
        } };
    if (m.exposureTime)
        section.children.append(row(QStringLiteral("Čas osvetlitve"), formatExposure(*m.exposureTime)));
    if (m.fNumber)
        section.children.append(row(QStringLiteral("Zaslonka"), QStringLiteral("f/") + formatNumber(*m.fNumber)));
    if (m.iso)
        section.children.append(row(QStringLiteral("ISO"), QString::number(*m.iso)));
    if (m.focalLength)
        section.children.append(
            row(QStringLiteral("Goriščna razdalja"), formatNumber(*m.focalLength) + QStringLiteral(" mm")));
    if (m.orientation)
        section.children.append(row(QStringLiteral("Usmerjenost"), formatOrientation(*m.orientation)));
    if (m.software)
        section.children.append(row(QStringLiteral("Programska oprema"), *m.software));
    // Compares the whole metadata with the empty value rather than checking the rows above, so a
    // photo that carries just an ISO value does not get this note.
    if (m == ViewerPhotoMetadata::empty)
        section.children.append(PhotoInfoNote { QStringLiteral("Fotografija ne vsebuje berljivih podatkov EXIF.") });
    return section;
}

// Picks one source for the position, EXIF before the capture's own location, and takes the source
// label, accuracy and altitude from that same source.
PhotoInfoSection locationSection(const ViewerPhotoInfoInput &input)
{
    const ViewerPhotoMetadata &m = input.metadata;
    const std::optional<ZorvelCaptureLocation> &location = input.capture.capture.location;
    // Both values are required; a latitude alone falls back to the capture's location. The test is
    // for presence and not for zero, so a photo taken on the equator still counts.
    const bool fromExif = m.latitude && m.longitude;
    std::optional<QString> coordinates;
    if (fromExif)
        coordinates = formatFixedDecimal(*m.latitude, 6) + QStringLiteral(", ") + formatFixedDecimal(*m.longitude, 6);
    else if (location)
        coordinates = location->coordinateLabel();

    PhotoInfoSection section { .id = input.capture.capture.id + QStringLiteral("-location"),
        .title = QStringLiteral("Lokacija fotografiranja"),
        .icon = photo_info_icons::location,
        .subtitle = coordinates.value_or(QStringLiteral("Lokacija ni zabeležena")),
        .children = {
            row(QStringLiteral("Koordinate GPS"),
                coordinates.value_or(QStringLiteral("Lokacija te fotografije ni zabeležena")),
                QStringLiteral("photo-info-location")),
        } };
    // Without coordinates the source row is left out, since there would be nothing for it to
    // describe.
    if (coordinates) {
        section.children.append(row(QStringLiteral("Vir"),
            fromExif ? QStringLiteral("Lokacija iz fotografije (EXIF)") : QStringLiteral("Podatki zajema Zorvel")));
    }
    // The accuracy belongs to the capture's own location, so it is not shown next to EXIF
    // coordinates, even if the capture has one.
    if (!fromExif && location && location->horizontalAccuracyMeters) {
        section.children.append(row(QStringLiteral("Natančnost"),
            QStringLiteral("±") + formatNumber(*location->horizontalAccuracyMeters) + QStringLiteral(" m")));
    }
    // Follows the source of the coordinates without mixing: EXIF coordinates without an altitude
    // show none, even if the capture's location has one. An EXIF altitude without full EXIF
    // coordinates is likewise not used.
    std::optional<double> altitude;
    if (fromExif)
        altitude = m.altitude;
    else if (location)
        altitude = location->altitudeMeters;
    if (altitude) {
        section.children.append(
            row(QStringLiteral("Nadmorska višina"), formatNumber(*altitude) + QStringLiteral(" m nad morjem")));
    }
    return section;
}

// Requires an open package: the pointer is dereferenced without a check, and photoInfoSections
// calls this only when it is set.
PhotoInfoSection projectSection(const ViewerPhotoInfoInput &input)
{
    const ZorvelProject &project = input.package->project;
    // Trimmed so that an address of nothing but spaces counts as missing and shows the fallback
    // text.
    const QString address = project.address.trimmed();
    return PhotoInfoSection { .id = input.capture.capture.id + QStringLiteral("-project-context"),
        .title = QStringLiteral("Podatki o projektu"),
        .icon = photo_info_icons::folder,
        .subtitle = project.name,
        .children = {
            row(QStringLiteral("Projekt"), project.name),
            row(QStringLiteral("Naslov projekta"), address.isEmpty() ? QStringLiteral("Ni podatka") : address),
            row(QStringLiteral("Prostor"), input.capture.capture.roomName),
        } };
}

// Symbols without a case of their own get the pin, so a new symbol still has an icon.
char32_t markerIcon(SketchMarkerSymbol symbol)
{
    switch (symbol) {
    case SketchMarkerSymbol::photoLink:
        return photo_info_icons::addPhoto;
    case SketchMarkerSymbol::note:
        return photo_info_icons::stickyNote;
    default:
        return photo_info_icons::pin;
    }
}

// Lists the text notes first and then the markers, each in document order. With neither, the
// section holds a single message instead of being left out.
PhotoInfoSection annotationsSection(const ViewerPhotoInfoInput &input)
{
    const MeasurementDocument &document = input.document;
    PhotoInfoSection section { .id = input.capture.capture.id + QStringLiteral("-annotations"),
        .title = QStringLiteral("Opombe in oznake"),
        .icon = photo_info_icons::comment,
        .subtitle = notesAndMarkersText(document.textNotes.size(), document.markers.size()),
        .children = {} };
    if (document.textNotes.isEmpty() && document.markers.isEmpty()) {
        section.children.append(PhotoInfoNote { QStringLiteral("Na tej fotografiji ni shranjenih opomb ali oznak.") });
        return section;
    }
    // The loop index becomes the selection index that a click hands back, so it has to stay the
    // note's position in document.textNotes. Sorting or filtering here would need to carry the
    // original index along.
    for (qsizetype i = 0; i < document.textNotes.size(); ++i) {
        const SketchTextNote &note = document.textNotes[i];
        // Null if the document has no layer with that id; the subtitle then says the layer is
        // unknown.
        const SketchLayer *layer = document.layerById(note.layerId);
        section.children.append(PhotoInfoAnnotation { .key = QStringLiteral("photo-info-text-note-") + note.id,
            .icon = photo_info_icons::text,
            .title = note.text,
            .subtitle = layer ? layer->name : QStringLiteral("Neznan sloj"),
            .subtitleMaxLines = 0,
            .selection = SketchSelection { SketchElementKind::text, int(i) },
            .position = note.position,
            .targetCaptureId = std::nullopt });
    }
    // Markers are counted from 0 again, because their selection index refers to document.markers
    // and not to the combined list.
    for (qsizetype i = 0; i < document.markers.size(); ++i) {
        const SketchMarker &marker = document.markers[i];
        // A blank label is replaced by a number counted from 1, so the marker at index 2 is titled
        // "Oznaka 3". A blank note is replaced by the name of the marker's symbol.
        const QString label = marker.label.trimmed();
        const QString note = marker.note.trimmed();
        section.children.append(PhotoInfoAnnotation { .key = QStringLiteral("photo-info-marker-") + marker.id,
            .icon = markerIcon(marker.symbol),
            .title = label.isEmpty() ? QStringLiteral("Oznaka ") + QString::number(i + 1) : label,
            .subtitle = note.isEmpty() ? viewerEnumLabel(marker.symbol) : note,
            .subtitleMaxLines = 3,
            .selection = SketchSelection { SketchElementKind::marker, int(i) },
            .position = marker.position,
            .targetCaptureId = marker.targetCaptureId });
    }
    return section;
}

// Describes the selected line, or returns nothing so that the caller leaves the section out.
std::optional<PhotoInfoSection> measurementSection(const ViewerPhotoInfoInput &input)
{
    const MeasurementDocument &document = input.document;
    // The selection and the document are separate inputs, so the index is checked before use. With
    // three lines, 0 to 2 are accepted, while -1 and 3 give no section.
    if (!input.selection || input.selection->kind != SketchElementKind::line || input.selection->index < 0
        || input.selection->index >= document.lines.size())
        return std::nullopt;
    const qsizetype index = input.selection->index;
    const MeasurementLine &line = document.lines[index];
    const bool units = input.showMeasurementUnits;
    // Points into the input's history, so it is valid only during this call. It is null for an
    // empty history; the rows for the last entry and its input label then show the fallback, and
    // the count shows 0.
    const MeasurementAuditEntry *last = line.history.isEmpty() ? nullptr : &line.history.last();

    PhotoInfoSection section { .id = input.capture.capture.id + QStringLiteral("-measurement-metadata"),
        .title = QStringLiteral("Podatki o meritvi"),
        .icon = photo_info_icons::data,
        .subtitle = line.formattedValueWithUnits(units),
        .children = {
            row(QStringLiteral("Videz"),
                viewerEnumLabel(line.pattern) + QStringLiteral(", ") + formatNumber(line.strokeWidth)
                    + QStringLiteral(" px")),
            row(QStringLiteral("Zadnji zapis"),
                last ? viewerEnumLabel(last->action) + QStringLiteral(" · ") + formatDateTime(last->occurredAt)
                     : notRecorded),
            row(QStringLiteral("Število zapisov"), QString::number(line.history.size())),
            row(QStringLiteral("Oznaka vnosa"), last ? last->inputLabel : notRecorded),
        } };
    // Looks at the last entry only. If an earlier entry names a device but the last one does not,
    // neither row appears.
    if (last && last->device) {
        section.children.append(row(QStringLiteral("Laserski merilnik"), last->device->displayLabel()));
        section.children.append(row(QStringLiteral("Povezava"), photoInfoTransportLabel(last->device->transport)));
    }
    section.children.append(
        monospaceRow(QStringLiteral("ID meritve"), line.id, QStringLiteral("photo-info-measurement-id")));
    section.children.append(monospaceRow(QStringLiteral("ID sloja"), line.layerId));
    section.children.append(monospaceRow(QStringLiteral("ID fotografije"), input.capture.capture.id));
    // The layer's ID is listed above in any case; the name follows only if the document still has
    // that layer.
    if (const SketchLayer *layer = document.layerById(line.layerId))
        section.children.append(row(QStringLiteral("Ime sloja"), layer->name));
    // Present only if the line belongs to a polyline that can be summarised. The first row shows
    // measured against all segments, such as "3/4".
    if (const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, index)) {
        section.children.append(row(QStringLiteral("Odseki lomljenke"),
            QString::number(summary->measuredCount) + QStringLiteral("/") + QString::number(summary->segmentCount)));
        // A closed polyline has a perimeter, an open one a length. Without a total, the row says
        // that the polyline is not fully measured.
        section.children.append(row(summary->closed ? QStringLiteral("Obseg") : QStringLiteral("Dolžina lomljenke"),
            summary->totalMm ? MeasurementUnitLabel::format(MeasurementUnit::meter, *summary->totalMm, units)
                             : QStringLiteral("Ni v celoti izmerjeno")));
        if (summary->areaMm2) {
            // One square metre is 1,000,000 square millimetres, so 12,500,000 mm² becomes 12.5 and
            // is shown as "12,50". The unit is added separately, because the setting can switch it
            // off.
            QString area = decimalComma(formatFixedDecimal(*summary->areaMm2 / 1'000'000.0, 2));
            if (units)
                area += QStringLiteral(" m²");
            section.children.append(row(QStringLiteral("Ocenjena površina"), area));
        }
    }
    return section;
}

// Displays checksums that arrive with the input; none is computed here. The project's checksum is
// added only when a package is open.
PhotoInfoSection integritySection(const ViewerPhotoInfoInput &input)
{
    PhotoInfoSection section { .id = input.capture.capture.id + QStringLiteral("-integrity"),
        .title = QStringLiteral("Celovitost"),
        .icon = photo_info_icons::shield,
        .subtitle = QStringLiteral("Kontrolna vsota je preverjena"),
        .children = { monospaceRow(QStringLiteral("Kontrolna vsota fotografije"), input.capture.sha256) } };
    if (input.package)
        section.children.append(monospaceRow(QStringLiteral("Kontrolna vsota projekta"), input.package->sha256));
    return section;
}

} // namespace

// Returns copies, so changing the result does not affect the section. Notes and annotations are
// skipped, which means positions here can differ from those in children.
QList<PhotoInfoRow> PhotoInfoSection::rows() const
{
    QList<PhotoInfoRow> result;
    for (const PhotoInfoChild &child : children) {
        if (const auto *r = std::get_if<PhotoInfoRow>(&child))
            result.append(*r);
    }
    return result;
}

// The label has to match exactly, including case, and the first match wins if a label occurs
// twice. The result is a copy.
std::optional<PhotoInfoRow> PhotoInfoSection::row(const QString &label) const
{
    for (const PhotoInfoChild &child : children) {
        if (const auto *r = std::get_if<PhotoInfoRow>(&child); r && r->label == label)
            return *r;
    }
    return std::nullopt;
}

QList<PhotoInfoSection> photoInfoSections(const ViewerPhotoInfoInput &input)
{
    // These three sections are present for every photo, whatever data is missing, because their
    // builders supply fallback texts.
    QList<PhotoInfoSection> sections { photographSection(input), cameraSection(input), locationSection(input) };
    // This check is what projectSection relies on when it dereferences the package.
    if (input.package)
        sections.append(projectSection(input));
    sections.append(annotationsSection(input));
    // Empty unless an existing line is selected, so the integrity section then directly follows
    // the annotations.
    if (std::optional<PhotoInfoSection> measurement = measurementSection(input))
        sections.append(*measurement);
    sections.append(integritySection(input));
    return sections;
}

QString photoInfoTransportLabel(MeasurementDeviceTransport transport)
{
    // Has no default case, so compilers that check switches over enums can warn when a transport
    // is added without a label.
    switch (transport) {
    case MeasurementDeviceTransport::bluetoothKeyboard:
        return QStringLiteral("Tipkovnica Bluetooth");
    case MeasurementDeviceTransport::bluetoothClassicSpp:
        return QStringLiteral("Bluetooth Classic SPP");
    case MeasurementDeviceTransport::bleGatt:
        return QStringLiteral("Bluetooth LE (GATT)");
    case MeasurementDeviceTransport::simulator:
        return QStringLiteral("Simulator");
    }
    // Reached only for a value without a case above; the connection row then has an empty value.
    return {};
}
