// The home screen inside the page: the way back to it and the record of opened files.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_page_layout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QWidget *ZorvelViewerPageState::buildWelcomePanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("viewer-welcome-panel"));
    auto *column = new QVBoxLayout(panel);
    column->addStretch(1);
    auto *title = new QLabel(QStringLiteral("Odpri ali spusti datoteko .zorvel ali fotografijo."), panel);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *open = new QPushButton(QStringLiteral("Odpri datoteko"), panel);
    open->setObjectName(QStringLiteral("viewer-welcome-open"));
    QObject::connect(open, &QPushButton::clicked, this, [this] {
        if (!busy())
            chooseFile();
    });
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return panel;
}

void ZorvelViewerPageState::updateWelcomePanel() {}

void ZorvelViewerPageState::showProjectLibrary()
{
    if (busy() || m_tabs.showingHome)
        return;
    m_view.photoLinkHoverTargetId.reset();
    m_view.photoLinkHoverCaptureId.reset();
    saveActiveSession();
    m_view.floorPlanBackStack.clear();
    m_tabs.showingHome = true;
    status(QStringLiteral("Knjižnica projektov je odprta."));
    m_tab.statusIsError = false;
    rebuild();
}

void ZorvelViewerPageState::recordRecent(const std::optional<ZorvelCapture> &, const QString &,
    const std::shared_ptr<const QByteArray> &, bool, const QString &, const std::optional<QString> &,
    const std::optional<QString> &)
{
}
