/*
 * Lets a dialog test decide what the administration answers and when. The admin check, user list,
 * review and change calls note themselves first, then pass gate(), and only then produce their
 * answer, so a test can inspect a call that is still held. Where no answer function is set, the
 * first two fall back to a plain success and the other two throw. The invitation calls are not
 * supported and end in an error.
 */
#pragma once

// A scripted administration for the dialog tests: every call is recorded, answered by its function
// (which may throw), and, while `hold` is set, waits until release() before it answers.

#include "src/admin/viewer_cloud_administration.h"

#include <QStringList>
#include <qcorosignal.h>

#include <functional>
#include <stdexcept>

struct FakeChangeCall
{
    ViewerAccountAdminAction action;
    QString expectedEmail;
    QString requestId;
    QString userId;
};

class FakeAdministration : public ViewerAdministration
{
    Q_OBJECT

public:
    FakeAdministration()
    {
        // Set directly, without accountChanges, as nothing can be connected yet.
        m_account = ViewerCloudAccount { kOwner, QStringLiteral("skrbnik@example.com"), ViewerSessionVerification::verified };
    }

    static inline const QString kOwner = QStringLiteral("0a0a0a0a-0000-4000-8000-00000000000a");

    std::optional<ViewerCloudAccount> account() const override { return m_account; }
    // Stores the account before emitting, so a slot that reads account() already sees the new one.
    // The signal goes out even when the account is the same as before.
    void setAccount(std::optional<ViewerCloudAccount> account)
    {
        m_account = std::move(account);
        Q_EMIT accountChanges(m_account);
    }
    void switchTo(const QString &id)
    {
        setAccount(ViewerCloudAccount { id, QStringLiteral("drug@example.com"), ViewerSessionVerification::verified });
    }

    QCoro::Task<bool> isViewerAdmin() override
    {
        // Counted before the gate, so a held check already shows in adminChecks.
        ++adminChecks;
        co_await gate();
        co_return adminAnswer ? adminAnswer() : true;
    }
    QCoro::Task<ViewerAdminUsers> listViewerUsers(int limit, int offset, QString query) override
    {
        Q_UNUSED(limit);
        listCalls.append({ offset, query });
        co_await gate();
        co_return listAnswer ? listAnswer(offset, query) : ViewerAdminUsers {};
    }
    QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int, int, QString) override
    {
        throw std::logic_error("not used");
        // Never reached, but the co_return makes this a coroutine, so the error travels in the
        // task and surfaces when it is awaited. The other two invitation calls do the same.
        co_return ViewerAppInvitationPage {};
    }
    QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(QString, QString, QString, QString) override
    {
        throw std::logic_error("not used");
        co_return ViewerAppInvitation {};
    }
    QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString) override
    {
        throw std::logic_error("not used");
        co_return ViewerAppInvitationReceipt {};
    }
    QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString userId) override
    {
        reviewCalls.append(userId);
        co_await gate();
        // Looked up after the gate, so a test may set the answer while the call is held.
        if (!reviewAnswer)
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::unavailable);
        co_return reviewAnswer(userId);
    }
    QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(
        ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId) override
    {
        changeCalls.append({ action, expectedEmail, requestId, userId });
        co_await gate();
        // Without an answer the change ends as uncertain, not as unavailable like a review.
        if (!changeAnswer)
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::uncertain);
        co_return changeAnswer(changeCalls.last());
    }

    // Lets every held call answer.
    void release()
    {
        // Cleared before the signal, so a call started by a resumed one is not held again. Setting
        // hold to false by hand would leave waiting calls suspended, since only the signal wakes
        // them.
        hold = false;
        Q_EMIT released();
    }
    // The number of calls now suspended in gate(), which tells a test that a call has arrived
    // there.
    int waiting() const { return m_waiting; }

    bool hold = false;
    int adminChecks = 0;
    QList<std::pair<int, QString>> listCalls;
    QStringList reviewCalls;
    QList<FakeChangeCall> changeCalls;
    std::function<bool()> adminAnswer;
    std::function<ViewerAdminUsers(int, QString)> listAnswer;
    std::function<ViewerAccountAdminReview(QString)> reviewAnswer;
    std::function<ViewerAccountAdminResult(const FakeChangeCall &)> changeAnswer;

Q_SIGNALS:
    void released();

private:
    // Reads hold once, on entry: a call that got through is not stopped by setting hold later.
    QCoro::Task<> gate()
    {
        if (!hold)
            co_return;
        ++m_waiting;
        co_await qCoro(this, &FakeAdministration::released);
        --m_waiting;
    }

    std::optional<ViewerCloudAccount> m_account;
    int m_waiting = 0;
};
