/*
 * Shows the selected sketch element as editable fields and turns what the user submits into calls
 * on the edit controller. Data goes round in one direction: a field's handler edits the
 * controller, its changed signal schedules a refresh, and the refresh compares a text signature of
 * the shown values with the last one before it replaces the whole content widget. Handlers
 * therefore never update the fields themselves. They hold copies of the element's values, which
 * stay right because a change in those values also changes the signature and brings new fields
 * with new handlers. Object names carry the shown value, while separate focus keys leave it out,
 * so that focus survives a rebuild.
 */
#include "src/editor/viewer_selection_inspector.h"

#include "contract/decimal_format.h"
#include "contract/model_errors.h"
#include "contract/viewer_value_formatters.h"
#include "src/editor/viewer_deferred_refresh.h"
#include "src/editor/viewer_editor_icons.h"
#include "src/editor/viewer_inspector_fields.h"
#include "theme/viewer_keyboard_focus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using namespace viewer_inspector_fields;

// The widths the dropdown offers, in ascending order. A line with another width gets its own added
// to the list in buildSelected.
constexpr double kStrokeWidths[] = { 1, 2, 3, 4, 5, 6, 8 };

// The text a switch's object name ends with, so the name changes when the switch does.
QString boolName(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The dropdown of the layers an element may go to: the visible, unlocked layers in document order.
// The current layer, when it is not one of them, is listed disabled in its place.
QComboBox *layerDropdown(const MeasurementDocument &document, const QString &currentLayerId, const QString &key,
    std::function<void(const QString &)> onChoose)
{
    QList<DropdownChoice> choices;
    // Stays -1 when no entry is the current one, which after the loop happens only for an empty
    // id.
    int current = -1;
    for (const SketchLayer &layer : document.layers) {
        const bool choosable = layer.isVisible && !layer.isLocked;
        if (!choosable && layer.id != currentLayerId)
            continue;
        if (layer.id == currentLayerId)
            current = int(choices.size());
        choices.append({ layer.name, layer.id, choosable });
    }
    // The id names no layer of the document: it is listed under the id itself, disabled, so the
    // dropdown still shows where the element belongs.
    if (current < 0 && !currentLayerId.isEmpty()) {
        current = int(choices.size());
        choices.append({ currentLayerId, currentLayerId, false });
    }
    return dropdown(
        key, choices, current, [onChoose = std::move(onChoose)](const QVariant &value) { onChoose(value.toString()); });
}

// `field` with the focus key a rebuild finds it by while the value in its object name changes.
template <typename W> W *stable(W *field, const QString &focusKey)
{
    setViewerFocusKey(field, focusKey);
    return field;
}

// Entries hold the enumerator as an int, which the handlers cast back. Callers pass the current
// enumerator's number as the current position too, so the values must be listed so that each one's
// position equals its number.
template <typename E> QList<DropdownChoice> enumChoices(std::initializer_list<E> values)
{
    QList<DropdownChoice> choices;
    for (E value : values)
        choices.append({ viewerEnumLabel(value), QVariant::fromValue(int(value)), true });
    return choices;
}

// The same with the values in the order enumValues gives, and the same rule: a caller passing
// int(value) as the position relies on that order matching the numbers.
template <typename E> QList<DropdownChoice> allEnumChoices()
{
    QList<DropdownChoice> choices;
    for (E value : enumValues<E>())
        choices.append({ viewerEnumLabel(value), QVariant::fromValue(int(value)), true });
    return choices;
}

} // namespace

QString inspectorLineValueText(const std::optional<double> &valueMm)
{
    if (!valueMm)
        return QString();
    QString text = formatShortestDouble(*valueMm);
    // Only digits and a minus sign mean a whole number. A text with a point or an exponent is left
    // alone: 12.5 stays "12.5", while 1250 becomes "1250.0".
    const bool whole = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() || c == u'-'; });
    if (whole)
        text += QStringLiteral(".0");
    return text;
}

ViewerSelectionInspector::ViewerSelectionInspector(QPointer<ViewerEditController> controller, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-selection-inspector"));
    // The layout has to exist before setController, which builds the first fields and adds them to
    // it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setController(std::move(controller));
}

ViewerSelectionInspector::~ViewerSelectionInspector() = default;

