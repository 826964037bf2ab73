#pragma once

// The dialog tests' team service with answers per recipient and per invitation: `invite` issues a
// pending invitation (or runs the test's hook), the e-mail calls fail for the ids the test names, the
// shared projects are the test's, and `accept` records the id.

#include "tests/team_dialogs/team_dialog_fake_service.h"

#include <QHash>
#include <QTimer>

#include <functional>
#include <optional>
#include <stdexcept>

class FakeTeamInvitationService : public FakeTeamDialogService
{
public:
    using FakeTeamDialogService::FakeTeamDialogService;

    // Invitations issued so far, in order; their ids are "i-new-" + a number.
    QList<ViewerTeamInvitation> issued;
    QStringList invitedAddresses;
    QList<QList<ViewerTeamProjectRef>> invitedProjects;
    Timestamp deadline = Timestamp::fromMicrosecondsSinceEpoch(0);
    // The e-mail failure per invitation id (none: an error that is no team failure).
    QHash<QString, std::optional<ViewerTeamFailure>> mailFailures;
    // The invite failure per address (none: an error that is no team failure).
    QHash<QString, std::optional<ViewerTeamFailure>> inviteFailures;
    // Called after an invitation was issued and before its answer is given (to change the snapshot).
    std::function<void(const ViewerTeamInvitation &)> onIssued;
    ViewerTeamEmailResult mailAnswer { ViewerTeamEmailStatus::sent, std::nullopt };
    QStringList mailedIds;
    QStringList acceptedIds;
    QList<ViewerTeamSharedProject> sharedAnswer;
    std::optional<std::optional<ViewerTeamFailure>> sharedFailure;

    QCoro::Task<ViewerTeamInvitation> invite(QString teamId, QString email, QList<ViewerTeamProjectRef> projects) override
    {
        calls.append(QStringLiteral("invite"));
        invitedAddresses.append(email);
        invitedProjects.append(projects);
        ViewerTeamInvitation invitation;
        invitation.id = QStringLiteral("i-new-") + QString::number(issued.size() + 1);
        invitation.teamId = teamId;
        invitation.teamName = QStringLiteral("Ekipa Jug");
        invitation.email = email;
        invitation.status = ViewerTeamInvitationStatus::pending;
        invitation.expiresAt = deadline;
        invitation.projects = projects;
        invitation.emailStatus = ViewerTeamEmailStatus::notSent;
        issued.append(invitation);
        if (onIssued)
            onIssued(invitation);
        co_await settled();
        const auto failure = inviteFailures.constFind(email);
        if (failure != inviteFailures.constEnd())
            throwFailure(*failure);
        co_return invitation;
    }
    QCoro::Task<ViewerTeamInvitation> updateInvitation(ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) override
    {
        calls.append(QStringLiteral("updateInvitation"));
        invitedProjects.append(projects);
        invitation.projects = projects;
        invitation.version += 1;
        co_await settled();
        co_return invitation;
    }
    QCoro::Task<ViewerTeamInvitation> renewInvitation(ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) override
    {
        calls.append(QStringLiteral("renewInvitation"));
        invitedProjects.append(projects);
        invitation.projects = projects;
        invitation.status = ViewerTeamInvitationStatus::pending;
        invitation.expiresAt = deadline;
        invitation.version += 1;
        co_await settled();
        co_return invitation;
    }
    QCoro::Task<ViewerTeamEmailResult> sendInvitationEmail(QString invitationId) override
    {
        return mail(QStringLiteral("sendInvitationEmail"), invitationId);
    }
    QCoro::Task<ViewerTeamEmailResult> sendInvitationReminder(QString invitationId) override
    {
        return mail(QStringLiteral("sendInvitationReminder"), invitationId);
    }
    QCoro::Task<> accept(QString invitationId) override
    {
        acceptedIds.append(invitationId);
        return FakeTeamDialogService::accept(invitationId);
    }
    QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() override
    {
        calls.append(QStringLiteral("listSharedProjects"));
        co_await settled();
        if (sharedFailure)
            throwFailure(*sharedFailure);
        co_return sharedAnswer;
    }

private:
    // Lets the event loop turn once, as a real answer would; never answers once the service is gone.
    QCoro::Task<> settled()
    {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> future = promise->future();
        QTimer::singleShot(0, this, [promise] { promise->finish(); });
        co_await future;
    }
    [[noreturn]] static void throwFailure(const std::optional<ViewerTeamFailure> &failure)
    {
        if (failure)
            throw ViewerTeamException(*failure);
        throw std::runtime_error("no answer");
    }
    QCoro::Task<ViewerTeamEmailResult> mail(QString name, QString invitationId)
    {
        calls.append(name);
        mailedIds.append(invitationId);
        co_await settled();
        const auto failure = mailFailures.constFind(invitationId);
        if (failure != mailFailures.constEnd())
            throwFailure(*failure);
        co_return mailAnswer;
    }
};
