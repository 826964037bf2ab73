/*
 * Asks for one line of text and reduces every outcome to a non-blank trimmed name or none. The
 * constructor wires Enter and the two buttons to QDialog's accept and reject, and name() reads the
 * field once the dialog has closed. Clashes with other levels are not checked here; that is left
 * to the code that receives the name.
 */
#include "src/structure_dialogs/floor_level_name_dialog.h"

#include "contract/text_rules.h"
#include "src/structure_dialogs/floor_level_list_model.h"
#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_modal_ask.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace structure_dialog_parts;

namespace {

// Shared by the heading and the window title so that the two agree. An initial value "Klet" gives
// the rename title.
QString floorLevelNameTitle(const QString &initialValue)
{
    return initialValue.isEmpty() ? QStringLiteral("Nova etaža") : QStringLiteral("Preimenuj etažo");
}

ViewerModalDialogContent floorLevelNameContent(const QString &initialValue)
{
    ViewerModalDialogContent content;
    content.title = floorLevelNameTitle(initialValue);
    content.icon = tuneGlyph;
    content.maxWidth = 620;
    content.body = new QWidget;
    content.actions = { actionButton(QStringLiteral("floor-level-name-cancel"), QStringLiteral("Prekliči"), "text"),
        actionButton(QStringLiteral("floor-level-name-confirm"), QStringLiteral("Potrdi"), "filled") };
    return content;
}

} // namespace

FloorLevelNameDialog::FloorLevelNameDialog(const QString &initialValue, QWidget *parent)
    : ViewerModalDialog(floorLevelNameContent(initialValue), parent)
{
    setObjectName(QStringLiteral("floor-level-name-dialog"));
    setWindowTitle(floorLevelNameTitle(initialValue));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    const LabelledField field = labelledField(QStringLiteral("floor-level-name"), QStringLiteral("Ime etaže"),
        initialValue, maxFloorLevelNameLength, std::nullopt, false);
    // Kept because name() reads the text from it and showEvent focuses it.
    m_field = field.field;
    column->addWidget(field.widget);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(findChild<QPushButton *>(QStringLiteral("floor-level-name-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("floor-level-name-confirm")), &QPushButton::clicked, this,
        &QDialog::accept);
}

QCoro::Task<std::optional<QString>> FloorLevelNameDialog::ask(QWidget *parent, QString initialValue)
{
    return askViewerModal(new FloorLevelNameDialog(initialValue, parent), &FloorLevelNameDialog::name);
}

std::optional<QString> FloorLevelNameDialog::name() const
{
    // Rejected is also the result before closing, so an open dialog gives none.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    const QString trimmed = trimmedText(m_field->text());
    // "  Klet " gives "Klet", while three blanks give none: confirming a blank field closes the
    // dialog and counts as cancelling.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

void FloorLevelNameDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    // Set after the base class has handled the event, so that typing can start at once each time
    // the dialog is shown.
    m_field->setFocus(Qt::OtherFocusReason);
}
