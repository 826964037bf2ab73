/*
 * Sorts command-line arguments into an invitation id or a list of local files. fromArguments()
 * looks for invitation links first; any argument or relaunch path with the link scheme then rules
 * out files altogether. withFileUrlsAsPaths() is a separate step to run beforehand, since
 * isSupportedLocalPath() refuses "file:" texts.
 */
#include "src/workspace/viewer_launch_request.h"

#include "contract/viewer_path_policy.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

QString withoutLeadingWhiteSpace(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.sliced(start);
}

// Looser than invitationIdFromUri(): it ignores case and leading white space and looks at the
// scheme alone. A malformed link thus gives no invitation but still keeps the paths out.
bool usesLinkScheme(const QString &text)
{
    static const QRegularExpression scheme(
        QStringLiteral("^zorvel-viewer(-dev)?:"), QRegularExpression::CaseInsensitiveOption);
    return scheme.match(withoutLeadingWhiteSpace(text)).hasMatch();
}

} // namespace

// The whole text must match, in lower case, so a trailing slash or a query makes it no invitation.
std::optional<QString> ViewerLaunchRequest::invitationIdFromUri(const QString &text)
{
    static const QRegularExpression link(QRegularExpression::anchoredPattern(QStringLiteral(
        "zorvel-viewer://invitation/([0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")));
    const QRegularExpressionMatch match = link.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool ViewerLaunchRequest::isSupportedLocalPath(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() <= 0x1F)
            return false;
    }
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    const QString trimmed = withoutLeadingWhiteSpace(text);
    // A drive such as "C:/" also fits the scheme pattern, so it is tested first. "C:/a.jpg"
    // passes, while "https:" texts and "C:a.jpg" are refused.
    if (!drive.match(trimmed).hasMatch() && uri.match(trimmed).hasMatch())
        return false;
    const QString lower = text.toLower();
    for (const char *extension : { ".zorvel", ".jpg", ".jpeg", ".png", ".webp" }) {
        if (lower.endsWith(QLatin1StringView(extension)))
            return true;
    }
    return false;
}

// Keeps the number and order of the arguments; what is not a plain local file URL passes
// unchanged.
QStringList ViewerLaunchRequest::withFileUrlsAsPaths(const QStringList &arguments)
{
    QStringList converted;
    converted.reserve(arguments.size());
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        const bool thisMachine = url.host().isEmpty() || url.host() == QLatin1StringView("localhost");
        const bool local = argument.startsWith(QLatin1StringView("file:"), Qt::CaseInsensitive) && url.isValid()
            && url.isLocalFile() && thisMachine && !url.hasQuery() && !url.hasFragment()
            && url.path().startsWith(u'/');
        // Full decoding turns "%20" into a space, as the file system expects.
        converted.append(local ? url.path(QUrl::FullyDecoded) : argument);
    }
    return converted;
}

ViewerLaunchRequest ViewerLaunchRequest::fromArguments(
    const QStringList &arguments, const QStringList &relaunchPaths, const QString &workingDirectory)
{
    ViewerLaunchRequest request;
    QSet<QString> invitationIds;
    for (const QString &argument : arguments) {
        if (const auto id = invitationIdFromUri(argument))
            invitationIds.insert(*id);
    }
    // The set merges repeats, so the same link given twice still counts. Two different ids are
    // ambiguous and give no invitation.
    if (invitationIds.size() == 1)
        request.invitationId = *invitationIds.cbegin();

    const QStringList candidates = arguments + relaunchPaths;
    if (std::any_of(candidates.cbegin(), candidates.cend(), usesLinkScheme))
        return request;

    const QDir base(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    QSet<QString> taken;
    for (const QString &candidate : candidates) {
        if (!isSupportedLocalPath(candidate))
            continue;
        // From the base "/home/a", the candidate "../b/x.jpg" becomes "/home/b/x.jpg". The key
        // serves for comparison alone; the list keeps the path as first met, arguments before
        // relaunch paths.
        const QString absolute = QDir::cleanPath(base.absoluteFilePath(candidate));
        const QString key = viewerPathKey(absolute);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        request.paths.append(absolute);
    }
    return request;
}
