/*
 * Lists a cloud project's revisions in a modal dialog and records which one the user picked and
 * whether to open or download it. Free functions first build the whole content, giving each row's
 * buttons object names that end in the revision id. The constructor passes that content to the
 * base class, then finds the buttons by those names and connects them. A pick stores the revision
 * with its action and accepts; the dialog itself neither opens nor downloads anything.
 */
#include "src/home/cloud_project_history_dialog.h"

#include "src/home/cloud_dialog_parts.h"
#include "src/home/cloud_revision_texts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Position 0 is titled as the newest, so the revisions have to arrive newest first. The badge
// shows the number in that row too, where the title leaves it out.
QWidget *revisionRow(const ViewerCloudProject &project, qsizetype position, QWidget *parent)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    const ViewerCloudBackup &revision = project.revisions[position];
    const int number = cloudRevisionNumber(project.revisions.size(), position);
    auto *row = new QWidget(parent);
    // The id in the object names keeps rows apart. connectRows() searches for the two button
    // names, so a change to them here must be made there as well.
    row->setObjectName(QStringLiteral("cloud-revision-") + revision.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(14);
    layout->addWidget(
        new CloudRoundBadge(QString::number(number), scheme.primaryContainer, scheme.onPrimaryContainer, 36, row));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(
        position == 0 ? QStringLiteral("Najnovejša različica") : QStringLiteral("Različica %1").arg(number), row);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("cloud-revision-title-") + revision.id);
    QFont bold = title->font();
    bold.setWeight(QFont::Bold);
    title->setFont(bold);
    texts->addWidget(title);
    auto *subtitle = new QLabel(
        formatCloudDate(revision.createdAt) + QStringLiteral(" · ") + formatCloudBytes(revision.byteLength), row);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setObjectName(QStringLiteral("cloud-revision-subtitle-") + revision.id);
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    subtitle->setPalette(muted);
    texts->addWidget(subtitle);
    // The stretch makes the texts take the spare width and pushes both buttons to the right edge.
    layout->addLayout(texts, 1);

    auto *download = new QToolButton(row);
    download->setObjectName(QStringLiteral("cloud-revision-download-") + revision.id);
    download->setToolTip(QStringLiteral("Prenesi v lokalno"));
    // The button shows only an icon, so a screen reader needs this name to announce it.
    download->setAccessibleName(QStringLiteral("Prenesi v lokalno"));
    download->setIcon(viewerMaterialIcon(cloud_glyph::download, scheme.primary, scheme.onSurfaceVariant));
    download->setIconSize(QSize(22, 22));
    download->setAutoRaise(true);
    download->setCursor(Qt::PointingHandCursor);
    layout->addWidget(download);

    QPushButton *open = viewerDialogActionButton(QStringLiteral("Odpri"), "tonal", cloud_glyph::open);
    open->setObjectName(QStringLiteral("cloud-revision-open-") + revision.id);
    layout->addWidget(open);
    return row;
}

// The caller creates the close button, and it is placed here as the only action. With no revisions
// the body holds just the intro text.
ViewerModalDialogContent projectHistoryContent(const ViewerCloudProject &project, QPushButton *close)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *intro
        = cloudBodyText(QStringLiteral("Odpri starejšo različico projekta ali jo prenesi na računalnik."), body);
    intro->setObjectName(QStringLiteral("cloud-history-intro"));
    column->addWidget(intro);
    column->addSpacing(12);
    for (qsizetype position = 0; position < project.revisions.size(); ++position) {
        // Dividers go between rows only: three revisions get two, a single one gets none.
        if (position > 0)
            column->addWidget(cloudDivider(body));
        column->addWidget(revisionRow(project, position, body));
    }

    ViewerModalDialogContent content;
    content.title = QStringLiteral("Zgodovina: ") + project.projectName;
    content.icon = cloud_glyph::history;
    content.body = body;
    content.actions = { close };
    content.maxWidth = 688;
    content.scrollable = true;
    return content;
}

QPushButton *historyCloseButton()
{
    QPushButton *button = viewerDialogActionButton(QStringLiteral("Zapri"), "text", std::nullopt);
    button->setObjectName(QStringLiteral("cloud-history-close"));
    return button;
}

} // namespace

// The base class is initialized before the members, so the content is built from `project` while
// it is still whole; only afterwards is it moved into m_project. The body below must therefore
// read m_project.
CloudProjectHistoryDialog::CloudProjectHistoryDialog(ViewerCloudProject project, QWidget *parent)
    : ViewerModalDialog(projectHistoryContent(project, historyCloseButton()), parent)
    , m_project(std::move(project))
{
    setObjectName(QStringLiteral("cloud-history-dialog"));
    setWindowTitle(QStringLiteral("Zgodovina: ") + m_project.projectName);
    // Closing this way rejects and leaves m_choice empty, which tells it apart from a pick.
    if (auto *close = findChild<QPushButton *>(QStringLiteral("cloud-history-close")))
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connectRows();
}

void CloudProjectHistoryDialog::connectRows()
{
    for (const ViewerCloudBackup &revision : std::as_const(m_project.revisions)) {
        // Captures a copy of the revision, since the connections keep this lambda long after the
        // loop variable is gone.
        const auto choose = [this, revision](CloudRevisionAction action) {
            // The first pick wins: a further click arriving while the dialog closes neither
            // replaces the choice nor accepts again.
            if (m_choice)
                return;
            // Stored before accept(), so the choice is there for whoever reacts to the closing.
            m_choice = CloudRevisionChoice { revision, action };
            accept();
        };
        // A button that isn't found is skipped, so its row simply stays without that action.
        if (auto *download = findChild<QToolButton *>(QStringLiteral("cloud-revision-download-") + revision.id))
            connect(download, &QToolButton::clicked, this, [choose] { choose(CloudRevisionAction::download); });
        if (auto *open = findChild<QPushButton *>(QStringLiteral("cloud-revision-open-") + revision.id))
            connect(open, &QPushButton::clicked, this, [choose] { choose(CloudRevisionAction::open); });
    }
}
