#include "src/export/export_assets.h"

#include "contract/file_system_exception.h"
#include "resources/bundled_fonts.h"

// A static library's resources are only linked in when initialised by name (outside any namespace).
static void initExportAssetResources()
{
    Q_INIT_RESOURCE(export_assets);
}

namespace {

const QString kLogoResource = QStringLiteral(":/brand/zorvel-viewer-logo.png");

} // namespace

void ensureExportFonts()
{
    if (!registerBundledFonts())
        throw FileSystemException(QStringLiteral("The bundled fonts cannot be loaded."), QStringLiteral(":/fonts"));
}

QImage loadExportLogo()
{
    static const bool initialised = [] {
        initExportAssetResources();
        return true;
    }();
    Q_UNUSED(initialised);
    QImage logo(kLogoResource);
    if (logo.isNull())
        throw FileSystemException(QStringLiteral("The logo cannot be loaded."), kLogoResource);
    return logo;
}
