// What the cloud sends or leaves in its caches, through the readers that take it: an answer through
// the HTTP answer reader (whole, and again byte by byte, which must end the same), its body as the
// cloud clients read it, as a library cache, as a multipart revision manifest, as a token answer
// and as a stored session. Huge numbers, wide objects and deep nesting must be refused or read,
// never crash or overflow.

#include "cloud/viewer_auth_session.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_library.h"
#include "cloud/viewer_cloud_revision_download.h"
#include "cloud/viewer_http_answer_reader.h"
#include "fuzz/fuzz_support.h"

using namespace fuzz_support;

namespace {

void readAnswer(const QByteArray &bytes)
{
    ViewerHttpAnswerReader whole(64 * 1024);
    whole.feed(bytes);
    whole.close();
    ViewerHttpAnswerReader pieces(64 * 1024);
    for (const char byte : bytes)
        pieces.feed(QByteArrayView(&byte, 1));
    pieces.close();
    if (whole.state() != pieces.state() || whole.body() != pieces.body())
        fault("an answer read whole and byte by byte ends differently", bytes.toStdString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = bytesOf(data, size).toByteArray();
    readAnswer(bytes);
    for (const ViewerCloudServiceKind service : { ViewerCloudServiceKind::auth, ViewerCloudServiceKind::rest,
             ViewerCloudServiceKind::storage, ViewerCloudServiceKind::functions }) {
        for (const int status : { 200, 400, 500 }) {
            const std::optional<Json> json
                = readOrNone([&] { return readViewerCloudJson(service, { status, {}, bytes, {} }); });
            if (json && service == ViewerCloudServiceKind::auth)
                (void)ViewerAuthSession::fromTokenResponse(*json, 1'700'000'000);
            (void)viewerCloudAnswerError(service, { status, {}, bytes, {} });
        }
    }
    (void)readOrNone([&] {
        return viewer_cloud_library::decodeLibraryCache(bytes, QStringLiteral("0b6c1f4e-2d3a-4c5b-9e8f-1a2b3c4d5e6f"));
    });
    ViewerCloudBackup revision;
    revision.byteLength = 2500;
    revision.sha256 = QString(64, u'a');
    revision.storagePath = QStringLiteral("u/project/r/manifest.json");
    (void)readOrNone([&] { return viewer_cloud_revision_download::parseManifest(bytes, revision); });
    if (const std::optional<ViewerAuthSession> session = ViewerAuthSession::fromStoredJson(QString::fromUtf8(bytes))) {
        const qint64 milliseconds = session->expiresAt() * 1000;
        if (milliseconds < 0)
            fault("a stored session ends before 1970", bytes.toStdString());
    }
    return 0;
}
