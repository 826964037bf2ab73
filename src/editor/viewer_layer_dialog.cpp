/*
 * Builds the dialog for adding or editing a sketch layer, the confirmation before a delete and the
 * context menu of a layer. A free function makes the dialog's controls, because the base class
 * takes its content when it is constructed; the constructor then finds them by object name and
 * connects them, so the names must match in both places. Colour and opacity are mirrored in
 * members as the user changes them, while the name is read from its field on demand. Saving or
 * deleting packs the three into one result before the dialog closes, and cancelling leaves the
 * result empty.
 */
#include "src/editor/viewer_layer_dialog.h"

#include "contract/enum_names.h"
#include "contract/text_rules.h"
#include "contract/viewer_value_formatters.h"
#include "src/editor/editor_support.h"
#include "src/editor/viewer_editor_icons.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

using editor_support::theme;

namespace {

constexpr char32_t tuneGlyph = 0xE429; // tune
constexpr char32_t deleteGlyph = 0xE872; // delete
constexpr char32_t editGlyph = 0xE3C9; // edit
constexpr int bodyWidth = 360;
// The slider counts twentieths: 3 (15 %) to 20 (100 %).
constexpr int opacityMinimumStep = 3;
constexpr int opacityMaximumStep = 20;

// The label has no parent yet; adding it to the body's layout gives it one. The colour is written
// with its alpha, so a translucent muted colour stays translucent.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(viewerTextStyle(theme().textTheme.bodySmall).font());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(viewerMutedColor().name(QColor::HexArgb)));
    return label;
}

// Rounds to the nearest whole number, because the product can fall just below it: 0.29 * 100 gives
// 28.999..., which a plain cast would show as 28%.
QString percent(double opacity)
{
    return QString::number(std::lround(opacity * 100)) + QLatin1Char('%');
}

QIcon colorDot(SketchLineColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(theme().colorScheme.onSurface, 0.2), 1));
    painter.setBrush(QColor::fromRgba(sketchLineColorArgb(color)));
    // The one pixel outline is centred on the circle's edge, so the dot covers 1 to 15 of the 16
    // pixels and is not cut off at the border.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return QIcon(pixmap);
}

// The key becomes the object name by which the constructor finds the button again. Clicks are not
// connected here, since the dialog may not exist yet.
QPushButton *actionButton(const QString &key, const QString &text, const char *variant, std::optional<char32_t> icon)
{
    QPushButton *button = viewerDialogActionButton(text, variant, icon);
    button->setObjectName(key);
    return button;
}

