#pragma once

#include "src/editor/viewer_edit_controller.h"

#include <QPointer>
#include <QWidget>

#include <string>

class QVBoxLayout;

// The value of a line as the inspector's value field shows it: the shortest decimal text that reads
// back to the same number, whole numbers with ".0" (1250 → "1250.0"); empty without a value.
QString inspectorLineValueText(const std::optional<double> &valueMm);

// The editor panel's selection inspector (its scroll area is the panel's "editor-selection-inspector").
// Nothing selected: a hint and the dropdown "Aktivni sloj" (key "editor-active-layer-" + the active
// layer id). An element selected: its kind as title, a delete button ("Izbriši element"), the dropdown
// "Sloj" (key "editor-layer-" + the element's layer id) and the fields of its kind, each keyed by the
// element's id and its current value ("editor-line-value-<id>-<value>", "editor-area-<id>-<label>",
// "editor-text-<id>-<text>", "editor-marker-label-<id>-<label>", "editor-marker-note-<id>-<note>", and
// "editor-line-unit|pattern|color|width|approximate|locked-<id>-<value>",
// "editor-marker-kind|symbol-<id>-<value>" for the dropdowns and switches).
//
// Every edit goes to the controller: text fields on submission only (Enter; Shift+Enter breaks a
// line in the multi-line fields), dropdowns and switches on every choice. A refused edit changes
// nothing and shows nothing. The fields are rebuilt when what they show changes (also by undo);
// other changes of the controller leave a field being typed in alone. A rebuilt field that had the
// focus has it again (found by its key without the value), else the inspector holds it. Changes show after the event
// that made them (the controller sets the selection of some operations after notifying). UI thread.
class ViewerSelectionInspector : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerSelectionInspector(QPointer<ViewerEditController> controller, QWidget *parent = nullptr);
    ~ViewerSelectionInspector() override;

    void setController(QPointer<ViewerEditController> controller);
    ViewerEditController *controller() const { return m_controller.data(); }

private:
    void scheduleRefresh();
    // Rebuilds the fields when what they show has changed, or always.
    void rebuild(bool always = false);
    QWidget *buildNothingSelected(const MeasurementDocument &document);
    QWidget *buildSelected(const MeasurementDocument &document, const SketchSelection &selection);

    QPointer<ViewerEditController> m_controller;
    QMetaObject::Connection m_connection;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    // What the shown fields were built from.
    std::string m_shownSignature;
    bool m_refreshPending = false;
};
