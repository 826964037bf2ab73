// Pictures as the cloud's previews, card images and covers bring them, and as package photos reach
// the contact sheet: the preview check, the header's decoding budget and the tile decoder. A picture
// whose header claims more pixels than it may must be refused before it is decoded.

#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_preview_image.h"
#include "fuzz/fuzz_support.h"
#include "src/package/picture_decode_budget.h"

#include <QBuffer>
#include <QGuiApplication>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = bytesOf(data, size).toByteArray();
    (void)viewer_preview_codec::isValidPreviewJpeg(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<viewer_preview_codec::PreviewImageHeader> header
        = viewer_preview_codec::readPreviewImageHeader(buffer);
    if (!header || !fitsPictureDecodeBudget(buffer, header->format, header->storedSize))
        return 0;
    (void)viewer_preview_codec::decodeFittedToTile(buffer, *header, QSize(358, 200));
    return 0;
}
