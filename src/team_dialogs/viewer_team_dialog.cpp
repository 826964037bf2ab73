#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/look/viewer_loading.h"
#include "src/team_dialogs/viewer_team_access_end_date.h"
#include "src/team_dialogs/viewer_team_access_matrix.h"
#include "src/team_dialogs/viewer_team_card_list.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_history_view.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "src/team_dialogs/viewer_team_invitation_rules.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_discard_widget.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_roles.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t teamGroupsGlyph = 0xF233; // groups
constexpr char32_t teamAddGlyph = 0xE145; // add
constexpr char32_t teamRefreshGlyph = 0xE5D5; // refresh
constexpr char32_t teamManageGlyph = 0xF02E; // manage_accounts
constexpr char32_t teamTableGlyph = 0xE265; // table_chart
constexpr char32_t teamPersonSearchGlyph = 0xE7FD; // person (the bundled font has no person_search)
constexpr char32_t teamPersonRemoveGlyph = 0xEF66; // person_remove

const QString kTeamSubtitle = QStringLiteral("Izbrani projekti · dostop za ogled");

QPushButton *teamRowButton(const QString &text, const QString &key)
{
    QPushButton *button = viewerDialogActionButton(text, "text", std::nullopt);
    button->setObjectName(key);
    return button;
}

ViewerModalDialogContent teamDialogContent(std::function<void()> onClose)
{
    QPushButton *back = teamRowButton(QStringLiteral("Nazaj"), QStringLiteral("team-back"));
    QPushButton *done = teamRowButton(QStringLiteral("Končano"), QStringLiteral("team-done"));
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Ekipa in dostopi");
    content.subtitle = kTeamSubtitle;
    content.icon = teamGroupsGlyph;
    content.body = new QWidget;
    content.maxWidth = 820;
    content.scrollable = true;
    // Its pages differ in height: the frame stays in place as they change.
    content.topAligned = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.actions = { back, done };
    content.onClose = std::move(onClose);
    return content;
}

QWidget *teamHeading(const QString &text)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 12);
    column->addWidget(textLabel(text, viewerOvrikTheme().textTheme.titleMedium, QColor(), 700));
    return box;
}

QWidget *teamNotice(const QString &text, bool error)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QColor fill = error ? s.errorContainer : s.primaryContainer;
    const QColor ink = error ? s.onErrorContainer : s.onPrimaryContainer;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("team-notice"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#team-notice { background: %1; border-radius: 14px; }").arg(fill.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 14);
    QLabel *label = textLabel(text, std::nullopt, ink);
    label->setObjectName(error ? QStringLiteral("team-notice-error") : QStringLiteral("team-notice-text"));
    column->addWidget(label);
    return box;
}

QWidget *spacer(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

// What a list shows, as one text: the list fills again when it differs.
QString teamKey(std::initializer_list<QString> parts)
{
    QString key;
    for (const QString &part : parts) {
        key += part;
        key += QChar(0x1f);
    }
    return key;
}

// One line of plain text cut with an ellipsis to the width it gets (the whole text is its tool tip):
// cards in the windowed lists keep one height per shape whatever the text.
QLabel *elidedLine(const QString &text, const QColor &color, std::optional<int> weight)
{
    auto *label = new ViewerElidedLabel(text);
    PelvarTextStyle style = viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium);
    if (weight)
        style = style.withWeight(*weight);
    label->setFont(style.font());
    setLabelColor(label, color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface);
    return label;
}

// A search field with its label and a leading icon (a search icon unless told), showing `stored`.
QLineEdit *teamSearchField(const QString &key, const QString &label, const QString &stored, char32_t glyph = searchGlyph)
{
    auto *field = new QLineEdit(stored);
    field->setObjectName(key);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setClearButtonEnabled(true);
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    field->addAction(viewerMaterialIcon(glyph, s.onSurfaceVariant, s.onSurfaceVariant), QLineEdit::LeadingPosition);
    return field;
}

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

