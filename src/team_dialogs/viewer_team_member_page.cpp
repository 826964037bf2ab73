/*
 * Builds the page for one team member: their projects as cards with a checkbox and an end date,
 * then the role and removal actions, then an optional way to manage the whole account. The frame
 * of the page is built once, while the card list and the action column each sit behind a key
 * function and are filled again when their key changes. Cards and buttons send requests to m_state
 * and the reloaded state flows back through those keys. Both a member and an admin snapshot must
 * be set in the state, or the page stays empty.
 */
#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/team_dialogs/viewer_team_access_end_date.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_theme.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t teamPersonRemoveGlyph = 0xEF66; // person_remove

} // namespace

// Names the form a card takes, for the list's source, without building the card. It tests the same
// facts as memberProjectCard, so a new variant of the card needs a change in both. The order
// decides: ownership wins over grants, and live access wins over an old end date.
QString ViewerTeamDialog::memberProjectShape(const ViewerTeamMember &member, const ViewerTeamProjectRef &project) const
{
    const ViewerTeamDialogState &state = *m_state;
    if (member.userId == project.ownerId)
        return QStringLiteral("owner");
    if (member.active && state.grantIndex().hasAccess(member.userId, project.identity()))
        return QStringLiteral("granted");
    const std::optional<ViewerTeamGrant> grant = state.grantIndex().grant(member.userId, project.identity());
    // Both parts are needed: the grant must be inactive at the state's own clock, and it must
    // carry an end date. An inactive grant with no end date counts as plain, as does an inactive
    // member whose grant still runs.
    if (grant && !grant->isActive(state.now()) && grant->expiresAt)
        return QStringLiteral("expired");
    return QStringLiteral("plain");
}

// Builds one card from the state as it is now; the card doesn't follow later changes itself.
// memberBody puts busy and stale into the list's key so that cards are built anew when either
// flips.
QWidget *ViewerTeamDialog::memberProjectCard(const ViewerTeamMember &member, const ViewerTeamProjectRef &project)
{
    const ViewerTeamDialogState &state = *m_state;
    const bool isOwner = member.userId == project.ownerId;
    const std::optional<ViewerTeamGrant> grant = state.grantIndex().grant(member.userId, project.identity());
    // An owner is ticked without any grant being consulted. For others an inactive member is
    // unticked even where the grant index still reports access.
    const bool ticked = isOwner || (member.active && state.grantIndex().hasAccess(member.userId, project.identity()));
    QList<QWidget *> lines;
    auto *box = new ViewerElidedCheckBox(project.projectName);
    box->setObjectName(QStringLiteral("team-member-project:") + project.identity());
    box->setChecked(ticked);
    // An owner's box stays ticked and locked, because that access comes from ownership and there
    // is no grant to withdraw.
    box->setEnabled(!state.isBusy() && !state.matrixStale() && !isOwner && member.active);
    // Member and project are captured by value: the parameters are references that may end long
    // before the click. The clicked signal comes from the user's action only, so setChecked above
    // sends no request.
    connect(box, &QCheckBox::clicked, this, [this, member, project](bool on) {
        if (on) {
            QCoro::Task<> granting = m_state->setMatrixAccess(member, project, true);
        } else {
            QCoro::Task<> withdrawing = m_state->withdrawAccess(member, project);
        }
        update();
    });
    lines.append(box);
    std::optional<QString> subtitle;
    // An owner gets the ownership line even if an old grant exists. The date is shown only under
    // the condition that memberProjectShape calls expired; other cards have no second line.
    if (isOwner)
        subtitle = QStringLiteral("Lastnik projekta · lastni dostop");
    else if (grant && !grant->isActive(state.now()) && grant->expiresAt)
        subtitle = QStringLiteral("Dostop je potekel ") + viewerTeamDate(*grant->expiresAt);
    if (subtitle) {
        QLabel *line = textLabel(*subtitle, std::nullopt, viewerOvrikTheme().colorScheme.onSurfaceVariant);
        line->setObjectName(QStringLiteral("team-member-project-subtitle"));
        lines.append(line);
    }
    // An end date can be edited only where there is access to limit. A ticked box whose grant
    // isn't found still gets the field, with no date in it.
    if (!isOwner && ticked) {
        const bool enabled = !state.isBusy() && !state.matrixStale() && member.active;
        auto *end = new ViewerTeamAccessEndDate(grant ? grant->expiresAt : std::nullopt, enabled,
            [this, member, project](std::optional<Timestamp> value) {
                QCoro::Task<> changing = m_state->changeAccessEnd(member, project, value);
            },
            QStringLiteral("Veljavnost ogleda"));
        end->setObjectName(QStringLiteral("team-member-expiry:") + project.identity());
        // The field reads the state's clock, the one used above to judge whether a grant is
        // active, so both agree on what has expired.
        end->setClock([this] { return m_state->now(); });
        lines.append(end);
    }
    QWidget *card = teamCard(lines);
    card->setObjectName(QStringLiteral("team-member-project-card:") + project.identity());
    return card;
}

