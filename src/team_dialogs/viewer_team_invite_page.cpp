/*
 * Builds the three steps of inviting people to a team: a form for addresses, projects and end
 * date, a read-only review, and a list of results per recipient. A single ViewerTeamDialogState
 * carries the data between them: form controls write into it, and its changed signal sends the
 * current values back to the form. The project model registers for that signal before the form
 * does, so the form sizes its list from rows that are already up to date. The review page reads
 * its texts once and afterwards only switches its send button. Callbacks hold the state through
 * QPointer, so they do nothing once it is gone.
 */
#include "src/team_dialogs/viewer_team_invitation_pages.h"

#include "contract/slovenian_text.h"
#include "src/team_dialogs/viewer_team_access_end_date.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "src/teams/viewer_team_dates.h"
#include "src/teams/viewer_team_recipients.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace viewer_team_dialog_parts;
using namespace viewer_team_invitation_parts;

namespace {

constexpr char32_t inviteSendGlyph = 0xE163; // send
// The project list grows with its rows up to this many; beyond that it keeps its height and
// scrolls.
constexpr int inviteListRows = 8;

// Without an admin snapshot the name is empty, and the pages then show just the "Ekipa: " prefix.
QString inviteTeamName(const ViewerTeamDialogState &state)
{
    return state.adminSnapshot() ? state.adminSnapshot()->team.name : QString();
}

// Runs `fit` each time the watched field is shown: only a shown field has its frame's real size, and
// what is fitted then keeps its height when the first character is typed.
class FitWhenShown final : public QObject
{
public:
    FitWhenShown(std::function<void()> fit, QObject *parent)
        : QObject(parent)
        , m_fit(std::move(fit))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_fit();
        // The event is only observed; returning true would stop the field from handling its own
        // show event.
        return false;
    }

private:
    std::function<void()> m_fit;
};

// The recipients field: one to four lines visible, held to its length limit.
QPlainTextEdit *recipientsField(ViewerTeamDialogState *state)
{
    auto *field = new QPlainTextEdit(state->recipients);
    field->setObjectName(QStringLiteral("team-recipient"));
    field->setAccessibleName(QStringLiteral("E-poštni naslovi sodelavcev"));
    field->setTabChangesFocus(true);
    // Wrapping at the widget width means one long paragraph can take several visible lines, which
    // is why the fit counts layout lines and not paragraphs.
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const int line = field->fontMetrics().lineSpacing();
    // Both document margins plus 6 pixels: with a document margin of 4 this gives 2 * 4 + 6 = 14.
    // Like the line height, it is measured once here and copied into the fit.
    const int margin = int(2 * field->document()->documentMargin()) + 6;
    const auto fit = [field, line, margin] {
        int lines = 0;
        // A block that has not been laid out yet reports no lines; it still counts as one, so an
        // empty or new field never gets a height of zero lines.
        for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        // The style's frame and padding: measured once the field is laid out, estimated before.
        const int chrome = field->viewport()->height() > 0 && field->isVisible()
            ? field->height() - field->viewport()->height()
            : 2 * field->frameWidth() + 20;
        // With chrome 22, margin 14 and a line of 18 pixels, one line gives 22 + 14 + 18 = 54. Six
        // lines are clamped to four and give 22 + 14 + 72 = 108, after which the field scrolls.
        const int height = chrome + margin + line * std::clamp(lines, 1, 4);
        if (height != field->height())
            field->setFixedHeight(height);
    };
    fit();
    // Runs once control is back in the event loop, when the layout may have changed since the
    // first fit. The field is the context object, so the call is dropped if the field is destroyed
    // first.
    QTimer::singleShot(0, field, fit);
    // The filter is a child of the field, so both go together and the captured field pointer stays
    // valid for the filter's whole life.
    field->installEventFilter(new FitWhenShown(fit, field));
    const QPointer<ViewerTeamDialogState> guard = state;
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, guard, fit] {
        QString text = field->toPlainText();
        if (text.size() > kViewerTeamRecipientsMaxLength) {
            // Held to the limit: the end is cut, the cursor stays where it may.
            const int position = std::min(field->textCursor().position(), kViewerTeamRecipientsMaxLength);
            text.truncate(kViewerTeamRecipientsMaxLength);
            // Lengths count UTF-16 units, so the cut can fall inside a surrogate pair. If the last
            // unit kept is the first half of an emoji, it is dropped too and the text ends one
            // unit below the limit.
            if (text.at(text.size() - 1).isHighSurrogate())
                text.chop(1);
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again from within itself.
            const QSignalBlocker quiet(field);
            field->setPlainText(text);
            QTextCursor cursor = field->textCursor();
            // Clamped a second time because dropping half a pair may have left the text one unit
            // shorter than the saved position.
            cursor.setPosition(std::min(position, int(text.size())));
            field->setTextCursor(cursor);
        }
        // Stores the text after any cut, so the state and the field agree and the page's follow
        // finds nothing to replace while the user types.
        if (guard)
            guard->recipients = text;
        fit();
    });
    return field;
}

