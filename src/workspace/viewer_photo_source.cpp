/*
 * Decodes a photo's bytes to learn its pixel size and holds that size against the one its capture
 * records. Each failure, from empty bytes to a mismatch, leaves as a FormatException with a
 * message in Slovenian.
 */
#include "src/workspace/viewer_photo_source.h"

#include "contract/model_errors.h"
#include "rendering/viewer_image_decoder.h"

QSize viewerSourceImageDimensions(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw FormatException(QStringLiteral("Izvorna fotografija je prazna."));
    const ViewerDecodedImage decoded = decodeViewerImage(bytes);
    if (!decoded.isLoaded())
        throw FormatException(QStringLiteral("Fotografije ni mogoče dekodirati."));
    return decoded.image.size();
}

void viewerValidateSourceImage(const ZorvelCapture &capture, const QByteArray &bytes)
{
    const QSize size = viewerSourceImageDimensions(bytes);
    // Width and height are compared separately, so a 4000 × 3000 photo fails against a capture of
    // 3000 × 4000.
    if (size.width() != capture.imageWidth || size.height() != capture.imageHeight)
        throw FormatException(QStringLiteral("Dimenzije fotografije %1 × %2 se ne ujemajo s podatki projekta %3 × %4.")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(capture.imageWidth)
                                  .arg(capture.imageHeight));
}
