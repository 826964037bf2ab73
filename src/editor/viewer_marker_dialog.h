#pragma once

#include "src/editor/viewer_edit_controller.h"
#include "theme/viewer_modal_dialog.h"

#include <QPointer>

#include <optional>

class QComboBox;
class QLineEdit;
namespace viewer_inspector_fields {
class MultiLineField;
}

// What the marker dialog returns when "Dodaj" closes it.
struct ViewerMarkerDialogResult
{
    SketchMarkerKind kind = SketchMarkerKind::point;
    QString label;
    QString note;
    SketchMarkerSymbol symbol = SketchMarkerSymbol::pin;

    friend bool operator==(const ViewerMarkerDialogResult &, const ViewerMarkerDialogResult &) = default;
};

// "Dodaj oznako" (key "viewer-marker-dialog"): the new marker's label "Oznaka" (at most 50,
// "viewer-marker-label-field", focused on opening), note "Opomba" (up to 3 lines, at most 800,
// "viewer-marker-note-field"), kind "Vrsta" ("viewer-marker-kind-field", starts at "Točka") and icon "Ikona"
// (every symbol but the photo link, "viewer-marker-symbol-field", starts at "Označevalec"). "Dodaj"
// ("viewer-marker-add") accepts, as Enter in the label or the note does unless the icon is "Opomba" and the
// note is blank; "Prekliči" ("viewer-marker-cancel"), the close button and dismissing
// reject. Open it with open() and wait for finished(). UI thread.
class ViewerMarkerDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerMarkerDialog(QWidget *parent = nullptr);
    ~ViewerMarkerDialog() override;

    // The entered marker once "Dodaj" closed the dialog; none before and after any other close.
    const std::optional<ViewerMarkerDialogResult> &marker() const { return m_marker; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_label = nullptr;
    viewer_inspector_fields::MultiLineField *m_note = nullptr;
    QComboBox *m_kind = nullptr;
    QComboBox *m_symbol = nullptr;
    std::optional<ViewerMarkerDialogResult> m_marker;
};

// The page's `_placeMarker` after its access check: opens the marker dialog over `parent` and, when
// "Dodaj" closes it, adds the marker at `point` through `controller` (taken now; nothing when it has
// gone by then). The controller trims and cuts the texts and refuses what it refuses without a message.
// The dialog deletes itself after closing; it is returned open.
ViewerMarkerDialog *placeMarkerWithDialog(
    QWidget *parent, QPointer<ViewerEditController> controller, NormalizedPoint point);
