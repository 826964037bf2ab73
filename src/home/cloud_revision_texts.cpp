/*
 * Turns a revision's place in its project's list into the number and title the user reads, and
 * formats byte counts and timestamps for display. The title and the latest check both start from
 * the lookup by id, so a revision that is not listed is treated like the newest, not as an error.
 * Nothing is stored between calls.
 */
#include "src/home/cloud_revision_texts.h"

#include <QDateTime>

std::optional<qsizetype> cloudRevisionPosition(const ViewerCloudProject &project, const ViewerCloudBackup &revision)
{
    for (qsizetype index = 0; index < project.revisions.size(); ++index)
        if (project.revisions[index].id == revision.id)
            return index;
    return std::nullopt;
}

int cloudRevisionNumber(qsizetype count, qsizetype position)
{
    // With 5 revisions, position 0 gives 5 and position 4 gives 1. A revision keeps its number
    // when a newer one is put in front, since count and position both grow by one.
    return int(count - position);
}

bool isLatestCloudRevision(const ViewerCloudProject &project, const ViewerCloudBackup &revision)
{
    return cloudRevisionPosition(project, revision).value_or(0) == 0;
}

QString cloudRevisionTitle(const ViewerCloudProject &project, const ViewerCloudBackup &revision)
{
    const std::optional<qsizetype> position = cloudRevisionPosition(project, revision);
    if (!position || *position == 0)
        return QStringLiteral("projekt ") + project.projectName;
    return QStringLiteral("različico %1 projekta ").arg(cloudRevisionNumber(project.revisions.size(), *position))
        + project.projectName;
}

QString formatCloudBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const auto withComma = [](double value, const char *unit) {
        return QString::number(value, 'f', 1).replace(u'.', u',') + u' ' + QLatin1String(unit);
    };
    // 1536 bytes gives 1.5, which is below 1024 and so becomes "1,5 KB"; larger values are divided
    // again for the next unit.
    double value = double(bytes) / 1024;
    if (value < 1024)
        return withComma(value, "KB");
    value /= 1024;
    if (value < 1024)
        return withComma(value, "MB");
    return withComma(value / 1024, "GB");
}

QString formatCloudDate(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    return local.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" ob ")
        + local.toString(QStringLiteral("HH:mm"));
}
