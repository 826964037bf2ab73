#include "src/workspace/zorvel_viewer_app.h"

#include "src/workspace/viewer_cloud_lifetime.h"

#include <QVBoxLayout>

ZorvelViewerApp::ZorvelViewerApp(Values values, QWidget *parent) : QWidget(parent), m_values(std::move(values))
{
    setObjectName(QStringLiteral("zorvel-viewer-app"));
    m_cloudLifetime = new ViewerCloudLifetime(m_values.cloudService, this);

    // The main page takes this place.
    m_page = new QWidget(this);
    m_page->setObjectName(QStringLiteral("zorvel-viewer-page"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
}

ZorvelViewerApp::~ZorvelViewerApp() = default;
