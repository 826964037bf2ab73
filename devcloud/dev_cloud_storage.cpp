// The object storage of the loopback back end, with its wire quirk: errors are HTTP 400 whose
// body carries the real status as text in "statusCode".

#include "devcloud/dev_cloud_server.h"

#include <QFile>
#include <QUrlQuery>
#include <QUuid>

using nlohmann::ordered_json;

// Serves uploads, downloads and signed addresses for a single bucket out of m_objects, whose
// entries name files on disk. routeStorage splits the address into form, bucket and path; upload,
// download and sign then check the bearer token, while signedDownload checks the token in the
// query that sign put into the address. "bucket/path" is both the key of the map and the url claim
// of a signed token, so the two have to be built alike. The first folder of a path is the id of
// the user who owns the object.
DevCloudReply DevCloudServer::storageError(
    int wireStatus, const char *statusCode, const char *code, const char *error, const QString &message) const
{
    const ordered_json body
        = { { "statusCode", statusCode }, { "code", code }, { "error", error }, { "message", message.toStdString() } };
    return DevCloudReply::json(wireStatus, QByteArray::fromStdString(body.dump()));
}

// Tells the form of the address by its prefix and cuts that prefix off by its length, so each
// number has to match its literal: "/object/sign/" has 13 characters. The bare "/object/" is
// tested last because it also begins the three longer prefixes.
DevCloudReply DevCloudServer::routeStorage(const DevCloudRequest &request, const QString &rest)
{
    QString remainder;
    enum class Form { plain, authenticated, sign, publicForm } form = Form::plain;
    if (rest.startsWith(u"/object/sign/")) {
        form = Form::sign;
        remainder = rest.mid(13);
    } else if (rest.startsWith(u"/object/authenticated/")) {
        form = Form::authenticated;
        remainder = rest.mid(22);
    } else if (rest.startsWith(u"/object/public/")) {
        form = Form::publicForm;
        remainder = rest.mid(15);
    } else if (rest.startsWith(u"/object/")) {
        remainder = rest.mid(8);
    } else {
        return storageError(400, "404", "NotFound", "not_found", QStringLiteral("Route not found"));
    }
    // The first slash ends the bucket and later ones belong to the path: "b/u1/p1/x" gives bucket
    // "b" and path "u1/p1/x". Without a slash the path is empty, which is refused as an invalid
    // key once the bucket has matched.
    const qsizetype slash = remainder.indexOf(u'/');
    const QString bucket = slash < 0 ? remainder : remainder.left(slash);
    const QString path = slash < 0 ? QString() : remainder.mid(slash + 1);
    // The public form gets the answer for an unknown bucket even when the name is right, since
    // this bucket is not offered publicly.
    if (bucket != QLatin1String(kBucket) || form == Form::publicForm)
        return storageError(400, "404", "NoSuchBucket", "Bucket not found", QStringLiteral("Bucket not found"));
    if (path.isEmpty() || path.contains(QStringLiteral("//")) || path.startsWith(u'/'))
        return storageError(400, "400", "InvalidKey", "Invalid Key", QStringLiteral("Invalid key: %1").arg(path));
    // One address serves both halves of signing: POST issues a token, and any other method is
    // taken as a download with one.
    if (form == Form::sign)
        return request.method == "POST" ? sign(request, bucket, path) : signedDownload(request, bucket, path);
    if (request.method == "GET")
        return download(request, bucket, path);
    // Writing works only on the plain form. An upload to the authenticated form falls through to
    // the 405 below, as does DELETE on either.
    if (form == Form::plain && (request.method == "POST" || request.method == "PUT"))
        return upload(request, bucket, path, request.method == "PUT");
    return storageError(400, "405", "MethodNotAllowed", "Method not allowed", QStringLiteral("Method not allowed"));
}

namespace {

// The slash after the id keeps user "u1" from owning "u10/x". An empty id owns nothing.
bool ownedBy(const QString &path, const QString &userId)
{
    return !userId.isEmpty() && path.startsWith(userId + u'/');
}

} // namespace

