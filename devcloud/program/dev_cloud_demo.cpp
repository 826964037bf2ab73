/*
 * Fills a loopback server with sample data: accounts, project packages with generated photos,
 * previews, card images, teams and an invitation. Each package is written to the work folder, its
 * path goes to seedRevision, and the revision that comes back supplies the ids and key for the
 * preview and card image rows. Those rows gather in two arrays that are set as catalogs at the
 * end. The order is therefore fixed: user, package, revision, rows, catalogs.
 * seedDevCloudAdministration stands apart and makes accounts and one team without any package.
 */
#include "devcloud/program/dev_cloud_demo.h"

#include "devcloud/dev_cloud_server.h"
#include "tests/support/package_fixture_builder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QUuid>

using nlohmann::ordered_json;

namespace {

// The drawn photos have this size, and writePackage receives the same numbers for the manifest, so
// changing them here keeps image and manifest in step.
constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1200;

QByteArray jpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    // The buffer writes straight into `bytes` and has to be open for writing before save() can
    // encode into it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// The label is drawn over a diagonal gradient from a lighter to a darker shade of the tint. Its
// font scales with the image: 1200 / 10 gives 120 pixels for a photo, 405 / 10 gives 40 for a
// preview.
QImage picture(int width, int height, QColor tint, const QString &label)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, tint.lighter(160));
    gradient.setColorAt(1, tint.darker(140));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(height / 10);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, label);
    return image;
}

// A photo that compresses badly, so that a few of them make a package that is stored in parts.
QByteArray noisyPhoto(int seed)
{
    QImage image(4032, 3024, QImage::Format_RGB32);
    // A fixed seed makes the noise repeatable: the same `seed` gives the same pixels on every run,
    // and different seeds give different photos.
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        // Each pixel takes the low 24 bits of one random number as its colour; the top byte is set
        // to 0xff, as Format_RGB32 expects.
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return jpeg(image, 100);
}

// Walks arrays and objects recursively and replaces only string values equal to `from` as a whole.
// Object keys stay as they are, and so does a longer string that merely contains `from`.
void replaceText(ordered_json &json, const std::string &from, const std::string &to)
{
    if (json.is_string() && json.get<std::string>() == from) {
        json = to;
    } else if (json.is_structured()) {
        for (auto &child : json)
            replaceText(child, from, to);
    }
}

// Returns 64 lowercase hex digits, used both in the storage path and in the row's "sha256", so the
// two agree.
std::string sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// UTC with milliseconds, in the form 2024-05-01T08:30:00.000Z. It reads the system clock directly
// and not a DevCloudClock.
std::string now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// A written package file and its capture ids in photo order, so first() and last() name the first
// and last photo.
struct DemoPackage
{
    QString file;
    QStringList captureIds;
};

// Builds the captures, adapts the builder's sample manifest to this project and writes the file.
// One `photoSize` is applied to every capture, so the photos of a package must share it.
DemoPackage writePackage(const QString &folder, const QString &projectId, const QString &name,
    const QList<QByteArray> &photos, QSize photoSize, const QString &fileName)
{
    QList<fixtures::PackageFixtureCapture> captures;
    DemoPackage package;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        // Ids depend only on the project and the position from 1, such as "hisa-novak-foto-1". Two
        // packages of one project therefore share ids for the positions they have in common.
        const QString id = QStringLiteral("%1-foto-%2").arg(projectId).arg(i + 1);
        captures.append({ id, photos[i], {}, QStringLiteral("jpg"), QStringLiteral("photo"), i });
        package.captureIds.append(id);
    }
    fixtures::PackageFixtureBuilder builder(captures);
    // The builder's manifest starts with sample values for the project id and name; both are
    // swapped wherever they occur as whole strings. All manifest edits must come before writeTo,
    // or the file would hold the old values.
    replaceText(builder.manifest, "project-1", projectId.toStdString());
    replaceText(builder.manifest, "Stanovanje Novak", name.toStdString());
    for (auto &capture : builder.manifest["captures"]) {
        capture["imageWidth"] = photoSize.width();
        capture["imageHeight"] = photoSize.height();
    }
    // The inbox is recognised by its name, ignoring case and outer spaces: "Neurejeno" gives true,
    // "Hiša Novak" gives false.
    builder.manifest["project"]["isInbox"] = name.trimmed().toLower() == u"neurejeno";
    package.file = builder.writeTo(folder, fileName);
    return package;
}

