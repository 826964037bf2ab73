#include "src/workspace/zorvel_viewer_app.h"

#include "src/workspace/viewer_cloud_lifetime.h"
#include "src/workspace/viewer_page.h"

#include <QVBoxLayout>

ZorvelViewerApp::ZorvelViewerApp(Values values, QWidget *parent) : QWidget(parent), m_values(std::move(values))
{
    setObjectName(QStringLiteral("zorvel-viewer-app"));
    m_cloudLifetime = new ViewerCloudLifetime(m_values.cloudService, this);

    ZorvelViewerPage::Values page;
    page.ovrikLaunch = m_values.ovrikLaunch;
    page.onBackgroundLaunchDone = m_values.onBackgroundLaunchDone;
    page.initialPaths = m_values.initialPaths;
    page.invitationId = m_values.invitationId;
    page.cloudService = m_values.cloudService;
    page.onOpenPathsChanged = m_values.onOpenPathsChanged;
    m_page = new ZorvelViewerPage(std::move(page), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
}

ZorvelViewerApp::~ZorvelViewerApp() = default;
