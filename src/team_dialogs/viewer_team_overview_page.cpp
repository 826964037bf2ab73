/*
 * Builds the dialog's first page: buttons to create a team and to refresh, followed by the user's
 * invitations and teams as cards. The buttons are made once, while the cards live in a separate
 * widget that fillOverviewLists empties and fills again whenever the overview's version changes.
 * Clicks start operations on m_state, and their results come back as a new overview version.
 * m_overviewLists links the two methods and has to be set before the first fill.
 */
#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_theme.h"

#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

QWidget *ViewerTeamDialog::overviewBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Vsak član ekipe uporablja svoj račun. Izbranim članom dodeliš "
                                               "ogled izbranih projektov.")));
    column->addWidget(spacer(16));
    auto *row = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(10, 8, row);
    QPushButton *create = viewerDialogActionButton(QStringLiteral("Ustvari ekipo"), "filled", teamAddGlyph);
    create->setObjectName(QStringLiteral("team-create"));
    QPushButton *refresh = viewerDialogActionButton(QStringLiteral("Osveži"), "outlined", teamRefreshGlyph);
    refresh->setObjectName(QStringLiteral("team-overview-refresh"));
    for (QPushButton *button : { create, refresh }) {
        flow->addWidget(button);
        whileIdle(button);
    }
    connect(create, &QPushButton::clicked, this, [this] {
        // Creating only switches the dialog to another page, so it is held back while a request is
        // running.
        if (!m_state->isBusy())
            m_state->go(ViewerTeamDialogPage::create);
    });
    connect(refresh, &QPushButton::clicked, this, [this] { QCoro::Task<> loading = m_state->refreshOverview(); });
    column->addWidget(row);

    auto *lists = new QWidget;
    auto *listColumn = new QVBoxLayout(lists);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    column->addWidget(lists);
    // Stored before follow is called, because the fill reads this member and returns at once when
    // it is null.
    m_overviewLists = lists;
    // The lists follow the loaded overview; filled again only when another overview arrives.
    follow([this] { return QString::number(m_state->overviewVersion()); }, [this] { fillOverviewLists(); });
    return page;
}

// Rebuilds all cards from the state's overview. Nothing is carried over from the previous fill, so
// a card must take everything it needs from the overview or from m_state.
void ViewerTeamDialog::fillOverviewLists()
{
    if (!m_overviewLists)
        return;
    // The cast is unchecked and relies on overviewBody giving this widget a QVBoxLayout; another
    // layout type there means a change here.
    auto *column = static_cast<QVBoxLayout *>(m_overviewLists->layout());
    // Cleared before the overview is tested, so a missing overview leaves an empty area and not
    // the cards of the previous one.
    clearLiveColumn(column);
    if (!m_state->overview())
        return;
    const ViewerTeamOverview overview = viewerTeamOverviewInListOrder(*m_state->overview());
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    // The heading goes with the cards, so without invitations the whole section is absent. The
    // teams section below is always headed and shows a hint when empty.
    if (!overview.invitations.isEmpty()) {
        column->addWidget(teamHeading(QStringLiteral("Povabila zate")));
        for (const ViewerTeamInvitation &invitation : overview.invitations) {
            // The user's own address would tell nothing: the card names who invited them.
            QList<QWidget *> lines = viewerTeamInvitationForYouLines(invitation, false);
            if (!invitation.projects.isEmpty()) {
                lines.append(spacer(8));
                lines.append(textLabel(viewerTeamProjectNames(invitation.projects), std::nullopt, s.onSurfaceVariant));
            }
            lines.append(spacer(10));
            QPushButton *accept = viewerDialogActionButton(QStringLiteral("Sprejmi povabilo"), "filled", 0xE5CA);
            accept->setObjectName(QStringLiteral("team-invitation-accept:") + invitation.id);
            // Whether the invitation is still pending is judged once, at the moment the card is
            // built, and not again until the next fill.
            whileIdle(accept, invitation.isPending(m_state->now()));
            // The lambda holds its own copy of the invitation, since the overview in this method
            // ends with the call while the button stays.
            connect(accept, &QPushButton::clicked, this,
                [this, invitation] { QCoro::Task<> accepting = m_state->acceptOverviewInvitation(invitation); });
            lines.append(accept);
            QWidget *card = teamCard(lines);
            card->setObjectName(QStringLiteral("team-invitation-card:") + invitation.id);
            column->addWidget(card);
        }
    }
    column->addWidget(teamHeading(QStringLiteral("Moje ekipe")));
    if (overview.teams.isEmpty()) {
        column->addWidget(textLabel(QStringLiteral("Še nisi član nobene ekipe. Tukaj se prikažejo tudi povabila, "
                                                   "poslana na e-poštni naslov tvojega računa.")));
    }
    for (const ViewerTeam &team : overview.teams) {
        QList<QWidget *> lines;
        lines.append(textLabel(team.name, std::nullopt, QColor(), 700));
        lines.append(textLabel(viewerTeamRoleLabel(team.role), std::nullopt, s.onSurfaceVariant));
        lines.append(spacer(10));
        // Plain members manage nothing, so they get a pointer to the start page where their
        // projects are. Any other role gets the button to members and access.
        if (team.role == ViewerTeamRole::member) {
            lines.append(textLabel(QStringLiteral("Dodeljene projekte odpreš na začetni strani v razdelku »Deljeno z mano«.")));
        } else {
            QPushButton *open = viewerDialogActionButton(QStringLiteral("Člani in dostopi"), "outlined", teamManageGlyph);
            open->setObjectName(QStringLiteral("team-open:") + team.id);
            whileIdle(open);
            // The team is copied for the same reason as the invitation above: the loop's reference
            // is gone by the time of a click.
            connect(open, &QPushButton::clicked, this, [this, team] { QCoro::Task<> opening = m_state->openTeam(team); });
            lines.append(open);
        }
        QWidget *card = teamCard(lines);
        card->setObjectName(QStringLiteral("team-card:") + team.id);
        column->addWidget(card);
    }
}