// Fills the controls from the layer, or with an empty name, blue and full opacity when there is
// none. It runs before the dialog is constructed, so it connects only the name counter, which
// needs nothing outside the body.
ViewerModalDialogContent layerDialogContent(const std::optional<SketchLayer> &layer, bool canDelete)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("viewer-layer-dialog-body"));
    body->setFixedWidth(bodyWidth);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    column->addWidget(caption(QStringLiteral("Ime")));
    auto *name = new QLineEdit(layer ? layer->name : QString(), body);
    name->setObjectName(QStringLiteral("layer-dialog-name"));
    name->setAccessibleName(QStringLiteral("Ime"));
    // A stored name above the limit is cut right here, before the first count, so the counter
    // starts at 40/40 at most and saving keeps the shortened name.
    name->setMaxLength(ViewerLayerDialog::maxNameLength);
    column->addWidget(name);
    auto *counter = caption(QString());
    counter->setObjectName(QStringLiteral("layer-dialog-name-counter"));
    counter->setAlignment(Qt::AlignRight);
    const auto count = [counter](const QString &text) {
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(ViewerLayerDialog::maxNameLength));
    };
    // textChanged fires only on later edits, so the starting text has to be counted by hand.
    count(name->text());
    QObject::connect(name, &QLineEdit::textChanged, counter, count);
    column->addWidget(counter);

    column->addWidget(caption(QStringLiteral("Barva")));
    auto *color = new QComboBox(body);
    color->setObjectName(QStringLiteral("layer-dialog-color"));
    color->setAccessibleName(QStringLiteral("Barva"));
    for (SketchLineColor value : enumValues<SketchLineColor>())
        color->addItem(colorDot(value), viewerEnumLabel(value), int(value));
    // The lookup goes by the enum value stored with each item, not by position. A colour that is
    // not in the list gives -1 and an empty selection, while the dialog's own m_color still holds
    // it.
    color->setCurrentIndex(color->findData(int(layer ? layer->color : SketchLineColor::blue)));
    column->addWidget(color);

    column->addSpacing(12);
    auto *opacityRow = new QHBoxLayout;
    opacityRow->setSpacing(12);
    auto *opacityTitle = new QLabel(QStringLiteral("Prosojnost"), body);
    opacityTitle->setTextFormat(Qt::PlainText);
    opacityTitle->setFont(viewerTextStyle(theme().textTheme.bodyMedium).font());
    opacityRow->addWidget(opacityTitle);
    auto *slider = new QSlider(Qt::Horizontal, body);
    slider->setObjectName(QStringLiteral("layer-dialog-opacity"));
    slider->setAccessibleName(QStringLiteral("Prosojnost"));
    slider->setRange(opacityMinimumStep, opacityMaximumStep);
    // A page step of 1 makes Page Up, Page Down and a click on the groove move by 5 %; the default
    // of 10 would cross more than half of the 17 steps.
    slider->setPageStep(1);
    // The limits match the slider's ends: 0.15 * 20 = 3 and 1.0 * 20 = 20. The constructor clamps
    // m_opacity in the same way, and the two must stay equal.
    const double opacity = std::clamp(layer ? layer->opacity : 1.0, 0.15, 1.0);
    slider->setValue(int(std::lround(opacity * 20)));
    opacityRow->addWidget(slider, 1);
    // Shows the opacity itself, not the slider's step: 0.33 puts the slider on 7 (lround of 6.6),
    // but the label reads 33%.
    auto *value = new QLabel(percent(opacity), body);
    value->setTextFormat(Qt::PlainText);
    value->setObjectName(QStringLiteral("layer-dialog-opacity-value"));
    // Reserves room for the longest text, so the slider does not change its length when the value
    // goes from 95% to 100%.
    value->setMinimumWidth(QFontMetrics(value->font()).horizontalAdvance(QStringLiteral("100%")));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    opacityRow->addWidget(value);
    column->addLayout(opacityRow);

    QList<QWidget *> actions;
    // A new layer has nothing to delete, so `canDelete` counts only together with a layer. The
    // constructor has to cope with the button being absent.
    if (layer && canDelete)
        actions.append(
            actionButton(QStringLiteral("layer-dialog-delete"), QStringLiteral("Izbriši"), "text", deleteGlyph));
    actions.append(
        actionButton(QStringLiteral("layer-dialog-cancel"), QStringLiteral("Prekliči"), "text", std::nullopt));
    actions.append(actionButton(QStringLiteral("layer-dialog-save"), QStringLiteral("Shrani"), "filled", std::nullopt));

    return { .title = layer ? QStringLiteral("Uredi sloj") : QStringLiteral("Dodaj sloj"),
        .icon = tuneGlyph,
        .body = body,
        .actions = actions,
        .maxWidth = 440 };
}

} // namespace

// The base receives the finished content first; the findChild calls below rely on it having put
// the body and the buttons under this dialog.
ViewerLayerDialog::ViewerLayerDialog(const std::optional<SketchLayer> &layer, bool canDelete, QWidget *parent)
    : ViewerModalDialog(layerDialogContent(layer, canDelete), parent)
    , m_color(layer ? layer->color : SketchLineColor::blue)
    , m_opacity(layer ? std::clamp(layer->opacity, 0.15, 1.0) : 1.0)
{
    setObjectName(QStringLiteral("viewer-layer-dialog"));
    auto *color = findChild<QComboBox *>(QStringLiteral("layer-dialog-color"));
    // activated comes only from a choice by the user, so m_color keeps the layer's colour until
    // then. An item without data leaves it unchanged.
    connect(color, &QComboBox::activated, this, [this, color](int index) {
        if (const QVariant value = color->itemData(index); value.isValid())
            m_color = SketchLineColor(value.toInt());
    });
    auto *slider = findChild<QSlider *>(QStringLiteral("layer-dialog-opacity"));
    auto *value = findChild<QLabel *>(QStringLiteral("layer-dialog-opacity-value"));
    // The layer's own opacity stays until the slider moves, also when it lies between two steps.
    connect(slider, &QSlider::valueChanged, this, [this, value](int step) {
        // The divisor must be a double: step 17 gives 0.85, where an integer division would give
        // 0.
        m_opacity = step / 20.0;
        value->setText(percent(m_opacity));
    });
    if (auto *remove = findChild<QPushButton *>(QStringLiteral("layer-dialog-delete")))
        connect(remove, &QPushButton::clicked, this, [this] { finish(ViewerLayerDialogResult::Action::remove); });
    // Rejecting skips finish(), so layerResult() stays empty.
    connect(findChild<QPushButton *>(QStringLiteral("layer-dialog-cancel")), &QPushButton::clicked, this,
        [this] { reject(); });
    connect(findChild<QPushButton *>(QStringLiteral("layer-dialog-save")), &QPushButton::clicked, this,
        [this] { finish(ViewerLayerDialogResult::Action::save); });
    // Enter in the name field saves, as "Shrani" does.
    connect(findChild<QLineEdit *>(QStringLiteral("layer-dialog-name")), &QLineEdit::returnPressed, this,
        [this] { finish(ViewerLayerDialogResult::Action::save); });
}