// Stores the body under the key after checking the token, then the owner, then whether the key is
// taken. Sharing does not count here: a user writes only below the folder of their own id.
DevCloudReply DevCloudServer::upload(const DevCloudRequest &request, const QString &bucket, const QString &path, bool put)
{
    bool wellFormed = false;
    Claims claims;
    const TokenCheck check = checkToken(bearerOf(request, wellFormed), claims);
    if (!wellFormed || check != TokenCheck::valid)
        return storageError(400, "403", "AccessDenied", "Unauthorized", QStringLiteral("invalid signature"));
    if (claims.role != u"authenticated" || !ownedBy(path, claims.sub)) {
        return storageError(400, "403", "AccessDenied", "Unauthorized",
            QStringLiteral("new row violates row-level security policy"));
    }
    const QString key = bucket + u'/' + path;
    // PUT replaces an existing object without being asked to; POST does so only with the header
    // x-upsert set to exactly "true".
    const bool upsert = put || request.header("x-upsert") == "true";
    if (m_objects.contains(key) && !upsert) {
        return storageError(
            400, "409", "ResourceAlreadyExists", "Duplicate", QStringLiteral("The resource already exists"));
    }
    // The connection wrote the body into a new file as it arrived; that file becomes the object's.
    QString file = request.bodyFile;
    qint64 size = request.bodyLength;
    // No body file means that the body is in memory, so it is written to a new object file here
    // and the size comes from those bytes.
    if (file.isEmpty()) {
        file = newObjectFile();
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(request.body) != request.body.size())
            return storageError(500, "500", "InternalError", "Internal", QStringLiteral("could not store the object"));
        size = request.body.size();
    }
    QByteArray contentType = request.header("Content-Type");
    if (contentType.isEmpty())
        contentType = "application/octet-stream";
    // The new file has its own name, so the replaced one has to be deleted while the map still
    // knows it; once the entry is overwritten, nothing here refers to it. This comes after the new
    // body is stored, so a failed write leaves the old object in place.
    if (const auto old = m_objects.find(key); old != m_objects.end())
        QFile::remove(old->second.file);
    // Kept verbatim, given back on every download of the object.
    QByteArray cacheControl = request.header("Cache-Control");
    if (cacheControl.isEmpty())
        cacheControl = "no-cache";
    // The values fill StoredObject by position, so their order has to follow the order of its
    // fields.
    m_objects[key] = StoredObject { file, contentType, size, cacheControl };
    const ordered_json body = { { "Id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() },
        { "Key", key.toStdString() } };
    return DevCloudReply::json(200, QByteArray::fromStdString(body.dump()));
}

// Decides nothing about access; download and signedDownload do that before they call it. The reply
// carries the file's name and not its bytes.
DevCloudReply DevCloudServer::objectReply(const QString &key) const
{
    const auto found = m_objects.find(key);
    if (found == m_objects.end())
        return storageError(400, "404", "NoSuchKey", "not_found", QStringLiteral("Object not found"));
    DevCloudReply reply;
    reply.setHeader("Content-Type", found->second.contentType);
    reply.setHeader("Cache-Control", found->second.cacheControl);
    reply.file = found->second.file;
    return reply;
}

DevCloudReply DevCloudServer::download(const DevCloudRequest &request, const QString &bucket, const QString &path)
{
    bool wellFormed = false;
    Claims claims;
    const TokenCheck check = checkToken(bearerOf(request, wellFormed), claims);
    // An expired token gets a message of its own, so a client can tell it from a broken one;
    // upload and sign answer both alike.
    if (!wellFormed || check != TokenCheck::valid) {
        return storageError(400, "403", "AccessDenied", "Unauthorized",
            check == TokenCheck::expired ? QStringLiteral("jwt expired") : QStringLiteral("invalid signature"));
    }
    // Objects of other accounts are invisible, as a row-level policy makes them, except those of
    // projects shared with the caller.
    if (!ownedBy(path, claims.sub) && !sharesObjectWith(path, claims.sub))
        return storageError(400, "404", "NoSuchKey", "not_found", QStringLiteral("Object not found"));
    // A key that does not exist gives the same NoSuchKey answer as an object hidden from the
    // caller, so the reply does not reveal which it was.
    return objectReply(bucket + u'/' + path);
}

