#pragma once

// The team dialog's invitation pages: composing (invite, review, results), the invitation card with its
// actions and the details page, and accepting (the targeted invitation and the accepted page). Each
// builder returns a new widget without a parent that follows the state's changes by itself; fields are
// built once and keep their focus while the state changes. UI thread.

#include "src/team_dialogs/viewer_team_dialog_state.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

// A column that `fill` makes anew on every change of the state (texts and buttons, never fields).
class ViewerTeamLivePart : public QWidget
{
    Q_OBJECT

public:
    using Fill = std::function<void(QVBoxLayout *)>;
    ViewerTeamLivePart(ViewerTeamDialogState *state, Fill fill, QWidget *parent = nullptr);
    void refill();

private:
    Fill m_fill;
    QVBoxLayout *m_column = nullptr;
};

// The invite page's projects as a list of check boxes, built only for the rows in view: one row per
// shown invitable project; ticking chooses it in the state. Each row's key ("team-invite-project:" +
// identity) is its kKeyRole.
class ViewerTeamInviteProjectModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int kKeyRole = Qt::UserRole + 1;

    explicit ViewerTeamInviteProjectModel(ViewerTeamDialogState *state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The row of a key; -1 when it is not shown.
    int rowOfKey(const QString &key) const;
    // Follows the state: new rows when the shown projects changed, else the ticks only.
    void follow();
    // All invitable projects, shown or not, at the last follow.
    int availableCount() const { return m_available; }

private:
    int m_available = 0;
    QPointer<ViewerTeamDialogState> m_state;
    QList<ViewerTeamProjectRef> m_rows;
    QStringList m_identities;
};

// What the accepting pages call outside the state.
struct ViewerTeamAcceptHooks
{
    // Empty when the dialog was given none: "Zamenjaj račun" is then not offered.
    std::function<void()> onChangeAccount;
    std::function<void(QString teamId, std::optional<QString> projectId)> onInvitationAccepted;
    // Closes the dialog with this result.
    std::function<void(bool)> close;
};

// The card of an invitation of the open team, in the list form or the details form.
QWidget *viewerTeamInvitationCard(ViewerTeamDialogState *state, const ViewerTeamInvitation &invitation, bool detail);

// The first lines of an invitation addressed to the user: the team name in bold, "Od: " and the address
// of the account that issued it when the server names it, "Za: " and the recipient's address when
// `withRecipient`, and the project count with the deadline.
QList<QWidget *> viewerTeamInvitationForYouLines(const ViewerTeamInvitation &invitation, bool withRecipient);

QWidget *viewerTeamInvitePage(ViewerTeamDialogState *state);
QWidget *viewerTeamInviteReviewPage(ViewerTeamDialogState *state);
QWidget *viewerTeamInviteResultsPage(ViewerTeamDialogState *state);
QWidget *viewerTeamInvitationDetailPage(ViewerTeamDialogState *state);
QWidget *viewerTeamTargetInvitationPage(ViewerTeamDialogState *state, ViewerTeamAcceptHooks hooks);
QWidget *viewerTeamAcceptedPage(ViewerTeamDialogState *state, ViewerTeamAcceptHooks hooks);

namespace viewer_team_invitation_parts {
// The pieces the invitation pages share (a heading, a button row that wraps); cards are `teamCard`s.
QWidget *heading(const QString &text);
QWidget *gap(int height);
QWidget *buttonRow(const QList<QWidget *> &buttons);
} // namespace viewer_team_invitation_parts
