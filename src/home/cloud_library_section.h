#pragma once

// The home screen's cloud section: the sign-in card while signed out, else the collapsible panel
// "Moji projekti iz Zorvel Cloud" with its notices, boxes, project cards and archive. It keeps its
// widgets across updates and changes only what the new view changes. UI thread.

#include "src/home/cloud_library_view.h"
#include "src/home/cloud_project_card.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ViewerLibrarySectionHeader;
class ViewerLoadingBar;
class ViewerLibrarySectionPanel;
class ViewerProjectSortButton;
class ViewerHeldColumn;

// The box of a failed load or a failed card action, with its one button.
class CloudLibraryErrorBox : public QWidget
{
    Q_OBJECT

public:
    explicit CloudLibraryErrorBox(const QString &key, QWidget *parent = nullptr);

    void setView(const CloudErrorBoxView &view, std::function<void()> action);
    QLabel *message() const { return m_message; }
    QPushButton *button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_message = nullptr;
    QPushButton *m_button = nullptr;
    std::function<void()> m_action;
    std::optional<bool> m_signIn;
};

// The archive sub-section ("home-cloud-archive"): collapsed when it is made; it keeps its own
// expansion while it stays and reports every change.
class CloudArchiveSection : public QWidget
{
    Q_OBJECT

public:
    CloudArchiveSection(std::shared_ptr<const CloudLibrarySectionActions> actions, QWidget *parent = nullptr);

    void setView(const QString &title, const QList<CloudCardView> &cards, const QSet<QString> &restored = {});
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    CloudProjectGrid *grid() const { return m_grid; }

private:
    std::shared_ptr<const CloudLibrarySectionActions> m_actions;
    bool m_expanded = false;
    QLabel *m_title = nullptr;
    QToolButton *m_toggle = nullptr;
    CloudProjectGrid *m_grid = nullptr;
};

class CloudLibrarySection : public QWidget
{
    Q_OBJECT

public:
    explicit CloudLibrarySection(QWidget *parent = nullptr);
    ~CloudLibrarySection() override;

    void setActions(CloudLibrarySectionActions actions);
    // Shows the values; nothing changes when they equal the last ones.
    void setValues(const CloudLibrarySectionValues &values);
    const CloudLibrarySectionView &view() const { return m_view; }

    CloudProjectGrid *activeGrid() const { return m_grid; }
    CloudArchiveSection *archiveSection() const { return m_archive; }

private:
    void buildSignedOut();
    void buildPanel();
    void applyView(const CloudLibrarySectionView &view);
    void dropArchive();
    // The hold of the home screen was released: the cards and the archive take the last values.
    void settleHeld();


    std::shared_ptr<CloudLibrarySectionActions> m_actions;
    std::optional<CloudLibrarySectionValues> m_values;
    CloudLibrarySectionView m_view;
    QVBoxLayout *m_outer = nullptr;
    QPointer<QWidget> m_signedOutCard;
    QPointer<ViewerLibrarySectionPanel> m_panel;
    ViewerLibrarySectionHeader *m_header = nullptr;
    ViewerProjectSortButton *m_sortButton = nullptr;
    QToolButton *m_createButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_downloadAllButton = nullptr;
    // The bulk save's progress under the header, in a column of its own that holds its band.
    ViewerHeldColumn *m_bulkColumn = nullptr;
    ViewerLoadingBar *m_bulkBar = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QLabel *m_email = nullptr;
    // The notices between the address and the cards, in one column: while the pointer rests on the
    // home screen, they neither push nor pull the cards (viewer_shift_hold.h).
    ViewerHeldColumn *m_notices = nullptr;
    QWidget *m_offline = nullptr;
    QLabel *m_unavailable = nullptr;
    QWidget *m_loading = nullptr;
    CloudLibraryErrorBox *m_issueBox = nullptr;
    CloudLibraryErrorBox *m_messageBox = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_cardsGap = nullptr;
    QPointer<CloudProjectGrid> m_grid;
    QPointer<CloudArchiveSection> m_archive;
    // An archive section that should come or go waits while the home screen holds its shifts.
    bool m_archiveHeld = false;
};
