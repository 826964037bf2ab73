/*
 * Loads a Qt translation catalogue compiled into the resources and puts it on the running
 * application, which then owns the translator.
 */
#include "resources/viewer_qt_translations.h"

#include <QCoreApplication>

namespace {

const QString kCatalogue = QStringLiteral(":/translations/qt_sl.qm");

} // namespace

std::unique_ptr<QTranslator> loadViewerQtTranslations()
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(kCatalogue) || translator->isEmpty())
        return nullptr;
    return translator;
}

bool installViewerQtTranslations()
{
    // The static keeps the first attempt's answer, so a call made before the application exists
    // makes every later call return false.
    static const bool installed = [] {
        QCoreApplication *application = QCoreApplication::instance();
        std::unique_ptr<QTranslator> translator = loadViewerQtTranslations();
        if (!application || !translator)
            return false;
        // The application owns it from here on.
        translator->setParent(application);
        return QCoreApplication::installTranslator(translator.release());
    }();
    return installed;
}