// Moves the inspector to another controller, or to none with null. The old connection goes first,
// so that changes of the former controller no longer refresh these fields.
void ViewerSelectionInspector::setController(QPointer<ViewerEditController> controller)
{
    disconnect(m_connection);
    m_controller = std::move(controller);
    if (m_controller)
        m_connection = connect(
            m_controller.data(), &ViewerEditController::changed, this, &ViewerSelectionInspector::scheduleRefresh);
    // Forced, because two controllers with equal documents and selections give the same signature,
    // and the fields kept would still have handlers editing the old controller.
    rebuild(true);
}

// Runs on every change of the controller. The rebuild is not forced, so a change that leaves the
// shown values alone ends at the signature comparison and a half-typed text stays.
void ViewerSelectionInspector::scheduleRefresh()
{
    scheduleViewerRefresh(this, m_refreshPending, [this] { rebuild(); });
}

// Collects the shown values in a JSON object and uses its dumped text as the signature. A value
// newly shown in a field must be added here as well, or a change of it will not refresh the field.
void ViewerSelectionInspector::rebuild(bool always)
{
    // Cleared before the early return below; left set there, it would still report a refresh as
    // pending after this one was done.
    m_refreshPending = false;
    // What the fields show: the selection, the layers, the active layer and the shown values of the
    // selected element. Positions are not shown, so a drag leaves the fields as they are.
    nlohmann::ordered_json shown = nlohmann::ordered_json::object();
    ViewerEditController *controller = m_controller.data();
    std::optional<SketchSelection> selection;
    if (controller) {
        const MeasurementDocument &document = controller->document();
        nlohmann::ordered_json layers = nlohmann::ordered_json::array();
        // Visibility and lock are included because they decide which layers the dropdowns offer.
        for (const SketchLayer &layer : document.layers)
            layers.push_back({ layer.id.toStdString(), layer.name.toStdString(), layer.isVisible, layer.isLocked });
        shown["layers"] = std::move(layers);
        shown["activeLayerId"] = document.activeLayerId.toStdString();
        const auto text = [](const QString &value) { return value.toStdString(); };
        if (const auto line = controller->selectedLine()) {
            // -1 marks a line without a display unit, which the unit field shows as millimetres.
            shown["line"] = { text(line->id), text(line->layerId), text(inspectorLineValueText(line->valueMm)),
                line->displayUnit ? int(*line->displayUnit) : -1, int(line->pattern), int(line->color),
                line->strokeWidth, line->isApproximate, line->isLocked };
        } else if (const auto area = controller->selectedArea()) {
            shown["area"] = { text(area->id), text(area->layerId), text(area->label) };
        } else if (const auto note = controller->selectedText()) {
            shown["text"] = { text(note->id), text(note->layerId), text(note->text) };
        } else if (const auto marker = controller->selectedMarker()) {
            shown["marker"] = { text(marker->id), text(marker->layerId), text(marker->label), text(marker->note),
                int(marker->kind), int(marker->symbol) };
        }
        // Layers and active layer are always the first two entries, so a third means that one of
        // the branches above found a selected element. Another entry added for every state would
        // need this number raised.
        if (shown.size() > 2) {
            selection = controller->selection();
            // The index counts as shown too: the same element at another place in its list gets
            // new fields.
            shown["index"] = selection->index;
        }
    }
    // Without a controller the signature is empty, which no dumped object is. On the first call
    // there is no content yet, so the fields are built whatever the signature.
    std::string signature = controller ? shown.dump() : std::string();
    if (!always && m_content && signature == m_shownSignature)
        return;
    m_shownSignature = std::move(signature);

    // The field with the focus keeps it in the new fields.
    const ViewerFocusKeeper keeper(this);
    // The old fields may hold the control whose signal led here: they go after the event.
    if (m_content) {
        // Taking the old content out of this widget at once, not only when it is deleted, keeps
        // old and new fields of the same name from being its descendants together.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // Without a controller an empty widget stands in, so m_content is set after every rebuild.
    if (!controller)
        m_content = new QWidget;
    else if (selection)
        m_content = buildSelected(controller->document(), *selection);
    else
        m_content = buildNothingSelected(controller->document());
    m_layout->addWidget(m_content);
    // Shown while the focus keeper is still in scope; it ends with this function, when the new
    // fields are in place.
    m_content->show();
}

// Returns a widget without a parent; rebuild puts it in the layout, which gives it this inspector
// as parent.
QWidget *ViewerSelectionInspector::buildNothingSelected(const MeasurementDocument &document)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *hint = new QLabel(QStringLiteral("Izberi element na sliki ali uporabi zgornjo orodno vrstico."));
    hint->setTextFormat(Qt::PlainText);
    hint->setObjectName(QStringLiteral("editor-selection-hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // The handler keeps a QPointer rather than a plain pointer, as the controller may be destroyed
    // while the fields still exist; the pointer is then null.
    const QPointer<ViewerEditController> controller = m_controller;
    const QString activeLayerId = document.activeLayer().id;
    layout->addWidget(labelled(QStringLiteral("Aktivni sloj"),
        stable(layerDropdown(document, activeLayerId, QStringLiteral("editor-active-layer-") + activeLayerId,
                   [controller](const QString &layerId) {
                       applyEdit(controller, [&](ViewerEditController &c) { c.setActiveLayer(layerId); });
                   }),
            QStringLiteral("editor-active-layer"))));
    layout->addStretch(1);
    return content;
}

// Builds the title row, the layer field and the fields of the element's kind, then sets the focus
// keys. The index must be valid in the list of that kind, since it is used with at(); rebuild
// reads document and selection together right before the call.
QWidget *ViewerSelectionInspector::buildSelected(const MeasurementDocument &document, const SketchSelection &selection)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const QPointer<ViewerEditController> controller = m_controller;
    // Copied into the handlers, each copy with its own QPointer. Many operations passed to it
    // capture the handler's arguments by reference, so they may only run before applyEdit returns.
    const auto edit = [controller](auto operation) { applyEdit(controller, operation); };

    // Indexed by the kind's number: the order must follow the enumerators of SketchElementKind.
    static const QString titles[] = { QStringLiteral("Merilna črta"), QStringLiteral("Površina"),
        QStringLiteral("Zapis"), QStringLiteral("Oznaka") };
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(titles[int(selection.kind)]);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("editor-selection-title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titleRow->addWidget(title, 1);
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("editor-selection-delete"));
    remove->setToolTip(QStringLiteral("Izbriši element"));
    remove->setAutoRaise(true);
    remove->setIcon(viewerEditorIcon(viewer_editor_glyph::deleteOutline));
    connect(
        remove, &QToolButton::clicked, remove, [edit] { edit([](ViewerEditController &c) { c.removeSelected(); }); });
    titleRow->addWidget(remove);
    layout->addLayout(titleRow);

    const auto addLayerField = [&](const QString &layerId) {
        layout->addWidget(labelled(QStringLiteral("Sloj"),
            stable(layerDropdown(document, layerId, QStringLiteral("editor-layer-") + layerId,
                       [edit](const QString &chosen) {
                           edit([&](ViewerEditController &c) { c.setSelectedLayer(chosen); });
                       }),
                QStringLiteral("editor-layer"))));
    };

    QString elementId;
    switch (selection.kind) {
    case SketchElementKind::line: {
        // A copy, since the handlers outlive this call and the document's list may change under
        // them.
        const MeasurementLine line = document.lines.at(selection.index);
        elementId = line.id;
        addLayerField(line.layerId);
        // Captures the line by reference, which is fine only because it is used while building and
        // not inside a handler.
        const auto key = [&line](QStringView field) {
            return QStringLiteral("editor-line-") + field.toString() + u'-' + line.id + u'-';
        };
        const bool hasValue = line.valueMm.has_value();
        const MeasurementUnit unit = line.displayUnit.value_or(MeasurementUnit::millimeter);

        const QString valueText = inspectorLineValueText(line.valueMm);
        // Takes the length in millimetres whatever the display unit. A comma counts as the decimal
        // point: " 12,5 " is trimmed and becomes "12.5", read as 12.5. An empty text removes the
        // measurement.
        auto *value = lineField(key(u"value") + valueText, valueText, -1, [edit, unit](const QString &submitted) {
            const QString text = submitted.trimmed().replace(u',', u'.');
            if (text.isEmpty()) {
                edit([](ViewerEditController &c) { c.updateSelectedLine({ .clearMeasurement = true }); });
                return;
            }
            bool ok = false;
            const double valueMm = text.toDouble(&ok);
            // Text that is no number, zero and negative values make no edit. Written as a negated
            // comparison, the test also turns away NaN, which "valueMm <= 0" would let through.
            if (!ok || !(valueMm > 0))
                return;
            // The unit goes along with the value, so a line that had none gets millimetres with
            // its first measurement.
            edit([&](ViewerEditController &c) { c.updateSelectedLine({ .valueMm = valueMm, .displayUnit = unit }); });
        });
        value->setPlaceholderText(QStringLiteral("Prazno = čaka na meritev"));
        value->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        layout->addWidget(labelled(QStringLiteral("Dolžina v milimetrih"), value));

        // The captured length is sent again with the chosen unit; only the unit differs. A changed
        // length rebuilds the field, so the captured one does not go stale.
        auto *unitField = dropdown(key(u"unit") + enumName(unit),
            enumChoices({ MeasurementUnit::millimeter, MeasurementUnit::centimeter, MeasurementUnit::meter }),
            int(unit), [edit, valueMm = line.valueMm](const QVariant &chosen) {
                const auto chosenUnit = MeasurementUnit(chosen.toInt());
                edit([&](ViewerEditController &c) {
                    c.updateSelectedLine({ .valueMm = valueMm, .displayUnit = chosenUnit });
                });
            });
        // Without a length there is nothing to display in a unit, and the handler would send an
        // empty value.
        unitField->setEnabled(hasValue);
        layout->addWidget(labelled(QStringLiteral("Prikazna enota"), unitField));

        layout->addWidget(labelled(QStringLiteral("Vzorec črte"),
            dropdown(key(u"pattern") + enumName(line.pattern),
                enumChoices({ SketchLinePattern::solid, SketchLinePattern::dashed }), int(line.pattern),
                [edit](const QVariant &chosen) {
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedLine({ .pattern = SketchLinePattern(chosen.toInt()) });
                    });
                })));

        layout->addWidget(labelled(QStringLiteral("Barva črte"),
            dropdown(key(u"color") + enumName(line.color), allEnumChoices<SketchLineColor>(), int(line.color),
                [edit](const QVariant &chosen) {
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedLine({ .color = SketchLineColor(chosen.toInt()) });
                    });
                })));

        // The current width must be in the list to be found by indexOf below. A width of 7 is
        // appended, sorted in between 6 and 8, and found at position 6; a width of 3 is already
        // there at position 2.
        QList<double> widths(std::begin(kStrokeWidths), std::end(kStrokeWidths));
        if (!widths.contains(line.strokeWidth)) {
            widths.append(line.strokeWidth);
            std::sort(widths.begin(), widths.end());
        }
        QList<DropdownChoice> widthChoices;
        for (double width : widths)
            widthChoices.append({ formatFixedDecimal(width, 0) + QStringLiteral(" px"), width, true });
        layout->addWidget(labelled(QStringLiteral("Debelina črte"),
            dropdown(key(u"width") + formatShortestDouble(line.strokeWidth), widthChoices,
                int(widths.indexOf(line.strokeWidth)), [edit](const QVariant &chosen) {
                    edit([&](ViewerEditController &c) { c.updateSelectedLine({ .strokeWidth = chosen.toDouble() }); });
                })));

        auto *approximate = toggle(key(u"approximate") + boolName(line.isApproximate),
            QStringLiteral("Približna meritev (Cca.)"), line.isApproximate,
            [edit](bool on) { edit([&](ViewerEditController &c) { c.updateSelectedLine({ .isApproximate = on }); }); });
        // Like the unit, this applies to a measured length only.
        approximate->setEnabled(hasValue);
        layout->addWidget(approximate);
        layout->addWidget(
            toggle(key(u"locked") + boolName(line.isLocked), QStringLiteral("Zakleni črto"), line.isLocked,
                [edit](bool on) { edit([&](ViewerEditController &c) { c.updateSelectedLine({ .isLocked = on }); }); }));
        break;
    }
    case SketchElementKind::area: {
        const SketchArea area = document.areas.at(selection.index);
        elementId = area.id;
        addLayerField(area.layerId);
        layout->addWidget(labelled(QStringLiteral("Ime površine"),
            lineField(QStringLiteral("editor-area-") + area.id + u'-' + area.label, area.label, 80,
                [edit](
                    const QString &label) { edit([&](ViewerEditController &c) { c.updateSelectedArea(label); }); })));
        break;
    }
    case SketchElementKind::text: {
        const SketchTextNote note = document.textNotes.at(selection.index);
        elementId = note.id;
        addLayerField(note.layerId);
        layout->addWidget(labelled(QStringLiteral("Besedilo"),
            multiLineField(QStringLiteral("editor-text-") + note.id + u'-' + note.text, note.text, 120,
                [edit](const QString &text) { edit([&](ViewerEditController &c) { c.updateSelectedText(text); }); })));
        break;
    }
    case SketchElementKind::marker: {
        // updateSelectedMarker takes kind, label, note and symbol together. Each handler below
        // therefore keeps a copy of the marker and replaces one of the four; all four are in the
        // signature, so an edit to one renews the copies held by the others.
        const SketchMarker marker = document.markers.at(selection.index);
        elementId = marker.id;
        addLayerField(marker.layerId);
        layout->addWidget(labelled(QStringLiteral("Ime oznake"),
            lineField(QStringLiteral("editor-marker-label-") + marker.id + u'-' + marker.label, marker.label, 50,
                [edit, marker](const QString &label) {
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedMarker(marker.kind, label, marker.note, marker.symbol);
                    });
                })));
        layout->addWidget(labelled(QStringLiteral("Opomba"),
            multiLineField(QStringLiteral("editor-marker-note-") + marker.id + u'-' + marker.note, marker.note, 800,
                [edit, marker](const QString &note) {
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedMarker(marker.kind, marker.label, note, marker.symbol);
                    });
                })));
        layout->addWidget(labelled(QStringLiteral("Vrsta oznake"),
            dropdown(QStringLiteral("editor-marker-kind-") + marker.id + u'-' + enumName(marker.kind),
                enumChoices({ SketchMarkerKind::point, SketchMarkerKind::warning, SketchMarkerKind::detail }),
                int(marker.kind), [edit, marker](const QVariant &chosen) {
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedMarker(
                            SketchMarkerKind(chosen.toInt()), marker.label, marker.note, marker.symbol);
                    });
                })));

        // The photo link is listed, disabled, only as the current symbol of a photo-link marker.
        QList<DropdownChoice> symbols;
        // The position is counted in the list being built, not taken from the enumerator's number:
        // when the photo link is left out, the symbols after it move up by one.
        int current = -1;
        for (SketchMarkerSymbol symbol : enumValues<SketchMarkerSymbol>()) {
            const bool photoLink = symbol == SketchMarkerSymbol::photoLink;
            if (photoLink && marker.symbol != symbol)
                continue;
            if (symbol == marker.symbol)
                current = int(symbols.size());
            symbols.append({ viewerEnumLabel(symbol), QVariant::fromValue(int(symbol)), !photoLink });
        }
        layout->addWidget(labelled(QStringLiteral("Ikona oznake"),
            dropdown(QStringLiteral("editor-marker-symbol-") + marker.id + u'-' + enumName(marker.symbol), symbols,
                current, [edit, marker](const QVariant &chosen) {
                    // The photo link can't be set from here: if the dropdown reports it, no edit
                    // is made.
                    const auto symbol = SketchMarkerSymbol(chosen.toInt());
                    if (symbol == SketchMarkerSymbol::photoLink)
                        return;
                    edit([&](ViewerEditController &c) {
                        c.updateSelectedMarker(marker.kind, marker.label, marker.note, symbol);
                    });
                })));
        break;
    }
    }
    // A field is found again after a rebuild by its key without the value it shows.
    const QString idPart = u'-' + elementId + u'-';
    // The search reaches fields nested in their labelled rows. For element "L1" the name
    // "editor-line-width-L1-2" holds "-L1-" at 17, and the first 21 characters,
    // "editor-line-width-L1-", become the key. The first match is the one cut at, so a value that
    // repeats the id does no harm. Names without the element's id, such as the layer dropdown's,
    // keep the key they have.
    for (QWidget *field : content->findChildren<QWidget *>()) {
        const qsizetype at = field->objectName().indexOf(idPart);
        if (at >= 0)
            setViewerFocusKey(field, field->objectName().left(at + idPart.size()));
    }
    // Takes up the spare height, so the fields stay together at the top.
    layout->addStretch(1);
    return content;
}