void dropLater(QPointer<QWidget> &widget)
{
    if (!widget)
        return;
    viewerDiscardWidget(widget);
    widget = nullptr;
}

} // namespace

ViewerTeamDialog::ViewerTeamDialog(QString accountId, ViewerTeamService *gateway,
    ViewerTeamInvitationAccepted onInvitationAccepted, QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras,
    QWidget *parent, ViewerTeamDialogState::Clock clock)
    : ViewerModalDialog(teamDialogContent([this] { finish(); }), parent)
    , m_onInvitationAccepted(std::move(onInvitationAccepted))
    , m_extras(std::move(extras))
{
    setObjectName(QStringLiteral("viewer-team-dialog"));
    setBarrierDismissible(false);
    m_back = findChild<QPushButton *>(QStringLiteral("team-back"));
    m_done = findChild<QPushButton *>(QStringLiteral("team-done"));
    connect(m_back, &QPushButton::clicked, this, [this] { m_state->back(); });
    connect(m_done, &QPushButton::clicked, this, [this] { finish(); });

    ViewerTeamDialogState::Options options;
    options.accountId = std::move(accountId);
    options.gateway = gateway;
    options.ownProjects = std::move(ownProjects);
    options.focusProject = m_extras.focusProject;
    options.initialInvitationId = m_extras.initialInvitationId;
    options.clock = std::move(clock);
    m_state = new ViewerTeamDialogState(std::move(options), this);
    connect(m_state, &ViewerTeamDialogState::pageChanged, this, [this] { rebuild(); });
    connect(m_state, &ViewerTeamDialogState::changed, this, [this] { update(); });

    m_column = new QVBoxLayout(body());
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_state->start();
    rebuild();
}

ViewerTeamDialog::~ViewerTeamDialog()
{
    // The state outlives this part of the dialog by a moment (a child): it must not update it.
    disconnect(m_state, nullptr, this, nullptr);
}

void ViewerTeamDialog::finish()
{
    if (!m_state->canClose())
        return;
    m_result = m_state->closeResult();
    accept();
}

void ViewerTeamDialog::whileIdle(QWidget *widget, bool allowed)
{
    m_idleOnly.append({ widget, allowed });
    widget->setEnabled(allowed && !m_state->isBusy());
}

