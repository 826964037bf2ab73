// Photo links: the hover card and following a link with the way back.

#include "src/workspace/viewer_page.h"

QCoro::Task<> ZorvelViewerPageState::openPhotoLink(QString)
{
    co_return;
}

void ZorvelViewerPageState::handlePhotoLinkHover(const std::optional<PhotoLinkHoverData> &) {}

void ZorvelViewerPageState::handleRailHover(const std::optional<ViewerCapture> &, const std::optional<QPoint> &) {}

void ZorvelViewerPageState::updatePhotoLinkHoverOverlay() {}
