/*
 * Builds the pages on which a person accepts a team invitation and goes on to the projects. Both
 * page functions hand a fill function to a ViewerTeamLivePart; it reads the dialog state and adds
 * widgets to the layout it gets. The target page offers the invitation until the state reports it
 * as accepted, and then shares fillAccepted with the accepted page. Clicks either start a
 * coroutine on the state or call the owner's hooks, with the closing hook last.
 */
#include "src/team_dialogs/viewer_team_invitation_pages.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_theme.h"

#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;
using namespace viewer_team_invitation_parts;

namespace {

constexpr char32_t acceptCheckGlyph = 0xE5CA; // check
constexpr char32_t acceptRefreshGlyph = 0xE5D5; // refresh
constexpr char32_t acceptSwitchGlyph = 0xE8D3; // switch_account
constexpr char32_t acceptFolderGlyph = 0xE2C7; // folder
constexpr char32_t acceptDoneGlyph = 0xE86C; // check_circle

// The accepted page's content, into `into`.
void fillAccepted(const QPointer<ViewerTeamDialogState> &guard, const ViewerTeamAcceptHooks &hooks, QVBoxLayout *into)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("team-accepted-icon"));
    icon->setPixmap(viewerMaterialIcon(acceptDoneGlyph, s.primary, s.primary).pixmap(64, 64));
    into->addWidget(icon, 0, Qt::AlignLeft);
    into->addWidget(gap(12));
    const std::optional<ViewerTeamInvitation> &accepted = guard->acceptedInvitation();
    // Without an accepted invitation the page stops at the icon; the code below dereferences
    // `accepted` without another test.
    if (!accepted)
        return;
    into->addWidget(textLabel(QStringLiteral("Ekipa: ") + accepted->teamName, viewerOvrikTheme().textTheme.titleMedium,
        QColor(), 700));
    into->addWidget(gap(8));
    const std::optional<QList<ViewerTeamProjectRef>> &projects = guard->acceptedProjects();
    QLabel *state = nullptr;
    // No value means the projects are not known, which is not the same as an empty list: the first
    // gives a progress or could-not-check text, the second says there is no active access.
    if (!projects) {
        state = textLabel(guard->isBusy() ? QStringLiteral("Preverjam trenutne projekte …")
                                          : QStringLiteral("Aktivnih projektov še ni bilo mogoče preveriti."));
    } else if (projects->isEmpty()) {
        state = textLabel(QStringLiteral("Trenutno nimaš aktivnega dostopa do projektov te ekipe."));
    } else {
        state = textLabel(QStringLiteral("Za ogled: ") + viewerTeamProjectCount(projects->size()));
    }
    state->setObjectName(QStringLiteral("team-accepted-state"));
    into->addWidget(state);
    if (projects && !projects->isEmpty()) {
        QLabel *names = textLabel(viewerTeamProjectNames(*projects), std::nullopt, s.onSurfaceVariant);
        names->setObjectName(QStringLiteral("team-accepted-names"));
        into->addWidget(names);
    }
    into->addWidget(gap(16));
    // An unknown list offers a check, exactly one project offers to open it, and both 0 and 2 or
    // more offer the list.
    const QString text = !projects      ? QStringLiteral("Preveri moje projekte")
        : projects->size() == 1         ? QStringLiteral("Odpri projekt")
                                        : QStringLiteral("Prikaži moje projekte");
    QPushButton *open = viewerDialogActionButton(text, "filled", acceptFolderGlyph);
    open->setObjectName(QStringLiteral("team-accepted-projects"));
    open->setEnabled(guard->canAct());
    // The ids are copied into the click handler, so a click reports the team and project this
    // button was built for even if the state has moved on since.
    const QString teamId = accepted->teamId;
    // A project is named only when it is the single one; with none, several or an unknown list the
    // hook gets the team id and no project.
    const std::optional<QString> projectId
        = projects && projects->size() == 1 ? std::optional(projects->first().projectId) : std::nullopt;
    QObject::connect(open, &QPushButton::clicked, open, [guard, hooks, teamId, projectId] {
        // Asked again at the click, since the enabled state above was fixed when the page was
        // filled.
        if (!guard || !guard->canAct())
            return;
        if (hooks.onInvitationAccepted)
            hooks.onInvitationAccepted(teamId, projectId);
        // Closes with true after an accepted invitation; the account change on the target page
        // closes with false.
        if (hooks.close)
            hooks.close(true);
    });
    into->addWidget(open, 0, Qt::AlignLeft);
}

} // namespace

