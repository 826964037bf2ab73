#pragma once

#include "contract/measurement_document.h"
#include "theme/viewer_modal_dialog.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;

// What the layer dialog closed with. The name is trimmed. The opacity is part of a new layer's result
// too, so that the page can create the layer with it in one undoable change.
struct ViewerLayerDialogResult
{
    enum class Action { save, remove };

    Action action = Action::save;
    QString name;
    SketchLineColor color = SketchLineColor::blue;
    double opacity = 1;

    bool operator==(const ViewerLayerDialogResult &) const = default;
};

// The layer dialog (object name "viewer-layer-dialog"): "Dodaj sloj" for a new layer, "Uredi sloj" for
// an existing one; tune icon, at most 440 wide, scrolling, close button. Its body, 360 wide:
// - "layer-dialog-name": the name "Ime", focused on opening, at most 40 characters, with a counter;
// - "layer-dialog-color": "Barva", the eleven line colours in enum order by their labels;
// - "layer-dialog-opacity": "Prosojnost", a slider from 15 % to 100 % in steps of 5 % (its value is the
//   opacity times 20), with the label "layer-dialog-opacity-value" ("85%").
// Actions: "layer-dialog-delete" ("Izbriši", only when `canDelete`; result remove), "layer-dialog-cancel"
// ("Prekliči"; no result) and the filled "layer-dialog-save" ("Shrani"; result save; Enter in the name
// field too). The close button, Escape and the barrier give no result. The dialog checks nothing beyond
// the field's limit and the slider's range. Open it with open() and await finished(); UI thread.
class ViewerLayerDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    static constexpr int maxNameLength = 40;

    // `layer`: none for a new layer (empty name, blue, opaque). `canDelete`: an existing layer of a
    // document with more than one layer.
    ViewerLayerDialog(const std::optional<SketchLayer> &layer, bool canDelete, QWidget *parent = nullptr);
    ~ViewerLayerDialog() override;

    // The choice the dialog closed with; none while open and when dismissed.
    const std::optional<ViewerLayerDialogResult> &layerResult() const { return m_result; }

    // What the controls hold now.
    QString name() const;
    SketchLineColor color() const { return m_color; }
    double opacity() const { return m_opacity; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finish(ViewerLayerDialogResult::Action action);

    SketchLineColor m_color = SketchLineColor::blue;
    double m_opacity = 1;
    std::optional<ViewerLayerDialogResult> m_result;
};

// The confirmation "Izbrišem sloj?" before a layer is deleted: accepted ("layer-delete-confirm",
// "Izbriši") means yes, anything else no. It deletes itself when closed.
ViewerModalDialog *createViewerDeleteLayerConfirmation(QWidget *parent);

// The choices of the layer context menu, in menu order.
enum class ViewerLayerContextAction { edit, showHiddenLines };

// The context menu of a layer's swatch: "Uredi sloj" (only when `canEdit`: editor mode, edit access, not
// busy) and "show-hidden-lines-<layer id>": "Pokaži skrite črte" or "Pokaži skrite črte (<count>)",
// enabled only when the count is above 0. Each QAction's data is its ViewerLayerContextAction as an
// int. The caller pops it up at the pointer and owns it.
QMenu *createViewerLayerContextMenu(const SketchLayer &layer, int hiddenLineCount, bool canEdit, QWidget *parent);
