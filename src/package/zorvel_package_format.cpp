/*
 * Holds the naming, media type and encoding rules of the package as functions without shared
 * mutable state. The checks work on the text alone and never touch the file system. Letters are
 * compared exactly, so upper and lower case differ throughout.
 */
#include "src/package/zorvel_package_format.h"

#include <QRegularExpression>

namespace zorvel_package {

bool isSafeEntryName(QStringView name)
{
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    for (const QChar c : name) {
        if (c == u'\\' || c == u':' || c.unicode() == 0)
            return false;
    }
    // tokenize keeps empty parts, so "a//b" and a name with a trailing slash such as "a/" are
    // refused too.
    for (const QStringView segment : name.tokenize(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

bool isValidCaptureId(QStringView id)
{
    // Both dot names consist of allowed characters, so the loop below would let them through.
    if (id.isEmpty() || id == u"." || id == u"..")
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'.' || u == u'_' || u == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

bool isCaptureSourcePath(QStringView path, QStringView captureId)
{
    static const QString prefix = QStringLiteral("captures/");
    static const QString middle = QStringLiteral("/source.");
    if (!path.startsWith(prefix))
        return false;
    QStringView rest = path.sliced(prefix.size());
    if (!rest.startsWith(captureId))
        return false;
    // The id must be followed directly by the middle part: for id "a", "captures/ab/source.png"
    // leaves "b/source.png" and fails.
    rest = rest.sliced(captureId.size());
    if (!rest.startsWith(middle))
        return false;
    const QStringView extension = rest.sliced(middle.size());
    if (extension.isEmpty() || extension.size() > 5)
        return false;
    // Allowing only letters and digits also rules out a further "/" or "." after the extension.
    for (const QChar c : extension) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')))
            return false;
    }
    return true;
}

QString captureSourcePath(QStringView captureId, QStringView extension)
{
    return QStringLiteral("captures/") + captureId.toString() + QStringLiteral("/source.") + extension.toString();
}

QString pathExtension(QStringView path)
{
    // The last dot is sought in the whole path, not just the file name: "a.b/c" gives "b/c".
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.sliced(dot + 1).toString();
}

std::optional<QString> mediaTypeForExtension(QStringView extension)
{
    if (extension == u"jpg" || extension == u"jpeg")
        return QStringLiteral("image/jpeg");
    if (extension == u"png")
        return QStringLiteral("image/png");
    if (extension == u"webp")
        return QStringLiteral("image/webp");
    if (extension == u"heic")
        return QStringLiteral("image/heic");
    if (extension == u"heif")
        return QStringLiteral("image/heif");
    return std::nullopt;
}

bool isSha256Hex(QStringView text)
{
    // With the length fixed first, an empty text is refused before the loop, which would otherwise
    // accept it.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QByteArray encodeManifest(const nlohmann::ordered_json &manifest)
{
    const std::string text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace zorvel_package
