#pragma once

// What the home screen's cloud section shows, as plain values: the section's inputs, and the pure
// function that turns them into the boxes, buttons, cards and menu entries to show. Tests call it
// without widgets; the section widget (cloud_library_section.h) only draws its result.

#include "cloud/viewer_cloud_account.h"
#include "cloud/viewer_cloud_bulk_download.h"
#include "cloud/viewer_cloud_records.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/home/viewer_project_sort.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// The preview of one project card: the request key it was loaded for, the revision's photo count
// (1..500) and the 720 x 405 JPEG shown (the preview itself, or the cover cut from it).
struct CloudProjectPreview
{
    QString requestKey;
    int captureCount = 0;
    QByteArray imageBytes;

    bool operator==(const CloudProjectPreview &) const = default;
};

// The section's inputs, as the page hands them over (callbacks apart: CloudLibrarySectionActions).
struct CloudLibrarySectionValues
{
    bool expanded = false;
    ViewerProjectSort sort = ViewerProjectSort::newestFirst;
    std::optional<ViewerCloudAccount> account;
    // The page has a team gateway: active cards get the access button.
    bool hasProjectAccess = false;
    QList<ViewerCloudProject> activeProjects;
    QList<ViewerCloudProject> archivedProjects;
    QList<ViewerCloudUnavailableProject> unavailableProjects;
    QMap<QString, CloudProjectPreview> previews;
    // Project id to the JPEG of its stored cover.
    QMap<QString, QByteArray> covers;
    QSet<QString> previewLoadingIds;
    bool loading = false;
    bool fromCache = false;
    bool loaded = false;
    std::optional<ViewerCloudLoadIssue> loadIssue;
    std::optional<QString> libraryMessage;
    std::optional<QString> openingProjectId;
    std::optional<QString> busyProjectId;
    // How far the revision download (or the check of its cached copy) of the opening and of the
    // busy project is, when known: a share of the revision's length.
    std::optional<double> openingProgress;
    std::optional<double> busyProgress;
    // Other revision downloads running for projects (the cloud projects dialog's, the bulk save's):
    // project id to share done.
    QMap<QString, double> downloads;
    bool bulkDownloadRunning = false;
    // The project the running bulk save works on; none before its first.
    std::optional<ViewerCloudBulkDownloadProgress> bulkDownloadProgress;
    bool canCreate = false;
    // Signed in with a verified session: the menu offers the cover and archive entries.
    bool accountActionsEnabled = false;

    bool operator==(const CloudLibrarySectionValues &) const = default;
};

// Entries of a card's menu, in their order.
enum class CloudContextAction { chooseProjectImage, history, downloadLocal, toggleArchive };

// What the revision history dialog returns with the chosen revision.
enum class CloudRevisionAction { open, download };

struct CloudMenuEntry
{
    CloudContextAction action = CloudContextAction::history;
    QString key;
    QString label;
    bool enabled = true;

    bool operator==(const CloudMenuEntry &) const = default;
};

// One card as shown.
struct CloudCardView
{
    ViewerCloudProject project;
    QString key; // "home-cloud-project-<id>"
    QString semanticsKey;
    QString semanticsLabel; // "Odpri projekt <name>"
    // The owner of the latest revision; keys the card date and the access button.
    QString ownerId;
    bool inbox = false; // "NEUREJENO" chip and highlighted, instead of the origin badge
    bool archived = false;
    bool enabled = false;
    bool fromCache = false;
    std::optional<QString> busyLabel;
    // The busy card's share done, when known (a determinate bar under its indicator).
    std::optional<double> busyProgress;
    bool previewLoading = false;
    // The cover when one is stored, else the preview's image; empty without either.
    QByteArray imageBytes;
    std::optional<int> photoCount; // the preview's count, also under a cover
    bool hasAccessButton = false;
    bool accessEnabled = false;
    QList<CloudMenuEntry> menu;

    bool operator==(const CloudCardView &) const = default;
};

struct CloudErrorBoxView
{
    QString key;
    QString message;
    bool signIn = false; // "Ponovna prijava" (sign in), else "Poskusi znova" (refresh)

    bool operator==(const CloudErrorBoxView &) const = default;
};

struct CloudLibrarySectionView
{
    // Signed out: only the sign-in card.
    bool signedOut = true;
    bool expanded = false;
    bool showCreate = false;
    bool createEnabled = false;
    bool refreshEnabled = false;
    // "Prenesi vse v lokalno": shown with an active project, enabled as the refresh is and while no
    // card action and no open runs.
    bool showDownloadAll = false;
    bool downloadAllEnabled = false;
    // While the bulk save runs: its share done (position / count), a bar under the header.
    std::optional<double> bulkProgress;
    // Below the header, only while expanded.
    QString email;
    bool offlineNotice = false;
    std::optional<QString> unavailableNotice;
    bool loadingStatus = false;
    std::optional<CloudErrorBoxView> issueBox;
    std::optional<CloudErrorBoxView> messageBox;
    bool emptyState = false;
    bool spaceAboveCards = false;
    QList<CloudCardView> activeCards;
    bool showArchive = false;
    QString archiveTitle;
    QList<CloudCardView> archivedCards;

    bool operator==(const CloudLibrarySectionView &) const = default;
};

CloudLibrarySectionView cloudLibrarySectionView(const CloudLibrarySectionValues &values);

// The cards of one list in the section's order.
QList<ViewerCloudProject> sortedCloudProjects(const QList<ViewerCloudProject> &projects, ViewerProjectSort sort);

// "1 fotografija", "2 fotografiji", "3 fotografije", "5 fotografij" (by |n| mod 100).
QString slovenianPhotoCountLabel(qint64 count);

// The status text of a failed library action, by the failure's class.
QString cloudLibraryErrorText(ViewerCloudLoadIssue issue);

// The text of the unavailable-projects notice.
QString cloudUnavailableProjectsText(const QList<ViewerCloudUnavailableProject> &projects);

// The grid's columns for the width it has, and the width of one card.
struct CloudGridColumns
{
    int count = 1;
    double cardWidth = 0;

    bool operator==(const CloudGridColumns &) const = default;
};
inline constexpr int kCloudCardSpacing = 16;
CloudGridColumns cloudActiveGridColumns(int width);
CloudGridColumns cloudArchiveGridColumns(int width);

// "Odpiram projekt" while the project is being opened, "Izvajam dejanje" while a card action runs
// on it, else none (cards of other downloads read "Prenašam projekt").
std::optional<QString> cloudCardBusyLabel(
    const QString &projectId, const std::optional<QString> &openingId, const std::optional<QString> &busyId);
