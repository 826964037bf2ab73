#pragma once

// The texts of the cloud projects dialog that depend on state: the load issues, the failures of
// its operations, the notice about projects waiting for their head, and the check of typed
// credentials. Pure functions; any thread.

#include "cloud/viewer_cloud_records.h"
#include "cloud/viewer_session_storage.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

// The dialog's text for a load issue.
QString viewerCloudIssueText(ViewerCloudLoadIssue issue);

// The text shown for a failed sign-in, account creation, sign-out or download; the first matching
// rule of `viewerFriendlyCloudErrorRules` decides.
QString viewerFriendlyCloudError(const std::exception_ptr &error);

// The same for a failed download: one that the connection or a proxy ended says that the download
// failed, not that the projects cannot be refreshed.
QString viewerFriendlyCloudDownloadError(const std::exception_ptr &error);

// The rule names in the order they are tried (for tests and diagnostics).
QStringList viewerFriendlyCloudErrorRuleNames();
// The name of the rule that decides for `error`.
QString viewerFriendlyCloudErrorRuleFor(const std::exception_ptr &error);

// "Projekt Hiša čaka …" for one project, "3 projektov (A, B, C) čaka …" for more.
QString viewerUnavailableCloudProjectsText(const QList<ViewerCloudUnavailableProject> &projects);

// The information box about how the sign-in is kept; none for a remembered sign-in.
std::optional<QString> viewerCloudSessionNotice(ViewerSessionStorageMode mode);

// What the credentials dialog passes on: the e-mail trimmed, the password as typed.
struct ViewerCredentials
{
    QString email;
    QString password;

    bool operator==(const ViewerCredentials &) const = default;
};

// The credentials, when the trimmed e-mail holds "@" and the password has at least 8 characters.
std::optional<ViewerCredentials> viewerCredentialsFrom(const QString &emailText, const QString &passwordText);

inline const QString viewerCredentialsRefusal = QStringLiteral("Vnesi veljavno e-pošto in geslo z vsaj 8 znaki.");