void ViewerTeamDialog::rebuild()
{
    dropLater(m_content);
    m_idleOnly.clear();
    m_updaters.clear();
    m_overviewLists = nullptr;
    // The access table needs the wide frame and fills its height, scrolling in itself; every other page
    // has the narrow frame and scrolls in the body.
    const bool matrix = m_state->page() == ViewerTeamDialogPage::matrix;
    setMaxWidth(matrix ? 1180 : 820);
    setScrollable(!matrix);
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_top = new QWidget;
    auto *topColumn = new QVBoxLayout(m_top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(0);
    column->addWidget(m_top);

    QWidget *page = nullptr;
    switch (m_state->page()) {
    case ViewerTeamDialogPage::overview:
        page = overviewBody();
        break;
    case ViewerTeamDialogPage::create:
        page = createBody();
        break;
    case ViewerTeamDialogPage::history:
        page = historyBody();
        break;
    case ViewerTeamDialogPage::admin:
        page = adminBody();
        break;
    case ViewerTeamDialogPage::member:
        page = memberBody();
        break;
    case ViewerTeamDialogPage::invite:
        page = viewerTeamInvitePage(m_state);
        break;
    case ViewerTeamDialogPage::inviteReview:
        page = viewerTeamInviteReviewPage(m_state);
        break;
    case ViewerTeamDialogPage::inviteResults:
        page = viewerTeamInviteResultsPage(m_state);
        break;
    case ViewerTeamDialogPage::invitation:
        page = viewerTeamInvitationDetailPage(m_state);
        break;
    case ViewerTeamDialogPage::targetInvitation:
    case ViewerTeamDialogPage::accepted: {
        ViewerTeamAcceptHooks hooks;
        hooks.onChangeAccount = m_extras.onChangeAccount;
        hooks.onInvitationAccepted = m_onInvitationAccepted;
        hooks.close = [this](bool result) {
            m_result = result;
            accept();
        };
        page = m_state->page() == ViewerTeamDialogPage::accepted ? viewerTeamAcceptedPage(m_state, std::move(hooks))
                                                                 : viewerTeamTargetInvitationPage(m_state, std::move(hooks));
        break;
    }
    case ViewerTeamDialogPage::matrix:
        page = viewerTeamMatrixPage(m_state);
        break;
    default:
        page = new QWidget;
        break;
    }
    page->setObjectName(QStringLiteral("team-page-body"));
    m_pageHost = page;
    if (matrix) {
        column->addWidget(page, 1);
    } else {
        column->addWidget(page);
        column->addStretch(1);
    }
    m_column->addWidget(m_content, 1);
    update();
}

void ViewerTeamDialog::update()
{
    const ViewerTeamDialogState &state = *m_state;
    setTitle(state.title());
    setSubtitle(state.isBlocked() ? std::nullopt : std::optional(kTeamSubtitle));
    setCanClose(state.canClose());
    m_back->setVisible(state.backShown());
    m_back->setEnabled(!state.isBusy());
    m_done->setEnabled(state.canClose());

    // The loading bar, the notice and a pending confirmation: rebuilt on every change (no fields).
    if (m_top) {
        auto *topColumn = static_cast<QVBoxLayout *>(m_top->layout());
        clearLiveColumn(topColumn);
        if (state.isBusy()) {
            auto *bar = new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Preverjanje dostopov"));
            bar->setObjectName(QStringLiteral("team-loading"));
            bar->setFixedHeight(3);
            topColumn->addWidget(bar);
            topColumn->addWidget(spacer(16));
        }
        if (state.isBlocked()) {
            QLabel *text = textLabel(QStringLiteral("Zapri to okno in ponovno odpri ekipo z želenim računom."));
            text->setObjectName(QStringLiteral("team-blocked-text"));
            topColumn->addWidget(text);
        } else {
            if (state.noticeText()) {
                topColumn->addWidget(teamNotice(*state.noticeText(), state.noticeIsError()));
                topColumn->addWidget(spacer(16));
            }
            if (state.confirmText()) {
                QLabel *question = textLabel(*state.confirmText());
                question->setObjectName(QStringLiteral("team-confirm-text"));
                topColumn->addWidget(question);
                topColumn->addWidget(spacer(16));
                auto *row = new QWidget;
                auto *flow = new ViewerTeamFlowLayout(10, 10, row);
                QPushButton *keep = viewerDialogActionButton(QStringLiteral("Nazaj"), "text", std::nullopt);
                keep->setObjectName(QStringLiteral("team-confirm-back"));
                QPushButton *go = viewerDialogActionButton(QStringLiteral("Potrdi preklic"), "filled", std::nullopt);
                go->setObjectName(QStringLiteral("team-confirm"));
                for (QPushButton *button : { keep, go }) {
                    button->setEnabled(!state.isBusy());
                    flow->addWidget(button);
                }
                connect(keep, &QPushButton::clicked, this, [this] { m_state->dropConfirmation(); });
                connect(go, &QPushButton::clicked, this, [this] { m_state->confirmPending(); });
                topColumn->addWidget(row);
            }
        }
    }
    if (m_pageHost) {
        const bool hidden = state.isBlocked()
            || (state.hasPendingConfirmation() && state.page() != ViewerTeamDialogPage::matrix);
        m_pageHost->setVisible(!hidden);
    }
    // Cards built while scrolling add themselves; those dropped since leave a null behind.
    m_idleOnly.removeIf([](const IdleOnly &entry) { return entry.widget.isNull(); });
    for (const IdleOnly &entry : std::as_const(m_idleOnly))
        entry.widget->setEnabled(entry.allowed && !state.isBusy());
    for (const std::function<void()> &updater : std::as_const(m_updaters))
        updater();
}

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
    m_overviewLists = lists;
    // The lists follow the loaded overview; filled again only when another overview arrives.
    follow([this] { return QString::number(m_state->overviewVersion()); }, [this] { fillOverviewLists(); });
    return page;
}

