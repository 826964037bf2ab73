// Renders the brand lockup (the emblem beside the word mark) into a transparent PNG, cropped to what
// it draws: the logo at the top of exported PDF pages. With --icons it renders the emblem alone as
// the application's icon, one square PNG per size in a hicolor theme tree.
//
//   zorvel_render_viewer_logo <output.png> [scale]
//   zorvel_render_viewer_logo --icons <hicolor folder>
//
// The lockup is drawn at `scale` (default 8) device pixels per logical pixel, so the logo stays sharp
// at the size the PDF gives it.
#include "contract/viewer_build_info.h"
#include "resources/bundled_fonts.h"
#include "src/look/viewer_brand_mark.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// The sizes of the icon theme's fixed-size folders that desktops look up.
constexpr int iconSizes[] = { 16, 22, 24, 32, 48, 64, 128, 256, 512 };

QRect drawnBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

int renderLockup(const char *output)
{
    ViewerBrandLockup lockup;
    lockup.resize(lockup.sizeHint());
    // Without the window's background, so that only the emblem and the word mark are drawn.
    const double ratio = lockup.devicePixelRatioF();
    QImage image(lockup.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    lockup.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRect bounds = drawnBounds(image);
    if (bounds.isEmpty()) {
        std::fprintf(stderr, "The lockup drew nothing.\n");
        return 1;
    }
    image = image.copy(bounds);
    image.setDevicePixelRatio(1);
    if (!image.save(QString::fromLocal8Bit(output), "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", output);
        return 1;
    }
    std::printf("%s: %d x %d\n", output, image.width(), image.height());
    return 0;
}

// <folder>/<size>x<size>/apps/<application id>.png for every size.
int renderIcons(const QString &folder)
{
    const QString name = QString::fromLatin1(viewer_build_info::kApplicationId) + QStringLiteral(".png");
    for (const int size : iconSizes) {
        const QString subfolder = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = subfolder + u'/' + name;
        if (!QDir().mkpath(subfolder)) {
            std::fprintf(stderr, "Cannot make %s\n", qPrintable(subfolder));
            return 1;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            ViewerBrandMark::paint(painter, QRectF(0, 0, size, size));
        }
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool icons = argc == 3 && QByteArray(argv[1]) == "--icons";
    if (argc < 2 || (!icons && QByteArray(argv[1]).startsWith("--"))) {
        std::fprintf(stderr, "usage: %s <output.png> [scale]\n       %s --icons <hicolor folder>\n", argv[0], argv[0]);
        return 2;
    }
    const QByteArray scale = !icons && argc > 2 ? QByteArray(argv[2]) : QByteArray("8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!icons)
        qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    registerBundledFonts();
    return icons ? renderIcons(QString::fromLocal8Bit(argv[2])) : renderLockup(argv[1]);
}
