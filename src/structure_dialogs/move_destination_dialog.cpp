/*
 * Lets the user choose where photos go, to an existing project or to a new one by name, and
 * returns that choice without moving anything itself. One flag, m_createProject, decides which
 * section is visible, which field receives a refusal and which branch confirm() takes;
 * setCreateProject() keeps the switch and the sections in step with it. confirm() checks the
 * active field through the free functions, stores m_destination and then accepts. ask() opens the
 * dialog, waits for it to finish and copies the destination out before scheduling the deletion.
 */
#include "src/structure_dialogs/move_destination_dialog.h"

#include "contract/text_rules.h"
#include "contract/viewer_count_texts.h"
#include "src/structure_dialogs/structure_dialog_theme.h"
#include "src/structure_dialogs/unorganized_glyphs.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <qcorosignal.h>

#include <algorithm>

using structure_dialog_theme::theme;

namespace {

constexpr int kSegmentHeight = 40;
constexpr double kSegmentRadius = 12;

// An invalid colour stands for the theme's normal text colour, which is why callers may pass a
// default QColor().
QLabel *wrappedPaletteLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color)
{
    auto *label = new QLabel(text);
    // Keeps text that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(viewerTextStyle(style).font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : theme().colorScheme.onSurface);
    label->setPalette(palette);
    return label;
}

// One half of the two-segment switch: an outlined rounded segment, filled in the accent container
// colour while checked; the outer corners are rounded, the inner ones square.
class SegmentButton : public QAbstractButton
{
public:
    SegmentButton(const QString &text, bool leading, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_leading(leading)
    {
        setText(text);
        setAccessibleName(text);
        // The exclusive button group can hold one segment checked only if the segments are
        // checkable.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(viewerTextStyle(theme().textTheme.labelLarge).font());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumHeight(kSegmentHeight);
    }

    QSize sizeHint() const override { return { QFontMetrics(font()).horizontalAdvance(text()) + 48, kSegmentHeight }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres a one-pixel border on the pixel grid and keeps it from
        // being cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        const double r = kSegmentRadius;
        path.addRoundedRect(box, r, r);
        // Square off the inner side.
        QPainterPath inner;
        // The rectangle covers a strip as wide as the corner radius on the side facing the other
        // segment. For a box 199 wide and a radius of 12, the leading segment moves the left edge
        // by 187 and keeps the last 12 pixels; the other one pulls the right edge back by 187 and
        // keeps the first 12. Uniting it with the rounded box fills in the two round corners
        // there.
        inner.addRect(m_leading ? box.adjusted(box.width() - r, 0, 0, 0) : box.adjusted(0, 0, r - box.width(), 0));
        path = path.united(inner);
        const bool enabled = isEnabled();
        if (isChecked())
            painter.fillPath(path, s.primaryContainer.isValid() ? s.primaryContainer : s.primary);
        // Container and variant colours may be missing from the scheme, so each has a fallback.
        // The disabled colour is applied afterwards and therefore wins over the checked one.
        QColor border = isChecked() ? s.primary : (s.outlineVariant.isValid() ? s.outlineVariant : s.outline);
        if (!enabled)
            border = withOpacity(s.onSurface, 0.12);
        // The thicker line is the one sign of keyboard focus, because this paint code replaces the
        // style's own drawing.
        painter.setPen(QPen(border, hasFocus() ? 2 : 1));
        painter.drawPath(path);
        QColor ink = isChecked() ? (s.onPrimaryContainer.isValid() ? s.onPrimaryContainer : s.primary) : s.onSurface;
        if (!enabled)
            ink = withOpacity(s.onSurface, 0.38);
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_leading;
};

// The caption above the field; under it the refusal, with the counter at the end when there is one.
QWidget *captionedField(const QString &caption, QWidget *field, QLabel *error, QLabel *counter = nullptr)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = wrappedPaletteLabel(caption, theme().textTheme.labelLarge, viewerMutedColor());
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *below = new QHBoxLayout;
    below->setContentsMargins(0, 0, 0, 0);
    below->setSpacing(12);
    // The stretch gives the refusal all the spare width and pushes the counter to the end. While
    // the refusal is hidden it takes no space, and the counter's own right alignment keeps it in
    // place.
    below->addWidget(error, 1, Qt::AlignTop);
    if (counter)
        below->addWidget(counter, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(below);
    return box;
}

ViewerModalDialogContent dialogContent()
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Premakni fotografije v projekt");
    content.icon = viewerMoveGlyph;
    content.maxWidth = 620;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.showCloseButton = true;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("viewer-capture-move-body"));
    content.body = body;
    QPushButton *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    // The constructor looks up both buttons by these object names, so a rename has to be made in
    // both places.
    cancel->setObjectName(QStringLiteral("viewer-capture-move-cancel"));
    QPushButton *confirm = viewerDialogActionButton(QStringLiteral("Premakni fotografije"), "filled", viewerMoveGlyph);
    confirm->setObjectName(QStringLiteral("viewer-capture-move-confirm"));
    content.actions = { cancel, confirm };
    return content;
}

} // namespace

