#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_roles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t teamTableGlyph = 0xE265; // table_chart
constexpr char32_t teamPersonSearchGlyph = 0xE7FD; // person (the bundled font has no person_search)

QComboBox *teamChoice(const QString &key, const QString &label, const QList<std::pair<QString, QString>> &entries,
    const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(key);
    box->setAccessibleName(label);
    box->setToolTip(label.toHtmlEscaped());
    for (const auto &[text, value] : entries)
        box->addItem(text, value);
    box->setCurrentIndex(std::max(0, box->findData(current)));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

} // namespace

QWidget *ViewerTeamDialog::adminBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_state->adminSnapshot())
        return page;

    auto *row = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(10, 10, row);
    QPushButton *refresh = viewerDialogActionButton(QStringLiteral("Osveži"), "outlined", teamRefreshGlyph);
    refresh->setObjectName(QStringLiteral("team-admin-refresh"));
    QPushButton *history = viewerDialogActionButton(QStringLiteral("Zgodovina"), "text", std::nullopt);
    history->setObjectName(QStringLiteral("team-history"));
    QPushButton *invite = viewerDialogActionButton(QStringLiteral("Povabi člana"), "filled", 0xE7FE);
    invite->setObjectName(QStringLiteral("team-invite"));
    flow->addWidget(invite);
    whileIdle(invite);
    connect(invite, &QPushButton::clicked, this, [this] { m_state->beginInvitation(); });
    QPushButton *matrix = viewerDialogActionButton(QStringLiteral("Tabela dostopov"), "outlined", teamTableGlyph);
    matrix->setObjectName(QStringLiteral("team-access-matrix"));
    flow->addWidget(matrix);
    whileIdle(matrix);
    connect(matrix, &QPushButton::clicked, this, [this] { QCoro::Task<> opening = m_state->openMatrix(); });
    for (QPushButton *button : { refresh, history }) {
        flow->addWidget(button);
        whileIdle(button);
    }
    connect(refresh, &QPushButton::clicked, this, [this] { QCoro::Task<> loading = m_state->reloadOpenTeam(); });
    connect(history, &QPushButton::clicked, this, [this] {
        if (!m_state->isBusy())
            m_state->go(ViewerTeamDialogPage::history);
    });
    column->addWidget(row);
    if (const std::optional<ViewerTeamProjectRef> &focus = m_state->focusProject()) {
        column->addWidget(spacer(16));
        column->addWidget(teamNotice(QStringLiteral("Dostop do projekta: ") + focus->projectName
                + QStringLiteral(". Izberi člana ali povabi novega."),
            false));
    }
    addMemberSection(column);
    addInvitationSection(column);
    addProjectSection(column);
    return page;
}

void ViewerTeamDialog::addMemberSection(QVBoxLayout *column)
{
    const auto snapshotKey = [this] { return QString::number(m_state->snapshotVersion()); };
    column->addWidget(liveColumn(snapshotKey, [this](QVBoxLayout *into) {
        into->addWidget(teamHeading(QStringLiteral("Aktivni člani: ") + QString::number(m_state->activeMemberCount())));
    }));
    QLineEdit *search = teamSearchField(QStringLiteral("team-members-search"), QStringLiteral("Poišči člana"),
        m_state->memberQuery(), teamPersonSearchGlyph);
    connect(search, &QLineEdit::textChanged, m_state, &ViewerTeamDialogState::setMemberQuery);
    column->addWidget(search);
    column->addWidget(spacer(10));
    QComboBox *sort = teamChoice(QStringLiteral("team-members-sort"), QStringLiteral("Razvrstitev članov"),
        { { QStringLiteral("Aktivni najprej"), QStringLiteral("active") },
            { QStringLiteral("Po e-poštnem naslovu"), QStringLiteral("email") },
            { QStringLiteral("Nazadnje pridruženi"), QStringLiteral("recent") } },
        m_state->memberSort());
    connect(sort, &QComboBox::currentIndexChanged, this, [this, sort] { m_state->setMemberSort(sort->currentData().toString()); });
    column->addWidget(sort);
    column->addWidget(spacer(12));

    addCountedList(
        column, QStringLiteral("team-members"),
        [this] {
            return teamKey(
                { QString::number(m_state->snapshotVersion()), m_state->memberQuery(), m_state->memberSort() });
        },
        [this] {
            const auto shown = std::make_shared<const QList<ViewerTeamMember>>(m_state->shownMembers());
            return CountedCards { QStringLiteral("Prikazani člani: "), int(m_state->adminSnapshot()->members.size()),
                10, QStringLiteral("Ni članov za to iskanje."),
                { int(shown->size()),
                    [shown](int index) {
                        return (*shown)[index].active ? QStringLiteral("active") : QStringLiteral("revoked");
                    },
                    [this, shown](int index) { return memberCard((*shown)[index]); } } };
        });
}

