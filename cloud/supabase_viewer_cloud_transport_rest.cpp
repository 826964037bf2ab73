// The transport's reads of tables and catalogs, its write procedures and uploads, its edge-function
// and procedure calls for teams, and the administrator calls.

#include "cloud/supabase_viewer_cloud_transport.h"

#include "cloud/supabase_viewer_cloud_transport_common.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"

#include <QPointer>

#include <iterator>

using nlohmann::ordered_json;
using Row = SupabaseViewerCloudTransport::Row;

namespace {

using supabase_transport::closedText;
using supabase_transport::kBucket;

// readPages() takes a page shorter than its size as the last one. The server must therefore be
// willing to return this many rows at once, or a list would end early.
constexpr int kBackupPageSize = 500;
constexpr int kArchivePageSize = 1000;
constexpr int kHeadPageSize = 1000;
constexpr int kAdminPageSize = 20;
// Counted in UTF-16 units, after trimming.
constexpr qsizetype kLongestAdminQuery = 200;

// Row objects of a reply that must be a list; a row that is no object fails as a failed cast would.
std::vector<Row> rowsOf(const ordered_json &reply, const QString &invalidText)
{
    if (!reply.is_array())
        throw FormatException(invalidText);
    std::vector<Row> rows;
    rows.reserve(reply.size());
    for (const ordered_json &row : reply) {
        if (!row.is_object())
            throw TypeError(QStringLiteral("A Zorvel Cloud row is not an object."));
        rows.push_back(row);
    }
    return rows;
}

// PGRST202 is PostgREST's code for a function it cannot find, 42883 PostgreSQL's for an undefined
// one. Either means that the project's database lacks the procedure, not that the call failed.
bool isMissingProcedure(const PostgrestException &error)
{
    return error.code() == QStringLiteral("PGRST202") || error.code() == QStringLiteral("42883");
}

// A missing field and one that is not a string both give an empty text, so a comparison with an
// expected value fails without a separate error.
QString textField(const Row &parameters, const char *key)
{
    const auto found = parameters.find(key);
    return found != parameters.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
}

} // namespace

// Creates the client at first use. One that is first asked for after the release is closed at
// once, so a late caller does not get an open client. The reference is valid only as long as the
// transport.
ViewerSupabaseRestClient &SupabaseViewerCloudTransport::rest()
{
    if (!m_rest) {
        const ViewerSupabaseAuthOptions &options = m_client->options();
        m_rest = std::make_unique<ViewerSupabaseRestClient>(options.projectUrl, options.anonKey, m_timings);
        if (m_released)
            m_rest->close();
    }
    return *m_rest;
}

// --- Reads

QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::readPages(QString table, QString orderColumn, int pageSize)
{
    requireUser();
    QPointer<SupabaseViewerCloudTransport> self(this);
    std::vector<Row> rows;
    // With pages of 500, a table of 1200 rows is read at offsets 0, 500 and 1000, and the 200 rows
    // of the third page end the loop. A table of exactly 1000 rows takes a third request too,
    // which returns an empty page.
    for (qint64 offset = 0;; offset += pageSize) {
        // Paging by offset needs the same order in each request, so the rows are sorted on the
        // server. Rows without a value in the order column come last.
        const ViewerSupabaseRestClient::QueryItems query { { QStringLiteral("select"), QStringLiteral("*") },
            { QStringLiteral("order"), orderColumn + QStringLiteral(".desc.nullslast") },
            { QStringLiteral("offset"), QString::number(offset) },
            { QStringLiteral("limit"), QString::number(pageSize) } };
        // The token is read for each page, so one refreshed during a long list is used from the
        // next page on.
        const ordered_json page = co_await rest().select(table, query, accessToken());
        // self is tested first, because m_released may not be read once the transport is gone. The
        // same pair follows the awaited calls below.
        if (!self || m_released)
            throw StateError(closedText());
        std::vector<Row> pageRows = rowsOf(page, QStringLiteral("Zorvel Cloud table response is invalid."));
        const bool last = qint64(pageRows.size()) < pageSize;
        std::move(pageRows.begin(), pageRows.end(), std::back_inserter(rows));
        if (last)
            break;
    }
    co_return rows;
}

QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::listBackupRows()
{
    requireUser();
    // Not awaited: the list neither waits for this refresh nor uses its outcome.
    refreshViewerAccessBestEffort();
    co_return co_await readPages(
        QStringLiteral("zorvel_project_backups"), QStringLiteral("created_at"), kBackupPageSize);
}

QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::listArchiveRows()
{
    co_return co_await readPages(
        QStringLiteral("zorvel_cloud_archive_items"), QStringLiteral("archived_at"), kArchivePageSize);
}

QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::listHeadRows()
{
    co_return co_await readPages(QStringLiteral("zorvel_project_heads"), QStringLiteral("updated_at"), kHeadPageSize);
}

// Reads a catalog whose procedure may not exist in the database. In that case the result is an
// empty list and the flag behind the member pointer becomes false, so a caller can tell a missing
// catalog from an empty one. Other server errors are thrown on and leave the flag as it was.
QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::readCatalog(QString procedure,
    bool SupabaseViewerCloudTransport::*available, QString invalidText,
    std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    requireUser();
    QPointer<SupabaseViewerCloudTransport> self(this);
    ordered_json reply;
    try {
        ViewerSupabaseRestClient::CallOptions options;
        options.cancel = std::move(cancel);
        QCoro::Task<ordered_json> calling
            = rest().rpc(procedure, ordered_json::object(), accessToken(), std::move(options));
        reply = co_await calling;
    } catch (const PostgrestException &error) {
        if (!isMissingProcedure(error))
            throw;
        // The flag is a member, so it is written only while the transport is alive. The empty list
        // is returned either way.
        if (self)
            this->*available = false;
        co_return std::vector<Row>();
    }
    if (!self || m_released)
        throw StateError(closedText());
    if (!reply.is_array())
        throw FormatException(invalidText);
    // Set once the reply is known to be a list, before its rows are checked: a row that is no
    // object still throws, but the procedure has been shown to exist.
    this->*available = true;
    co_return rowsOf(reply, invalidText);
}

QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::listPreviewRows(
    std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    co_return co_await readCatalog(QStringLiteral("list_zorvel_project_previews"),
        &SupabaseViewerCloudTransport::m_previewCatalogAvailable,
        QStringLiteral("Zorvel Cloud preview catalog is invalid."), std::move(cancel));
}

// Has a flag of its own, so a database with only one of the two catalog procedures still serves
// that one.
QCoro::Task<std::vector<Row>> SupabaseViewerCloudTransport::listProjectCardImageRows(
    std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    co_return co_await readCatalog(QStringLiteral("list_zorvel_project_card_images"),
        &SupabaseViewerCloudTransport::m_projectCardImageCatalogAvailable,
        QStringLiteral("Zorvel Cloud project card image catalog is invalid."), std::move(cancel));
}

// --- Writes

QCoro::Task<Row> SupabaseViewerCloudTransport::callWriteProcedure(QString procedure, Row parameters)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    const ordered_json reply = co_await rest().rpc(procedure, std::move(parameters), accessToken());
    if (!self || m_released)
        throw StateError(closedText());
    co_return reply;
}

// The common path of writes that must answer with an object: confirm write access, call the
// procedure, check the shape. A wrong shape is found only after the server has answered, so that
// error does not mean nothing was written.
QCoro::Task<Row> SupabaseViewerCloudTransport::writeObjectReply(QString procedure, Row parameters, QString invalidText)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    co_await requireVerifiedWriteAccess();
    if (!self || m_released)
        throw StateError(closedText());
    const ordered_json reply = co_await callWriteProcedure(procedure, std::move(parameters));
    if (!reply.is_object())
        throw FormatException(invalidText);
    co_return reply;
}

QCoro::Task<Row> SupabaseViewerCloudTransport::publishRevision(Row parameters)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    co_await requireVerifiedWriteAccess();
    if (!self || m_released)
        throw StateError(closedText());
    // Checked here so that a wrong kind or device is refused before anything is sent. A missing
    // field reads as empty text and is refused as well.
    const QString kind = textField(parameters, "p_mutation_kind");
    const bool knownKind = kind == u"viewer_photo_import" || kind == u"viewer_project_create";
    if (!knownKind || textField(parameters, "p_writer_device_id") != u"viewer-windows")
        throw FormatException(QStringLiteral("Neveljavna vrsta Viewer spremembe."));
    const ordered_json reply
        = co_await callWriteProcedure(QStringLiteral("publish_zorvel_viewer_revision"), std::move(parameters));
    if (!reply.is_object())
        throw FormatException(QStringLiteral("Zorvel Cloud publish response is invalid."));
    co_return reply;
}