void ViewerTeamDialog::fillOverviewLists()
{
    if (!m_overviewLists)
        return;
    auto *column = static_cast<QVBoxLayout *>(m_overviewLists->layout());
    clearLiveColumn(column);
    if (!m_state->overview())
        return;
    const ViewerTeamOverview &overview = *m_state->overview();
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    if (!overview.invitations.isEmpty()) {
        column->addWidget(teamHeading(QStringLiteral("Povabila zate")));
        for (const ViewerTeamInvitation &invitation : overview.invitations) {
            QList<QWidget *> lines;
            lines.append(textLabel(invitation.teamName, std::nullopt, QColor(), 700));
            lines.append(textLabel(invitation.email, std::nullopt, s.onSurfaceVariant));
            lines.append(textLabel(viewerTeamProjectCount(invitation.projects.size())
                + QStringLiteral(" za ogled · sprejmi do ") + viewerTeamDate(invitation.expiresAt)));
            if (!invitation.projects.isEmpty()) {
                QStringList names;
                for (const ViewerTeamProjectRef &project : invitation.projects)
                    names.append(project.projectName);
                lines.append(spacer(8));
                lines.append(textLabel(names.join(QStringLiteral(" · ")), std::nullopt, s.onSurfaceVariant));
            }
            lines.append(spacer(10));
            QPushButton *accept = viewerDialogActionButton(QStringLiteral("Sprejmi povabilo"), "filled", 0xE5CA);
            accept->setObjectName(QStringLiteral("team-invitation-accept:") + invitation.id);
            whileIdle(accept, invitation.isPending(m_state->now()));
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
        if (team.role == ViewerTeamRole::member) {
            lines.append(textLabel(QStringLiteral("Dodeljene projekte odpreš na začetni strani v razdelku »Deljeno z mano«.")));
        } else {
            QPushButton *open = viewerDialogActionButton(QStringLiteral("Člani in dostopi"), "outlined", teamManageGlyph);
            open->setObjectName(QStringLiteral("team-open:") + team.id);
            whileIdle(open);
            connect(open, &QPushButton::clicked, this, [this, team] { QCoro::Task<> opening = m_state->openTeam(team); });
            lines.append(open);
        }
        QWidget *card = teamCard(lines);
        card->setObjectName(QStringLiteral("team-card:") + team.id);
        column->addWidget(card);
    }
}

QWidget *ViewerTeamDialog::createBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Kot lastnik ekipe upravljaš člane in skrbnike. Projekti ostanejo "
                                               "zasebni, dokler jih izrecno ne dodeliš.")));
    column->addWidget(spacer(16));
    column->addWidget(textLabel(QStringLiteral("Ime ekipe"), viewerOvrikTheme().textTheme.labelMedium));
    column->addWidget(spacer(4));
    auto *name = new QLineEdit(m_state->teamName);
    name->setObjectName(QStringLiteral("team-name"));
    name->setPlaceholderText(QStringLiteral("npr. Gradbišče Jug"));
    name->setMaxLength(80);
    name->setAccessibleName(QStringLiteral("Ime ekipe"));
    whileIdle(name);
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->teamName = text; });
    connect(name, &QLineEdit::returnPressed, this, [this] { QCoro::Task<> creating = m_state->createTeam(); });
    column->addWidget(name);
    // Typed into at once, once the page is in place.
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::OtherFocusReason); });
    column->addWidget(spacer(16));
    QPushButton *create = viewerDialogActionButton(QStringLiteral("Ustvari ekipo"), "filled", std::nullopt);
    create->setObjectName(QStringLiteral("team-create-confirm"));
    whileIdle(create);
    connect(create, &QPushButton::clicked, this, [this] { QCoro::Task<> creating = m_state->createTeam(); });
    column->addWidget(create, 0, Qt::AlignLeft);
    // The field follows the state when the state clears it (it is never rebuilt while focused).
    QPointer<QLineEdit> field = name;
    m_updaters.append([this, field] {
        if (field && field->text() != m_state->teamName)
            field->setText(m_state->teamName);
    });
    return page;
}