void ViewerTeamDialog::addCountedList(
    QVBoxLayout *column, const QString &name, std::function<QString()> key, std::function<CountedCards()> cards)
{
    auto *counts = new QWidget;
    auto *countColumn = new QVBoxLayout(counts);
    countColumn->setContentsMargins(0, 0, 0, 0);
    countColumn->setSpacing(0);
    auto *list = new ViewerTeamCardList;
    list->setObjectName(name + QStringLiteral("-list"));
    column->addWidget(counts);
    column->addWidget(list);
    const QPointer<QWidget> countsShown = counts;
    const QPointer<ViewerTeamCardList> listShown = list;
    follow(std::move(key), [this, countsShown, listShown, name, cards = std::move(cards)] {
        if (!countsShown || !listShown)
            return;
        auto *into = static_cast<QVBoxLayout *>(countsShown->layout());
        clearLiveColumn(into);
        if (!m_state->adminSnapshot()) {
            listShown->setSource({});
            return;
        }
        CountedCards shown = cards();
        QLabel *count = textLabel(shown.countLabel + QString::number(shown.source.count) + QStringLiteral(" / ")
            + QString::number(shown.total));
        count->setObjectName(name + QStringLiteral("-count"));
        into->addWidget(count);
        into->addWidget(spacer(shown.gap));
        if (shown.source.count == 0)
            into->addWidget(textLabel(shown.emptyText));
        listShown->setSource(std::move(shown.source));
    });
}

QWidget *ViewerTeamDialog::memberCard(const ViewerTeamMember &member)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const ViewerTeamGrantIndex &index = m_state->grantIndex();
    const qsizetype projects = m_state->adminSnapshot() ? m_state->adminSnapshot()->projects.size() : 0;
    QList<QWidget *> lines;
    lines.append(elidedLine(member.email, QColor(), 700));
    lines.append(textLabel(viewerTeamRoleLabel(member.role) + QStringLiteral(" · ")
            + (member.active ? QStringLiteral("Aktiven") : QStringLiteral("Preklican")),
        std::nullopt, s.onSurfaceVariant));
    lines.append(textLabel(QStringLiteral("Projekti za ogled: ") + QString::number(index.viewableCount(member))
        + QStringLiteral(" / ") + QString::number(projects)));
    if (const std::optional<ViewerTeamProjectRef> &focus = m_state->focusProject()) {
        QString line;
        if (focus->ownerId == member.userId)
            line = QStringLiteral("Lastnik projekta · lastni dostop");
        else if (member.active && index.hasAccess(member.userId, focus->identity()))
            line = QStringLiteral("Ogled prek te ekipe: dovoljen");
        else
            line = QStringLiteral("Ogled prek te ekipe: ni dodeljen");
        lines.append(textLabel(line));
    }
    if (member.active) {
        lines.append(spacer(10));
        QPushButton *open = viewerDialogActionButton(QStringLiteral("Projekti in dovoljenja"), "outlined", std::nullopt);
        open->setObjectName(QStringLiteral("team-member-open:") + member.userId);
        whileIdle(open);
        connect(open, &QPushButton::clicked, this, [this, member] { m_state->openMember(member); });
        lines.append(open);
    }
    QWidget *card = teamCard(lines);
    card->setObjectName(QStringLiteral("team-member-card:") + member.userId);
    return card;
}