std::optional<QString> viewerCaptureMoveNameError(
    const QString &typed, const QList<ViewerCaptureMoveCandidate> &projects)
{
    // All checks below use the trimmed text, and the first one that fails decides the message.
    // confirm() trims again when it stores the name, so what is stored is what was checked.
    const QString name = trimmedText(typed);
    // The size counts UTF-16 units, so a character outside the basic plane counts as two. The
    // dialog's field already limits the raw text to the same length, so there this refusal means a
    // blank name.
    if (name.isEmpty() || name.size() > viewerCaptureMoveNameMaxLength)
        return QStringLiteral("Vpiši ime projekta z največ 80 znaki.");
    const QString lower = name.toLower();
    if (lower == QStringLiteral("neurejeno"))
        return QStringLiteral("Izberi drugo ime projekta.");
    for (const ViewerCaptureMoveCandidate &project : projects) {
        // Both sides are trimmed and lower-cased before comparing: a listed "Klet " refuses a
        // typed "KLET".
        if (trimmedText(project.projectName).toLower() == lower)
            return QStringLiteral("Projekt s tem imenom že obstaja.");
    }
    return std::nullopt;
}

std::optional<QString> viewerCaptureMoveProjectError(const std::optional<QString> &chosenProjectId)
{
    if (!chosenProjectId)
        return QStringLiteral("Izberi ciljni projekt.");
    return std::nullopt;
}

