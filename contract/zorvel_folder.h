#pragma once

#include "contract/timestamp.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// One folder of a project's tree. A plain immutable value: every field is given on construction
// (fields in declaration order) and nothing is checked there; call validate for the checks.
struct ZorvelFolder
{
    QString id;
    QString projectId;
    QString name;
    // None for a top-level folder.
    std::optional<QString> parentFolderId;
    // The folder that stands for the project itself; it has no parent.
    bool isProjectRoot = false;
    // Position among its siblings, ascending.
    qint64 sortOrder = 0;
    Timestamp createdAt;
    Timestamp updatedAt;

    // A renamed copy; every other field is kept.
    ZorvelFolder copyWith(QString newName, Timestamp newUpdatedAt) const;

    // Throws FormatException "Folder metadata is invalid." when a rule fails.
    void validate() const;

    // Reads and validates. "isProjectRoot" is true only for the JSON value true. Throws TypeError
    // for a missing or wrongly typed member and FormatException for a bad time stamp or a failed check.
    static ZorvelFolder fromJson(const nlohmann::ordered_json &json);
    // "parentFolderId" is always written, null for a top-level folder.
    nlohmann::ordered_json toJson() const;
};
