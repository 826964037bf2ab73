/*
 * Answers for the back end without any network: each scriptable coroutine logs its name and
 * arguments, waits at the gate for its operation, and only then picks an answer. Since the answer
 * is picked after the gate, a test can start a held call, script its answer and then release it.
 * The logs stay readable afterwards, so a test checks what was asked as well as what came of it.
 * The same object holds the signed-in account and announces a switch to its listeners. User lists
 * and account changes are closed here and fail as unavailable.
 */
#pragma once

// An administration whose answers the tests script: every call takes the next scripted answer (else a
// default one), and an operation can be held until the test releases it.

#include "src/admin/viewer_cloud_administration.h"

#include <QSet>
#include <QStringList>
#include <qcorosignal.h>

#include <deque>
#include <functional>
#include <type_traits>

namespace invitation_fakes {

// The parse result is dereferenced without a check, so pass only text that is a valid ISO 8601
// time.
inline Timestamp invitationTime(const char *iso)
{
    return *Timestamp::parseIso8601(QString::fromLatin1(iso));
}

// The creation time is fixed, and sentAt does not follow from the status: for a sent invitation
// with a time, pass both.
inline ViewerAppInvitation scriptedInvitation(const QString &id, const QString &email, ViewerAppInvitationStatus status,
    const QString &name = {}, std::optional<Timestamp> sentAt = std::nullopt)
{
    ViewerAppInvitation invitation;
    invitation.invitationId = id;
    invitation.recipientEmail = email;
    invitation.recipientName = name;
    invitation.createdAt = invitationTime("2026-03-05T08:00:00Z");
    invitation.status = status;
    invitation.sentAt = sentAt;
    return invitation;
}

// `count` invitations with distinct ids on a page that says `total`.
inline ViewerAppInvitationPage invitationPageOf(int count, qint64 total, int first = 0)
{
    ViewerAppInvitationPage page;
    for (int i = 0; i < count; ++i)
        page.items.append(scriptedInvitation(QStringLiteral("00000000-0000-4000-8000-%1").arg(first + i, 12, 10, QLatin1Char('0')),
            QStringLiteral("oseba%1@primer.si").arg(first + i), ViewerAppInvitationStatus::ready));
    page.total = total;
    return page;
}

struct InvitationPrepareCall
{
    QString invitationId;
    QString email;
    QString name;
    QString message;
};

class ScriptedInvitationAdministration : public ViewerAdministration
{
    Q_OBJECT

public:
    inline static const QString kAdminId = QStringLiteral("11111111-1111-4111-8111-111111111111");

    std::optional<ViewerCloudAccount> current
        = ViewerCloudAccount { kAdminId, QStringLiteral("skrbnik@primer.si"), ViewerSessionVerification::verified };
    // The queues are used from the front, one entry per call that has passed its gate. An entry
    // may throw instead of returning, which makes the awaited call fail.
    std::deque<std::function<bool()>> adminAnswers;
    std::deque<std::function<ViewerAppInvitationPage()>> pages;
    std::deque<std::function<ViewerAppInvitation(const InvitationPrepareCall &)>> prepares;
    std::deque<std::function<ViewerAppInvitationReceipt()>> receipts;
    ViewerAppInvitationPage defaultPage = invitationPageOf(0, 0);
    // Holds the names passed to gate(): admin, list, prepare and send. Any other name holds up
    // nothing.
    QSet<QString> held;

    // Written before the gate, so a call that is still held is already in here.
    QStringList calls;
    QList<InvitationPrepareCall> prepareCalls;
    QStringList sendCalls;
    QList<std::pair<int, QString>> listCalls; // offset, query

    std::optional<ViewerCloudAccount> account() const override { return current; }

    void switchAccount(std::optional<ViewerCloudAccount> account)
    {
        // The account changes before the signal goes out, so a slot that reads account() sees the
        // new one.
        current = std::move(account);
        Q_EMIT accountChanges(current);
    }
    void hold(const QString &operation) { held.insert(operation); }
    void release(const QString &operation)
    {
        // The name must go before the signal: gate() looks at the set again when it wakes and
        // would otherwise keep waiting.
        held.remove(operation);
        Q_EMIT released(operation);
    }

    QCoro::Task<bool> isViewerAdmin() override
    {
        calls << QStringLiteral("admin");
        QCoro::Task<> waiting = gate(QStringLiteral("admin"));
        co_await waiting;
        co_return take(adminAnswers, [] { return true; })();
    }
    QCoro::Task<ViewerAdminUsers> listViewerUsers(int, int, QString) override
    {
        // The co_return after the throw makes this a coroutine, so the failure reaches whoever
        // awaits the task instead of leaving the call itself.
        throw ViewerAdminException(ViewerAdminFailure::unavailable);
        co_return ViewerAdminUsers {};
    }
    QCoro::Task<ViewerAppInvitationPage> listViewerAppInvitations(int limit, int offset, QString query) override
    {
        Q_UNUSED(limit);
        calls << QStringLiteral("list");
        listCalls.append({ offset, query });
        QCoro::Task<> waiting = gate(QStringLiteral("list"));
        co_await waiting;
        const ViewerAppInvitationPage fallback = defaultPage;
        co_return take(pages, [fallback] { return fallback; })();
    }
    QCoro::Task<ViewerAppInvitation> prepareViewerAppInvitation(
        QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage) override
    {
        calls << QStringLiteral("prepare");
        // A copy of its own, because prepareCalls may grow and move its elements while this call
        // waits at the gate.
        const InvitationPrepareCall call { invitationId, recipientEmail, recipientName, personalMessage };
        prepareCalls.append(call);
        QCoro::Task<> waiting = gate(QStringLiteral("prepare"));
        co_await waiting;
        co_return take(prepares, [](const InvitationPrepareCall &asked) {
            return scriptedInvitation(asked.invitationId, asked.email, ViewerAppInvitationStatus::ready, asked.name);
        })(call);
    }
    QCoro::Task<ViewerAppInvitationReceipt> sendViewerAppInvitation(QString invitationId) override
    {
        calls << QStringLiteral("send");
        sendCalls << invitationId;
        QCoro::Task<> waiting = gate(QStringLiteral("send"));
        co_await waiting;
        co_return take(receipts, [] {
            return ViewerAppInvitationReceipt { ViewerAppInvitationStatus::sent, invitationTime("2026-03-05T09:07:00Z") };
        })();
    }
    QCoro::Task<ViewerAccountAdminReview> reviewViewerAccount(QString) override
    {
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::unavailable);
        co_return ViewerAccountAdminReview {};
    }
    QCoro::Task<ViewerAccountAdminResult> changeViewerAccount(
        ViewerAccountAdminAction, QString, QString, QString) override
    {
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::unavailable);
        co_return ViewerAccountAdminResult {};
    }

Q_SIGNALS:
    void released(const QString &operation);

private:
    // F is deduced from the queue alone; type_identity_t keeps the fallback out of it, so a plain
    // lambda converts to the function type. The entry is removed before the caller runs it, so one
    // that throws is used up too.
    template <typename F> static F take(std::deque<F> &queue, std::type_identity_t<F> fallback)
    {
        if (queue.empty())
            return fallback;
        F next = std::move(queue.front());
        queue.pop_front();
        return next;
    }
    QCoro::Task<> gate(QString operation)
    {
        // released is one signal for all operations, so a wake-up proves nothing: releasing list
        // also wakes a held send, which finds its own name still in the set and waits again.
        while (held.contains(operation)) {
            auto waiting = qCoro(this, &ScriptedInvitationAdministration::released);
            co_await waiting;
        }
    }
};

} // namespace invitation_fakes
