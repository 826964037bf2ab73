#include "resources/bundled_weight_faces.h"

#include <QFontDatabase>
#include <QList>
#include <QResource>

#include <algorithm>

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

bool familyHasWeight(const QString &family, int weight)
{
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.cbegin(), styles.cend(),
        [&](const QString &style) { return QFontDatabase::weight(family, style) == weight; });
}

} // namespace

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
