// The update site: one manifest per release channel and the installers it names, each served
// from a file the test or the development run gives, streamed from disk.

#include "devcloud/dev_cloud_server.h"

#include <QFileInfo>

void DevCloudServer::setUpdateManifest(const QString &channel, const QString &file)
{
    m_updateManifests.insert(channel, file);
}

void DevCloudServer::setUpdateDownload(const QString &name, const QString &file)
{
    m_updateDownloads.insert(name, file);
}

DevCloudReply DevCloudServer::routeUpdates(const DevCloudRequest &request)
{
    const QStringList segments = request.path.split(u'/');
    QString file;
    QByteArray contentType;
    // "/updates/viewer/<channel>/latest.json"
    if (segments.size() == 5 && segments[1] == u"updates" && segments[2] == u"viewer"
        && segments[4] == u"latest.json") {
        file = m_updateManifests.value(segments[3]);
        contentType = "application/json";
    } else if (segments.size() == 3 && segments[1] == u"downloads") {
        file = m_updateDownloads.value(segments[2]);
        contentType = "application/octet-stream";
    }
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        DevCloudReply missing;
        missing.status = 404;
        missing.setHeader("Content-Type", "text/plain");
        missing.body = "Not Found";
        return missing;
    }
    if (request.method != "GET") {
        DevCloudReply refused;
        refused.status = 405;
        refused.setHeader("Allow", "GET");
        return refused;
    }
    DevCloudReply reply;
    reply.setHeader("Content-Type", contentType);
    reply.file = file;
    return reply;
}