// A project row ticks from a click anywhere on it, its box included, once per click; keys as usual.
class InviteProjectRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Mouse presses, releases and double clicks are handled here in full; other events, key
    // presses among them, go to the base delegate. The base would tick only for a click on the box
    // itself, so passing it these mouse events as well could toggle a row twice.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        const Qt::ItemFlags flags = model->flags(index);
        // The model drops ItemIsEnabled while the state is busy, so clicks on a row have no effect
        // during a running operation. Buttons other than the left one are ignored as well.
        if (mouse->button() != Qt::LeftButton || !(flags & Qt::ItemIsEnabled) || !(flags & Qt::ItemIsUserCheckable)
            || !option.rect.contains(mouse->position().toPoint()))
            return false;
        // Press and double click are consumed without a change; the tick flips on release alone,
        // which keeps one press and release from counting twice.
        if (type != QEvent::MouseButtonRelease)
            return true;
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

} // namespace

// Filled once before connecting, so the view has its rows as soon as the model is set. After that
// each changed signal runs follow.
ViewerTeamInviteProjectModel::ViewerTeamInviteProjectModel(ViewerTeamDialogState *state, QObject *parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    follow();
    connect(state, &ViewerTeamDialogState::changed, this, &ViewerTeamInviteProjectModel::follow);
}

int ViewerTeamInviteProjectModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// The ticks are not stored in the model: each read asks the state whether the row's identity is
// among the chosen projects. m_rows and m_identities run in parallel, so the one bounds check on
// m_rows covers both.
QVariant ViewerTeamInviteProjectModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || !m_state)
        return {};
    const ViewerTeamProjectRef &project = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Qt tooltips may be read as rich text, so the name is escaped there: a project called
        // "<b>A</b>" shows its brackets instead of turning bold. The list draws plain text and
        // takes the name as it is.
        return role == Qt::ToolTipRole ? project.projectName.toHtmlEscaped() : project.projectName;
    case Qt::CheckStateRole:
        return m_state->chosenProjects().contains(m_identities.at(index.row())) ? Qt::Checked : Qt::Unchecked;
    case kKeyRole:
        return QStringLiteral("team-invite-project:") + m_identities.at(index.row());
    default:
        return {};
    }
}

// Passes the tick on to the state and emits no dataChanged itself; the view is refreshed when the
// state's changed signal runs follow. Other roles, rows out of range and a busy state are refused
// with false.
bool ViewerTeamInviteProjectModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_rows.size() || !m_state || m_state->isBusy())
        return false;
    const QString identity = m_identities.at(index.row());
    m_state->setProjectChosen(identity, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ViewerTeamInviteProjectModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    // Rows stay checkable while busy but are no longer enabled, and the row delegate tests both
    // flags before it toggles.
    if (m_state && !m_state->isBusy())
        flags |= Qt::ItemIsEnabled;
    return flags;
}

