/*
 * Collects the texts, kind and icon of a new marker and passes them to the edit controller. The
 * fields are built under fixed object names before the dialog's own constructor body runs, and
 * that body finds them again by the same names. Adding stores a result and then closes the dialog;
 * the finished handler reads that result, so a close by any other way leaves it empty and edits
 * nothing.
 */
#include "src/editor/viewer_marker_dialog.h"

#include "contract/text_rules.h"
#include "contract/viewer_value_formatters.h"
#include "src/editor/viewer_add_dialog.h"
#include "src/editor/viewer_inspector_fields.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

using namespace viewer_inspector_fields;

constexpr int kBodyWidth = 360;

// Each choice carries its enum value as an int; the constructor's add step casts the chosen item's
// data back to the enum, so the number stored here must stay the enumerator's own value.
QList<DropdownChoice> kindChoices()
{
    QList<DropdownChoice> choices;
    for (SketchMarkerKind kind : enumValues<SketchMarkerKind>())
        choices.append({ viewerEnumLabel(kind), int(kind), true });
    return choices;
}

QList<DropdownChoice> symbolChoices()
{
    QList<DropdownChoice> choices;
    for (SketchMarkerSymbol symbol : enumValues<SketchMarkerSymbol>()) {
        // The photo link is left out, so the dialog cannot return it.
        if (symbol != SketchMarkerSymbol::photoLink)
            choices.append({ viewerEnumLabel(symbol), int(symbol), true });
    }
    return choices;
}

// The body is made without a parent and handed to the dialog's content, inside the base class
// initialiser, where no member can hold the fields yet.
QWidget *markerBody()
{
    auto *body = new QWidget;
    body->setFixedWidth(kBodyWidth);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(
        labelled(QStringLiteral("Oznaka"), lineField(QStringLiteral("viewer-marker-label-field"), QString(), 50, {})));
    layout->addWidget(labelled(
        QStringLiteral("Opomba"), multiLineField(QStringLiteral("viewer-marker-note-field"), QString(), 800, {})));
    layout->addWidget(
        labelled(QStringLiteral("Vrsta"), dropdown(QStringLiteral("viewer-marker-kind-field"), kindChoices(), 0, {})));
    layout->addWidget(labelled(
        QStringLiteral("Ikona"), dropdown(QStringLiteral("viewer-marker-symbol-field"), symbolChoices(), 0, {})));
    return body;
}

} // namespace

ViewerMarkerDialog::ViewerMarkerDialog(QWidget *parent)
    : ViewerModalDialog(
        viewerAddDialogContent(QStringLiteral("Dodaj oznako"), markerBody(), QStringLiteral("viewer-marker"), 440),
        parent)
{
    setObjectName(QStringLiteral("viewer-marker-dialog"));
    // These names must match those in markerBody exactly: findChild gives null for an unknown
    // name, and the code below uses the pointers unchecked.
    m_label = findChild<QLineEdit *>(QStringLiteral("viewer-marker-label-field"));
    m_note = findChild<MultiLineField *>(QStringLiteral("viewer-marker-note-field"));
    m_kind = findChild<QComboBox *>(QStringLiteral("viewer-marker-kind-field"));
    m_symbol = findChild<QComboBox *>(QStringLiteral("viewer-marker-symbol-field"));
    const auto add = [this] {
        // The result must be set before accept(), because accept() emits finished and
        // placeMarkerWithDialog reads marker() in that handler.
        m_marker = ViewerMarkerDialogResult {
            .kind = SketchMarkerKind(m_kind->currentData(Qt::UserRole).toInt()),
            .label = m_label->text(),
            .note = m_note->toPlainText(),
            .symbol = SketchMarkerSymbol(m_symbol->currentData(Qt::UserRole).toInt()),
        };
        accept();
    };
    connectViewerAddDialogActions(this, QStringLiteral("viewer-marker"), add);
    // Enter in the label or the note adds, as "Dodaj" does, a marker that can be added: a note marker
    // needs its note.
    const auto addOnEnter = [this, add] {
        const auto symbol = SketchMarkerSymbol(m_symbol->currentData(Qt::UserRole).toInt());
        if (symbol != SketchMarkerSymbol::note || !isBlankText(m_note->toPlainText()))
            add();
    };
    connect(m_label, &QLineEdit::returnPressed, this, addOnEnter);
    connect(m_note, &MultiLineField::submitted, this, addOnEnter);
}

ViewerMarkerDialog::~ViewerMarkerDialog() = default;

void ViewerMarkerDialog::showEvent(QShowEvent *event)
{
    // The base class handles the event first; the focus then goes to the label, so typing can
    // start at once.
    ViewerModalDialog::showEvent(event);
    m_label->setFocus(Qt::OtherFocusReason);
}

ViewerMarkerDialog *placeMarkerWithDialog(
    QWidget *parent, QPointer<ViewerEditController> controller, NormalizedPoint point)
{
    auto *dialog = new ViewerMarkerDialog(parent);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, controller, point] {
        // The result is copied out of the dialog, so it does not depend on the dialog's lifetime
        // once deletion has been requested.
        const std::optional<ViewerMarkerDialogResult> marker = dialog->marker();
        dialog->deleteLater();
        // The dialog does not block, so the controller may be destroyed while it is open; the
        // QPointer is then null.
        if (!marker || !controller)
            return;
        applyEdit(controller, [&](ViewerEditController &c) {
            c.addMarker(point, marker->kind, marker->label, marker->note, marker->symbol);
        });
    });
    dialog->open();
    return dialog;
}
