/*
 * Turns a capture and its package into labelled rows of Slovenian text and shows them in a modal
 * dialog. captureInformationRows() chooses the rows without touching a widget, rowsBody() makes
 * widgets of them, and captureInformationContent() joins the body with the title and the close
 * button. The base class takes this content in its constructor, so body and button exist before
 * the dialog does. The rows are a snapshot: later changes to the capture do not reach an open
 * dialog.
 */
#include "src/info/viewer_capture_information_dialog.h"

#include "contract/viewer_count_texts.h"
#include "src/info/viewer_info_widgets.h"
#include "src/info/viewer_photo_info_sections.h"
#include "theme/viewer_ovrik_style.h"

#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int rowGap = 10;

// Gives an empty string for no folder, an unknown id and the project root alike. A folder's own
// name could be empty too, so the caller asks hasFolder() whether there is a row to show.
QString folderName(const ViewerProjectPackage &package, const std::optional<QString> &folderId)
{
    if (!folderId)
        return {};
    for (const ZorvelFolder &folder : package.folders) {
        if (folder.id == *folderId && !folder.isProjectRoot)
            return folder.name;
    }
    return {};
}

// Unlike folderName(), this tells a missing level from one with an empty name: the first gives no
// row, the second a row with an empty value.
std::optional<QString> floorLevelName(const ZorvelProject &project, const std::optional<QString> &levelId)
{
    if (!levelId)
        return std::nullopt;
    for (const ZorvelFloorLevel &level : project.floorLevels) {
        if (level.id == *levelId)
            return level.name;
    }
    return std::nullopt;
}

// Uses the same test as folderName(). The two must change together, or a "Mapa" row could appear
// without a name or a named folder could lose its row.
bool hasFolder(const ViewerProjectPackage &package, const std::optional<QString> &folderId)
{
    if (!folderId)
        return false;
    return std::any_of(package.folders.cbegin(), package.folders.cend(),
        [&](const ZorvelFolder &folder) { return folder.id == *folderId && !folder.isProjectRoot; });
}

} // namespace

bool isCaptureLinked(const ViewerProjectPackage &package, const QString &captureId)
{
    // Looks through the markers of the package's captures until the first match, so the cost grows
    // with the total number of markers.
    for (const ViewerCapture &other : package.captures) {
        for (const SketchMarker &marker : other.capture.document.markers) {
            if (marker.symbol == SketchMarkerSymbol::photoLink && marker.targetCaptureId == captureId)
                return true;
        }
    }
    return false;
}

QString captureInformationCreatedText(const Timestamp &createdAt)
{
    // The locale is fixed, so month names stay Slovenian whatever the system's language is.
    const QLocale slovenian(QLocale::Slovenian, QLocale::Slovenia);
    // Date and time are taken from one local value, so they agree around midnight: 23:30 UTC on 4
    // March reads as 5 March, 00:30, on a system one hour ahead.
    const QDateTime local = createdAt.toLocalDateTime();
    return slovenian.toString(local.date(), QStringLiteral("d. MMM yyyy")) + QLatin1Char(' ')
        + slovenian.toString(local.time(), QStringLiteral("HH:mm"));
}

QList<CaptureInformationRow> captureInformationRows(
    const ViewerCapture &viewerCapture, const ViewerProjectPackage &package, bool archived)
{
    const ZorvelCapture &capture = viewerCapture.capture;
    const MeasurementDocument &document = capture.document;
    QString description;
    // The kind is tested before the links, so a floor plan that a marker targets is still
    // described as "Tloris".
    if (capture.kind == ZorvelCaptureKind::floorPlan)
        description = QStringLiteral("Tloris");
    else if (isCaptureLinked(package, capture.id))
        description = QStringLiteral("Povezana fotografija · klikni oznako na tlorisu");
    else
        description = QStringLiteral("Fotografija");

    QList<CaptureInformationRow> rows {
        { QStringLiteral("Opis"), description },
        { QStringLiteral("Projekt"), package.project.name },
    };
    if (hasFolder(package, capture.folderId))
        rows.append({ QStringLiteral("Mapa"), folderName(package, capture.folderId) });
    // Trimming serves only the test: a name of blanks gives no row, while a name with blanks
    // around it is shown as stored.
    if (!capture.roomName.trimmed().isEmpty())
        rows.append({ QStringLiteral("Prostor"), capture.roomName });
    if (const std::optional<QString> level = floorLevelName(package.project, capture.floorLevelId))
        rows.append({ QStringLiteral("Etaža"), *level });
    rows.append({ QStringLiteral("Datoteka"), capture.originalFileName });
    rows.append({ QStringLiteral("Velikost"),
        QString::number(capture.imageWidth) + QStringLiteral(" × ") + QString::number(capture.imageHeight)
            + QStringLiteral(" px") });
    rows.append({ QStringLiteral("Sloji"), QString::number(document.layers.size()) });
    // The four counts are plain numbers, so the order of lines, areas, text notes and markers has
    // to be kept by hand.
    rows.append({ QStringLiteral("Elementi"),
        sketchElementCountsText(
            document.lines.size(), document.areas.size(), document.textNotes.size(), document.markers.size()) });
    rows.append({ QStringLiteral("Ustvarjeno"), captureInformationCreatedText(capture.createdAt) });
    if (archived)
        rows.append({ QStringLiteral("Stanje"), QStringLiteral("Arhivirana fotografija") });
    return rows;
}