QCoro::Task<Row> SupabaseViewerCloudTransport::publishPreview(Row parameters)
{
    co_return co_await writeObjectReply(QStringLiteral("publish_zorvel_viewer_preview"), std::move(parameters),
        QStringLiteral("Zorvel Cloud preview publish response is invalid."));
}

QCoro::Task<Row> SupabaseViewerCloudTransport::setProjectCardImage(Row parameters)
{
    co_return co_await writeObjectReply(QStringLiteral("set_zorvel_viewer_card_image"), std::move(parameters),
        QStringLiteral("Zorvel Cloud project card image response is invalid."));
}

QCoro::Task<Row> SupabaseViewerCloudTransport::clearProjectCardImage(Row parameters)
{
    co_return co_await writeObjectReply(QStringLiteral("clear_zorvel_viewer_card_image"), std::move(parameters),
        QStringLiteral("Zorvel Cloud project card image clear response is invalid."));
}

// One procedure both archives and restores; p_archived says which. The reply is dropped without a
// look at its shape, so only a thrown error tells of a failure.
QCoro::Task<> SupabaseViewerCloudTransport::setArchived(
    QString itemId, QString projectId, QString itemType, bool archived)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    co_await requireVerifiedWriteAccess();
    if (!self || m_released)
        throw StateError(closedText());
    ordered_json parameters = ordered_json::object();
    parameters["p_project_id"] = projectId.toStdString();
    parameters["p_item_type"] = itemType.toStdString();
    parameters["p_item_id"] = itemId.toStdString();
    parameters["p_archived"] = archived;
    co_await callWriteProcedure(QStringLiteral("set_zorvel_viewer_archive_item"), std::move(parameters));
}

QCoro::Task<> SupabaseViewerCloudTransport::upsertArchiveRow(QString itemId, QString projectId, QString itemType)
{
    co_await setArchived(std::move(itemId), std::move(projectId), std::move(itemType), true);
}

// Sends no deletion of a row: it is the same procedure call as for archiving, with p_archived
// false.
QCoro::Task<> SupabaseViewerCloudTransport::deleteArchiveRow(QString itemId, QString projectId, QString itemType)
{
    co_await setArchived(std::move(itemId), std::move(projectId), std::move(itemType), false);
}

// Sorts failures by what the caller may assume about the server. Until the call is made, each
// failure is reported as not dispatched, so the move has not happened. Once an answer has come
// that cannot be understood, the move may have been made, and the outcome is reported as
// uncertain.
QCoro::Task<Row> SupabaseViewerCloudTransport::commitCaptureMove(Row parameters)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    try {
        co_await requireVerifiedWriteAccess();
    } catch (...) {
        // The original reason is dropped on purpose of the contract: whatever stopped the access
        // check, the move was not sent.
        throw ViewerCloudCaptureMoveNotDispatchedException();
    }
    if (!self || m_released)
        throw ViewerCloudCaptureMoveNotDispatchedException();
    ordered_json reply;
    try {
        reply
            = co_await callWriteProcedure(QStringLiteral("publish_zorvel_viewer_capture_move"), std::move(parameters));
    } catch (const FormatException &) {
        // The answer could not be read, which says nothing about whether the move was made.
        // Exceptions of other types pass through unchanged.
        throw ViewerCloudCaptureMoveUncertainException();
    } catch (const TypeError &) {
        throw ViewerCloudCaptureMoveUncertainException();
    }
    if (!reply.is_object())
        throw ViewerCloudCaptureMoveUncertainException();
    co_return reply;
}

// Accepts only paths below the user's own folder. For the user u1, "u1/a.png" passes, while
// "u10/a.png" lacks the prefix with its slash and "u1/../u2/a.png" has a forbidden segment. An
// empty user id is refused first, as its prefix would be a lone slash.
void SupabaseViewerCloudTransport::requireOwnedStoragePath(const QString &path, const QString &userId)
{
    const QString prefix = userId + u'/';
    bool owned
        = !userId.isEmpty() && path.startsWith(prefix) && !path.contains(u'\\') && !path.contains(QStringLiteral("//"));
    if (owned) {
        for (const QStringView segment : QStringView(path).split(u'/')) {
            if (segment == u"." || segment == u"..")
                owned = false;
        }
    }
    if (!owned)
        throw FormatException(QStringLiteral("Cloud pot ne pripada prijavljenemu računu."));
}

