#pragma once

#include "contract/timestamp.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

// One space (room) of a project, held by a folder. A plain immutable value: every field is given
// on construction (fields in declaration order) and nothing is checked there; call validate.
struct ZorvelSpace
{
    QString id;
    QString projectId;
    QString folderId;
    QString name;
    QString notes;
    QStringList tags;
    // Position inside its folder, ascending.
    qint64 sortOrder = 0;
    Timestamp createdAt;
    Timestamp updatedAt;

    // Optional arguments of copyWith; an unset member keeps the old value. Members carry empty
    // initializers so that callers may name only what they change.
    struct Changes
    {
        std::optional<QString> name{};
        std::optional<QString> projectId{};
        std::optional<qint64> sortOrder{};
    };
    // A copy in `newFolderId`, changed at `newUpdatedAt`; id, notes, tags and createdAt are kept.
    ZorvelSpace copyWith(QString newFolderId, Timestamp newUpdatedAt) const;
    ZorvelSpace copyWith(QString newFolderId, Timestamp newUpdatedAt, const Changes &changes) const;

    // Throws FormatException "Space metadata is invalid." when a rule fails.
    void validate() const;

    // Reads and validates. Throws TypeError for a missing or wrongly typed member and
    // FormatException for a bad time stamp or a failed check.
    static ZorvelSpace fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};