// Members are initialized in the order they are declared, and m_projects is declared before
// m_createProject. The flag can therefore be taken from the filled member; the parameter has been
// moved from by then and must not be read again.
ViewerCaptureMoveDestinationDialog::ViewerCaptureMoveDestinationDialog(
    QList<ViewerCaptureMoveCandidate> projects, int selectedCount, int movedCount, QWidget *parent)
    : ViewerModalDialog(dialogContent(), parent)
    , m_projects(std::move(projects))
    , m_createProject(m_projects.isEmpty())
{
    setObjectName(QStringLiteral("viewer-capture-move-dialog"));
    // Set by hand because the combo box is connected after its first index is selected, so its
    // handler does not run for the initial choice.
    if (!m_projects.isEmpty())
        m_chosenProjectId = m_projects.first().projectId;

    const PelvarColorScheme &s = theme().colorScheme;
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QLabel *count = wrappedPaletteLabel(captureMoveCountText(movedCount), theme().textTheme.bodyLarge, QColor());
    count->setObjectName(QStringLiteral("viewer-capture-move-count"));
    column->addWidget(count);
    // A larger moved count means that connected photos come along, so the extra number is
    // explained.
    if (movedCount != selectedCount) {
        QLabel *note
            = wrappedPaletteLabel(QStringLiteral("Skupaj se premaknejo tudi povezane fotografije in celoten prostor, "
                                                 "da meritve in povezave ostanejo ohranjene."),
                theme().textTheme.bodyMedium, viewerMutedColor());
        note->setObjectName(QStringLiteral("viewer-capture-move-connected-note"));
        column->addWidget(note);
    }

    auto *switchRow = new QWidget;
    switchRow->setObjectName(QStringLiteral("viewer-capture-move-switch"));
    auto *segments = new QHBoxLayout(switchRow);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto *existingSegment = new SegmentButton(QStringLiteral("Obstoječ projekt"), true);
    existingSegment->setObjectName(QStringLiteral("viewer-capture-move-segment-existing"));
    // With no projects there is nothing to pick; setCreateProject() enforces the same rule for
    // calls made from code.
    existingSegment->setEnabled(!m_projects.isEmpty());
    auto *newSegment = new SegmentButton(QStringLiteral("Nov projekt"), false);
    newSegment->setObjectName(QStringLiteral("viewer-capture-move-segment-new"));
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    // The ids carry meaning: 0 is the existing project and 1 the new one. setCreateProject() and
    // the idClicked handler both rely on them.
    m_segments->addButton(existingSegment, 0);
    m_segments->addButton(newSegment, 1);
    segments->addWidget(existingSegment);
    segments->addWidget(newSegment);
    column->addWidget(switchRow);

    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("viewer-capture-move-new-name"));
    m_name->setAccessibleName(QStringLiteral("Ime novega projekta"));
    m_name->setMaxLength(viewerCaptureMoveNameMaxLength);
    auto *counter = wrappedPaletteLabel(QString(), theme().textTheme.bodySmall, viewerMutedColor());
    counter->setObjectName(QStringLiteral("viewer-capture-move-new-name-counter"));
    counter->setAlignment(Qt::AlignRight);
    counter->setWordWrap(false);
    // Counts the text as typed, blanks included, which is also what the field's maximum length
    // limits: "  Klet" shows 6/80 although the name will be stored with 4 characters.
    const auto countCharacters = [counter](const QString &text) {
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(viewerCaptureMoveNameMaxLength));
    };
    // No textChanged arrives for the initially empty field, so the first "0/80" is written
    // directly.
    countCharacters(QString());
    // The counter is the context object, so the connection ends together with the label that the
    // lambda points to.
    connect(m_name, &QLineEdit::textChanged, counter, countCharacters);
    m_nameError = wrappedPaletteLabel(QString(), theme().textTheme.bodySmall, s.error);
    m_nameError->setObjectName(QStringLiteral("viewer-capture-move-new-name-error"));
    m_nameError->hide();
    m_newSection = captionedField(QStringLiteral("Ime novega projekta"), m_name, m_nameError, counter);
    column->addWidget(m_newSection);

    m_existing = new QComboBox;
    m_existing->setObjectName(QStringLiteral("viewer-capture-move-existing"));
    m_existing->setAccessibleName(QStringLiteral("Ciljni projekt"));
    m_existing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const ViewerCaptureMoveCandidate &project : std::as_const(m_projects))
        m_existing->addItem(project.projectName, project.projectId);
    // The project id travels as item data, so projects with equal names stay distinct. Selecting
    // before connecting keeps the handler below from running during construction.
    m_existing->setCurrentIndex(m_projects.isEmpty() ? -1 : 0);
    connect(m_existing, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no selection and clears the choice, which confirm() then refuses.
        m_chosenProjectId = index >= 0 ? std::optional(m_existing->itemData(index).toString()) : std::nullopt;
    });
    m_projectError = wrappedPaletteLabel(QString(), theme().textTheme.bodySmall, s.error);
    m_projectError->setObjectName(QStringLiteral("viewer-capture-move-existing-error"));
    m_projectError->hide();
    m_existingSection = captionedField(QStringLiteral("Ciljni projekt"), m_existing, m_projectError);
    column->addWidget(m_existingSection);
    column->addStretch(1);

    // A choice made with the keyboard (an arrow key, Space) keeps the focus on its segment; a click goes on
    // to the name.
    connect(m_segments, &QButtonGroup::idClicked, this,
        [this](int id) { setCreateProject(id == 1, !viewerKeyboardInUse()); });
    connect(findChild<QPushButton *>(QStringLiteral("viewer-capture-move-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    // Goes through confirm() rather than accept(), so that invalid input leaves the dialog open.
    connect(findChild<QPushButton *>(QStringLiteral("viewer-capture-move-confirm")), &QPushButton::clicked, this,
        &ViewerCaptureMoveDestinationDialog::confirm);
    connect(m_name, &QLineEdit::returnPressed, this, &ViewerCaptureMoveDestinationDialog::confirm);
    // Comes last because it uses the segments and both sections created above. The dialog is not
    // visible yet, so no focus is set here; showEvent() does that.
    setCreateProject(m_createProject);
}

ViewerCaptureMoveDestinationDialog::~ViewerCaptureMoveDestinationDialog() = default;

QCoro::Task<std::optional<ViewerCaptureMoveDestination>> ViewerCaptureMoveDestinationDialog::ask(
    QWidget *parent, QList<ViewerCaptureMoveCandidate> projects, int selectedCount, int movedCount)
{
    // The dialog belongs to its parent and can be destroyed while this coroutine is suspended, so
    // it is held by a QPointer and checked again after the wait.
    QPointer<ViewerCaptureMoveDestinationDialog> dialog
        = new ViewerCaptureMoveDestinationDialog(std::move(projects), selectedCount, movedCount, parent);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await closed;
    std::optional<ViewerCaptureMoveDestination> destination;
    if (dialog) {
        // The result code of finished is not needed: m_destination is filled just before accept(),
        // so a rejected dialog yields none. The value is copied out while the dialog still exists.
        destination = dialog->destination();
        dialog->deleteLater();
    }
    co_return destination;
}

void ViewerCaptureMoveDestinationDialog::setCreateProject(bool create, bool focusName)
{
    // Asking for an existing project when none is listed falls back to the new-project mode, so
    // the user never faces an empty drop-down.
    if (!create && m_projects.isEmpty())
        create = true;
    m_createProject = create;
    // Checking a button from code does not emit idClicked, so this does not call back into this
    // method.
    m_segments->button(create ? 1 : 0)->setChecked(true);
    m_newSection->setVisible(create);
    m_existingSection->setVisible(!create);
    // Before the dialog is shown the request is dropped, and showEvent() gives the field its focus
    // instead.
    if (create && focusName && isVisible())
        m_name->setFocus(Qt::OtherFocusReason);
}

QString ViewerCaptureMoveDestinationDialog::errorText() const
{
    const QLabel *error = m_createProject ? m_nameError : m_projectError;
    // isHidden() looks at the label's own flag. isVisible() would also be false while the dialog
    // or the section is not on screen, and a refusal that is set would then be reported as empty.
    return error->isHidden() ? QString() : error->text();
}

void ViewerCaptureMoveDestinationDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    if (m_createProject)
        m_name->setFocus(Qt::OtherFocusReason);
}

void ViewerCaptureMoveDestinationDialog::showError(const std::optional<QString> &error)
{
    // The flag picks the target, so the mode must not change between checking a field and calling
    // this. The other mode's refusal is left as it was and shows again when the user switches
    // back.
    QLabel *label = m_createProject ? m_nameError : m_projectError;
    QWidget *field = m_createProject ? static_cast<QWidget *>(m_name) : m_existing;
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
    // Error borders on the field; the style sheet reads the property when it polishes.
    field->setProperty(viewerInputErrorProperty, error.has_value());
    // A changed dynamic property does not restyle a widget by itself; removing and reapplying the
    // style makes its selectors match again, both when an error appears and when it clears.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

void ViewerCaptureMoveDestinationDialog::confirm()
{
    if (m_createProject) {
        const std::optional<QString> error = viewerCaptureMoveNameError(m_name->text(), m_projects);
        // Called for a valid name too, because passing none clears the refusal left by an earlier
        // attempt.
        showError(error);
        if (error)
            return;
        // Sets the name and leaves the project empty; the other branch does the reverse, which
        // keeps the rule that exactly one is set.
        m_destination = ViewerCaptureMoveDestination { std::nullopt, trimmedText(m_name->text()) };
    } else {
        const std::optional<QString> error = viewerCaptureMoveProjectError(m_chosenProjectId);
        showError(error);
        if (error)
            return;
        // Reading the id is allowed here because the check above has returned when there is none.
        // The search recovers the whole candidate, so the caller gets the name along with the id.
        const auto chosen = std::find_if(m_projects.cbegin(), m_projects.cend(),
            [this](const ViewerCaptureMoveCandidate &project) { return project.projectId == *m_chosenProjectId; });
        // An id that is not in the list is treated like no choice at all, which also keeps the end
        // iterator from being dereferenced below.
        if (chosen == m_projects.cend()) {
            showError(viewerCaptureMoveProjectError(std::nullopt));
            return;
        }
        m_destination = ViewerCaptureMoveDestination { *chosen, std::nullopt };
    }
    // Must follow the assignment of m_destination, since accept() ends the wait in ask(), which
    // reads it.
    accept();
}