// The reverse of kKeyRole: strips the prefix and looks up the rest, so "team-invite-project:p7"
// gives the row whose identity is "p7". The result is -1 for a foreign key and also for a project
// that the search currently hides.
int ViewerTeamInviteProjectModel::rowOfKey(const QString &key) const
{
    const QString prefix = QStringLiteral("team-invite-project:");
    if (!key.startsWith(prefix))
        return -1;
    return int(m_identities.indexOf(key.mid(prefix.size())));
}

// Rebuilds the rows from the state and picks the gentlest update. A full reset happens only if the
// identities or their order differ; otherwise the rows are refreshed in place, so ticking a
// project does not throw the list back to its top.
void ViewerTeamInviteProjectModel::follow()
{
    if (!m_state)
        return;
    QList<ViewerTeamProjectRef> rows = m_state->invitableProjects();
    // Counted before the search is applied, so the page can tell "no projects at all" from "none
    // match the search".
    m_available = int(rows.size());
    const QString query = m_state->inviteProjectQuery();
    // Only the project name is lower-cased here. The match therefore relies on the state giving
    // the query in lower case: "atlas" finds "Atlas Nova", while a capital letter in the query
    // would match nothing.
    if (!query.isEmpty())
        rows.removeIf([&query](const ViewerTeamProjectRef &project) { return !project.projectName.toLower().contains(query); });
    QStringList identities;
    identities.reserve(rows.size());
    for (const ViewerTeamProjectRef &project : rows)
        identities.append(project.identity());
    // Both lists are replaced between beginResetModel and endResetModel, so a view never sees rows
    // from one and identities from the other.
    if (identities != m_identities) {
        beginResetModel();
        m_rows = std::move(rows);
        m_identities = std::move(identities);
        endResetModel();
        return;
    }
    // The identities are the same but a name may have changed, so the rows are still replaced. The
    // signal also makes the view read flags and ticks again, for example after the busy state
    // changes.
    m_rows = std::move(rows);
    // An empty list has no last row, so the range would end at the invalid index -1.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { Qt::DisplayRole, Qt::CheckStateRole });
}

