// The EXIF reader: any bytes given as a JPEG photo, read whole and through the header scan.

#include "fuzz/fuzz_support.h"
#include "src/package/photo_metadata.h"

#include <QBuffer>
#include <QtGlobal>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = bytesOf(data, size).toByteArray();
    const ViewerPhotoMetadata metadata = ViewerPhotoMetadata::fromImageBytes(bytes, u"image/jpeg");
    static_cast<void>(metadata.deviceLabel());
    static_cast<void>(metadata.lensLabel());
    if (metadata.capturedAt)
        static_cast<void>(metadata.capturedAt->toIso8601Utc());

    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    static_cast<void>(readJpegExifSegment(device));
    return 0;
}
