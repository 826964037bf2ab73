/*
 * Answers service calls from memory. The task overrides store the arguments tests look at and
 * return `answer` or `done`; both run `gateAndFail`, which logs the call, waits while its name is
 * held, then throws if a failure is set. Tasks start at once, so the call is logged before the
 * override returns. The answer is copied when the call is made, while the failure is looked up
 * after the gate opens, so a test can still choose it during a hold.
 */
#pragma once

// A team service for the dialog's tests: records every call, answers from fields the test sets, fails
// a named call when told (a team failure, or any other error for none) and holds a named call until
// the test releases it.

#include "src/teams/viewer_team_service.h"

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QStringList>
#include <qcorofuture.h>

#include <memory>
#include <stdexcept>

class FakeTeamDialogService : public ViewerTeamService
{
public:
    explicit FakeTeamDialogService(QString account = QStringLiteral("u-self"))
        : ViewerTeamService(nullptr, nullptr)
        , account(std::move(account))
    {
    }

    std::optional<QString> account;
    QStringList calls;
    QString createdName;
    QString lastUserId;
    // Two layers: the outer is empty until `setProjectAccessUntil` is called, the inner is empty
    // when that call passed no end. `lastRole` works the same way.
    std::optional<std::optional<Timestamp>> lastExpiry;
    std::optional<bool> lastAllowed;
    std::optional<std::optional<ViewerTeamRole>> lastRole;

    ViewerTeamOverview overviewAnswer;
    ViewerTeam createdTeam;
    ViewerTeamAdminSnapshot snapshotAnswer;
    ViewerTeamAccessReview reviewAnswer;
    // Keyed by method name, such as `createTeam`. A missing key lets the call succeed, which
    // differs from a key holding none. An entry stays until the test removes it, so repeated calls
    // fail as well.
    QHash<QString, std::optional<ViewerTeamFailure>> failures;

    // Hold before the call is made: a call already past its gate is not stopped. Holding a name
    // again replaces the gate, and `release` then reaches only the newer one.
    void hold(const QString &name)
    {
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        m_gates.insert(name, gate);
    }
    void release(const QString &name)
    {
        // `take` removes the gate, so later calls of this name pass straight through; releasing a
        // name that is not held does nothing.
        if (auto gate = m_gates.take(name))
            gate->finish();
    }
    // Another account signs in: the id changes and the stream tells.
    void switchAccount(const QString &other)
    {
        // Set before the signal, so that a slot reading `currentAccountId` already gets the new
        // id.
        account = other;
        Q_EMIT accountIdChanged(account);
    }
    int count(const QString &name) const { return int(calls.count(name)); }

    std::optional<QString> currentAccountId() const override { return account; }

    QCoro::Task<ViewerTeamOverview> listTeams() override { return answer(QStringLiteral("listTeams"), overviewAnswer); }
    QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() override
    {
        return answer(QStringLiteral("listSharedProjects"), QList<ViewerTeamSharedProject>());
    }
    QCoro::Task<ViewerTeamSharedProject> resolveSharedProject(QString, QString, QString) override
    {
        return answer(QStringLiteral("resolveSharedProject"), ViewerTeamSharedProject());
    }
    QCoro::Task<ViewerTeamAdminSnapshot> loadAdmin(QString) override
    {
        return answer(QStringLiteral("loadAdmin"), snapshotAnswer);
    }
    QCoro::Task<ViewerTeam> createTeam(QString name) override
    {
        createdName = name;
        return answer(QStringLiteral("createTeam"), createdTeam);
    }
    QCoro::Task<> accept(QString) override { return done(QStringLiteral("accept")); }
    QCoro::Task<ViewerTeamInvitation> invite(QString, QString, QList<ViewerTeamProjectRef>) override
    {
        return answer(QStringLiteral("invite"), ViewerTeamInvitation());
    }
    QCoro::Task<ViewerTeamInvitation> updateInvitation(ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef>) override
    {
        return answer(QStringLiteral("updateInvitation"), invitation);
    }
    QCoro::Task<ViewerTeamInvitation> renewInvitation(ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef>) override
    {
        return answer(QStringLiteral("renewInvitation"), invitation);
    }
    QCoro::Task<> revokeInvitation(QString) override { return done(QStringLiteral("revokeInvitation")); }
    QCoro::Task<ViewerTeamEmailResult> sendInvitationEmail(QString) override
    {
        return answer(QStringLiteral("sendInvitationEmail"), ViewerTeamEmailResult());
    }
    QCoro::Task<ViewerTeamEmailResult> sendInvitationReminder(QString) override
    {
        return answer(QStringLiteral("sendInvitationReminder"), ViewerTeamEmailResult());
    }
    QCoro::Task<> attachProject(QString, ViewerTeamProjectRef) override { return done(QStringLiteral("attachProject")); }
    QCoro::Task<> setProjectAccess(QString, QString userId, ViewerTeamProjectRef, bool allowed) override
    {
        lastUserId = userId;
        lastAllowed = allowed;
        return done(QStringLiteral("setProjectAccess"));
    }
    QCoro::Task<> setProjectAccessUntil(QString, QString userId, ViewerTeamProjectRef, std::optional<Timestamp> expiresAt) override
    {
        lastUserId = userId;
        lastExpiry = expiresAt;
        return done(QStringLiteral("setProjectAccessUntil"));
    }
    QCoro::Task<ViewerTeamAccessReview> reviewMemberAccess(QString, QString userId) override
    {
        lastUserId = userId;
        return answer(QStringLiteral("reviewMemberAccess"), reviewAnswer);
    }
    QCoro::Task<> setMemberRole(QString, QString userId, std::optional<ViewerTeamRole> role) override
    {
        lastUserId = userId;
        lastRole = role;
        return done(QStringLiteral("setMemberRole"));
    }

private:
    QCoro::Task<> gateAndFail(QString name)
    {
        calls.append(name);
        // The local copy keeps the promise alive in the coroutine while it waits, even after the
        // hash entry is gone.
        if (const std::shared_ptr<QPromise<void>> gate = m_gates.value(name)) {
            QFuture<void> opened = gate->future();
            co_await opened;
        }
        // Looked up only now, so no iterator into `failures` is held across the wait, during which
        // the test may change the hash.
        const auto failure = failures.constFind(name);
        if (failure != failures.constEnd()) {
            if (*failure)
                throw ViewerTeamException(**failure);
            throw std::runtime_error("no answer");
        }
    }
    template <typename T>
    QCoro::Task<T> answer(QString name, T value)
    {
        QCoro::Task<> gate = gateAndFail(name);
        // An exception from `gateAndFail` is rethrown here, so `value` is returned only when no
        // failure is set.
        co_await gate;
        co_return value;
    }
    QCoro::Task<> done(QString name)
    {
        QCoro::Task<> gate = gateAndFail(name);
        co_await gate;
    }

    QHash<QString, std::shared_ptr<QPromise<void>>> m_gates;
};