// Creates the controls once and then keeps them, so focus, cursor and scroll position survive
// state changes. What depends on follow is updated in place; the team name, the notes about an
// edited invitation and the deadline text are chosen here and stay as built.
QWidget *viewerTeamInvitePage(ViewerTeamDialogState *state)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QPointer<ViewerTeamDialogState> guard = state;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Ekipa: ") + inviteTeamName(*state)));
    column->addWidget(gap(16));

    column->addWidget(textLabel(QStringLiteral("E-poštni naslovi sodelavcev"), viewerOvrikTheme().textTheme.labelMedium));
    column->addWidget(gap(4));
    QPlainTextEdit *recipients = recipientsField(state);
    column->addWidget(recipients);
    column->addWidget(gap(4));
    column->addWidget(textLabel(QStringLiteral("Največ 20 naslovov, ločenih z vejico, podpičjem ali novo vrstico."),
        std::nullopt, s.onSurfaceVariant));
    if (state->editedInvitation()) {
        column->addWidget(gap(8));
        column->addWidget(textLabel(QStringLiteral("Naslova prejemnika ni mogoče spremeniti. Napačno povabilo prekliči "
                                                   "in izdaj novo.")));
    }
    column->addWidget(heading(QStringLiteral("Dodeli ogled projektov")));

    // Starts from the query kept in the state, so a page built again shows the search its list is
    // already filtered by.
    auto *search = new QLineEdit(state->inviteProjectQuery());
    search->setObjectName(QStringLiteral("team-invite-project-search"));
    search->setPlaceholderText(QStringLiteral("Poišči projekt"));
    search->setAccessibleName(QStringLiteral("Poišči projekt"));
    search->setClearButtonEnabled(true);
    search->addAction(viewerMaterialIcon(searchGlyph, s.onSurfaceVariant, s.onSurfaceVariant), QLineEdit::LeadingPosition);
    QObject::connect(search, &QLineEdit::textChanged, state, &ViewerTeamDialogState::setInviteProjectQuery);
    column->addWidget(search);
    column->addWidget(gap(10));

    QLabel *count = textLabel(QString());
    count->setObjectName(QStringLiteral("team-invite-selected-count"));
    column->addWidget(count);
    column->addWidget(gap(8));
    QLabel *empty = textLabel(QString());
    empty->setObjectName(QStringLiteral("team-invite-projects-empty"));
    column->addWidget(empty);

    auto *list = new QListView;
    list->setObjectName(QStringLiteral("team-invite-projects"));
    list->setAccessibleName(QStringLiteral("Projekti za ogled"));
    // The height is later worked out from the first row alone, which is right only if all rows are
    // equally high.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    // Must be created before follow is connected below: Qt calls slots in the order they were
    // connected, so on each change the model has its new rows by the time follow asks for
    // rowCount. As a child of the list, it also lives as long as the page.
    auto *model = new ViewerTeamInviteProjectModel(state, list);
    list->setModel(model);
    list->setSpacing(0);
    list->setItemDelegate(new InviteProjectRowDelegate(list));
    column->addWidget(list);
    column->addWidget(gap(16));

    auto *end = new ViewerTeamAccessEndDate(state->accessEnd(), !state->isBusy(),
        [guard](std::optional<Timestamp> value) {
            if (guard)
                guard->setAccessEnd(value);
        },
        QStringLiteral("Konec dostopa do projektov"));
    end->setObjectName(QStringLiteral("team-invite-access-until"));
    // The date control takes its time from the state, so both agree on what "now" is; the system
    // time is used only once the state is gone.
    end->setClock([guard] { return guard ? guard->now() : Timestamp::now(); });
    column->addWidget(end);
    QLabel *ends = textLabel(QStringLiteral("Obstoječi projekti imajo različne roke in jih ohranijo. Če izbereš skupni "
                                            "datum, ga uporabiš za vse izbrane projekte."),
        std::nullopt, s.onSurfaceVariant);
    ends->setObjectName(QStringLiteral("team-invite-different-ends"));
    column->addWidget(ends);
    column->addWidget(gap(16));

    auto *mail = new QCheckBox(QStringLiteral("Pošlji tudi po e-pošti"));
    mail->setObjectName(QStringLiteral("team-invite-send-email"));
    mail->setChecked(state->sendEmail());
    QObject::connect(mail, &QCheckBox::toggled, state, &ViewerTeamDialogState::setSendEmail);
    column->addWidget(mail);
    column->addWidget(textLabel(QStringLiteral("Povabilo je v Viewerju na voljo tudi brez e-pošte ali če pošiljanje ne "
                                               "uspe."),
        std::nullopt, s.onSurfaceVariant));
    column->addWidget(gap(12));
    const std::optional<ViewerTeamInvitation> &edited = state->editedInvitation();
    // Only an edit that is not a renewal keeps the old deadline and names its date. A new
    // invitation and a renewed one both get the text about 14 days.
    column->addWidget(textLabel(edited && !state->renewing()
            ? QStringLiteral("Rok za sprejem ostane ") + viewerTeamDate(edited->expiresAt)
                + QStringLiteral(". Prejemnik mora povabilo še vedno izrecno sprejeti.")
            : QStringLiteral("Povabilo velja 14 dni. Sprejme ga lahko samo uporabnik s potrjenim naslovom prejemnika.")));
    column->addWidget(gap(16));
    QPushButton *review = viewerDialogActionButton(QStringLiteral("Preglej povabilo"), "filled", std::nullopt);
    review->setObjectName(QStringLiteral("team-invite-review"));
    QObject::connect(review, &QPushButton::clicked, review, [guard] {
        if (guard)
            guard->reviewInvitation();
    });
    column->addWidget(review, 0, Qt::AlignLeft);

    // Everything but the fields follows the state in place.
    const QPointer<QPlainTextEdit> recipientsShown = recipients;
    const QPointer<QWidget> pageShown = page;
    // Copies state into controls, the opposite direction of their signal handlers. Values are
    // compared before they are set, so a control that already matches is left alone. It runs once
    // at the end of the build and then on each changed signal.
    const auto follow = [=] {
        if (!guard || !pageShown)
            return;
        const bool busy = guard->isBusy();
        // The recipient of an issued invitation cannot be changed, so the field stays disabled for
        // an edited one even when nothing is running.
        recipients->setEnabled(!busy && !guard->editedInvitation());
        if (recipients->toPlainText() != guard->recipients) {
            // Blocked because the text comes from the state: without this, textChanged would write
            // it straight back. Comparing first matters too, since setPlainText would move the
            // cursor of someone typing.
            const QSignalBlocker quiet(recipients);
            recipients->setPlainText(guard->recipients);
        }
        count->setText(QStringLiteral("Izbrano: ") + viewerTeamProjectCount(guard->chosenProjects().size()));
        const int rows = model->rowCount();
        // The text is chosen from the unfiltered count. With 5 projects available and a search
        // that hides them all, the user reads that nothing matches, not that a project must be
        // created first.
        const bool none = model->availableCount() == 0;
        empty->setText(none ? QStringLiteral("Najprej ustvari oziroma shrani projekt v Cloud. Nato ga lahko dodeliš članu.")
                            : QStringLiteral("Ni projektov za to iskanje."));
        empty->setVisible(rows == 0);
        list->setVisible(rows > 0);
        const int rowHeight = rows > 0 ? std::max(list->sizeHintForRow(0), 1) : list->fontMetrics().height();
        // With a frame of 1 and rows of 24 pixels, 3 rows give 2 + 72 = 74 and 30 rows give 2 + 8
        // * 24 = 194. The lower bound of one row keeps the height sensible while the list is empty
        // and hidden.
        list->setFixedHeight(2 * list->frameWidth() + rowHeight * std::clamp(rows, 1, inviteListRows));
        list->setEnabled(!busy);
        // The search narrows what is shown and changes no choice, so it stays usable while the
        // other controls are disabled.
        search->setEnabled(true);
        end->setEnabled(!busy);
        if (end->value() != guard->accessEnd())
            end->setValue(guard->accessEnd());
        // Shown only while editing an invitation whose projects end at different times and only
        // until a common date is chosen; from then on that date would replace them and the note no
        // longer applies.
        ends->setVisible(guard->editedInvitation() && !guard->accessEndChosen() && guard->editedEndsDiffer());
        mail->setEnabled(!busy);
        if (mail->isChecked() != guard->sendEmail()) {
            // Keeps toggled from calling setSendEmail while the state is still announcing its own
            // change.
            const QSignalBlocker quiet(mail);
            mail->setChecked(guard->sendEmail());
        }
        review->setEnabled(!busy);
    };
    // The page is the context object, so the connection ends with it and the captured child
    // widgets are not used after they are destroyed.
    QObject::connect(state, &ViewerTeamDialogState::changed, page, follow);
    follow();
    return page;
}

