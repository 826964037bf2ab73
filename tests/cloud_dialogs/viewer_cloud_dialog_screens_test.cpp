/*
 * Draws the cloud dialog signed out, signed in with a cached list, and with refused credentials,
 * then checks the rendered pixels along with a few widget texts and states. Each test sets up the
 * fixture's cloud object, opens the dialog, saves a picture of the window to a temporary folder
 * and grabs single widgets by key. Coloured drawings and text are judged by counting pixels, boxes
 * by one sampled point compared with the theme.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog.h"

#include "src/errors/viewer_cloud_failures.h"
#include "tests/cloud_dialogs/cloud_dialog_fixture.h"
#include "tests/support/screenshot_path.h"

#include <QImage>
#include <QTemporaryDir>

namespace {

// Pixels of `image` within `tolerance` of `color` in every channel.
int pixelsNear(const QImage &image, const QColor &color, int tolerance = 6)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Alpha is not compared. With the default tolerance of 6, a channel value of 100
            // accepts 94 to 106.
            if (std::abs(pixel.red() - color.red()) <= tolerance && std::abs(pixel.green() - color.green()) <= tolerance
                && std::abs(pixel.blue() - color.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Strongly coloured pixels (the emblem's gradient), as opposed to the paper and text greys.
int saturatedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // HSV saturation runs from 0 to 255 and is 0 for pure greys, so grey text cannot raise
            // the count; the alpha limit leaves out see-through edges.
            if (pixel.alpha() > 200 && pixel.hsvSaturation() > 120)
                ++count;
        }
    }
    return count;
}

class CloudDialogScreens : public CloudDialogFixture
{
protected:
    QImage shoot(const QString &fileName)
    {
        // Pending layout and paint events run first, otherwise the picture could show the window
        // before its last change.
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        EXPECT_TRUE(image.save(screenshotPath(shots.path(), fileName)));
        return image;
    }

    QImage grabKey(const QString &key, const QWidget *root = nullptr)
    {
        // A missing widget gives a null image. The counters return 0 for it, but sampling a pixel
        // needs an isNull() check first.
        QWidget *widget = findKey<QWidget>(key, root);
        return widget ? widget->grab().toImage() : QImage();
    }

    QTemporaryDir shots;
};

} // namespace

TEST_F(CloudDialogScreens, TheSignedOutDialogDrawsTheBrandMarkAndBothButtons)
{
    // A session kept only for this window brings up the notice sampled at the end; a remembered
    // session shows none.
    cloud->storageMode = ViewerSessionStorageMode::windowOnly;
    open();
    shoot(QStringLiteral("cloud-dialog-signed-out.png"));
    const QImage mark = grabKey(QStringLiteral("viewer-cloud-brand-mark"));
    EXPECT_GT(saturatedPixels(mark), 200);
    EXPECT_EQ(findKey<QPushButton>(QStringLiteral("viewer-cloud-sign-in"))->text(), QStringLiteral("Prijava"));
    EXPECT_EQ(findKey<QPushButton>(QStringLiteral("viewer-cloud-create-account"))->text(),
        QStringLiteral("Ustvari Zorvel račun"));
    // The session notice is an information box in the accent container colour.
    const QImage notice = grabKey(QStringLiteral("viewer-cloud-session-notice"));
    ASSERT_FALSE(notice.isNull());
    EXPECT_EQ(notice.pixelColor(notice.width() / 2, 3).rgb(), viewerOvrikTheme().colorScheme.primaryContainer.rgb());
}

TEST_F(CloudDialogScreens, TheSignedInListDrawsCardsAndAnErrorBox)
{
    cloud->setAccount(ana());
    ViewerCloudLibrary cached;
    // A cached list is treated as an outage, which brings up the error message sampled below while
    // the cards are still listed.
    cached.fromCache = true;
    cached.projects = { project(QStringLiteral("p1"), QStringLiteral("Hiša Kovač, Ljubljana"), 1572864),
        project(QStringLiteral("p2"), QStringLiteral("Atelje"), 734003),
        project(QStringLiteral("p3"), QStringLiteral("Neurejeno"), 2048) };
    cached.unavailableProjects = { { QStringLiteral("p4"), QStringLiteral("Vikend") } };
    cloud->library = cached;
    open();
    shoot(QStringLiteral("cloud-dialog-signed-in.png"));
    const QImage message = grabKey(QStringLiteral("viewer-cloud-message"));
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(message.pixelColor(message.width() / 2, 3).rgb(), viewerOvrikTheme().colorScheme.errorContainer.rgb());
    const QImage warning = grabKey(QStringLiteral("viewer-cloud-unavailable-projects"));
    ASSERT_FALSE(warning.isNull());
    EXPECT_EQ(warning.pixelColor(warning.width() / 2, 3).rgb(), viewerOvrikTheme().colorScheme.tertiaryContainer.rgb());
    EXPECT_TRUE(openButton(QStringLiteral("p3"))->isVisibleTo(dialog));
}

TEST_F(CloudDialogScreens, TheCredentialsDialogDrawsItsRefusalInTheErrorColour)
{
    open();
    clickKey(QStringLiteral("viewer-cloud-sign-in"));
    ViewerCredentialsDialog *credentials = credentialsDialog();
    ASSERT_NE(credentials, nullptr);
    fillCredentials(credentials, QStringLiteral("ana@example.com"), QStringLiteral("kratko"));
    submit(credentials);
    QApplication::processEvents();
    shoot(QStringLiteral("cloud-credentials-dialog.png"));
    const QImage refusal = grabKey(QStringLiteral("viewer-cloud-credentials-error"), credentials);
    ASSERT_FALSE(refusal.isNull());
    // Glyph edges blend into the background, so the tolerance is wide and only somewhat more than
    // 20 matching pixels are required.
    EXPECT_GT(pixelsNear(refusal, viewerOvrikTheme().colorScheme.error, 40), 20);
    credentials->reject();
    QApplication::processEvents();
}