void ViewerTeamDialog::addInvitationSection(QVBoxLayout *column)
{
    column->addWidget(liveColumn([this] { return QString::number(m_state->snapshotVersion()); }, [this](QVBoxLayout *into) {
        into->addWidget(teamHeading(QStringLiteral("Čakajoča povabila: ") + QString::number(m_state->pendingInvitationCount())));
    }));
    QLineEdit *search = teamSearchField(QStringLiteral("team-invitations-search"),
        QStringLiteral("Poišči povabilo po e-pošti"), m_state->invitationQuery());
    connect(search, &QLineEdit::textChanged, m_state, &ViewerTeamDialogState::setInvitationQuery);
    column->addWidget(search);
    column->addWidget(spacer(10));
    QComboBox *filter = teamChoice(QStringLiteral("team-invitations-status"), QStringLiteral("Stanje povabila"),
        { { QStringLiteral("Vsa povabila"), QStringLiteral("all") },
            { QStringLiteral("Čakajo na sprejem"), QStringLiteral("pending") },
            { QStringLiteral("Sprejeta"), QStringLiteral("accepted") }, { QStringLiteral("Potekla"), QStringLiteral("expired") },
            { QStringLiteral("Preklicana"), QStringLiteral("revoked") } },
        m_state->invitationFilter());
    connect(filter, &QComboBox::currentIndexChanged, this,
        [this, filter] { m_state->setInvitationFilter(filter->currentData().toString()); });
    column->addWidget(filter);
    auto *unsent = new QCheckBox(QStringLiteral("Samo neposlana e-pošta"));
    unsent->setObjectName(QStringLiteral("team-invitations-unsent"));
    unsent->setChecked(m_state->unsentOnly());
    connect(unsent, &QCheckBox::toggled, m_state, &ViewerTeamDialogState::setUnsentOnly);
    column->addWidget(unsent);

    addCountedList(
        column, QStringLiteral("team-invitations"),
        [this] {
            // The cards' actions follow the busy state and the remembered e-mail results.
            return teamKey({ QString::number(m_state->snapshotVersion()), m_state->invitationQuery(),
                m_state->invitationFilter(), QString::number(int(m_state->unsentOnly())),
                QString::number(m_state->mailMemoryVersion()),
                QString::number(int(m_state->isBusy()) + 2 * int(m_state->isBlocked())) });
        },
        [this] {
            const auto shown = std::make_shared<const QList<ViewerTeamInvitation>>(m_state->shownInvitations());
            return CountedCards { QStringLiteral("Prikazana povabila: "),
                int(m_state->adminSnapshot()->invitations.size()), 12,
                QStringLiteral("Ni povabil, ki ustrezajo filtrom."),
                { int(shown->size()), [this, shown](int index) { return invitationCardShape((*shown)[index]); },
                    [this, shown](int index) { return invitationCard((*shown)[index]); } } };
        });
    column->addWidget(spacer(12));
}

QWidget *ViewerTeamDialog::invitationCard(const ViewerTeamInvitation &invitation)
{
    return viewerTeamInvitationCard(m_state, invitation, false);
}

// Which of the card's optional lines and buttons show; the list corrects a card whose texts wrap.
QString ViewerTeamDialog::invitationCardShape(const ViewerTeamInvitation &invitation) const
{
    const Timestamp now = m_state->now();
    const std::optional<ViewerTeamEmailResult> remembered = m_state->rememberedMail(invitation.id);
    const ViewerTeamInvitationActions actions = viewerTeamInvitationActions(invitation, remembered, now);
    const bool sent = viewerTeamLastSentAt(invitation, remembered).has_value();
    const bool reminder = invitation.emailNextReminderAt && invitation.isPending(now);
    QString shape;
    for (const bool shown : { sent, reminder, !invitation.projects.isEmpty(), actions.offersSend,
             actions.offersRevoke, actions.offersRenew })
        shape.append(shown ? u'1' : u'0');
    return shape;
}

