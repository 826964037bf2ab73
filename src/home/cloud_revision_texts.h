#pragma once

// The words and figures that name a cloud revision: its number, its title in status texts and the
// size and date the history dialog shows. Pure functions.

#include "cloud/viewer_cloud_records.h"

#include <QString>

#include <optional>

// The revision's position (from 0, newest first) in the project's revisions, found by id; none when
// it is not listed.
std::optional<qsizetype> cloudRevisionPosition(const ViewerCloudProject &project, const ViewerCloudBackup &revision);

// In a list of n revisions the one at position i has the number n − i (the newest is n).
int cloudRevisionNumber(qsizetype count, qsizetype position);

// True for the newest listed revision, and for a revision that is not listed.
bool isLatestCloudRevision(const ViewerCloudProject &project, const ViewerCloudBackup &revision);

// "projekt <name>" for the newest or an unlisted revision, else "različico <number> projekta <name>".
QString cloudRevisionTitle(const ViewerCloudProject &project, const ViewerCloudBackup &revision);

// "512 B", "1,5 KB", "1,0 MB", "5,0 GB": one decimal with a comma from a kibibyte up.
QString formatCloudBytes(qint64 bytes);

// "09.03.2026 ob 07:05" in local time.
QString formatCloudDate(const Timestamp &time);