QString ViewerCaptureInformationDialog::rowKey(const QString &label)
{
    // Lower case comes first, so the three replacements also catch capitals: "Širina" becomes
    // "širina", then "sirina". Other letters outside ASCII would stay in the key.
    QString ascii = label.toLower();
    ascii.replace(QChar(u'č'), QLatin1Char('c'))
        .replace(QChar(u'š'), QLatin1Char('s'))
        .replace(QChar(u'ž'), QLatin1Char('z'));
    return QStringLiteral("capture-information-row-") + ascii;
}

namespace {

QWidget *rowsBody(const QList<CaptureInformationRow> &rows)
{
    const PelvarThemeData &theme = viewerOvrikTheme();
    // A theme without a bodyMedium style falls back to the font of a default text style.
    QFont valueFont = theme.textTheme.bodyMedium.value_or(PelvarTextStyle {}).font();
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("capture-information-rows"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const CaptureInformationRow &row : rows) {
        layout->addWidget(
            new ViewerInfoRow(row.label, row.value, ViewerCaptureInformationDialog::rowKey(row.label), valueFont));
        // The gap follows the last row too, so the body ends 10 pixels below it.
        layout->addSpacing(rowGap);
    }
    return body;
}

ViewerModalDialogContent captureInformationContent(
    const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived, QPushButton *close)
{
    ViewerModalDialogContent content;
    content.title = capture.capture.displayPhotoName();
    content.icon = photo_info_icons::info;
    content.body = rowsBody(captureInformationRows(capture, package, archived));
    content.actions = { close };
    // With 24 of padding on both sides, 520 leaves the rows at most 472 pixels.
    content.maxWidth = 520;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.showCloseButton = true;
    content.canClose = true;
    return content;
}

QPushButton *closeAction()
{
    auto *button = new QPushButton(QStringLiteral("Zapri"));
    button->setObjectName(QStringLiteral("capture-information-close"));
    button->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    // As the dialog's default button it is also pressed by Enter.
    button->setDefault(true);
    return button;
}

} // namespace

// The button is needed twice, in the content for the base class and for the signal connection.
// Delegating lets one pointer serve both.
ViewerCaptureInformationDialog::ViewerCaptureInformationDialog(
    const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived, QWidget *parent)
    : ViewerCaptureInformationDialog(capture, package, archived, parent, closeAction())
{
}

// In this constructor the parameter hides the function of the same name, so closeAction is the
// button already placed in the content.
ViewerCaptureInformationDialog::ViewerCaptureInformationDialog(const ViewerCapture &capture,
    const ViewerProjectPackage &package, bool archived, QWidget *parent, QPushButton *closeAction)
    : ViewerModalDialog(captureInformationContent(capture, package, archived, closeAction), parent)
{
    setObjectName(QStringLiteral("capture-information-dialog-") + capture.capture.id);
    setAccessibleName(capture.capture.displayPhotoName());
    connect(closeAction, &QPushButton::clicked, this, &QDialog::accept);
}

ViewerCaptureInformationDialog *ViewerCaptureInformationDialog::showFor(
    QWidget *parent, const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived)
{
    auto *dialog = new ViewerCaptureInformationDialog(capture, package, archived, parent);
    // Closing through accept() also deletes the dialog, so a caller that keeps the returned
    // pointer should hold it in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}
