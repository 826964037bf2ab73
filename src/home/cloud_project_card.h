#pragma once

// The cloud project cards of the home screen and the grid that builds them lazily. UI thread.

#include "src/home/cloud_library_view.h"

#include <QHash>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>


class QTimer;
class ViewerInViewWatcher;
class ViewerLibraryProjectCard;

// What the cloud section reports; each is the page operation of the same name. Empty ones are ignored.
struct CloudLibrarySectionActions
{
    std::function<void()> toggle;
    std::function<void(ViewerProjectSort)> sortChosen;
    std::function<void()> signIn;
    std::function<void()> create;
    std::function<void()> refresh;
    std::function<void()> downloadAll;
    std::function<void(const ViewerCloudProject &)> open;
    std::function<void(const ViewerCloudProject &)> saveLocally;
    std::function<void(const ViewerCloudProject &)> history;
    std::function<void(const ViewerCloudProject &)> chooseImage;
    std::function<void(const ViewerCloudProject &)> archive;
    std::function<void(const ViewerCloudProject &)> restore;
    std::function<void(const ViewerCloudProject &)> projectAccess;
    std::function<void(bool)> archiveExpanded;
};

// The 176-pixel picture of a card ("cloud-preview-<id>"): the cover or preview drawn to cover it, or
// a plain surface with a loading indicator or a photo-library icon; a dimming busy layer
// ("home-cloud-loading-<id>") and the photo-count chip ("cloud-preview-count-<id>") above it.
class CloudProjectPreviewStrip : public QWidget
{
public:
    CloudProjectPreviewStrip(const CloudCardView &card, QWidget *parent = nullptr);

    bool showsImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QImage m_image;
    bool m_loading = false;
    bool m_busy = false;
    QWidget *m_busyLayer = nullptr;
    QWidget *m_countChip = nullptr;
    QWidget *m_loadingBox = nullptr;
};

// One cloud project ("home-cloud-project-<id>"): the library card announced as a button
// ("home-cloud-project-semantics-<id>"), its date tooltip after the pointer rests 800 ms, and its
// menu on a secondary click.
class CloudHomeProjectCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 318;
    static constexpr int kTooltipDelayMs = 800;

    CloudHomeProjectCard(const CloudCardView &view, std::shared_ptr<const CloudLibrarySectionActions> actions,
        QWidget *parent = nullptr);

    const CloudCardView &view() const { return m_view; }
    ViewerLibraryProjectCard *card() const { return m_card; }
    // The card date this card shows in its tooltip.
    QString dateTooltip() const;

    // Shows the menu at the global position and runs the chosen entry once it closes.
    void showProjectContextMenu(const QPoint &globalPosition);
    QMenu *openMenu() const { return m_menu; }

protected:
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void runMenuAction(CloudContextAction action);

    CloudCardView m_view;
    std::shared_ptr<const CloudLibrarySectionActions> m_actions;
    ViewerLibraryProjectCard *m_card = nullptr;
    QTimer *m_tooltipTimer = nullptr;
    QPointer<QMenu> m_menu;
};

// A wrapping grid of cards with a fixed card height. It reserves the height of every row and builds
// the cards of the rows within one row of what the home scroller shows (every row without a
// scroller above it is treated as the window's height from the grid's top); scrolling builds more
// and drops those far away. Cards are matched by project id: an unchanged card is left alone.
// While the home screen holds its shifts (viewer_shift_hold.h) the grid keeps its places: a card
// whose project left shows a short note ("home-cloud-gone-<id>") in its place, new cards wait, and
// the order stays; the owner gives the cards again once the hold is released.
class CloudProjectGrid : public QWidget
{
    Q_OBJECT

public:
    CloudProjectGrid(bool archive, std::shared_ptr<const CloudLibrarySectionActions> actions, QWidget *parent = nullptr);

    // `movedAway`: projects now in the other grid (archived from the active one, restored from the archive).
    void setCards(const QList<CloudCardView> &cards, const QSet<QString> &movedAway = {});
    // The places shown, notes included.
    const QList<CloudCardView> &cards() const { return m_cards; }
    // The grid keeps the places of an earlier list.
    bool isHeld() const { return m_held; }
    // The cards built now, by project id.
    int builtCount() const { return int(m_built.size()); }
    CloudHomeProjectCard *builtCard(const QString &projectId) const { return m_built.value(projectId); }
    CloudGridColumns columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(const QList<CloudCardView> &cards);
    void syncHeight();
    // Builds, places and drops cards for the rows now in view.
    void updateBuilt();
    void dropNote(const QString &projectId);
    QRect cardRect(int index, const CloudGridColumns &columns) const;

    bool m_archive;
    std::shared_ptr<const CloudLibrarySectionActions> m_actions;
    QList<CloudCardView> m_cards;
    QHash<QString, CloudHomeProjectCard *> m_built;
    bool m_held = false;
    // The notes of held places whose project left, by project id, and those built now.
    QHash<QString, QString> m_goneNotes;
    QHash<QString, QWidget *> m_notes;
    ViewerInViewWatcher *m_watcher = nullptr;
};