QWidget *ViewerTeamDialog::historyBody()
{
    const QList<ViewerTeamAuditEntry> entries = m_state->adminSnapshot() ? m_state->adminSnapshot()->audit
                                                                          : QList<ViewerTeamAuditEntry>();
    const QPointer<ViewerTeamDialogState> state = m_state;
    auto *view = new ViewerTeamHistoryView(entries, [state] { return state && state->canAct(); });
    QPointer<ViewerTeamHistoryView> shown = view;
    m_updaters.append([shown] {
        if (shown)
            shown->refreshActions();
    });
    return view;
}

void ViewerTeamDialog::follow(std::function<QString()> key, std::function<void()> refill)
{
    auto last = std::make_shared<QString>(key());
    refill();
    m_updaters.append([key = std::move(key), refill = std::move(refill), last] {
        QString now = key();
        if (now == *last)
            return;
        *last = std::move(now);
        refill();
    });
}

QWidget *ViewerTeamDialog::liveColumn(std::function<QString()> key, std::function<void(QVBoxLayout *)> fill)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<QWidget> shown = box;
    follow(std::move(key), [shown, fill = std::move(fill)] {
        if (!shown)
            return;
        auto *layout = static_cast<QVBoxLayout *>(shown->layout());
        clearLiveColumn(layout);
        fill(layout);
    });
    return box;
}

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

QString ViewerTeamDialog::memberProjectShape(const ViewerTeamMember &member, const ViewerTeamProjectRef &project) const
{
    const ViewerTeamDialogState &state = *m_state;
    if (member.userId == project.ownerId)
        return QStringLiteral("owner");
    if (member.active && state.grantIndex().hasAccess(member.userId, project.identity()))
        return QStringLiteral("granted");
    const std::optional<ViewerTeamGrant> grant = state.grantIndex().grant(member.userId, project.identity());
    if (grant && !grant->isActive(state.now()) && grant->expiresAt)
        return QStringLiteral("expired");
    return QStringLiteral("plain");
}