QWidget *ViewerTeamDialog::memberBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_state->member() || !m_state->adminSnapshot())
        return page;
    // A copy, used for the fixed lines at the top. The parts below ask the state for its member
    // again each time they are filled.
    const ViewerTeamMember member = *m_state->member();
    column->addWidget(textLabel(member.email, viewerOvrikTheme().textTheme.titleMedium, QColor(), 700));
    column->addWidget(textLabel(viewerTeamRoleLabel(member.role), std::nullopt, viewerOvrikTheme().colorScheme.onSurfaceVariant));
    column->addWidget(spacer(12));
    column->addWidget(textLabel(QStringLiteral("Dovoljenje omogoča ogled zadnje objavljene različice projekta. "
                                               "Član projekta ne more spreminjati.")));
    column->addWidget(teamHeading(QStringLiteral("Dostop do projektov")));
    if (m_state->adminSnapshot()->projects.isEmpty())
        column->addWidget(textLabel(QStringLiteral("Na prejšnjem zaslonu najprej dodaj projekt v ekipo.")));
    QLineEdit *search = teamSearchField(QStringLiteral("team-member-project-search"), QStringLiteral("Poišči projekt člana"),
        m_state->memberProjectQuery());
    // Each edit goes straight to the state. The query is part of the list's key below, so typing
    // changes the cards and leaves this field and its cursor alone.
    connect(search, &QLineEdit::textChanged, m_state, &ViewerTeamDialogState::setMemberProjectQuery);
    column->addWidget(search);
    column->addWidget(spacer(12));

    // The project cards: their boxes and end dates are enabled only while idle and not stale, so a change
    // of either builds the cards in view again.
    auto *list = new ViewerTeamCardList;
    list->setObjectName(QStringLiteral("team-member-projects-list"));
    column->addWidget(list);
    const QPointer<ViewerTeamCardList> listShown = list;
    follow(
        [this] {
            // Each part covers one reason to refill: new data, another search text, stale or busy
            // flipping, or another member. For instance, starting a request turns the busy part
            // from 0 to 1, and its end turns it back.
            return teamKey({ QString::number(m_state->snapshotVersion()), m_state->memberProjectQuery(),
                QString::number(int(m_state->matrixStale())), QString::number(int(m_state->isBusy())),
                m_state->member() ? m_state->member()->userId : QString() });
        },
        [this, listShown] {
            if (!listShown)
                return;
            // An empty source removes the cards of a member who is no longer there, instead of
            // leaving boxes that act on old data.
            if (!m_state->member() || !m_state->adminSnapshot()) {
                listShown->setSource({});
                return;
            }
            const ViewerTeamMember shownMember = *m_state->member();
            // Both functions of the source share this one constant list, and the count comes from
            // it too, so an index below the count stays valid even if the state's own list changes
            // later.
            const auto projects = std::make_shared<const QList<ViewerTeamProjectRef>>(m_state->shownMemberProjects());
            listShown->setSource({ int(projects->size()),
                [this, shownMember, projects](int index) { return memberProjectShape(shownMember, (*projects)[index]); },
                [this, shownMember, projects](int index) { return memberProjectCard(shownMember, (*projects)[index]); } });
        });

    // The role and removal follow the reloaded member.
    column->addWidget(liveColumn(
        [this] {
            // Busy isn't part of this key: the buttons inside are handed to whileIdle, so the
            // column needn't be built again for each request.
            return teamKey({ QString::number(m_state->snapshotVersion()), m_state->member() ? m_state->member()->userId : QString() });
        },
        [this](QVBoxLayout *into) {
            if (!m_state->member())
                return;
            const ViewerTeamMember member = *m_state->member();
            // The state decides who may change a role; the page holds no rule of its own. Where it
            // refuses, heading, text and button are all left out.
            if (m_state->canChangeRole(member)) {
                into->addWidget(teamHeading(QStringLiteral("Vloga v ekipi")));
                const bool admin = member.role == ViewerTeamRole::admin;
                into->addWidget(textLabel(admin ? QStringLiteral("Skrbnik lahko upravlja člane in njihove dostope.")
                                                  : QStringLiteral("Član vidi samo projekte, ki so mu dodeljeni.")));
                into->addWidget(spacer(10));
                QPushButton *role = viewerDialogActionButton(
                    admin ? QStringLiteral("Spremeni v člana") : QStringLiteral("Določi za skrbnika"), "outlined", std::nullopt);
                role->setObjectName(QStringLiteral("team-member-role"));
                whileIdle(role);
                connect(role, &QPushButton::clicked, this, [this] {
                    // Reads the member at the time of the click, so the request carries the member
                    // then held by the state and does nothing if there is none.
                    if (m_state->member())
                        QCoro::Task<> changing = m_state->changeRole(*m_state->member());
                });
                into->addWidget(role, 0, Qt::AlignLeft);
            }
            // Tested apart from the role, so a member can have either action, both or neither.
            if (m_state->canRemove(member)) {
                into->addWidget(spacer(20));
                QPushButton *remove = viewerDialogActionButton(QStringLiteral("Odstrani iz ekipe"), "text", teamPersonRemoveGlyph);
                remove->setObjectName(QStringLiteral("team-member-remove"));
                whileIdle(remove);
                connect(remove, &QPushButton::clicked, this, [this] {
                    if (m_state->member())
                        QCoro::Task<> removing = m_state->removeMember(*m_state->member());
                });
                into->addWidget(viewerFlushStart(remove), 0, Qt::AlignLeft);
            }
        }));
    addManageAccount(column);
    return page;
}