// Returns the lines in display order without placing them, so the caller must put them into a
// layout or card, as the target page does through teamCard. The inviter line appears only if the
// invitation names one, and the recipient line only on request.
QList<QWidget *> viewerTeamInvitationForYouLines(const ViewerTeamInvitation &invitation, bool withRecipient)
{
    const QColor quiet = viewerOvrikTheme().colorScheme.onSurfaceVariant;
    QList<QWidget *> lines;
    lines.append(textLabel(invitation.teamName, std::nullopt, QColor(), 700));
    // Addresses run up to 254 characters without a break: cut on one line, never widening the card.
    if (invitation.invitedByEmail) {
        QLabel *inviter = elidedLine(QStringLiteral("Od: ") + *invitation.invitedByEmail, quiet);
        inviter->setObjectName(QStringLiteral("team-invitation-inviter"));
        lines.append(inviter);
    }
    if (withRecipient) {
        QLabel *recipient = elidedLine(QStringLiteral("Za: ") + invitation.email, quiet);
        recipient->setObjectName(QStringLiteral("team-invitation-recipient"));
        lines.append(recipient);
    }
    lines.append(textLabel(viewerTeamProjectCount(invitation.projects.size()) + QStringLiteral(" za ogled · sprejmi do ")
        + viewerTeamDate(invitation.expiresAt)));
    return lines;
}

QWidget *viewerTeamAcceptedPage(ViewerTeamDialogState *state, ViewerTeamAcceptHooks hooks)
{
    // The fill function holds a QPointer, not the raw pointer, because a QPointer turns null when
    // the state is destroyed and the fill then adds nothing.
    const QPointer<ViewerTeamDialogState> guard = state;
    return new ViewerTeamLivePart(state, [guard, hooks](QVBoxLayout *into) {
        if (guard)
            fillAccepted(guard, hooks, into);
    });
}

QWidget *viewerTeamTargetInvitationPage(ViewerTeamDialogState *state, ViewerTeamAcceptHooks hooks)
{
    const QPointer<ViewerTeamDialogState> guard = state;
    return new ViewerTeamLivePart(state, [guard, hooks](QVBoxLayout *into) {
        if (!guard)
            return;
        if (guard->targetAccepted()) {
            fillAccepted(guard, hooks, into);
            return;
        }
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        if (const std::optional<ViewerTeamInvitation> invitation = guard->targetInvitation()) {
            QList<QWidget *> lines = viewerTeamInvitationForYouLines(*invitation, true);
            if (!invitation->projects.isEmpty())
                lines.append(textLabel(viewerTeamProjectNames(invitation->projects), std::nullopt, s.onSurfaceVariant));
            lines.append(gap(8));
            lines.append(textLabel(QStringLiteral("Preglej ekipo in projekte. Dostop potrdiš s sprejemom povabila.")));
            lines.append(gap(10));
            QPushButton *accept = viewerDialogActionButton(QStringLiteral("Sprejmi povabilo"), "filled", acceptCheckGlyph);
            accept->setObjectName(QStringLiteral("team-target-invitation-accept"));
            accept->setEnabled(!guard->isBusy());
            // The task object is dropped when the handler returns. A QCoro task starts running on
            // the call and goes on without it, so the outcome shows through the state, not here.
            QObject::connect(accept, &QPushButton::clicked, accept, [guard] {
                if (guard)
                    QCoro::Task<> accepting = guard->acceptTargetInvitation();
            });
            lines.append(accept);
            QWidget *card = teamCard(lines, 2);
            card->setObjectName(QStringLiteral("team-target-invitation"));
            into->addWidget(card);
        } else if (!guard->isBusy() && !guard->noticeText()) {
            // Reached only when the state is idle and has no notice: while it is busy, a missing
            // invitation does not yet mean that there is none.
            QLabel *unavailable = textLabel(QStringLiteral("Povabilo za ta račun ni na voljo. Lahko je že sprejeto, poteklo, "
                                                           "preklicano ali namenjeno drugemu računu. Prijavi se z naslovom, "
                                                           "na katerega si prejel povabilo."));
            unavailable->setObjectName(QStringLiteral("team-target-invitation-unavailable"));
            into->addWidget(unavailable);
            into->addWidget(gap(12));
        }
        QList<QWidget *> buttons;
        QPushButton *refresh = viewerDialogActionButton(QStringLiteral("Osveži"), "outlined", acceptRefreshGlyph);
        refresh->setObjectName(QStringLiteral("team-target-invitation-refresh"));
        refresh->setEnabled(!guard->isBusy() && guard->validTargetId());
        QObject::connect(refresh, &QPushButton::clicked, refresh, [guard] {
            if (guard)
                QCoro::Task<> loading = guard->refreshOverview();
        });
        buttons.append(refresh);
        // The button exists only if the owner gave this hook, which is why the handler calls it
        // without a test, unlike hooks.close.
        if (hooks.onChangeAccount) {
            QPushButton *change = viewerDialogActionButton(QStringLiteral("Zamenjaj račun"), "text", acceptSwitchGlyph);
            change->setObjectName(QStringLiteral("team-target-invitation-change-account"));
            change->setEnabled(!guard->isBusy());
            QObject::connect(change, &QPushButton::clicked, change, [guard, hooks] {
                if (!guard || guard->isBusy())
                    return;
                hooks.onChangeAccount();
                if (hooks.close)
                    hooks.close(false);
            });
            buttons.append(change);
        }
        into->addWidget(buttonRow(buttons));
    });
}
