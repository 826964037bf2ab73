#pragma once

#include "src/package/viewer_models.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QString>

class QPushButton;
class QWidget;

// One row of the capture information: a label over its value.
struct CaptureInformationRow
{
    QString label;
    QString value;

    friend bool operator==(const CaptureInformationRow &, const CaptureInformationRow &) = default;
};

// Whether some capture of the package (this one included) has a photo-link marker that targets `captureId`.
bool isCaptureLinked(const ViewerProjectPackage &package, const QString &captureId);

// The capture's "Ustvarjeno" text: the local date in the Slovenian medium form ("5. mar. 2024"), a
// blank and the local time of day ("08:48").
QString captureInformationCreatedText(const Timestamp &createdAt);

// The rows of the project tree's capture information, in order: "Opis", "Projekt", "Mapa" (a folder
// of the package that is not the project root), "Prostor" (room name not blank), "Etaža" (a floor level
// of the project), "Datoteka", "Velikost", "Sloji", "Elementi", "Ustvarjeno", "Stanje" (archived only).
// Pure.
QList<CaptureInformationRow> captureInformationRows(
    const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived);

// The project tree's capture information (key "capture-information-dialog-<capture id>"): the common
// frame titled with the capture's caption, the information icon, at most 520 wide, a scrolling body with
// 24 around, the header's close button and one action "Zapri" (key "capture-information-close") that
// closes it. Each row's value label is keyed "capture-information-row-<label>" in lower case ASCII
// ("capture-information-row-opis" …). Changes nothing. Open it with open() (or showFor) and await
// finished(); never exec(). UI thread.
class ViewerCaptureInformationDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerCaptureInformationDialog(
        const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived, QWidget *parent);

    // Opens the dialog over `parent`'s window without blocking; it deletes itself when closed. The
    // caller may await its finished() signal.
    static ViewerCaptureInformationDialog *showFor(
        QWidget *parent, const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived);

    // The value key of a row label: "Etaža" gives "capture-information-row-etaza".
    static QString rowKey(const QString &label);

private:
    ViewerCaptureInformationDialog(const ViewerCapture &capture, const ViewerProjectPackage &package, bool archived,
        QWidget *parent, QPushButton *closeAction);
};