void ViewerTeamDialog::addProjectSection(QVBoxLayout *column)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("team-projects-section"));
    auto *sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(0);
    auto *fold = new QToolButton;
    fold->setObjectName(QStringLiteral("team-projects-fold"));
    fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fold->setCheckable(true);
    fold->setChecked(m_state->projectsExpanded());
    fold->setArrowType(m_state->projectsExpanded() ? Qt::DownArrow : Qt::RightArrow);
    fold->setAutoRaise(true);
    QFont bold = fold->font();
    bold.setBold(true);
    fold->setFont(bold);
    sectionColumn->addWidget(fold);
    auto *inside = new QWidget;
    auto *insideColumn = new QVBoxLayout(inside);
    insideColumn->setContentsMargins(0, 0, 0, 0);
    insideColumn->setSpacing(0);
    insideColumn->addWidget(textLabel(QStringLiteral("Dodajanje projekta v ekipo ga pripravi za dodelitev. Dostop "
                                                     "dodeliš vsakemu članu posebej.")));
    insideColumn->addWidget(spacer(12));
    QLineEdit *search = teamSearchField(QStringLiteral("team-projects-search"), QStringLiteral("Poišči projekt ekipe"),
        m_state->projectQuery());
    connect(search, &QLineEdit::textChanged, m_state, &ViewerTeamDialogState::setProjectQuery);
    insideColumn->addWidget(search);
    insideColumn->addWidget(spacer(12));
    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    auto *list = new ViewerTeamCardList;
    list->setObjectName(QStringLiteral("team-projects-list"));
    insideColumn->addWidget(empty);
    insideColumn->addWidget(list);
    inside->setVisible(m_state->projectsExpanded());
    sectionColumn->addWidget(inside);

    // The team's projects and then the "Dodaj: " buttons of the user's projects not yet in the team.
    const QPointer<QToolButton> foldShown = fold;
    const QPointer<QWidget> emptyShown = empty;
    const QPointer<ViewerTeamCardList> listShown = list;
    follow([this] { return teamKey({ QString::number(m_state->snapshotVersion()), m_state->projectQuery() }); },
        [this, foldShown, emptyShown, listShown] {
            if (!foldShown || !emptyShown || !listShown)
                return;
            auto *into = static_cast<QVBoxLayout *>(emptyShown->layout());
            clearLiveColumn(into);
            if (!m_state->adminSnapshot()) {
                listShown->setSource({});
                return;
            }
            foldShown->setText(QStringLiteral("Projekti ekipe (") + QString::number(m_state->adminSnapshot()->projects.size())
                + QLatin1Char(')'));
            if (m_state->adminSnapshot()->projects.isEmpty())
                into->addWidget(textLabel(QStringLiteral("V ekipo še ni dodan noben projekt.")));
            const auto team = std::make_shared<const QList<ViewerTeamProjectRef>>(m_state->shownTeamProjects());
            const auto addable = std::make_shared<const QList<ViewerTeamProjectRef>>(m_state->addableProjects());
            const int teamCount = int(team->size());
            listShown->setSource({ teamCount + int(addable->size()),
                [teamCount](int index) { return index < teamCount ? QStringLiteral("project") : QStringLiteral("add"); },
                [this, team, addable, teamCount](int index) {
                    return index < teamCount ? teamProjectCard((*team)[index])
                                             : addProjectButton((*addable)[index - teamCount]);
                } });
        });
    connect(fold, &QToolButton::toggled, this, [this, fold, inside](bool open) {
        m_state->setProjectsExpanded(open);
        fold->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        inside->setVisible(open);
    });
    column->addWidget(spacer(12));
    column->addWidget(section);
}

QWidget *ViewerTeamDialog::teamProjectCard(const ViewerTeamProjectRef &project)
{
    QWidget *card = teamCard({ elidedLine(project.projectName, QColor(), 700),
        textLabel(QStringLiteral("Člani z ogledom: ") + QString::number(m_state->grantIndex().viewerCount(project.identity()))) });
    card->setObjectName(QStringLiteral("team-project:") + project.identity());
    return card;
}

QWidget *ViewerTeamDialog::addProjectButton(const ViewerTeamProjectRef &project)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    QPushButton *add = viewerDialogActionButton(QString(), "outlined", teamAddGlyph);
    add->setObjectName(QStringLiteral("team-project-add:") + project.identity());
    // A long name is cut (the whole name is the tool tip); "&" would mark a shortcut.
    const QString name = add->fontMetrics().elidedText(project.projectName, Qt::ElideRight, 560);
    add->setText(QStringLiteral("Dodaj: ") + QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    add->setToolTip(viewerPlainToolTip(project.projectName));
    whileIdle(add);
    connect(add, &QPushButton::clicked, this, [this, project] { QCoro::Task<> adding = m_state->attachProject(project); });
    column->addWidget(add, 0, Qt::AlignLeft);
    return box;
}
