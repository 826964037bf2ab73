#pragma once

// Failure types of the floor-plan import, the cloud sync and its transport, and the window host.
// Declared here, below those subsystems, so that the error-message mapper can tell them apart.
// Each carries an English message for diagnostics; the mapper reads only the fields named below.

#include "contract/enum_names.h"
#include "contract/model_errors.h"

#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <optional>

// Why a floor plan could not be imported.
enum class FloorPlanImportFailure {
    emptyFile,
    fileTooLarge,
    unsupportedFormat,
    unsupportedDwg,
    unsupportedDxf,
    unreadableFile,
    passwordProtectedPdf,
    // A DXF drawing that would take too long to draw; it is refused before drawing starts.
    drawingTooComplex,
    // A PDF page whose rendering outlived the worker's time limit.
    pdfPageTooComplex,
    // A PDF whose pages could not be counted within the worker's time limit.
    pdfTooComplex
};
template <> struct EnumNames<FloorPlanImportFailure>
{
    static constexpr std::array<std::string_view, 10> names { "emptyFile", "fileTooLarge", "unsupportedFormat",
        "unsupportedDwg", "unsupportedDxf", "unreadableFile", "passwordProtectedPdf", "drawingTooComplex",
        "pdfPageTooComplex", "pdfTooComplex" };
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

// A DXF refused for its geometry (no extent to scale); the user reads it as it is.
inline QString dxfWithoutBoundsText()
{
    return QStringLiteral("DXF nima veljavnih meja tlorisa.");
}

// A PDF too complex to count its pages within the time limit; the user reads it as it is.
inline QString pdfTooComplexText()
{
    return QStringLiteral("PDF je preveč zapleten za uvoz. Stran s tlorisom izvozi kot sliko ali kot preprostejši PDF.");
}

// Why a DXF file holds nothing the import draws. Each cause has its own text, which the user reads
// as it is (`nothingDrawable` with the advice after it).
enum class DxfRefusal {
    binary, // the binary form of DXF
    dwg, // a DWG drawing whose name ends in .dxf
    nothingDrawable, // no line, arc, circle or polyline, and none of the causes below
    onlyInBlock, // the model holds block inserts only, the geometry sits in the blocks
    only3d, // only 3D solids, faces, meshes or surfaces
    onlyHatches, // only hatches and filled areas
    onlyText, // only texts
    onlyPaperSpace // geometry only on a layout sheet (paper space), none in the model
};
template <> struct EnumNames<DxfRefusal>
{
    static constexpr std::array<std::string_view, 8> names { "binary", "dwg", "nothingDrawable", "onlyInBlock",
        "only3d", "onlyHatches", "onlyText", "onlyPaperSpace" };
};

inline QString dxfRefusalText(DxfRefusal refusal)
{
    switch (refusal) {
    case DxfRefusal::binary:
        return QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF.");
    case DxfRefusal::dwg:
        return QStringLiteral("Datoteka je risba DWG s končnico .dxf. V programu CAD jo izvozi kot PDF ali ASCII DXF "
                              "in ponovi uvoz.");
    case DxfRefusal::nothingDrawable:
        return QStringLiteral("DXF ne vsebuje podprtih 2D elementov.");
    case DxfRefusal::onlyInBlock:
        return QStringLiteral("Tloris je v DXF samo v bloku, ki ga uvoz ne riše. Izvozi ga kot PDF ali v kopiji "
                              "risbe razbij blok (EXPLODE) in jo shrani kot ASCII DXF.");
    case DxfRefusal::only3d:
        return QStringLiteral("DXF vsebuje samo telesa in ploskve 3D, ki jih uvoz ne riše. V programu CAD izvozi "
                              "tloris kot risbo 2D (ASCII DXF) ali kot PDF.");
    case DxfRefusal::onlyHatches:
        return QStringLiteral("DXF vsebuje samo šrafure, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D "
                              "kot ASCII DXF ali kot PDF.");
    case DxfRefusal::onlyText:
        return QStringLiteral("DXF vsebuje samo besedilo, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D "
                              "kot ASCII DXF ali kot PDF.");
    case DxfRefusal::onlyPaperSpace:
        return QStringLiteral("DXF ima risbo samo na listu postavitve, v modelu ni črt tlorisa. Izvozi list kot PDF "
                              "ali tloris iz modela kot ASCII DXF.");
    }
    return {};
}

// A publish lost the race against a newer revision of the cloud project.
class ViewerCloudHeadConflictException : public ModelException
{
public:
    explicit ViewerCloudHeadConflictException(
        QString message = QStringLiteral("Projekt je bil med nalaganjem spremenjen na drugi napravi."))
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
        : ModelException(headChanged
                  ? QStringLiteral("Projekt je bil med izbiro slike posodobljen na drugi napravi.")
                  : QStringLiteral("Projektna slika je bila med izbiro spremenjena na drugi napravi."))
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
    proxyRefused, // the proxy on the way refused its login (or asked for one that was not given)
    proxyConnectionRefused, // the proxy on the way refused the connection by its rules
};
template <> struct EnumNames<ViewerNetworkFailure>
{
    static constexpr std::array<std::string_view, 7> names { "socket", "httpProtocol", "tlsHandshake", "tls",
        "client", "proxyRefused", "proxyConnectionRefused" };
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
// message is the back end's own English text. `retryable` marks a failure to reach the service
// (no answer, or a status of 500 to 504 or 520 to 530); `missingSession` marks a call that needs a
// session when none is stored.
class AuthException : public ModelException
{
public:
    explicit AuthException(QString message, std::optional<int> status = std::nullopt,
        std::optional<QString> code = std::nullopt, bool retryable = false, bool missingSession = false)
        : ModelException(std::move(message))
        , m_status(status)
        , m_code(std::move(code))
        , m_retryable(retryable)
        , m_missingSession(missingSession)
    {
    }
    static AuthException sessionMissing()
    {
        return AuthException(QStringLiteral("Auth session missing!"), std::nullopt, std::nullopt, false, true);
    }
    static bool isRetryableStatus(int status) { return (status >= 500 && status <= 504) || (status >= 520 && status <= 530); }
    // The retryable failure of a request that got no answer, with what failed below HTTP.
    static AuthException noAnswer(QString message, ViewerNetworkFailure failure)
    {
        AuthException error(std::move(message), std::nullopt, std::nullopt, true);
        error.m_networkFailure = failure;
        return error;
    }

    const std::optional<int> &status() const noexcept { return m_status; }
    const std::optional<QString> &code() const noexcept { return m_code; }
    bool retryable() const noexcept { return m_retryable; }
    bool missingSession() const noexcept { return m_missingSession; }
    // Set for a request that got no answer: what failed in the HTTP client.
    const std::optional<ViewerNetworkFailure> &networkFailure() const noexcept { return m_networkFailure; }

private:
    std::optional<int> m_status;
    std::optional<QString> m_code;
    bool m_retryable;
    bool m_missingSession;
    std::optional<ViewerNetworkFailure> m_networkFailure;
};

// What failed in the HTTP client, for a failure of the client or an auth call that got no answer.
inline std::optional<ViewerNetworkFailure> viewerNetworkFailureOf(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const ViewerNetworkException *>(&error))
        return network->failure();
    if (const auto *authentication = dynamic_cast<const AuthException *>(&error))
        return authentication->networkFailure();
    return std::nullopt;
}

// Whether the failure is a proxy's refusal of its login, met by any cloud request.
inline bool isViewerProxyRefusal(const std::exception &error)
{
    return viewerNetworkFailureOf(error) == ViewerNetworkFailure::proxyRefused;
}

// Whether the failure is a proxy's refusal of the connection by its rules (a SOCKS5 request not
// allowed, a CONNECT refused), met by any cloud request.
inline bool isViewerProxyConnectionRefusal(const std::exception &error)
{
    return viewerNetworkFailureOf(error) == ViewerNetworkFailure::proxyConnectionRefused;
}

inline bool isViewerProxyRefusal(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return isViewerProxyRefusal(failure);
    } catch (...) {
    }
    return false;
}

