// Renders the brand lockup (the emblem beside the word mark) into a transparent PNG, cropped to what
// it draws: the logo at the top of exported PDF pages.
//
//   zorvel_render_viewer_logo <output.png> [scale]
//
// The lockup is drawn at `scale` (default 8) device pixels per logical pixel, so the logo stays sharp
// at the size the PDF gives it.
#include "resources/bundled_fonts.h"
#include "src/look/viewer_brand_mark.h"

#include <QApplication>
#include <QImage>

#include <cstdio>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.png> [scale]\n", argv[0]);
        return 2;
    }
    const QByteArray scale = argc > 2 ? QByteArray(argv[2]) : QByteArray("8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    registerBundledFonts();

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
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[1], image.width(), image.height());
    return 0;
}