QList<QByteArray> photos(int count, QColor tint, const QString &prefix)
{
    QList<QByteArray> list;
    // Each photo differs in label and shade: the lightness factor is 100 for the first, which
    // leaves the tint unchanged, then 115, 130 and 145 for the fourth.
    for (int i = 0; i < count; ++i)
        list.append(jpeg(picture(kPhotoWidth, kPhotoHeight, tint.lighter(100 + 15 * i), prefix + QString::number(i + 1)), 85));
    return list;
}

// The revision's preview, stored and listed in the preview catalog.
ordered_json previewRow(DevCloudServer &server, const ordered_json &revision, int captureCount, QColor tint)
{
    // The 720 by 405 here is repeated in the row's "width" and "height", so both places must
    // change together. Length and hash are taken from the same encoded bytes that are stored.
    const QByteArray bytes = jpeg(picture(720, 405, tint, QString::fromStdString(revision["project_name"].get<std::string>())), 80);
    const std::string sha = sha256Hex(bytes);
    const std::string path = revision["user_id"].get<std::string>() + "/" + revision["project_id"].get<std::string>()
        + "/" + revision["revision_key"].get<std::string>() + "/preview-v1-" + sha + ".jpg";
    server.putObject(QString::fromStdString(path), bytes, "image/jpeg");
    return { { "backup_id", revision["id"] }, { "user_id", revision["user_id"] },
        { "project_id", revision["project_id"] }, { "revision_key", revision["revision_key"] },
        { "storage_path", path }, { "byte_length", bytes.size() }, { "sha256", sha }, { "media_type", "image/jpeg" },
        { "width", 720 }, { "height", 405 }, { "capture_count", captureCount }, { "variant_version", 1 },
        { "created_at", now() } };
}