// Addresses, projects and notes are read from the state once, while the page is built; later
// changes reach only the send button. Whether an invitation is edited, and whether that edit is a
// renewal, decides both the note and the button's label.
QWidget *viewerTeamInviteReviewPage(ViewerTeamDialogState *state)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QPointer<ViewerTeamDialogState> guard = state;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Ekipa: ") + inviteTeamName(*state), std::nullopt, QColor(), 700));
    const QStringList reviewed = state->reviewedRecipients();
    column->addWidget(heading(QStringLiteral("Prejemniki (") + QString::number(reviewed.size()) + QLatin1Char(')')));
    const bool fresh = !state->editedInvitation();
    for (const QString &address : reviewed) {
        QString line = address;
        // Membership is checked first, so an address that is both a member and already invited is
        // marked as a member only. An edited invitation gets neither mark, since its recipient is
        // expected to have one.
        if (fresh && state->existingMember(address))
            line += QStringLiteral(" · že član, brez novega povabila");
        else if (fresh && state->existingInvitation(address))
            line += QStringLiteral(" · povabilo že obstaja");
        QLabel *label = textLabel(line);
        label->setObjectName(QStringLiteral("team-invite-review-recipient"));
        column->addWidget(label);
        column->addWidget(gap(4));
    }
    const QList<ViewerTeamProjectRef> invited = state->invitedProjects();
    column->addWidget(heading(QStringLiteral("Projekti za ogled (") + QString::number(invited.size()) + QLatin1Char(')')));
    for (const ViewerTeamProjectRef &project : invited) {
        QLabel *label = textLabel(project.projectName + QStringLiteral(" · ")
            + (project.expiresAt ? QStringLiteral("do ") + viewerTeamDate(*project.expiresAt)
                                 : QStringLiteral("brez časovne omejitve")));
        label->setObjectName(QStringLiteral("team-invite-review-project"));
        column->addWidget(label);
        column->addWidget(gap(4));
    }
    column->addWidget(gap(16));
    column->addWidget(textLabel(state->sendEmail()
            ? QStringLiteral("Pošlje se tudi e-poštno povabilo z navodili za namestitev in sprejem.")
            : QStringLiteral("Povabilo bo prikazano v Viewerju. E-pošta se ne pošlje.")));
    column->addWidget(gap(8));
    // An edited invitation is one already issued: the note says that this one changes.
    const QString note = fresh ? QStringLiteral("Obstoječih članov in že izdanih povabil s tem ne spreminjamo. Njihove "
                                                "dostope lahko odpreš v rezultatih.")
        : state->renewing()    ? QStringLiteral("S tem obnoviš to že izdano povabilo. Drugih članov in povabil ne "
                                                "spreminjamo.")
                               : QStringLiteral("Spremembe veljajo za to že izdano povabilo. Drugih članov in povabil ne "
                                                "spreminjamo.");
    QLabel *noteLabel = textLabel(note, std::nullopt, s.onSurfaceVariant);
    noteLabel->setObjectName(QStringLiteral("team-invite-review-note"));
    column->addWidget(noteLabel);
    column->addWidget(gap(16));
    const QString text = !state->editedInvitation() ? QStringLiteral("Pošlji povabilo")
        : state->renewing()                         ? QStringLiteral("Obnovi povabilo")
                                                    : QStringLiteral("Shrani spremembe povabila");
    QPushButton *send = viewerDialogActionButton(text, "filled", inviteSendGlyph);
    send->setObjectName(QStringLiteral("team-invite-send"));
    QObject::connect(send, &QPushButton::clicked, send, [guard] {
        if (guard)
            QCoro::Task<> sending = guard->sendReviewedInvitations();
    });
    column->addWidget(send, 0, Qt::AlignLeft);
    const QPointer<QPushButton> sendShown = send;
    const auto follow = [guard, sendShown] {
        if (guard && sendShown)
            sendShown->setEnabled(!guard->isBusy());
    };
    QObject::connect(state, &ViewerTeamDialogState::changed, page, follow);
    follow();
    return page;
}