ViewerLayerDialog::~ViewerLayerDialog() = default;

// Reads the field at the time of the call. The counter shows the untrimmed length, so it can be
// higher than the length of this name.
QString ViewerLayerDialog::name() const
{
    return trimmedText(findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"))->text());
}

// The base handles the event first, so the name field's focus request comes last. This happens at
// every show, not just the first.
void ViewerLayerDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    findChild<QLineEdit *>(QStringLiteral("layer-dialog-name"))->setFocus(Qt::OtherFocusReason);
}

void ViewerLayerDialog::finish(ViewerLayerDialogResult::Action action)
{
    // The result must be stored before accept(), because code that reacts to the closing reads it
    // through layerResult(). A remove result carries the current control values too.
    m_result = ViewerLayerDialogResult { action, name(), m_color, m_opacity };
    accept();
}

// Returns the dialog unopened and without a result of its own: the two buttons map only to accept
// and reject, which the caller listens for.
ViewerModalDialog *createViewerDeleteLayerConfirmation(QWidget *parent)
{
    auto *body = new QLabel(QStringLiteral("Elementi tega sloja bodo prestavljeni na prvi preostali sloj."));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setFont(viewerTextStyle(theme().textTheme.bodyMedium).font());
    QPushButton *cancel
        = actionButton(QStringLiteral("layer-delete-cancel"), QStringLiteral("Prekliči"), "text", std::nullopt);
    QPushButton *confirm
        = actionButton(QStringLiteral("layer-delete-confirm"), QStringLiteral("Izbriši"), "filled", std::nullopt);
    auto *dialog = new ViewerModalDialog({ .title = QStringLiteral("Izbrišem sloj?"),
                                             .icon = tuneGlyph,
                                             .body = body,
                                             .actions = { cancel, confirm },
                                             .maxWidth = 620 },
        parent);
    dialog->setObjectName(QStringLiteral("viewer-delete-layer-dialog"));
    // The pointer is dead some time after closing, so a caller must not keep using it once the
    // dialog has finished.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

// Connects no action. The caller learns the choice from the data of the triggered action, so each
// entry added here needs its own ViewerLayerContextAction value.
QMenu *createViewerLayerContextMenu(const SketchLayer &layer, int hiddenLineCount, bool canEdit, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("layer-context-menu-") + layer.id);
    const PelvarColorScheme &s = theme().colorScheme;
    const auto icon
        = [&](char32_t glyph) { return viewerMaterialIcon(glyph, viewerMutedColor(), withOpacity(s.onSurface, 0.38)); };
    if (canEdit) {
        QAction *edit = menu->addAction(icon(editGlyph), QStringLiteral("Uredi sloj"));
        edit->setObjectName(QStringLiteral("edit-layer-") + layer.id);
        edit->setData(int(ViewerLayerContextAction::edit));
    }
    // With 3 hidden lines the text ends in "(3)"; with 0 the number is left out and the entry
    // stays visible but disabled.
    QAction *hidden = menu->addAction(icon(viewer_editor_glyph::visibility),
        hiddenLineCount > 0 ? QStringLiteral("Pokaži skrite črte (%1)").arg(hiddenLineCount)
                            : QStringLiteral("Pokaži skrite črte"));
    hidden->setObjectName(QStringLiteral("show-hidden-lines-") + layer.id);
    hidden->setData(int(ViewerLayerContextAction::showHiddenLines));
    hidden->setEnabled(hiddenLineCount > 0);
    return menu;
}
