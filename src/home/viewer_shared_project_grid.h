#pragma once

// The cards of the shared projects panel and the grid (one per team) that holds them. A grid builds
// cards only for the rows near the home scroller's view; a card whose row leaves the view is bound to
// a project coming into it instead of being deleted and built anew. UI thread.

#include "src/home/viewer_library_widgets.h"
#include "src/teams/viewer_team_models.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class ViewerSharedCardTooltip;
class ViewerSharedPreviewArea;
struct CloudGridColumns;

// What one card shows of its project.
struct ViewerSharedProjectCardData
{
    ViewerTeamSharedProject project;
    bool enabled = false;
    // The project is being opened: its preview is veiled, with the share of its download done when known.
    bool veiled = false;
    std::optional<double> progress;
    // "Novo dodeljeno" or "Nova različica".
    std::optional<QString> unread;
    // The number of captures, from a held preview.
    std::optional<int> captureCount;
    // The decoded preview; null shows the photo-library icon.
    QImage image;
};

// A shared project's card: origin badge, preview area (picture or icon, unread and count badges, the
// veil while the project opens), title and the "Dostop" button. Every name, text and state comes from
// the data last bound; binding another project leaves nothing of the previous one.
class ViewerSharedProjectCard : public ViewerLibraryProjectCard
{
    Q_OBJECT

public:
    using ProjectAction = std::function<void(const ViewerTeamSharedProject &)>;

    // `onOpen` runs on a tap of an enabled card, `onAccess` on its "Dostop" button.
    ViewerSharedProjectCard(ProjectAction onOpen, ProjectAction onAccess, QWidget *parent = nullptr);

    void bind(const ViewerSharedProjectCardData &data);
    const ViewerSharedProjectCardData &data() const { return m_data; }
    QString identity() const { return m_identity; }

private:
    ProjectAction m_onOpen;
    ProjectAction m_onAccess;
    ViewerSharedProjectCardData m_data;
    QString m_identity;
    bool m_bound = false;
    QWidget *m_origin = nullptr;
    ViewerSharedPreviewArea *m_area = nullptr;
    QPushButton *m_access = nullptr;
    ViewerSharedCardTooltip *m_tooltip = nullptr;
};

// A wrapping grid of shared-project cards of one team.
class ViewerSharedProjectGrid : public QWidget
{
    Q_OBJECT

public:
    // Makes a card (bound right after) and binds a card to a project.
    using Maker = std::function<ViewerSharedProjectCard *(QWidget *parent)>;
    using Binder = std::function<void(ViewerSharedProjectCard *, const ViewerTeamSharedProject &)>;

    ViewerSharedProjectGrid(
        QList<ViewerTeamSharedProject> projects, Maker maker, Binder binder, QWidget *parent = nullptr);

    int builtCount() const { return int(m_built.size()); }
    // Binds the card of `identity` again when it is built (its preview came or went).
    void rebind(const QString &identity);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Built
    {
        ViewerSharedProjectCard *card = nullptr;
        qsizetype index = 0;
    };

    void attachScroller();
    QRect cardRect(qsizetype index, const CloudGridColumns &columns) const;
    void updateBuilt();

    QList<ViewerTeamSharedProject> m_projects;
    QList<QString> m_identities;
    Maker m_maker;
    Binder m_binder;
    QHash<QString, Built> m_built;
    QPointer<QWidget> m_viewport;
};