// Uploads a whole file. True means that it was stored; false comes only with immutable set and
// means that the path was already taken.
QCoro::Task<bool> SupabaseViewerCloudTransport::putObject(
    QString contentType, QString filePath, QString storagePath, bool immutable)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    const ViewerAuthUser user = co_await requireVerifiedWriteAccess();
    if (!self || m_released)
        throw StateError(closedText());
    // Uses the id returned by the access check, and runs before the upload starts, so no byte goes
    // to a path outside that user's folder.
    requireOwnedStoragePath(storagePath, user.id);
    try {
        co_await rest().upload(
            QString::fromLatin1(kBucket), storagePath, contentType, filePath, accessToken(), immutable);
    } catch (const StorageException &error) {
        // Storage names the real status in its body; the HTTP status is mostly 400.
        if (immutable && error.statusCode() == QStringLiteral("409"))
            co_return false;
        throw;
    }
    // The upload is complete by now, so the object may be stored although the caller gets the
    // closed-window error.
    if (!self || m_released)
        throw StateError(closedText());
    co_return true;
}

// The result can be dropped: without immutable, putObject() either returns true or throws.
QCoro::Task<> SupabaseViewerCloudTransport::uploadObject(QString contentType, QString filePath, QString storagePath)
{
    co_await putObject(std::move(contentType), std::move(filePath), std::move(storagePath), false);
}

// Sends only the part of the file given by offset and length, as an object of its own, after the
// same access and path checks as putObject(). There is no immutable form, so a conflict reaches
// the caller as an exception.
QCoro::Task<> SupabaseViewerCloudTransport::uploadObjectRange(
    QString contentType, QString filePath, qint64 offset, qint64 length, QString storagePath)
{
    QPointer<SupabaseViewerCloudTransport> self(this);
    const ViewerAuthUser user = co_await requireVerifiedWriteAccess();
    if (!self || m_released)
        throw StateError(closedText());
    requireOwnedStoragePath(storagePath, user.id);
    QCoro::Task<> sending = rest().uploadRange(
        QString::fromLatin1(kBucket), storagePath, contentType, filePath, offset, length, accessToken());
    co_await sending;
    if (!self || m_released)
        throw StateError(closedText());
}

// False tells the caller that an object is already at this path; it is not an error.
QCoro::Task<bool> SupabaseViewerCloudTransport::createImmutableObject(
    QString contentType, QString filePath, QString storagePath)
{
    co_return co_await putObject(std::move(contentType), std::move(filePath), std::move(storagePath), true);
}

// --- Calls of teams and administration

QCoro::Task<Row> SupabaseViewerCloudTransport::callProcedure(
    QString procedure, Row parameters, ViewerSupabaseRestClient::Headers headers, std::chrono::milliseconds timeout)
{
    requireAuthWindowOpen();
    QPointer<SupabaseViewerCloudTransport> self(this);
    // Named first: a braced temporary inside the awaited call is not kept alive by this compiler.
    ViewerSupabaseRestClient::CallOptions options;
    options.headers = std::move(headers);
    options.deadline = timeout;
    // Moved out, never copied: a large answer was read on a worker and must not be copied here.
    ordered_json reply = co_await rest().rpc(procedure, std::move(parameters), accessToken(), std::move(options));
    if (!self || m_released)
        throw StateError(closedText());
    co_return std::move(reply);
}

QCoro::Task<Row> SupabaseViewerCloudTransport::invokeFunction(
    QString name, Row body, ViewerSupabaseRestClient::Headers headers, std::chrono::milliseconds timeout)
{
    requireAuthWindowOpen();
    QPointer<SupabaseViewerCloudTransport> self(this);
    ordered_json reply
        = co_await rest().invokeFunction(name, std::move(body), std::move(headers), accessToken(), timeout);
    if (!self || m_released)
        throw StateError(closedText());
    co_return std::move(reply);
}

