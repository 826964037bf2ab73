#pragma once

// Failures of the cloud library load, the capture move, teams and administration. Declared below
// those subsystems so that the error-message mapper and the classifiers can tell them apart. Each
// one's message is its user text, except the load exception, whose text names its issue.

#include "contract/enum_names.h"
#include "contract/model_errors.h"

#include <QString>

// The class of a failed cloud read.
enum class ViewerCloudLoadIssue { signInRequired, accountBlocked, unavailable, integrity, unexpected };
template <> struct EnumNames<ViewerCloudLoadIssue>
{
    static constexpr std::array<std::string_view, 5> names { "signInRequired", "accountBlocked", "unavailable",
        "integrity", "unexpected" };
};

// A cloud load that stopped for a known reason (released service, no account, account changed).
class ViewerCloudLoadException : public ModelException
{
public:
    explicit ViewerCloudLoadException(ViewerCloudLoadIssue issue)
        : ModelException(QStringLiteral("ViewerCloudLoadException(%1)").arg(enumName(issue)))
        , m_issue(issue)
    {
    }
    ViewerCloudLoadIssue issue() const noexcept { return m_issue; }

private:
    ViewerCloudLoadIssue m_issue;
};

// The server refused a capture move because a head moved; nothing was committed.
class ViewerCloudCaptureMoveConflictException : public ModelException
{
public:
    ViewerCloudCaptureMoveConflictException()
        : ModelException(QStringLiteral("Projekt se je med premikom spremenil. Osveži oba projekta."))
    {
    }
};

// A capture move was sent and its outcome is not known.
class ViewerCloudCaptureMoveUncertainException : public ModelException
{
public:
    ViewerCloudCaptureMoveUncertainException()
        : ModelException(QStringLiteral("Strežnik še ni potrdil rezultata premika."))
    {
    }
};

// The session check before a capture move failed; nothing was sent.
class ViewerCloudCaptureMoveNotDispatchedException : public ModelException
{
public:
    ViewerCloudCaptureMoveNotDispatchedException()
        : ModelException(QStringLiteral("Dostopa ni bilo mogoče preveriti. Premik še ni bil poslan."))
    {
    }
};

enum class ViewerTeamFailure {
    signInRequired,
    permissionDenied,
    accountChanged,
    unavailable,
    invalidData,
    invalidInput,
    conflict,
    rateLimited,
    uncertain,
    senderNotConfigured,
    senderAuthFailed,
    sendFailed
};
template <> struct EnumNames<ViewerTeamFailure>
{
    static constexpr std::array<std::string_view, 12> names { "signInRequired", "permissionDenied",
        "accountChanged", "unavailable", "invalidData", "invalidInput", "conflict", "rateLimited", "uncertain",
        "senderNotConfigured", "senderAuthFailed", "sendFailed" };
};

// The failure of a team operation; its message is the failure's text.
class ViewerTeamException : public ModelException
{
public:
    explicit ViewerTeamException(ViewerTeamFailure failure);
    ViewerTeamFailure failure() const noexcept { return m_failure; }
    static QString textOf(ViewerTeamFailure failure);

private:
    ViewerTeamFailure m_failure;
};

enum class ViewerAdminFailure { signInRequired, permissionDenied, accountChanged, invalidInput, unavailable, invalidResponse };
template <> struct EnumNames<ViewerAdminFailure>
{
    static constexpr std::array<std::string_view, 6> names { "signInRequired", "permissionDenied", "accountChanged",
        "invalidInput", "unavailable", "invalidResponse" };
};

// The failure of an administrator call (status, user list).
class ViewerAdminException : public ModelException
{
public:
    explicit ViewerAdminException(ViewerAdminFailure failure);
    ViewerAdminFailure failure() const noexcept { return m_failure; }
    static QString textOf(ViewerAdminFailure failure);

private:
    ViewerAdminFailure m_failure;
};

enum class ViewerAccountAdminFailure {
    signInRequired,
    permissionDenied,
    accountChanged,
    invalidInput,
    targetProtected,
    emailChanged,
    targetNotFound,
    teamOwnership,
    operationConflict,
    unavailable,
    uncertain,
    invalidResponse
};
template <> struct EnumNames<ViewerAccountAdminFailure>
{
    static constexpr std::array<std::string_view, 12> names { "signInRequired", "permissionDenied",
        "accountChanged", "invalidInput", "targetProtected", "emailChanged", "targetNotFound", "teamOwnership",
        "operationConflict", "unavailable", "uncertain", "invalidResponse" };
};

// The failure of an account administration call (review, block, unblock, delete).
class ViewerAccountAdminException : public ModelException
{
public:
    explicit ViewerAccountAdminException(ViewerAccountAdminFailure failure);
    ViewerAccountAdminFailure failure() const noexcept { return m_failure; }
    static QString textOf(ViewerAccountAdminFailure failure);

private:
    ViewerAccountAdminFailure m_failure;
};

enum class ViewerAppInvitationFailure {
    signInRequired,
    permissionDenied,
    accountChanged,
    invalidInput,
    invalidResponse,
    rateLimited,
    unavailable,
    sendFailed,
    senderAuthFailed,
    senderNotConfigured,
    uncertain
};
template <> struct EnumNames<ViewerAppInvitationFailure>
{
    static constexpr std::array<std::string_view, 11> names { "signInRequired", "permissionDenied",
        "accountChanged", "invalidInput", "invalidResponse", "rateLimited", "unavailable", "sendFailed",
        "senderAuthFailed", "senderNotConfigured", "uncertain" };
};

// The failure of an app invitation call (list, prepare, send); its message is the failure's text.
class ViewerAppInvitationException : public ModelException
{
public:
    explicit ViewerAppInvitationException(ViewerAppInvitationFailure failure);
    ViewerAppInvitationFailure failure() const noexcept { return m_failure; }
    static QString textOf(ViewerAppInvitationFailure failure);

private:
    ViewerAppInvitationFailure m_failure;
};
