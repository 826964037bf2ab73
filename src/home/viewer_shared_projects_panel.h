#pragma once

// The home section "Ekipe in skupni projekti": the projects teams share with the signed-in user, by
// team, with their previews, unread marks and an access sheet. A view over what the home screen gives
// it (setParameters); the only calls of its own load previews through the preview gateway, three at a
// time, each project at most once every 30 seconds unless its context changed or the refresh button
// was pressed. Cards are built only for the rows near the view and bound to the projects that come
// into it as others leave. UI thread.

#include "rendering/viewer_image_decoder.h"
#include "src/home/viewer_project_sort.h"
#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_notifications.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ViewerLibrarySectionHeader;
class ViewerLibrarySectionPanel;
class ViewerProjectSortButton;
class ViewerSharedProjectCard;
class ViewerSharedProjectGrid;
class ViewerHeldColumn;

struct ViewerSharedProjectsPanelParameters
{
    std::optional<ViewerTeamOverview> overview;
    QList<ViewerTeamSharedProject> sharedProjects;
    // Bumped by the home screen whenever it gives a new project list (the list's identity).
    quint64 sharedProjectsGeneration = 0;
    bool loading = false;
    std::optional<QString> error;
    // Identity of the shared project being opened.
    std::optional<QString> openingKey;
    // The share done of the opening project's download, when known.
    std::optional<double> openingProgress;
    std::function<void()> onManage;
    std::function<void()> onRefresh;
    // None when the page cannot open shared projects.
    std::function<void(ViewerTeamSharedProject)> onOpen;
    ViewerTeamProjectNotifications notifications;
    std::function<void()> onMarkRead;
    std::optional<QString> focusedTeamId;
    std::function<void()> onShowAll;
    bool expanded = true;
    std::function<void()> onToggleExpanded;
    // An object that implements ViewerTeamPreviewGateway (the page's cloud team side); none without one.
    QPointer<QObject> previewGateway;
    std::optional<QString> accountId;
    ViewerProjectSort sort = ViewerProjectSort::newestFirst;
    std::function<void(ViewerProjectSort)> onSortChanged;
};

class ViewerSharedProjectsPanel : public QWidget
{
    Q_OBJECT

public:
    // Monotonic microseconds (never the wall clock: a clock jump must not stop previews).
    using Clock = std::function<qint64()>;
    static constexpr qint64 kRetryAfterMicroseconds = 30'000'000;
    static constexpr int kGroupSize = 3;
    static constexpr int kPreviewDecodeWidth = 720;
    // Starts decoding preview bytes at kPreviewDecodeWidth; the default runs on the viewer worker pool.
    using PreviewDecoder = std::function<QFuture<ViewerDecodedImage>(QByteArray)>;

    explicit ViewerSharedProjectsPanel(ViewerSharedProjectsPanelParameters parameters, Clock clock = {},
        QWidget *parent = nullptr);
    ~ViewerSharedProjectsPanel() override;

    // New parameters from the home screen (see the class comment for what starts a preview refresh).
    void setParameters(ViewerSharedProjectsPanelParameters parameters);
    const ViewerSharedProjectsPanelParameters &parameters() const { return m_parameters; }

    // The preview context of a project: identity, backup id, SHA-256, access end in UTC (or "null") and
    // the sorted archived photo ids, joined by ":" (the ids by ",").
    static QString previewContext(const ViewerTeamSharedProject &project);
    // The projects shown, in their order (focus and sort applied).
    QList<ViewerTeamSharedProject> shownProjects() const;
    // "Ekipa in dostopi", with " · n povabil" while invitations are pending.
    QString manageText() const;

    // Previews held now, by identity.
    const QHash<QString, ViewerTeamProjectPreview> &previews() const { return m_previews; }
    bool hasAttempt(const QString &identity) const { return m_previewAttempts.contains(identity); }
    // Runs a preview refresh (also what set-up and relevant parameter changes do); not awaited.
    void refreshPreviews();
    // The access sheet of a listed project.
    void showProjectAccess(const ViewerTeamSharedProject &project);
    // Cards built now (all groups).
    int builtCardCount() const;
    // Tests give a decoder whose futures may already be finished when they are returned.
    void setPreviewDecoder(PreviewDecoder decoder);

private:
    QCoro::Task<> runRefresh(int generation, QString accountId, QPointer<QObject> gatewayObject,
        QList<ViewerTeamSharedProject> candidates);
    QCoro::Task<> loadOne(int generation, QString accountId, QPointer<QObject> gatewayObject,
        ViewerTeamSharedProject project);
    bool refreshActive(int generation, const QString &accountId) const;
    ViewerTeamPreviewGateway *gateway() const;
    void pruneAndClear();
    void buildHeader();
    void updateHeader();
    void rebuildBody();
    // What the body shows, apart from the previews (a body is made anew only when it changes).
    size_t bodySignature() const;
    ViewerSharedProjectCard *makeCard(QWidget *parent);
    // Shows `project` on a card (a new one or one whose project left the view).
    void bindCard(ViewerSharedProjectCard *card, const ViewerTeamSharedProject &project);
    // The decoded image of a held preview, or a null image (and a decode starts on a worker).
    QImage previewImage(const QString &identity);
    void previewChanged(const QString &identity);

    ViewerSharedProjectsPanelParameters m_parameters;
    Clock m_clock;
    PreviewDecoder m_decoder;
    QHash<QString, ViewerTeamProjectPreview> m_previews;
    QHash<QString, QString> m_previewContexts;
    QHash<QString, qint64> m_previewAttempts;
    int m_refreshGeneration = 0;
    // Decoded previews of recently built cards, newest last (a few only: they are large).
    QHash<QString, QImage> m_images;
    QStringList m_imageOrder;
    QSet<QString> m_decoding;

    ViewerLibrarySectionPanel *m_panel = nullptr;
    ViewerLibrarySectionHeader *m_header = nullptr;
    QPointer<QPushButton> m_manage;
    QPointer<ViewerProjectSortButton> m_sortButton;
    QPointer<QToolButton> m_refresh;
    // The text above the notices, the notices, and the groups of cards below them.
    QPointer<QWidget> m_body;
    ViewerHeldColumn *m_notices = nullptr;
    QPointer<QWidget> m_groups;
    size_t m_bodySignature = 0;
    QList<QPointer<ViewerSharedProjectGrid>> m_grids;
};