DevCloudReply DevCloudServer::sign(const DevCloudRequest &request, const QString &bucket, const QString &path)
{
    bool wellFormed = false;
    Claims claims;
    const TokenCheck check = checkToken(bearerOf(request, wellFormed), claims);
    if (!wellFormed || check != TokenCheck::valid)
        return storageError(400, "403", "AccessDenied", "Unauthorized", QStringLiteral("invalid signature"));
    // Parsing with exceptions turned off turns broken JSON into a value that is no object, which
    // then ends in the same error as a missing expiresIn.
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    const auto expiresIn = body.is_object() ? body.find("expiresIn") : body.end();
    // The order of the tests matters: the iterator is read only after the end is ruled out, and
    // the number only after it is known to be an integer. 0, 60.5 and "60" are refused.
    if (expiresIn == body.end() || !expiresIn->is_number_integer() || expiresIn->get<qint64>() < 1) {
        return storageError(400, "400", "InvalidRequest", "Invalid Request",
            QStringLiteral("body/expiresIn must be >= 1"));
    }
    const QString key = bucket + u'/' + path;
    if ((!ownedBy(path, claims.sub) && !sharesObjectWith(path, claims.sub)) || !m_objects.contains(key))
        return storageError(400, "404", "NoSuchKey", "not_found", QStringLiteral("Object not found"));
    // The lifetime runs on the server's own clock: signed at second 1000 with expiresIn 60, the
    // token carries exp 1060.
    const qint64 now = m_clock.nowSeconds();
    const QString token = signToken({ { "url", key.toStdString() }, { "iat", now },
        { "exp", now + expiresIn->get<qint64>() } });
    // Slashes stay as they are while other special characters are encoded, so "u1/a b" becomes
    // "u1/a%20b". The address begins at "/object/sign/", the prefix by which routeStorage sends a
    // later GET to signedDownload.
    const QString address = QStringLiteral("/object/sign/")
        + QString::fromLatin1(QUrl::toPercentEncoding(key, "/")) + QStringLiteral("?token=") + token;
    const ordered_json reply = { { "signedURL", address.toStdString() } };
    return DevCloudReply::json(200, QByteArray::fromStdString(reply.dump()));
}

// Looks at no bearer: the token in the query is all that admits the caller.
DevCloudReply DevCloudServer::signedDownload(const DevCloudRequest &request, const QString &bucket, const QString &path)
{
    const QString token = QUrlQuery(request.query).queryItemValue(QStringLiteral("token"));
    Claims claims;
    switch (checkToken(token, claims)) {
    case TokenCheck::malformed:
    case TokenCheck::badSignature:
        return storageError(400, "400", "InvalidJWT", "InvalidJWT", QStringLiteral("invalid signature"));
    case TokenCheck::expired:
        return storageError(
            400, "400", "InvalidJWT", "InvalidJWT", QStringLiteral("\"exp\" claim timestamp check failed"));
    case TokenCheck::valid:
        break;
    }
    const QString key = bucket + u'/' + path;
    // Ties the token to one object, so a token signed for "u1/a" does not open "u1/b". A token
    // with an empty url cannot match either, because the key holds at least a slash.
    if (claims.url != key) {
        return storageError(
            400, "400", "InvalidSignature", "InvalidSignature", QStringLiteral("The url do not match the signature"));
    }
    // Ownership and sharing were settled when the address was signed and are not looked at again.
    // The object is looked up anew, so after a replacement the address gives the new content.
    return objectReply(key);
}
