/*
 * Builds the widgets that present a team invitation: a card, and a detail page that adds the
 * sending history. A card is a snapshot of the state at the moment it is built and has no update
 * code of its own. The detail page stays current through ViewerTeamLivePart, which empties its
 * column and fills it again on each changed signal. Button handlers pass a copy of the invitation
 * to the state, which carries out the action.
 */
#include "src/team_dialogs/viewer_team_invitation_pages.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t invitationMailGlyph = 0xE158; // mail
constexpr char32_t invitationUnreadGlyph = 0xE159; // markunread

QPushButton *invitationButton(const QString &text, const char *variant, std::optional<char32_t> glyph,
    const QString &key, bool enabled)
{
    QPushButton *button = viewerDialogActionButton(text, variant, glyph);
    if (!key.isEmpty())
        button->setObjectName(key);
    button->setEnabled(enabled);
    return button;
}

} // namespace

namespace viewer_team_invitation_parts {

QWidget *heading(const QString &text)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 20, 0, 10);
    column->addWidget(textLabel(text, viewerOvrikTheme().textTheme.titleMedium, QColor(), 700));
    return box;
}

QWidget *gap(int height)
{
    auto *space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QWidget *buttonRow(const QList<QWidget *> &buttons)
{
    auto *row = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(10, 8, row);
    for (QWidget *button : buttons)
        flow->addWidget(button);
    return row;
}

} // namespace viewer_team_invitation_parts

using namespace viewer_team_invitation_parts;

// state must not be null and fill must be callable, as neither is checked. The first refill is
// made by hand, because the signal reports later changes only, and it needs m_column in place.
// With this as receiver, the connection ends with the widget.
ViewerTeamLivePart::ViewerTeamLivePart(ViewerTeamDialogState *state, Fill fill, QWidget *parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(state, &ViewerTeamDialogState::changed, this, &ViewerTeamLivePart::refill);
    refill();
}

// Rebuilds the whole column instead of patching it, so a fill function must produce everything
// afresh, and other code must not keep pointers to the column's widgets across a change.
void ViewerTeamLivePart::refill()
{
    clearLiveColumn(m_column);
    m_fill(m_column);
}