// Stores a card image and returns its row. Unlike a preview's, the path holds no revision key,
// only the capture id and the hash; the row itself names the source revision. `captureId` should
// be a capture of that revision's package.
ordered_json cardImageRow(DevCloudServer &server, const ordered_json &revision, const QString &captureId)
{
    const QByteArray bytes = jpeg(picture(720, 405, QColor(0x2f, 0x6f, 0x4f), QStringLiteral("Naslovnica")), 80);
    const std::string sha = sha256Hex(bytes);
    const std::string path = revision["user_id"].get<std::string>() + "/" + revision["project_id"].get<std::string>()
        + "/card-images/v1/" + captureId.toStdString() + "-" + sha + ".jpg";
    server.putObject(QString::fromStdString(path), bytes, "image/jpeg");
    return { { "asset_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() },
        { "user_id", revision["user_id"] }, { "project_id", revision["project_id"] },
        { "source_backup_id", revision["id"] }, { "source_revision_key", revision["revision_key"] },
        { "capture_id", captureId.toStdString() }, { "storage_path", path }, { "byte_length", bytes.size() },
        { "sha256", sha }, { "media_type", "image/jpeg" }, { "width", 720 }, { "height", 405 },
        { "variant_version", 1 }, { "generation", 1 }, { "asset_created_at", now() }, { "selected_at", now() } };
}

// Adds photos until their encoded sizes together exceed `bytes`; a sum exactly equal still gets
// one more. For kMultipartBytes that means more than 41943040 + 1048576 = 42991616 bytes.
QList<QByteArray> noisyPhotosOver(qint64 bytes)
{
    QList<QByteArray> list;
    qint64 total = 0;
    for (int i = 0; total <= bytes; ++i) {
        list.append(noisyPhoto(i));
        total += list.last().size();
    }
    return list;
}

// Over the single-object limit (40 MiB), so the package is stored in parts.
constexpr qint64 kMultipartBytes = 41943040 + (1 << 20);

// A colleague whose team "Ekipa Kolega" shares the project "skupni-objekt" (stored whole, with a card
// image) with the demo account, and with the large seed also "skupni-velik" (stored in parts, with
// only a preview); the colleague's second team "Ekipa Vrh" waits for the demo account to accept its
// invitation.
void seedColleague(DevCloudServer &server, const QString &workFolder, const DevCloudDemoAccount &demo,
    ordered_json &previews, ordered_json &cardImages, const QList<QByteArray> &largePhotos)
{
    const QString colleagueEmail = QStringLiteral("kolega@zorvel.test");
    const QString colleague = server.addUser(colleagueEmail, QStringLiteral("zorvel-kolega"));
    const QString project = QStringLiteral("skupni-objekt");
    const QColor tint(0x3a, 0x6e, 0x8c);
    const DemoPackage shared = writePackage(workFolder, project, QStringLiteral("Skupni objekt"),
        photos(2, tint, QStringLiteral("Skupni objekt ")), QSize(kPhotoWidth, kPhotoHeight),
        QStringLiteral("skupni-objekt.zorvel"));
    const ordered_json revision = server.seedRevision(colleague, project, QStringLiteral("Skupni objekt"), shared.file);
    previews.push_back(previewRow(server, revision, 2, tint));
    cardImages.push_back(cardImageRow(server, revision, shared.captureIds.first()));

    // Membership, attached project and grant are separate records: the demo account joins, the
    // project is attached, then access to it is granted. The history entries follow the same
    // order.
    const QString sharing = server.addTeam(colleague, QStringLiteral("Ekipa Kolega"));
    server.addTeamAudit(sharing, QStringLiteral("team_created"), colleagueEmail);
    server.addTeamMember(sharing, demo.userId, QStringLiteral("member"));
    server.addTeamAudit(sharing, QStringLiteral("invitation_accepted"), demo.email, demo.email);
    server.addTeamProject(sharing, colleague, project);
    server.addTeamAudit(sharing, QStringLiteral("project_attached"), colleagueEmail, {}, QStringLiteral("Skupni objekt"));
    server.addTeamGrant(sharing, demo.userId, colleague, project);
    server.addTeamAudit(sharing, QStringLiteral("project_access_granted"), colleagueEmail, demo.email,
        QStringLiteral("Skupni objekt"));
    // An empty list means the seed runs without the large project, and this block is skipped.
    if (!largePhotos.isEmpty()) {
        const QString large = QStringLiteral("skupni-velik");
        const QString largeName = QStringLiteral("Skupni velik objekt");
        const DemoPackage parts = writePackage(workFolder, large, largeName, largePhotos, QSize(4032, 3024),
            QStringLiteral("skupni-velik.zorvel"));
        const ordered_json largeRevision = server.seedRevision(colleague, large, largeName, parts.file);
        previews.push_back(previewRow(server, largeRevision, int(parts.captureIds.size()), tint.darker(130)));
        server.addTeamProject(sharing, colleague, large);
        server.addTeamGrant(sharing, demo.userId, colleague, large);
        server.addTeamAudit(sharing, QStringLiteral("project_access_granted"), colleagueEmail, demo.email, largeName);
    }

    const QString inviting = server.addTeam(colleague, QStringLiteral("Ekipa Vrh"));
    server.addTeamAudit(inviting, QStringLiteral("team_created"), colleagueEmail);
    server.addTeamProject(inviting, colleague, project);
    server.addTeamAudit(inviting, QStringLiteral("project_attached"), colleagueEmail, {}, QStringLiteral("Skupni objekt"));
    // The invitation offers the project attached to this team just above. The demo account is not
    // added as a member here, so the invitation stays pending.
    server.addTeamInvitation(
        inviting, demo.email, { { colleague, project } }, QStringLiteral("pending"), std::nullopt, kDevCloudDemoInvitationId);
    server.addTeamAudit(inviting, QStringLiteral("invitation_created"), colleagueEmail, demo.email);
}

} // namespace

