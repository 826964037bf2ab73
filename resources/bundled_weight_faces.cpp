#include "resources/bundled_weight_faces.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QList>
#include <QResource>

#ifdef ZORVEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <optional>

// A static library's resources are only linked in when initialised by name (outside any namespace).
static void initBundledWeightFaceResources()
{
    Q_INIT_RESOURCE(bundled_weight_faces);
}

namespace {

struct WeightFace
{
    int weight;
    QString file;
};

#ifdef ZORVEL_HAVE_FONTCONFIG

QString patternFamily(FcPattern *pattern)
{
    FcChar8 *value = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &value) != FcResultMatch)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(value));
}

// The name Qt knows `family` by, when a font of it (of `weight`, on Qt's scale, when given) is installed
// or added by the application; empty when none is.
QString installedFamily(const QString &family, std::optional<int> weight = std::nullopt)
{
    FcPattern *pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    if (weight)
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(*weight));
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    const QString found = fonts && fonts->nfont > 0 ? patternFamily(fonts->fonts[0]) : QString();
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// The system's best match for `family`, as Qt asks fontconfig for a family it lacks.
QString systemMatchFor(const QString &family)
{
    FcPattern *pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    const QString matched = match ? patternFamily(match) : QString();
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return matched;
}

#endif

// Asked through fontconfig where Qt reads its fonts from there: Qt's own font database would be filled
// now and filled again once the faces are added.
bool familyHasWeight(const QString &family, int weight)
{
#ifdef ZORVEL_HAVE_FONTCONFIG
    return !installedFamily(family, weight).isEmpty();
#else
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.cbegin(), styles.cend(),
        [&](const QString &style) { return QFontDatabase::weight(family, style) == weight; });
#endif
}

} // namespace

QString resolvedFontFamily(const QFont &font)
{
    const QStringList families = font.families();
#ifdef ZORVEL_HAVE_FONTCONFIG
    for (const QString &family : families)
        if (const QString installed = installedFamily(family); !installed.isEmpty())
            return installed;
    if (!families.isEmpty())
        if (const QString matched = systemMatchFor(families.first()); !matched.isEmpty())
            return matched;
#endif
    // Without the system's configuration at hand, the loaded font answers.
    return QFontInfo(font).family();
}

QList<int> registerBundledWeightFaces(const QString &family)
{
    static bool asked = false;
    if (asked || family != kBundledWeightFamily)
        return {};
    asked = true;
    initBundledWeightFaceResources();
    QList<int> added;
    for (const WeightFace &face : {WeightFace{600, QStringLiteral(":/fonts/NotoSans-SemiBold.ttf")},
             WeightFace{800, QStringLiteral(":/fonts/NotoSans-ExtraBold.ttf")}}) {
        if (familyHasWeight(family, face.weight))
            continue;
        // Stored uncompressed, so the font database reads the program's own copy.
        const QResource resource(face.file);
        if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
            continue;
        const QByteArray data
            = QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
        if (QFontDatabase::addApplicationFontFromData(data) >= 0)
            added.append(face.weight);
    }
    return added;
}