// Collects the text lines, then the buttons, and wraps both in one card. state is read directly
// here and must not be null; the handlers run later and use a guarded pointer. detail chooses
// between the short form, with a button to the details, and the full form, which can add editing,
// reminding and a closing note.
QWidget *viewerTeamInvitationCard(ViewerTeamDialogState *state, const ViewerTeamInvitation &invitation, bool detail)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    // One reading of the clock serves all decisions below, so the status text, the reminder line
    // and the offered actions are judged at the same moment.
    const Timestamp now = state->now();
    const std::optional<ViewerTeamEmailResult> remembered = state->rememberedMail(invitation.id);
    const ViewerTeamEmailStatus effective = viewerTeamEffectiveEmailStatus(invitation, remembered);
    // Taken once for all buttons. A card does not follow later changes of the state, so it has to
    // be built again before a disabled button can become enabled.
    const bool idle = !state->isBusy() && !state->isBlocked();
    QList<QWidget *> lines;
    lines.append(textLabel(invitation.email, std::nullopt, QColor(), 700));
    lines.append(textLabel(QStringLiteral("Sprejem: ") + viewerTeamInvitationStatusLabel(invitation, now)
            + QStringLiteral(" · ") + viewerTeamProjectCount(invitation.projects.size()),
        std::nullopt, s.onSurfaceVariant));
    lines.append(textLabel(QStringLiteral("Rok za sprejem: ") + viewerTeamDate(invitation.expiresAt), std::nullopt,
        s.onSurfaceVariant));
    QLabel *status = textLabel(viewerTeamEmailStatusText(effective));
    status->setObjectName(QStringLiteral("team-invitation-mail-status"));
    lines.append(status);
    // A sending time can exist although the effective status is notSent; the line then says that
    // earlier content was sent, not when the last confirmed sending was. Without a time the line
    // is left out.
    if (const std::optional<Timestamp> sent = viewerTeamLastSentAt(invitation, remembered)) {
        QLabel *line = textLabel((effective == ViewerTeamEmailStatus::notSent ? QStringLiteral("Prejšnja vsebina poslana")
                                                                             : QStringLiteral("Zadnje potrjeno pošiljanje"))
                + QStringLiteral(": ") + viewerTeamDate(*sent),
            std::nullopt, s.onSurfaceVariant);
        line->setObjectName(QStringLiteral("team-invitation-last-sent"));
        lines.append(line);
    }
    if (invitation.emailNextReminderAt && invitation.isPending(now))
        lines.append(textLabel(QStringLiteral("Naslednji ročni opomnik od ") + viewerTeamDate(*invitation.emailNextReminderAt),
            std::nullopt, s.onSurfaceVariant));
    // A bracket follows just the projects that have an expiry: Alfa with one and Beta without give
    // "Alfa (ogled do ...) · Beta", with the date in place of the dots.
    if (!invitation.projects.isEmpty()) {
        QStringList names;
        for (const ViewerTeamProjectRef &project : invitation.projects) {
            QString name = project.projectName;
            if (project.expiresAt)
                name += QStringLiteral(" (ogled do ") + viewerTeamDate(*project.expiresAt) + QLatin1Char(')');
            names.append(name);
        }
        lines.append(textLabel(names.join(QStringLiteral(" · "))));
    }

    // An offers flag decides whether a button exists, a can flag whether it is enabled, so an
    // action can be visible but disabled. Revoking uses no can flag and depends on idle alone.
    const ViewerTeamInvitationActions actions = viewerTeamInvitationActions(invitation, remembered, now);
    const QPointer<ViewerTeamDialogState> guard = state;
    QList<QWidget *> buttons;
    if (!detail) {
        QPushButton *open = invitationButton(QStringLiteral("Podrobnosti povabila"), "outlined", std::nullopt,
            QStringLiteral("team-invitation-detail:") + invitation.id, idle);
        // The button is also the context object, so the connection ends with it. invitation is
        // copied into the handler because the caller's object may be gone by the time of a click;
        // guard covers a state that is gone.
        QObject::connect(open, &QPushButton::clicked, open, [guard, invitation] {
            if (guard)
                guard->openInvitationDetails(invitation);
        });
        buttons.append(open);
    }
    if (actions.offersSend) {
        QPushButton *send = invitationButton(QStringLiteral("Pošlji po e-pošti"), "outlined", invitationMailGlyph,
            QStringLiteral("team-invitation-send"), idle && actions.canSend);
        // The task object dies at the end of the handler, but a QCoro coroutine starts at once and
        // runs on without it.
        QObject::connect(send, &QPushButton::clicked, send, [guard, invitation] {
            if (guard)
                QCoro::Task<> sending = guard->sendInvitationMail(invitation);
        });
        buttons.append(send);
    }
    if (detail && actions.offersEdit) {
        QPushButton *edit = invitationButton(QStringLiteral("Uredi izbrane projekte"), "outlined", std::nullopt,
            QStringLiteral("team-invitation-edit"), idle && actions.canEdit);
        QObject::connect(edit, &QPushButton::clicked, edit, [guard, invitation] {
            if (guard)
                guard->beginInvitation(invitation);
        });
        buttons.append(edit);
    }
    if (detail && actions.offersRemind) {
        QPushButton *remind = invitationButton(QStringLiteral("Pošlji opomnik"), "outlined", invitationUnreadGlyph,
            QStringLiteral("team-invitation-remind"), idle && actions.canRemind);
        // The same call serves sending and reminding; the second argument sets the reminder apart.
        QObject::connect(remind, &QPushButton::clicked, remind, [guard, invitation] {
            if (guard)
                QCoro::Task<> sending = guard->sendInvitationMail(invitation, true);
        });
        buttons.append(remind);
    }
    if (actions.offersRevoke) {
        QPushButton *revoke = invitationButton(QStringLiteral("Prekliči povabilo"), "text", std::nullopt,
            QStringLiteral("team-invitation-revoke"), idle);
        QObject::connect(revoke, &QPushButton::clicked, revoke, [guard, invitation] {
            if (guard)
                guard->revokeInvitation(invitation);
        });
        buttons.append(revoke);
    }
    if (actions.offersRenew) {
        QPushButton *renew = invitationButton(QStringLiteral("Obnovi povabilo"), "outlined", std::nullopt,
            QStringLiteral("team-invitation-renew:") + invitation.id, idle && actions.canRenew);
        QObject::connect(renew, &QPushButton::clicked, renew, [guard, invitation] {
            if (guard)
                guard->beginInvitation(invitation, true);
        });
        buttons.append(renew);
    }
    // When no action is offered, the gap and the row are both left out, so the card gets no blank
    // space for them.
    if (!buttons.isEmpty()) {
        lines.append(gap(10));
        lines.append(buttonRow(buttons));
    }
    if (detail && invitation.isPending(now)) {
        lines.append(gap(10));
        lines.append(textLabel(QStringLiteral("Opomnik pošlješ ročno, najprej 24 ur po zadnjem pošiljanju. Negotovega "
                                              "pošiljanja ne ponavljaj. Prejem v nabiralnik ni samodejno potrjen."),
            std::nullopt, s.onSurfaceVariant));
    }
    QWidget *card = teamCard(lines, 2);
    card->setObjectName(QStringLiteral("team-invitation:") + invitation.id);
    return card;
}

// The invitation is not captured: each refill asks the state again for the open one, so the page
// follows its changes and falls back to a notice once there is none. state must not be null when
// the page is created, since ViewerTeamLivePart connects to it.
QWidget *viewerTeamInvitationDetailPage(ViewerTeamDialogState *state)
{
    const QPointer<ViewerTeamDialogState> guard = state;
    return new ViewerTeamLivePart(state, [guard](QVBoxLayout *into) {
        if (!guard)
            return;
        const std::optional<ViewerTeamInvitation> &open = guard->openInvitation();
        if (!open) {
            QLabel *gone = textLabel(QStringLiteral("Povabilo ni več na voljo. Osveži seznam."));
            gone->setObjectName(QStringLiteral("team-invitation-gone"));
            into->addWidget(gone);
            return;
        }
        into->addWidget(viewerTeamInvitationCard(guard, *open, true));
        into->addWidget(textLabel(QStringLiteral("Napačen naslov odpraviš s preklicem in novim povabilom. Sprememba "
                                                 "projektov ne pomeni samodejnega sprejema.")));
        // Without attempts the page ends here, so the heading does not stand above an empty list.
        if (open->emailHistory.isEmpty())
            return;
        QWidget *title = heading(QStringLiteral("Zgodovina pošiljanja"));
        title->setObjectName(QStringLiteral("team-invitation-history"));
        into->addWidget(title);
        for (const ViewerTeamEmailAttempt &attempt : open->emailHistory) {
            QLabel *line = textLabel(viewerTeamDate(attempt.attemptedAt) + QStringLiteral(" · ")
                + (attempt.isReminder ? QStringLiteral("Opomnik") : QStringLiteral("Povabilo")) + QStringLiteral(" · ")
                + viewerTeamEmailStatusText(attempt.status));
            line->setObjectName(QStringLiteral("team-invitation-attempt"));
            into->addWidget(line);
            into->addWidget(gap(4));
        }
    });
}