// Creates the demo account with its projects, then the colleague's shared ones, and returns the
// account with its user id filled in.
DevCloudDemoAccount seedDevCloudDemo(DevCloudServer &server, const QString &workFolder, bool withLargeProject)
{
    DevCloudDemoAccount account { QStringLiteral("demo@zorvel.test"), QStringLiteral("zorvel-demo"), {} };
    account.userId = server.addUser(account.email, account.password);
    const QString user = account.userId;
    const QSize size(kPhotoWidth, kPhotoHeight);
    ordered_json previews = ordered_json::array();
    ordered_json cardImages = ordered_json::array();

    const DemoPackage inbox = writePackage(workFolder, QStringLiteral("neurejeno"), QStringLiteral("Neurejeno"),
        photos(4, QColor(0x55, 0x66, 0x88), QStringLiteral("Neurejeno ")), size, QStringLiteral("neurejeno.zorvel"));
    const ordered_json inboxRevision = server.seedRevision(user, QStringLiteral("neurejeno"), QStringLiteral("Neurejeno"), inbox.file);
    previews.push_back(previewRow(server, inboxRevision, 4, QColor(0x55, 0x66, 0x88)));

    const QString house = QStringLiteral("hisa-novak");
    const DemoPackage first = writePackage(workFolder, house, QStringLiteral("Hiša Novak"),
        photos(2, QColor(0x88, 0x55, 0x33), QStringLiteral("Hiša ")), size, QStringLiteral("hisa-1.zorvel"));
    // The house gets two revisions, with two and then three photos. Only the second one's result
    // is kept, because the preview and card image describe that revision.
    server.seedRevision(user, house, QStringLiteral("Hiša Novak"), first.file);
    const DemoPackage second = writePackage(workFolder, house, QStringLiteral("Hiša Novak"),
        photos(3, QColor(0x88, 0x55, 0x33), QStringLiteral("Hiša ")), size, QStringLiteral("hisa-2.zorvel"));
    const ordered_json houseRevision = server.seedRevision(user, house, QStringLiteral("Hiša Novak"), second.file);
    previews.push_back(previewRow(server, houseRevision, 3, QColor(0x88, 0x55, 0x33)));
    cardImages.push_back(cardImageRow(server, houseRevision, second.captureIds.first()));
    // Archives the last photo, "hisa-novak-foto-3", which only the second package contains. The
    // card image uses the first photo, so the two do not collide.
    server.addRows(QStringLiteral("zorvel_cloud_archive_items"),
        ordered_json::array({ { { "user_id", user.toStdString() }, { "project_id", house.toStdString() },
            { "item_type", "photo" }, { "item_id", second.captureIds.last().toStdString() },
            { "archived_at", now() } } }));

    QList<QByteArray> large;
    if (withLargeProject) {
        // The noise photos are generated once and reused for the colleague's large project.
        large = noisyPhotosOver(kMultipartBytes);
        const DemoPackage multipart = writePackage(workFolder, QStringLiteral("velik-projekt"),
            QStringLiteral("Velik projekt"), large, QSize(4032, 3024), QStringLiteral("velik.zorvel"));
        server.seedRevision(user, QStringLiteral("velik-projekt"), QStringLiteral("Velik projekt"), multipart.file);
    }
    seedColleague(server, workFolder, account, previews, cardImages, large);
    // Set after seedColleague, which appends its own rows to both arrays.
    server.setCatalog(QStringLiteral("list_zorvel_project_previews"), previews);
    server.setCatalog(QStringLiteral("list_zorvel_project_card_images"), cardImages);
    return account;
}

// Returns the accounts in list order, and the code below picks roles by index: 0 is the viewer
// administrator, 1 a team member, 2 blocked and 3 the team's owner.
QList<DevCloudDemoAccount> seedDevCloudAdministration(DevCloudServer &server)
{
    QList<DevCloudDemoAccount> accounts {
        { QStringLiteral("skrbnik@zorvel.test"), QStringLiteral("zorvel-skrbnik"), {} },
        { QStringLiteral("ana.kovac@zorvel.test"), QStringLiteral("zorvel-ana"), {} },
        { QStringLiteral("blaz.horvat@zorvel.test"), QStringLiteral("zorvel-blaz"), {} },
        { QStringLiteral("cvetka.zupan@zorvel.test"), QStringLiteral("zorvel-cvetka"), {} },
    };
    // Iterating by reference stores each new id in the list itself; the calls below need those
    // ids.
    for (DevCloudDemoAccount &account : accounts)
        account.userId = server.addUser(account.email, account.password);
    server.setViewerAdmin(accounts[0].userId, true);
    server.setUserBlocked(accounts[2].userId, true);
    const QString team = server.addTeam(accounts[3].userId, QStringLiteral("Ekipa Zupan"));
    server.addTeamMember(team, accounts[1].userId, QStringLiteral("member"));
    return accounts;
}
