#include "src/workspace/viewer_page_teams_section.h"

#include "src/home/viewer_project_sort.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr qsizetype kMaxRows = 40;
constexpr char32_t kMailGlyph = 0xE158;
constexpr char32_t kManageAccountsGlyph = 0xF02E;
constexpr char32_t kGroupsGlyph = 0xF233;
constexpr char32_t kRefreshGlyph = 0xE5D5;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString sharedRowMark(const ViewerTeamProjectNotifications &marks, const ViewerTeamSharedProject &project)
{
    const QString reference = project.project.identity();
    if (marks.newlyAssigned().contains(reference))
        return QStringLiteral("Nov projekt");
    if (marks.updated().contains(reference))
        return QStringLiteral("Nova različica");
    return {};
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

    m_gap = new QWidget(this);
    m_gap->setFixedHeight(20);
    column->addWidget(m_gap);

    // The shared projects.
    auto *projects = new ViewerOvrikSurface(24, ViewerOvrikElevation::relief, this);
    projects->setObjectName(QStringLiteral("viewer-shared-projects-panel"));
    projects->setPadding(QMargins(20, 20, 20, 20));
    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    innerColumn->setSpacing(10);
    auto *header = new QHBoxLayout;
    m_heading = plainLabel(QString(), inner);
    m_heading->setObjectName(QStringLiteral("home-section-teams-title"));
    m_heading->setFont(headingFont);
    header->addWidget(m_heading, 1);
    m_markRead = viewerDialogActionButton(QStringLiteral("Označi kot prebrano"), "text", std::nullopt);
    m_markRead->setObjectName(QStringLiteral("shared-projects-mark-read"));
    m_showAll = viewerDialogActionButton(QStringLiteral("Prikaži vse ekipe"), "text", std::nullopt);
    m_showAll->setObjectName(QStringLiteral("shared-projects-show-all"));
    m_refresh = viewerDialogActionButton(QStringLiteral("Osveži"), "text", kRefreshGlyph);
    m_refresh->setObjectName(QStringLiteral("shared-projects-refresh"));
    m_manage = viewerDialogActionButton(QStringLiteral("Ekipe"), "outlined", kGroupsGlyph);
    m_manage->setObjectName(QStringLiteral("shared-projects-manage"));
    m_toggle = viewerDialogActionButton(QString(), "text", std::nullopt);
    m_toggle->setObjectName(QStringLiteral("home-section-teams-toggle"));
    for (QPushButton *button : {m_markRead, m_showAll, m_refresh, m_manage, m_toggle})
        header->addWidget(button);
    innerColumn->addLayout(header);
    m_message = plainLabel(QString(), inner);
    m_message->setObjectName(QStringLiteral("shared-projects-message"));
    innerColumn->addWidget(m_message);
    m_list = new QWidget(inner);
    m_list->setObjectName(QStringLiteral("home-section-teams-body"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    innerColumn->addWidget(m_list);
    projects->setChild(inner);
    m_projects = projects;
    column->addWidget(m_projects);

    const auto call = [this](std::function<void()> Panel::*member) {
        return [this, member] {
            if (m_panel && (*m_panel).*member)
                ((*m_panel).*member)();
        };
    };
    connect(m_markRead, &QPushButton::clicked, this, call(&Panel::onMarkRead));
    connect(m_showAll, &QPushButton::clicked, this, call(&Panel::onShowAll));
    connect(m_refresh, &QPushButton::clicked, this, call(&Panel::onRefresh));
    connect(m_manage, &QPushButton::clicked, this, call(&Panel::onManage));
    connect(m_toggle, &QPushButton::clicked, this, call(&Panel::onToggleExpanded));
}

QWidget *ViewerPageTeamsSection::sharedProjectsPanel() const
{
    return m_panel ? m_projects : nullptr;
}

void ViewerPageTeamsSection::setValues(Invitation invitation, std::optional<Panel> panel, quint64 panelKey)
{
    m_invitation = std::move(invitation);
    m_panel = std::move(panel);
    m_projects->setProperty("panelKey", panelKey);

    m_box->setVisible(m_invitation.shown);
    m_boxText->setText(m_invitation.error.value_or(QStringLiteral(
        "Za pregled povabila uporabi račun, na katerega je bilo poslano. Dostop se omogoči šele, ko povabilo sprejmeš.")));
    m_open->setEnabled(!m_invitation.opening && !m_invitation.busy);
    m_changeAccount->setVisible(m_invitation.canChangeAccount);
    m_changeAccount->setEnabled(!m_invitation.opening && !m_invitation.busy);
    m_dismiss->setEnabled(!m_invitation.opening);
    m_gap->setVisible(m_invitation.shown && m_panel.has_value());

    m_projects->setVisible(m_panel.has_value());
    if (!m_panel)
        return;
    const Panel &values = *m_panel;
    const qsizetype count = values.notifications.count();
    m_heading->setText(count > 0 ? QStringLiteral("Ekipe in skupni projekti · novosti: %1").arg(count)
                                 : QStringLiteral("Ekipe in skupni projekti"));
    m_toggle->setText(values.expanded ? QStringLiteral("Skrij") : QStringLiteral("Prikaži"));
    m_markRead->setVisible(values.expanded && count > 0);
    m_showAll->setVisible(values.expanded && values.focusedTeamId.has_value());
    m_refresh->setEnabled(!values.loading);
    m_message->setVisible(values.expanded && (values.loading || values.error || values.sharedProjects.isEmpty()));
    if (values.error)
        m_message->setText(*values.error);
    else if (values.loading)
        m_message->setText(QStringLiteral("Nalagam skupne projekte …"));
    else
        m_message->setText(QStringLiteral("Z vami še ni deljen noben projekt."));
    m_list->setVisible(values.expanded);
    fillProjects();
}

void ViewerPageTeamsSection::fillProjects()
{
    const Panel &values = *m_panel;
    QList<ViewerTeamSharedProject> shown;
    for (const ViewerTeamSharedProject &project : values.sharedProjects)
        if (!values.focusedTeamId || project.teamId == *values.focusedTeamId)
            shown.append(project);
    std::stable_sort(shown.begin(), shown.end(), [&](const ViewerTeamSharedProject &a, const ViewerTeamSharedProject &b) {
        switch (values.sort) {
        case ViewerProjectSort::nameAscending:
            return a.project.projectName.toLower() < b.project.projectName.toLower();
        case ViewerProjectSort::nameDescending:
            return a.project.projectName.toLower() > b.project.projectName.toLower();
        case ViewerProjectSort::oldestFirst:
            return a.backup.createdAt < b.backup.createdAt;
        case ViewerProjectSort::newestFirst:
            break;
        }
        return b.backup.createdAt < a.backup.createdAt;
    });

    QString signature = QString::number(values.expanded) + values.openingKey.value_or(QString()) + u'|'
        + QString::number(values.onOpen != nullptr);
    signature += QString::number(shown.size()) + u'|';
    for (qsizetype index = 0; index < std::min<qsizetype>(shown.size(), kMaxRows); ++index)
        signature += shown[index].identity() + u':' + shown[index].backup.sha256 + u':' + shown[index].project.projectName + u':'
            + shown[index].teamName + u':' + sharedRowMark(values.notifications, shown[index]) + u'|';
    if (signature == m_rowsSignature)
        return;
    m_rowsSignature = signature;
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!values.expanded)
        return;
    const bool opening = values.openingKey.has_value();
    // A plain list: only the first rows are made, the rest is counted.
    const qsizetype rows = std::min<qsizetype>(shown.size(), kMaxRows);
    for (qsizetype index = 0; index < rows; ++index) {
        const ViewerTeamSharedProject &project = shown[index];
        auto *row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("shared-project:") + project.identity());
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel *name = plainLabel(project.project.projectName + QStringLiteral(" · ") + project.teamName, row);
        line->addWidget(name, 1);
        const QString mark = sharedRowMark(values.notifications, project);
        if (!mark.isEmpty()) {
            QLabel *badge = plainLabel(mark, row);
            badge->setObjectName(QStringLiteral("shared-project-mark:") + project.identity());
            badge->setWordWrap(false);
            line->addWidget(badge);
        }
        auto *open = viewerDialogActionButton(
            values.openingKey == project.identity() ? QStringLiteral("Odpiram …") : QStringLiteral("Odpri"), "outlined",
            std::nullopt);
        open->setObjectName(QStringLiteral("shared-project-open:") + project.identity());
        open->setEnabled(values.onOpen != nullptr && !opening);
        const auto onOpen = values.onOpen;
        connect(open, &QPushButton::clicked, open, [onOpen, project] {
            if (onOpen)
                onOpen(project);
        });
        line->addWidget(open);
        m_listLayout->addWidget(row);
    }
    if (shown.size() > rows) {
        QLabel *more = plainLabel(QStringLiteral("… in še %1").arg(shown.size() - rows), m_list);
        more->setObjectName(QStringLiteral("shared-projects-more"));
        m_listLayout->addWidget(more);
    }
}
