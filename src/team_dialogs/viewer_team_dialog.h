#pragma once

// The modal team dialog (key "viewer-team-dialog"): the user's teams and invitations, creating a team,
// and the pages of one team. The state (ViewerTeamDialogState) holds everything but the widgets; the
// body is built anew on every page change and updated in place otherwise, so a field keeps its focus
// while the state changes. A press beside the dialog and Escape do nothing; its close button acts as
// "Končano". UI thread. The shell is in viewer_team_dialog.cpp; the pages are built in files of their own
// (viewer_team_*_page.cpp, viewer_team_accept_pages.cpp).

#include "src/team_dialogs/viewer_team_card_list.h"
#include "src/team_dialogs/viewer_team_dialog_state.h"
#include "theme/viewer_modal_dialog.h"

#include <QHash>
#include <QPointer>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

// What the page may give besides the team service.
struct ViewerTeamDialogExtras
{
    std::optional<ViewerTeamProjectRef> focusProject;
    std::optional<QString> initialInvitationId;
    std::function<void()> onChangeAccount;
    std::function<QCoro::Task<>(ViewerTeamMember)> onManageAccount;
};

using ViewerTeamInvitationAccepted = std::function<void(QString teamId, std::optional<QString> projectId)>;

class ViewerTeamDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerTeamDialog(QString accountId, ViewerTeamService *gateway, ViewerTeamInvitationAccepted onInvitationAccepted,
        QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras = {}, QWidget *parent = nullptr,
        ViewerTeamDialogState::Clock clock = &Timestamp::now);
    ~ViewerTeamDialog() override;

    ViewerTeamDialogState &state() const { return *m_state; }
    // The result the dialog closed with ("Končano" or the close button); none before.
    const std::optional<bool> &result() const { return m_result; }
    // "Končano": closes with the close result while closing is allowed.
    void finish();

private:
    void rebuild();
    void update();
    QWidget *overviewBody();
    QWidget *createBody();
    QWidget *historyBody();
    QWidget *adminBody();
    QWidget *memberBody();
    void addMemberSection(QVBoxLayout *column);
    void addInvitationSection(QVBoxLayout *column);
    void addProjectSection(QVBoxLayout *column);
    // What a counted card list shows: "<countLabel><cards> / <total>", a gap of `gap`, `emptyText` when
    // there are no cards, then the cards.
    struct CountedCards
    {
        QString countLabel;
        int total = 0;
        int gap = 0;
        QString emptyText;
        ViewerTeamCardList::Source source;
    };
    // A count line ("<name>-count") over a windowed card list ("<name>-list"), both made anew from
    // `cards` whenever `key` changes; empty without an administration snapshot.
    void addCountedList(
        QVBoxLayout *column, const QString &name, std::function<QString()> key, std::function<CountedCards()> cards);
    void addManageAccount(QVBoxLayout *column);
    QWidget *memberCard(const ViewerTeamMember &member);
    // One card of the invitation list (without its detail part), and its shape: cards of one shape
    // have one height at one width.
    QWidget *invitationCard(const ViewerTeamInvitation &invitation);
    QString invitationCardShape(const ViewerTeamInvitation &invitation) const;
    QWidget *teamProjectCard(const ViewerTeamProjectRef &project);
    QWidget *addProjectButton(const ViewerTeamProjectRef &project);
    QWidget *memberProjectCard(const ViewerTeamMember &member, const ViewerTeamProjectRef &project);
    QString memberProjectShape(const ViewerTeamMember &member, const ViewerTeamProjectRef &project) const;
    // Runs `refill` now, and again on every state change after which `key` gives another value: a
    // change refills only the parts whose content it touches.
    void follow(std::function<QString()> key, std::function<void()> refill);
    // A column whose content `fill` makes anew whenever `key` changes (lists, never fields).
    QWidget *liveColumn(std::function<QString()> key, std::function<void(QVBoxLayout *)> fill);
    void fillOverviewLists();
    // Enabled while the state is idle and `allowed` holds.
    void whileIdle(QWidget *widget, bool allowed = true);

    struct IdleOnly
    {
        QPointer<QWidget> widget;
        bool allowed = true;
    };

    ViewerTeamDialogState *m_state = nullptr;
    ViewerTeamInvitationAccepted m_onInvitationAccepted;
    ViewerTeamDialogExtras m_extras;
    std::optional<bool> m_result;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_top;
    // The pending confirmation under the top's notices, and the text it was built for: kept while the
    // same question stays, so that a focus inside it stays there.
    QPointer<QWidget> m_question;
    std::optional<QString> m_questionText;
    QPointer<QWidget> m_pageHost;
    QPointer<QWidget> m_overviewLists;
    QPushButton *m_back = nullptr;
    QPushButton *m_done = nullptr;
    // The page shown, the focus key each page had when it was left, and whether "Nazaj" leads to the next.
    std::optional<ViewerTeamDialogPage> m_shownPage;
    QHash<int, QString> m_leftFrom;
    bool m_returning = false;
    QList<IdleOnly> m_idleOnly;
    QList<std::function<void()>> m_updaters;
};

// Opens the team dialog over `context` and waits until it closes: its close result, none when it went
// away otherwise.
QCoro::Task<std::optional<bool>> showViewerTeamDialog(QWidget *context, QString accountId, ViewerTeamService *gateway,
    ViewerTeamInvitationAccepted onInvitationAccepted, QList<ViewerCloudProject> ownProjects,
    ViewerTeamDialogExtras extras = {});
