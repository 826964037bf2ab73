#pragma once

#include "src/home/recent_files_store.h"
#include "src/home/viewer_card_dates.h"
#include "src/home/viewer_home_section_preferences.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class LocalLibrarySection;
class ViewerHeldColumn;

// What the home screen reports; each is the page operation of the same name. Empty ones are ignored.
struct ViewerWelcomePanelActions
{
    std::function<void()> chooseFile; // open a file
    std::function<void(const QString &path)> openPath; // open a recent file
    std::function<void(const QString &path)> toggleFavorite;
    std::function<void(ViewerHomeSection section, bool expanded)> setHomeSectionExpanded;
    std::function<void(ViewerHomeSection section, ViewerProjectSort sort)> setHomeProjectSort;
};

// The home screen: a vertical scroller, centred and at most 1120 pixels wide, holding the recovery box
// (when a previous run kept unsaved edits), the cloud section
// (only when the page has a cloud gateway, below its sign-in notice), the teams panel (when there is
// one) and the local section with the recent files. It hands its card dates to every card inside
// (ViewerCardDates::of). It keeps no state of its own: the page passes its values in and applies
// the actions it reports, then passes the new values in. Changing a value while one of the panel's
// own callbacks runs is safe (replaced widgets are deleted later). UI thread.
class ViewerWelcomePanel : public ViewerCardDatesScope
{
    Q_OBJECT

public:
    static constexpr int kMaxContentWidth = 1120;

    explicit ViewerWelcomePanel(ViewerWelcomePanelActions actions = {}, QWidget *parent = nullptr);

    void setActions(ViewerWelcomePanelActions actions);
    // The page's recent files, in the store's order.
    void setRecentFiles(const QList<ViewerRecentFile> &files);
    void setSectionPreferences(const ViewerHomeSectionPreferences &preferences);
    // The signed-in account's id, or none; its cloud copies are left out of the local section.
    void setSignedInAccountId(const std::optional<QString> &accountId);
    // The cloud section and the sign-in notice above it; a null section (no cloud gateway) shows
    // neither. The panel takes ownership of the section and deletes the previous one.
    void setCloudSection(QWidget *section, const std::optional<QString> &sessionNotice = std::nullopt);
    // The teams panel, or null. The panel takes ownership and deletes the previous one.
    void setTeamsPanel(QWidget *teamsPanel);
    // The box of recovery copies at the top, or null. The panel takes ownership and deletes the
    // previous one.
    void setRecoveryPanel(QWidget *recoveryPanel);
    // Builds the local section again (the recent cards check their files at every build).
    void refresh();

    // The recent files the local section shows: all of them, except the cloud copies owned by the
    // signed-in account.
    static QList<ViewerRecentFile> localFiles(
        const QList<ViewerRecentFile> &files, const std::optional<QString> &signedInAccountId);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildLocal();

    ViewerWelcomePanelActions m_actions;
    QList<ViewerRecentFile> m_recentFiles;
    ViewerHomeSectionPreferences m_preferences;
    std::optional<QString> m_accountId;
    QScrollArea *m_scroller = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_sessionNotice = nullptr;
    ViewerHeldColumn *m_sessionColumn = nullptr;
    QWidget *m_cloudGap = nullptr;
    QPointer<QWidget> m_cloudSection;
    QPointer<QWidget> m_teamsPanel;
    QPointer<QWidget> m_recoveryPanel;
    QWidget *m_teamsGap = nullptr;
    LocalLibrarySection *m_local = nullptr;
};
