/*
 * Builds the teams part of the home screen: a box for a pending invitation above the panel of
 * shared projects. The constructor makes the box once, and setValues then receives all the state
 * and decides whether the panel is created, updated, left alone or removed. To tell whether an
 * update is needed, it condenses the panel's values into a signature text and compares that with
 * the last one. Button clicks go to the callbacks stored by the latest setValues call, so the
 * section itself holds no team logic.
 */
#include "src/workspace/viewer_page_teams_section.h"

#include "src/home/viewer_shared_projects_panel.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char32_t kMailGlyph = 0xE158;
constexpr char32_t kManageAccountsGlyph = 0xF02E;

// Plain text format keeps characters such as < in a message as they are, where a label would
// otherwise guess whether the text is markup.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Everything the panel shows or acts on, except the callbacks (only whether open is offered).
QString sharedPanelSignature(const ViewerPageTeamsSection::Panel &values)
{
    // A value that is shown but left out here would not reach the panel until something else
    // changes. The project list is represented by its generation number, which the page raises
    // with each applied refresh.
    QString text;
    const auto add = [&text](const QString &part) {
        text += part;
        // The separator keeps neighbouring parts apart: without it "ab" and "c" would read the
        // same as "a" and "bc".
        text += QChar(0x1f);
    };
    add(QString::number(values.sharedProjectsGeneration));
    add(QString::number(values.expanded) + QString::number(values.loading) + QString::number(values.onOpen != nullptr)
        + QString::number(int(values.sort)));
    // The prefix tells an empty error text from no error at all.
    add(values.error ? QStringLiteral("e:") + *values.error : QString());
    add(values.openingKey.value_or(QStringLiteral("-")));
    // Cut to whole per cents, so a step from 0.374 to 0.379 stays at 37 and causes no update.
    add(values.openingProgress ? QString::number(int(*values.openingProgress * 100)) : QStringLiteral("-"));
    add(values.focusedTeamId.value_or(QStringLiteral("-")));
    add(values.accountId.value_or(QStringLiteral("-")));
    add(QString::number(quintptr(values.previewGateway), 16));
    // Entries inside a list use a different separator from the one between parts, so the end of a
    // list cannot be confused with the end of an entry.
    add(values.notifications.newlyAssigned().join(QChar(0x1e)));
    add(values.notifications.updated().join(QChar(0x1e)));
    if (values.overview) {
        for (const ViewerTeam &team : values.overview->teams)
            add(team.id + QChar(0x1e) + team.name);
        for (const ViewerTeamInvitation &invitation : values.overview->invitations)
            add(invitation.id + QChar(0x1e) + (invitation.isPending(Timestamp::now()) ? u'1' : u'0'));
    } else {
        add(QStringLiteral("-"));
    }
    return text;
}

} // namespace

ViewerPageTeamsSection::ViewerPageTeamsSection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-home-teams"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The invitation box.
    auto *surface = new ViewerOvrikSurface(20, ViewerOvrikElevation::relief, this);
    surface->setObjectName(QStringLiteral("viewer-pending-team-invitation"));
    surface->setPadding(QMargins(20, 20, 20, 20));
    auto *content = new QWidget;
    auto *boxColumn = new QVBoxLayout(content);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(10);
    QLabel *heading = plainLabel(QStringLiteral("Povabilo iz e-pošte"), content);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    // A font has its size either in points or in pixels, and the unset one is reported as -1, so
    // the one in use is scaled. For example, 10 points become 11.5, and 15 pixels become 17 after
    // rounding.
    if (headingFont.pointSizeF() > 0)
        headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    else if (headingFont.pixelSize() > 0)
        headingFont.setPixelSize(qRound(headingFont.pixelSize() * 1.15));
    heading->setFont(headingFont);
    boxColumn->addWidget(heading);
    m_boxText = plainLabel(QString(), content);
    m_boxText->setObjectName(QStringLiteral("pending-team-invitation-text"));
    boxColumn->addWidget(m_boxText);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_open = viewerDialogActionButton(QStringLiteral("Odpri povabilo"), "filled", kMailGlyph);
    m_open->setObjectName(QStringLiteral("pending-team-invitation-open"));
    m_changeAccount = viewerDialogActionButton(QStringLiteral("Zamenjaj račun"), "outlined", kManageAccountsGlyph);
    m_changeAccount->setObjectName(QStringLiteral("pending-team-invitation-account"));
    m_dismiss = viewerDialogActionButton(QStringLiteral("Odstrani obvestilo"), "text", std::nullopt);
    m_dismiss->setObjectName(QStringLiteral("pending-team-invitation-dismiss"));
    buttons->addWidget(m_open);
    buttons->addWidget(m_changeAccount);
    buttons->addWidget(m_dismiss);
    buttons->addStretch(1);
    boxColumn->addLayout(buttons);
    surface->setChild(content);
    m_box = surface;
    column->addWidget(m_box);
    // The buttons are connected once and read the callback at the time of the click, so setValues
    // can replace the callbacks without connecting again. An unset callback is skipped.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_invitation.onOpen)
            m_invitation.onOpen();
    });
    connect(m_changeAccount, &QPushButton::clicked, this, [this] {
        if (m_invitation.onChangeAccount)
            m_invitation.onChangeAccount();
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (m_invitation.onDismiss)
            m_invitation.onDismiss();
    });

    // A widget of its own rather than layout spacing, so that the space can be hidden when only
    // one of the two parts is shown.
    m_gap = new QWidget(this);
    m_gap->setFixedHeight(20);
    column->addWidget(m_gap);

    m_column = column;
}