QWidget *viewerTeamInviteResultsPage(ViewerTeamDialogState *state)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QPointer<ViewerTeamDialogState> guard = state;
    // The lambda reads the outcomes afresh whenever it runs and keeps no copy of them. The colour
    // scheme is captured by value, so it does not depend on the reference taken above.
    return new ViewerTeamLivePart(state, [guard, s](QVBoxLayout *into) {
        if (!guard)
            return;
        const QList<ViewerTeamInvitationOutcome> &outcomes = guard->outcomes();
        const qsizetype done = std::count_if(outcomes.cbegin(), outcomes.cend(),
            [](const ViewerTeamInvitationOutcome &outcome) { return !outcome.working; });
        // "2 od 5 prejemnikov obdelana": the word after "od" follows the total, the last one the count.
        const qsizetype total = guard->reviewedRecipients().size();
        QLabel *header = textLabel(QString::number(done) + QStringLiteral(" od ")
                + slovenianCount(total, { QStringLiteral("prejemnika"), QStringLiteral("prejemnikov"),
                                            QStringLiteral("prejemnikov"), QStringLiteral("prejemnikov") })
                + u' '
                + SlovenianForms { QStringLiteral("obdelan"), QStringLiteral("obdelana"), QStringLiteral("obdelani"),
                    QStringLiteral("obdelanih") }
                      .of(done),
            viewerOvrikTheme().textTheme.titleSmall, QColor(), 700);
        header->setObjectName(QStringLiteral("team-invite-results-count"));
        into->addWidget(header);
        into->addWidget(gap(12));
        // Following a button here leads to another page, so it needs a state that is neither busy
        // nor blocked.
        const bool idle = !guard->isBusy() && !guard->isBlocked();
        // Read once, so the invitation statuses on all cards are judged at the same moment.
        const Timestamp now = guard->now();
        // The parts of a card are tested independently: an outcome can show progress, a member, an
        // invitation and a message together, in this order.
        for (const ViewerTeamInvitationOutcome &outcome : outcomes) {
            QList<QWidget *> lines;
            lines.append(textLabel(outcome.recipient, std::nullopt, QColor(), 700));
            if (outcome.working)
                lines.append(textLabel(QStringLiteral("Pripravljam povabilo in preverjam pošiljanje…"), std::nullopt,
                    s.onSurfaceVariant));
            if (outcome.member) {
                lines.append(textLabel(QStringLiteral("Uporabnik je že član. Novo povabilo ni bilo izdano.")));
                QPushButton *open = viewerDialogActionButton(QStringLiteral("Uredi projekte člana"), "text", std::nullopt);
                open->setObjectName(QStringLiteral("team-invite-result-member:") + outcome.recipient);
                open->setEnabled(idle);
                // Copied for the click handler: the outcomes may be replaced before the button is
                // pressed, and a reference into the list would then dangle. The invitation button
                // below captures its invitation by value for the same reason.
                const ViewerTeamMember member = *outcome.member;
                QObject::connect(open, &QPushButton::clicked, open, [guard, member] {
                    if (guard)
                        guard->openMember(member);
                });
                lines.append(viewerFlushStart(open));
            }
            if (outcome.invitation) {
                const ViewerTeamInvitation &invitation = *outcome.invitation;
                lines.append(textLabel(outcome.skipped ? QStringLiteral("Povabilo že obstaja; ni bilo ponovno poslano.")
                                                       : QStringLiteral("Povabilo je pripravljeno in na voljo v Viewerju.")));
                lines.append(textLabel(QStringLiteral("Sprejem: ") + viewerTeamInvitationStatusLabel(invitation, now),
                    std::nullopt, s.onSurfaceVariant));
                QStringList names;
                for (const ViewerTeamProjectRef &project : invitation.projects)
                    names.append(project.projectName);
                if (!names.isEmpty())
                    lines.append(textLabel(names.join(QStringLiteral(" · ")), std::nullopt, s.onSurfaceVariant));
                QLabel *mail = textLabel(viewerTeamEmailStatusText(
                    outcome.emailResult ? outcome.emailResult->status : invitation.emailStatus));
                mail->setObjectName(QStringLiteral("team-invite-result-mail"));
                lines.append(mail);
                QPushButton *open = viewerDialogActionButton(QStringLiteral("Podrobnosti povabila"), "text", std::nullopt);
                open->setObjectName(QStringLiteral("team-invite-result-detail:") + outcome.recipient);
                open->setEnabled(idle);
                QObject::connect(open, &QPushButton::clicked, open, [guard, invitation] {
                    if (guard)
                        guard->openInvitationDetails(invitation);
                });
                lines.append(viewerFlushStart(open));
            }
            if (outcome.message) {
                QLabel *message = textLabel(*outcome.message);
                message->setObjectName(QStringLiteral("team-invite-result-message"));
                lines.append(message);
            }
            QWidget *card = teamCard(lines, 2);
            card->setObjectName(QStringLiteral("team-invite-result:") + outcome.recipient);
            into->addWidget(card);
        }
    });
}
