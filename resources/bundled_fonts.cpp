#include "resources/bundled_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

// A static library's resources are only linked in when initialised by name (outside any namespace).
static void initBundledFontResources()
{
    Q_INIT_RESOURCE(bundled_fonts);
}

bool registerBundledFonts()
{
    static const bool allLoaded = [] {
        initBundledFontResources();
        bool loaded = true;
        QString labelFamily;
        for (const QString &file : {QStringLiteral(":/fonts/SourceSansPro-Regular.ttf"),
                                    QStringLiteral(":/fonts/SourceSansPro-Bold.ttf"),
                                    QStringLiteral(":/fonts/material-icons-outlined.woff"),
                                    QStringLiteral(":/fonts/material-icons-round.woff")}) {
            const int id = QFontDatabase::addApplicationFont(file);
            if (id < 0) {
                loaded = false;
                continue;
            }
            if (file.contains(QStringLiteral("SourceSansPro")) && labelFamily.isEmpty())
                labelFamily = QFontDatabase::applicationFontFamilies(id).value(0);
        }
        if (!labelFamily.isEmpty())
            QFont::insertSubstitution(kSketchLabelFontFamily, labelFamily);
        return loaded;
    }();
    return allLoaded;
}
