#pragma once

// Accounts, projects and surroundings the workspace's cloud tests share.

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_records.h"
#include "src/settings/viewer_settings_store.h"
#include "src/workspace/viewer_page_environment.h"

#include <QCryptographicHash>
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

// The page's surroundings with its settings in `folder`.
class SettingsEnvironment : public ViewerPageEnvironment
{
public:
    explicit SettingsEnvironment(QString folder) : m_folder(std::move(folder)) {}
    std::unique_ptr<ViewerSettingsStore> makeSettingsStore() override
    {
        return std::make_unique<ViewerSettingsStore>(m_folder);
    }
    // No background refresh or automatic publish starts while a test drives the page.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal * 1000; }

private:
    QString m_folder;
};
