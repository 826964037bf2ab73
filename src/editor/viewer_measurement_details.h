#pragma once

#include "contract/measurement_document.h"
#include "contract/timestamp.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;
class ViewerModalDialog;

// The details of one measured line: the value as the sketch shows it, for a Bluetooth measurement the
// edge of the laser device it was measured from (with a small diagram), and the rows "Sloj",
// "Milimetri", "Vir", "Zanesljivost", "Posodobljeno" and "Zaklenjeno". It only displays. UI thread.

// What the panel shows.
struct ViewerMeasurementDetails
{
    MeasurementLine line;
    bool showMeasurementUnits = true;
    SketchLayer layer;
    Timestamp updatedAt;
};

// The details of `document`'s line at `lineIndex`: its layer looked up by id, or the placeholder
// "Neznan sloj" (id "unknown", teal, visible, unlocked, opacity 1); the document's updatedAt. None when
// the index is out of range.
std::optional<ViewerMeasurementDetails> viewerMeasurementDetailsFor(
    const MeasurementDocument &document, int lineIndex, bool showMeasurementUnits);

// The panel "measurement-details-panel": a header with the close button "close-measurement-details"
// (runs `onClose`), the value "measurement-detail-value", the laser reference indicator of a Bluetooth
// line ("laser-reference-front-icon", "-rear-icon" or "-unknown-icon") and the rows, each a widget
// "measurement-detail-row" holding its label and its value.
QWidget *createViewerMeasurementDetailsPanel(const ViewerMeasurementDetails &details, std::function<void()> onClose);

// The dialog "Podrobnosti meritve" (ruler icon, no actions, at most 500 wide, scrolling, close button)
// holding the panel in a box 310 high; the panel's close button closes it with no result. Open it with
// open(); it deletes itself when closed.
ViewerModalDialog *createViewerMeasurementDetailsDialog(const ViewerMeasurementDetails &details, QWidget *parent);