QWidget *ViewerTeamDialog::memberProjectCard(const ViewerTeamMember &member, const ViewerTeamProjectRef &project)
{
    const ViewerTeamDialogState &state = *m_state;
    const bool isOwner = member.userId == project.ownerId;
    const std::optional<ViewerTeamGrant> grant = state.grantIndex().grant(member.userId, project.identity());
    const bool ticked = isOwner || (member.active && state.grantIndex().hasAccess(member.userId, project.identity()));
    QList<QWidget *> lines;
    auto *box = new ViewerElidedCheckBox(project.projectName);
    box->setObjectName(QStringLiteral("team-member-project:") + project.identity());
    box->setChecked(ticked);
    box->setEnabled(!state.isBusy() && !state.matrixStale() && !isOwner && member.active);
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
    if (isOwner)
        subtitle = QStringLiteral("Lastnik projekta · lastni dostop");
    else if (grant && !grant->isActive(state.now()) && grant->expiresAt)
        subtitle = QStringLiteral("Dostop je potekel ") + viewerTeamDate(*grant->expiresAt);
    if (subtitle) {
        QLabel *line = textLabel(*subtitle, std::nullopt, viewerOvrikTheme().colorScheme.onSurfaceVariant);
        line->setObjectName(QStringLiteral("team-member-project-subtitle"));
        lines.append(line);
    }
    if (!isOwner && ticked) {
        const bool enabled = !state.isBusy() && !state.matrixStale() && member.active;
        auto *end = new ViewerTeamAccessEndDate(grant ? grant->expiresAt : std::nullopt, enabled,
            [this, member, project](std::optional<Timestamp> value) {
                QCoro::Task<> changing = m_state->changeAccessEnd(member, project, value);
            },
            QStringLiteral("Veljavnost ogleda"));
        end->setObjectName(QStringLiteral("team-member-expiry:") + project.identity());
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
            return teamKey({ QString::number(m_state->snapshotVersion()), m_state->memberProjectQuery(),
                QString::number(int(m_state->matrixStale())), QString::number(int(m_state->isBusy())),
                m_state->member() ? m_state->member()->userId : QString() });
        },
        [this, listShown] {
            if (!listShown)
                return;
            if (!m_state->member() || !m_state->adminSnapshot()) {
                listShown->setSource({});
                return;
            }
            const ViewerTeamMember shownMember = *m_state->member();
            const auto projects = std::make_shared<const QList<ViewerTeamProjectRef>>(m_state->shownMemberProjects());
            listShown->setSource({ int(projects->size()),
                [this, shownMember, projects](int index) { return memberProjectShape(shownMember, (*projects)[index]); },
                [this, shownMember, projects](int index) { return memberProjectCard(shownMember, (*projects)[index]); } });
        });

    // The role and removal follow the reloaded member.
    column->addWidget(liveColumn(
        [this] {
            return teamKey({ QString::number(m_state->snapshotVersion()), m_state->member() ? m_state->member()->userId : QString() });
        },
        [this](QVBoxLayout *into) {
            if (!m_state->member())
                return;
            const ViewerTeamMember member = *m_state->member();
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
                    if (m_state->member())
                        QCoro::Task<> changing = m_state->changeRole(*m_state->member());
                });
                into->addWidget(role, 0, Qt::AlignLeft);
            }
            if (m_state->canRemove(member)) {
                into->addWidget(spacer(20));
                QPushButton *remove = viewerDialogActionButton(QStringLiteral("Odstrani iz ekipe"), "text", teamPersonRemoveGlyph);
                remove->setObjectName(QStringLiteral("team-member-remove"));
                whileIdle(remove);
                connect(remove, &QPushButton::clicked, this, [this] {
                    if (m_state->member())
                        QCoro::Task<> removing = m_state->removeMember(*m_state->member());
                });
                into->addWidget(remove, 0, Qt::AlignLeft);
            }
        }));
    addManageAccount(column);
    return page;
}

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
    const auto refresh = [this, shown] {
        if (shown)
            shown->setEnabled(!m_state->isBusy() && m_state->sameAccount());
    };
    refresh();
    m_updaters.append(refresh);
    connect(manage, &QPushButton::clicked, this, [this] {
        if (m_state->isBusy() || !m_state->sameAccount() || !m_state->member() || !m_extras.onManageAccount)
            return;
        QCoro::Task<> managing = m_extras.onManageAccount(*m_state->member());
    });
}

QCoro::Task<std::optional<bool>> showViewerTeamDialog(QWidget *context, QString accountId, ViewerTeamService *gateway,
    ViewerTeamInvitationAccepted onInvitationAccepted, QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras)
{
    QPointer<ViewerTeamDialog> dialog = new ViewerTeamDialog(std::move(accountId), gateway,
        std::move(onInvitationAccepted), std::move(ownProjects), std::move(extras), context);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await closed;
    std::optional<bool> result;
    if (dialog) {
        result = dialog->result();
        dialog->deleteLater();
    }
    co_return result;
}