// Null while no panel is wanted, so a caller that scrolls to it must test the result.
QWidget *ViewerPageTeamsSection::sharedProjectsPanel() const
{
    return m_panel ? m_projects.data() : nullptr;
}

// Can be called on every rebuild of the page: the box is set each time, while the panel is touched
// only when its signature or key differs.
void ViewerPageTeamsSection::setValues(Invitation invitation, std::optional<Panel> panel, quint64 panelKey)
{
    m_invitation = std::move(invitation);
    m_panel = std::move(panel);

    m_box->setVisible(m_invitation.shown);
    m_boxText->setText(m_invitation.error.value_or(QStringLiteral(
        "Za pregled povabila uporabi račun, na katerega je bilo poslano. Dostop se omogoči šele, ko povabilo sprejmeš.")));
    m_open->setEnabled(!m_invitation.opening && !m_invitation.busy);
    m_changeAccount->setVisible(m_invitation.canChangeAccount);
    m_changeAccount->setEnabled(!m_invitation.opening && !m_invitation.busy);
    // Unlike the other two buttons, this one stays usable while the page is busy; only an
    // invitation being opened blocks it.
    m_dismiss->setEnabled(!m_invitation.opening);
    m_gap->setVisible(m_invitation.shown && m_panel.has_value());

    // The panel is hidden at once but deleted later, so a call that started in one of its own
    // callbacks can still return into it. Clearing the signature forgets the removed panel's
    // values.
    if (!m_panel) {
        if (m_projects) {
            m_projects->hide();
            m_projects->deleteLater();
            m_projects = nullptr;
        }
        m_panelSignature.clear();
        return;
    }
    const Panel &values = *m_panel;
    ViewerSharedProjectsPanelParameters parameters;
    parameters.overview = values.overview;
    parameters.sharedProjects = values.sharedProjects;
    parameters.sharedProjectsGeneration = values.sharedProjectsGeneration;
    parameters.loading = values.loading;
    parameters.error = values.error;
    parameters.openingKey = values.openingKey;
    parameters.openingProgress = values.openingProgress;
    parameters.onManage = values.onManage;
    parameters.onRefresh = values.onRefresh;
    parameters.onOpen = values.onOpen;
    parameters.notifications = values.notifications;
    parameters.onMarkRead = values.onMarkRead;
    parameters.focusedTeamId = values.focusedTeamId;
    parameters.onShowAll = values.onShowAll;
    parameters.expanded = values.expanded;
    parameters.onToggleExpanded = values.onToggleExpanded;
    // The panel takes the preview side as an object, so that a released one is seen as none.
    parameters.previewGateway = dynamic_cast<QObject *>(values.previewGateway);
    parameters.accountId = values.accountId;
    parameters.sort = values.sort;
    parameters.onSortChanged = values.onSortChanged;
    // Taken from the stored values, since `parameters` is moved away below. Callbacks are not
    // compared: when the signature is equal, the panel keeps its earlier ones.
    const QString signature = sharedPanelSignature(values) + QString::number(panelKey);
    // The key is kept as a property on the panel itself, so it goes away together with the panel.
    // A different key replaces the panel and whatever state it holds, while a changed signature
    // only passes new parameters to it.
    if (!m_projects || m_projects->property("panelKey").toULongLong() != panelKey) {
        if (m_projects) {
            m_projects->hide();
            m_projects->deleteLater();
        }
        m_projects = new ViewerSharedProjectsPanel(std::move(parameters), {}, this);
        m_projects->setProperty("panelKey", panelKey);
        m_column->addWidget(m_projects);
    } else if (signature != m_panelSignature) {
        m_projects->setParameters(std::move(parameters));
    }
    m_panelSignature = signature;
}