// Adds nothing unless a handler was supplied and the member is somebody other than the signed-in
// user, which keeps users from reaching their own account this way.
void ViewerTeamDialog::addManageAccount(QVBoxLayout *column)
{
    // The road to the member's whole account, for administrators of the service (the caller decides).
    if (!m_extras.onManageAccount || !m_state->member() || m_state->member()->userId == m_state->accountId())
        return;
    column->addWidget(spacer(16));
    column->addWidget(textLabel(QStringLiteral("Odstranitev iz ekipe prekliče samo njene dostope. Blokiranje ali trajni "
                                               "izbris celotnega računa urediš posebej.")));
    column->addWidget(spacer(8));
    QPushButton *manage = viewerDialogActionButton(QStringLiteral("Blokiranje in izbris računa"), "outlined", teamManageGlyph);
    manage->setObjectName(QStringLiteral("team-member-manage-account"));
    column->addWidget(manage, 0, Qt::AlignLeft);
    const QPointer<QPushButton> shown = manage;
    // Run once now and then kept in m_updaters for later runs. The list can outlive the button,
    // hence the guarded pointer.
    const auto refresh = [this, shown] {
        if (shown)
            shown->setEnabled(!m_state->isBusy() && m_state->sameAccount());
    };
    refresh();
    m_updaters.append(refresh);
    connect(manage, &QPushButton::clicked, this, [this] {
        // Everything is tested again at the click, as the state may have moved on since the button
        // was last enabled. The handler is called with the member held now.
        if (m_state->isBusy() || !m_state->sameAccount() || !m_state->member() || !m_extras.onManageAccount)
            return;
        QCoro::Task<> managing = m_extras.onManageAccount(*m_state->member());
    });
}
