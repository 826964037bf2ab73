#pragma once

// Failure types of the floor-plan import, the cloud sync and its transport, and the window host.
// Declared here, below those subsystems, so that the error-message mapper can tell them apart.
// Each carries an English message for diagnostics; the mapper reads only the fields named below.

#include "contract/enum_names.h"
#include "contract/model_errors.h"

#include <QString>

#include <optional>

// Why a floor plan could not be imported.
enum class FloorPlanImportFailure {
    emptyFile,
    fileTooLarge,
    unsupportedFormat,
    unsupportedDwg,
    unsupportedDxf,
    unreadableFile
};
template <> struct EnumNames<FloorPlanImportFailure>
{
    static constexpr std::array<std::string_view, 6> names { "emptyFile", "fileTooLarge", "unsupportedFormat",
        "unsupportedDwg", "unsupportedDxf", "unreadableFile" };
};

// A failed floor-plan import; its kind decides the user's text.
class FloorPlanImportException : public ModelException
{
public:
    FloorPlanImportException(FloorPlanImportFailure failure, QString message)
        : ModelException(std::move(message))
        , m_failure(failure)
    {
    }
    FloorPlanImportFailure failure() const noexcept { return m_failure; }

private:
    FloorPlanImportFailure m_failure;
};

// A publish lost the race against a newer revision of the cloud project.
class ViewerCloudHeadConflictException : public ModelException
{
public:
    explicit ViewerCloudHeadConflictException(
        QString message = QStringLiteral("The cloud project has a newer revision."))
        : ModelException(std::move(message))
    {
    }
};

// A change of a project's card image lost a race: the project head moved (headChanged) or the card
// image itself changed.
class ViewerCloudProjectCardImageConflictException : public ModelException
{
public:
    explicit ViewerCloudProjectCardImageConflictException(bool headChanged)
        : ModelException(headChanged ? QStringLiteral("The cloud project head changed.")
                                     : QStringLiteral("The cloud project card image changed."))
        , m_headChanged(headChanged)
    {
    }
    bool headChanged() const noexcept { return m_headChanged; }

private:
    bool m_headChanged;
};

// A cloud write was refused: no signed-in account whose session the back end has confirmed.
class ViewerAccountRequiredException : public ModelException
{
public:
    explicit ViewerAccountRequiredException(
        QString message = QStringLiteral("A signed-in account with a confirmed session is required."))
        : ModelException(std::move(message))
    {
    }
};

// An awaited operation did not complete in time.
class ViewerTimeoutException : public ModelException
{
public:
    explicit ViewerTimeoutException(QString message = QStringLiteral("The operation timed out."))
        : ModelException(std::move(message))
    {
    }
};

// What failed in the HTTP client.
enum class ViewerNetworkFailure {
    socket, // the connection could not be made or broke off
    httpProtocol, // a malformed or unexpected HTTP exchange, a refused redirect included
    tlsHandshake, // the TLS handshake failed
    tls, // another TLS failure
    client, // any other failure of the HTTP client
};
template <> struct EnumNames<ViewerNetworkFailure>
{
    static constexpr std::array<std::string_view, 5> names { "socket", "httpProtocol", "tlsHandshake", "tls",
        "client" };
};

// A failure of the HTTP client below the cloud transport and the update download.
class ViewerNetworkException : public ModelException
{
public:
    ViewerNetworkException(ViewerNetworkFailure failure, QString message)
        : ModelException(std::move(message))
        , m_failure(failure)
    {
    }
    ViewerNetworkFailure failure() const noexcept { return m_failure; }

private:
    ViewerNetworkFailure m_failure;
};

// The back end's authentication error (sign-in, sign-up, session restore and refresh); its
// message is the back end's own English text.
class AuthException : public ModelException
{
public:
    using ModelException::ModelException;
};

// The back end's error of its table and procedure interface, with the PostgreSQL error code.
class PostgrestException : public ModelException
{
public:
    explicit PostgrestException(QString message, std::optional<QString> code = std::nullopt)
        : ModelException(std::move(message))
        , m_code(std::move(code))
    {
    }
    const std::optional<QString> &code() const noexcept { return m_code; }

private:
    std::optional<QString> m_code;
};

// The back end's object-storage error, with the HTTP status as text.
class StorageException : public ModelException
{
public:
    explicit StorageException(QString message, std::optional<QString> statusCode = std::nullopt)
        : ModelException(std::move(message))
        , m_statusCode(std::move(statusCode))
    {
    }
    const std::optional<QString> &statusCode() const noexcept { return m_statusCode; }

private:
    std::optional<QString> m_statusCode;
};

// A window command (title, presentation mode, a channel message) that the window host could not carry out.
class ViewerWindowHostException : public ModelException
{
public:
    using ModelException::ModelException;
};
