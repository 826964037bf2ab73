/*
 * Limits how much unread data Qt holds for a reply, when viewerDirectProxy() finds that its
 * address is reached without a proxy.
 */
#include "cloud/viewer_reply_read_buffer.h"

#include "cloud/viewer_direct_upload.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

void boundViewerReplyReadBuffer(QNetworkReply &reply, qint64 bytes)
{
    const QNetworkAccessManager *manager = reply.manager();
    // A reply without a manager is judged by the default proxy.
    const std::optional<QNetworkProxy> way
        = viewerDirectProxy(reply.url(), manager ? manager->proxy() : QNetworkProxy(QNetworkProxy::DefaultProxy));
    if (way && way->type() == QNetworkProxy::NoProxy)
        reply.setReadBufferSize(bytes);
}
