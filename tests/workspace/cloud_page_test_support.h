#pragma once

// Accounts, projects and surroundings the workspace's cloud tests share.

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_records.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page_environment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

inline const QString kOwner = QStringLiteral("00000000-0000-4000-8000-000000000001");
inline const QString kOtherOwner = QStringLiteral("00000000-0000-4000-8000-000000000002");
inline const QString kStranger = QStringLiteral("00000000-0000-4000-8000-000000000009");
inline const QString kProjectId = QStringLiteral("project-1");

inline ViewerCloudAccount account(
    const QString &id = kOwner, ViewerSessionVerification verification = ViewerSessionVerification::verified)
{
    return ViewerCloudAccount { id, QStringLiteral("ana@primer.si"), verification };
}

inline QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline ViewerCloudLibrary library(
    const QList<ViewerCloudProject> &projects, const QList<ViewerCloudProject> &archived = {})
{
    ViewerCloudLibrary library;
    library.projects = projects;
    library.archivedProjects = archived;
    return library;
}

// The page's surroundings with its settings in `folder`, and the time fixed at `now` when given.
class SettingsEnvironment : public ViewerPageEnvironment
{
public:
    explicit SettingsEnvironment(QString folder, QDateTime now = {}) : m_folder(std::move(folder)), m_now(std::move(now)) {}
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }
    // The page's timers run a thousand times longer, so no background refresh or automatic publish
    // starts while a test drives the page: the test fires them itself.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal * 1000; }
    QDateTime now() const override { return m_now.isValid() ? m_now : ViewerPageEnvironment::now(); }

private:
    QString m_folder;
    QDateTime m_now;
};
