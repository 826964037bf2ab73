/*
 * Turns a decoded manifest into a check result, offering an update only when its rules have
 * passed. The helpers read one member at a time and give empty text or no number for a value they
 * cannot use, so the parser can refuse it with a plain comparison. The parser leaves at the first
 * rule that fails and compares build numbers last, so a broken manifest is reported as unavailable
 * even when it names no newer build.
 */
#include "update/viewer_update_manifest.h"

#include "contract/viewer_build_info.h"

#include <QRegularExpression>

#include <limits>

using nlohmann::ordered_json;

namespace {

const QString kDefaultMessage = QStringLiteral("Namesti najnovejšo različico Zorvel Viewerja.");

// The text form of a member: a text as it is, a number or a flag as written, a missing key or
// null as the empty text.
QString textForm(const ordered_json &manifest, const char *key)
{
    const auto found = manifest.find(key);
    if (found == manifest.end() || found->is_null())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

// The trimmed text form, or `fallback` when that is empty.
QString text(const ordered_json &manifest, const char *key, const QString &fallback = {})
{
    const QString value = textForm(manifest, key).trimmed();
    return value.isEmpty() ? fallback : value;
}

// A JSON integer, or a text that holds one; a fraction (67.0 too) is none.
std::optional<qint64> integer(const ordered_json &manifest, const char *key)
{
    const auto found = manifest.find(key);
    if (found == manifest.end())
        return std::nullopt;
    if (found->is_number_integer()) {
        // JSON numbers above the signed range are held as unsigned, and converting one would wrap:
        // 18446744073709551615 would come out as -1. They count as no integer instead.
        if (found->is_number_unsigned()
            && found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return found->get<qint64>();
    }
    if (!found->is_string())
        return std::nullopt;
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    const QString value = QString::fromStdString(found->get<std::string>()).trimmed();
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    // The pattern admits digits of any length, so the conversion can still overflow:
    // "99999999999999999999" matches, but leaves ok false.
    bool ok = false;
    const qint64 parsed = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

bool fitsInt(qint64 value)
{
    return value >= 0 && value <= std::numeric_limits<int>::max();
}

} // namespace

ViewerUpdateCheckResult parseViewerUpdateManifest(const ordered_json &manifest, const QString &channel,
    const ViewerInstalledVersion &installed, const ViewerUpdateSitePolicy &policy, const QDateTime &checkTime)
{
    const ViewerUpdateCheckResult unavailable { ViewerUpdateCheckStatus::unavailable, checkTime, std::nullopt };
    if (!manifest.is_object())
        return unavailable;

    const auto schema = integer(manifest, "schemaVersion");
    // An absent optional also differs from 1, so a missing or unreadable schema is refused here
    // too.
    if (schema != 1)
        return unavailable;
    if (text(manifest, "appId") != QLatin1String(viewer_build_info::kApplicationId))
        return unavailable;
    const QString manifestChannel = text(manifest, "channel");
    if (manifestChannel.isEmpty() || manifestChannel.compare(channel, Qt::CaseInsensitive) != 0)
        return unavailable;
    static const QRegularExpression versionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+\\.[0-9]+\\.[0-9]+")));
    const QString latestVersion = text(manifest, "latestVersion");
    if (!versionPattern.match(latestVersion).hasMatch())
        return unavailable;
    const auto latestBuild = integer(manifest, "latestBuild");
    // The upper bound keeps the narrowing to int further down from changing the value.
    if (!latestBuild || *latestBuild <= 0 || !fitsInt(*latestBuild))
        return unavailable;
    const auto minimumBuild = integer(manifest, "minimumBuild");
    // The latest build bounds this value, so it fits an int as well. A minimum above the latest
    // build would leave the update mandatory even after it was installed.
    if (!minimumBuild || *minimumBuild < 0 || *minimumBuild > *latestBuild)
        return unavailable;
    const QUrl installerUrl(text(manifest, "installerUrl"), QUrl::StrictMode);
    if (!installerUrl.isValid() || !policy.isTrustedInstallerUrl(installerUrl))
        return unavailable;
    static const QRegularExpression shaPattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-F0-9]{64}")));
    // Upper-casing comes before the match, so a lower-case digest is accepted and the update holds
    // one form.
    const QString sha256 = text(manifest, "sha256").toUpper();
    if (!shaPattern.match(sha256).hasMatch())
        return unavailable;
    const auto length = integer(manifest, "length");
    if (!length || *length <= 0)
        return unavailable;

    // Only the build number decides: with build 67 installed, a manifest offering 67 or 66 is up
    // to date, whatever its version text says.
    if (*latestBuild <= installed.build)
        return { ViewerUpdateCheckStatus::upToDate, checkTime, std::nullopt };
    ViewerUpdate update;
    update.channel = manifestChannel.toUpper();
    update.installedBuild = installed.build;
    update.latestVersion = latestVersion;
    update.latestBuild = int(*latestBuild);
    update.minimumBuild = int(*minimumBuild);
    update.installerUrl = installerUrl;
    update.sha256 = sha256;
    update.length = *length;
    update.message = text(manifest, "message", kDefaultMessage);
    return { ViewerUpdateCheckStatus::updateAvailable, checkTime, update };
}