// The back end's error of its table and procedure interface: a PostgreSQL or REST-layer code, or
// the HTTP status as text when the answer carried none.
class PostgrestException : public ModelException
{
public:
    explicit PostgrestException(QString message, std::optional<QString> code = std::nullopt,
        std::optional<QString> details = std::nullopt, std::optional<QString> hint = std::nullopt)
        : ModelException(std::move(message))
        , m_code(std::move(code))
        , m_details(std::move(details))
        , m_hint(std::move(hint))
    {
    }
    const std::optional<QString> &code() const noexcept { return m_code; }
    const std::optional<QString> &details() const noexcept { return m_details; }
    const std::optional<QString> &hint() const noexcept { return m_hint; }

private:
    std::optional<QString> m_code;
    std::optional<QString> m_details;
    std::optional<QString> m_hint;
};

// The back end's object-storage error. `statusCode` is the status the body names (storage answers
// most errors with HTTP 400 and the real status in its body), else the HTTP status, as text.
class StorageException : public ModelException
{
public:
    explicit StorageException(QString message, std::optional<QString> statusCode = std::nullopt,
        std::optional<int> httpStatus = std::nullopt, std::optional<QString> error = std::nullopt)
        : ModelException(std::move(message))
        , m_statusCode(std::move(statusCode))
        , m_httpStatus(httpStatus)
        , m_error(std::move(error))
    {
    }
    const std::optional<QString> &statusCode() const noexcept { return m_statusCode; }
    const std::optional<int> &httpStatus() const noexcept { return m_httpStatus; }
    const std::optional<QString> &error() const noexcept { return m_error; }

private:
    std::optional<QString> m_statusCode;
    std::optional<int> m_httpStatus;
    std::optional<QString> m_error;
};

// An HTTP answer that the client could not use: an unexpected status of a plain download, or a
// page that is not the service's (a proxy's or a captive portal's). The address never keeps its
// user information, query or fragment, so no signed token reaches a message.
class ViewerHttpStatusException : public ModelException
{
public:
    ViewerHttpStatusException(int status, const QUrl &address, QString message)
        : ModelException(std::move(message))
        , m_status(status)
        , m_address(address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment))
    {
    }
    int status() const noexcept { return m_status; }
    const QUrl &address() const noexcept { return m_address; }

private:
    int m_status;
    QUrl m_address;
};

// A failed edge-function call: the HTTP status and the decoded body (null when it was not JSON).
class ViewerEdgeFunctionException : public ModelException
{
public:
    ViewerEdgeFunctionException(int status, nlohmann::ordered_json body, QString message)
        : ModelException(std::move(message))
        , m_status(status)
        , m_body(std::move(body))
    {
    }
    int status() const noexcept { return m_status; }
    const nlohmann::ordered_json &body() const noexcept { return m_body; }
    // The gateway refused the caller's token before the function ran: 401 without the function's
    // own "error" member (as {"code":401,"message":"Invalid JWT"}).
    bool refusedTokenBeforeRunning() const
    {
        return m_status == 401 && !(m_body.is_object() && m_body.contains("error"));
    }

private:
    int m_status;
    nlohmann::ordered_json m_body;
};

// A window command (title, presentation mode, a channel message) that the window host could not carry out.
class ViewerWindowHostException : public ModelException
{
public:
    using ModelException::ModelException;
};