// Runs an administrator procedure through guardedCall() and hands the reply to read. The three
// functions of the mapping turn what goes wrong on the way into a ViewerAdminException, so callers
// have one type to handle.
QCoro::Task<> SupabaseViewerCloudTransport::adminRpc(
    QString procedure, Row parameters, std::function<void(const Row &)> read)
{
    ViewerGuardedCallMapping mapping;
    mapping.raise = [](ViewerGuardStop stop) {
        throw ViewerAdminException(stop == ViewerGuardStop::signInRequired ? ViewerAdminFailure::signInRequired
                                                                           : ViewerAdminFailure::accountChanged);
    };
    // The type behind an exception_ptr can be tested only by throwing it again. A
    // ViewerAdminException is in the caller's terms already and must not be mapped a second time.
    mapping.passes = [](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const ViewerAdminException &) {
            return true;
        } catch (...) {
            return false;
        }
    };
    // PostgreSQL reports missing privileges as 42501, an invalid parameter value as 22023 and a
    // forbidden null as 22004. Whatever else fails, the network included, becomes unavailable. The
    // unnamed flag is ignored, so a failure before the call looks the same as one during it.
    mapping.map = [](const std::exception_ptr &error, bool) {
        try {
            std::rethrow_exception(error);
        } catch (const PostgrestException &failure) {
            if (failure.code() == QStringLiteral("42501"))
                throw ViewerAdminException(ViewerAdminFailure::permissionDenied);
            if (failure.code() == QStringLiteral("22023") || failure.code() == QStringLiteral("22004"))
                throw ViewerAdminException(ViewerAdminFailure::invalidInput);
            throw ViewerAdminException(ViewerAdminFailure::unavailable);
        } catch (...) {
            throw ViewerAdminException(ViewerAdminFailure::unavailable);
        }
    };
    QPointer<SupabaseViewerCloudTransport> self(this);
    const std::chrono::milliseconds timeout = m_timings.adminCallTimeout;
    // A coroutine lambda reads its captures from the closure, not from its own frame, so the
    // closure must outlive the run. guardedCall() ensures this by holding it as a parameter while
    // it awaits the call.
    std::function<QCoro::Task<Row>(QString)> call
        = [self, procedure = std::move(procedure), parameters = std::move(parameters), timeout](
              QString token) -> QCoro::Task<Row> {
        if (!self)
            throw ViewerAdminException(ViewerAdminFailure::accountChanged);
        ViewerSupabaseRestClient::CallOptions options;
        // Uses the token handed in by guardedCall(), the one just confirmed, rather than reading
        // accessToken() again.
        options.headers = bearerHeaders(token);
        options.deadline = timeout;
        co_return co_await self->rest().rpc(procedure, parameters, token, std::move(options));
    };
    const Row reply = co_await guardedCall(std::move(call), std::move(mapping));
    // Runs after the guard, so exceptions from read do not pass through the mapping and are
    // translated here instead.
    try {
        read(reply);
    } catch (const ViewerAdminException &) {
        throw;
    } catch (...) {
        throw ViewerAdminException(ViewerAdminFailure::unavailable);
    }
}

// The reader writes into a local variable by reference. That holds because this coroutine's frame
// stays alive while it awaits adminRpc().
QCoro::Task<bool> SupabaseViewerCloudTransport::isViewerAdmin()
{
    bool admin = false;
    std::function<void(const Row &)> read = [&admin](const Row &reply) {
        // A reply without a boolean is_admin is an error, not a "no": the caller can tell a
        // refused user from an answer that cannot be used.
        const auto flag = reply.is_object() ? reply.find("is_admin") : reply.end();
        if (flag == reply.end() || !flag->is_boolean())
            throw ViewerAdminException(ViewerAdminFailure::invalidResponse);
        admin = flag->get<bool>();
    };
    co_await adminRpc(QStringLiteral("is_zorvel_viewer_admin"), ordered_json::object(), std::move(read));
    co_return admin;
}

// Returns the trimmed text, which is the one to send. Length is measured after trimming, so 200
// characters between spaces pass and 201 do not. An empty query is accepted.
QString SupabaseViewerCloudTransport::checkedAdminQuery(int offset, const QString &query)
{
    const QString trimmed = query.trimmed();
    if (offset < 0 || trimmed.size() > kLongestAdminQuery)
        throw ViewerAdminException(ViewerAdminFailure::invalidInput);
    return trimmed;
}

// Checks nothing itself; checkedAdminQuery() holds the rules for both values. The offset counts
// rows, not pages: with pages of 20, the third page starts at 40.
Row SupabaseViewerCloudTransport::adminListParameters(int offset, const QString &query)
{
    ordered_json parameters = ordered_json::object();
    parameters["p_query"] = query.toStdString();
    parameters["p_offset"] = offset;
    parameters["p_limit"] = kAdminPageSize;
    return parameters;
}
