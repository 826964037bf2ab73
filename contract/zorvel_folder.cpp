/*
 * Copies, checks and converts one folder record to and from JSON. Reading ends with validate,
 * whereas copyWith and toJson check nothing, so a renamed copy can hold a name that validate
 * refuses.
 */
#include "contract/zorvel_folder.h"

#include "contract/json_record_reader.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

ZorvelFolder ZorvelFolder::copyWith(QString newName, Timestamp newUpdatedAt) const
{
    ZorvelFolder result = *this;
    result.name = std::move(newName);
    result.updatedAt = newUpdatedAt;
    return result;
}

void ZorvelFolder::validate() const
{
    // The name must have 1 to 80 characters after trimming. An empty optional differs from every
    // id, so a top-level folder passes the self-parent test. Only a folder that is its own direct
    // parent is caught; a longer loop cannot be seen from one record.
    const bool valid = isNotBlankText(id) && isNotBlankText(projectId) && hasTrimmedLengthWithin(name, 1, 80)
        && sortOrder >= 0 && parentFolderId != id && !(isProjectRoot && parentFolderId)
        && (!parentFolderId || isNotBlankText(*parentFolderId));
    if (!valid)
        throw FormatException(QStringLiteral("Folder metadata is invalid."));
}

ZorvelFolder ZorvelFolder::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("folder"));
    ZorvelFolder folder;
    folder.id = reader.requiredText("id");
    folder.projectId = reader.requiredText("projectId");
    folder.name = reader.requiredText("name");
    folder.parentFolderId = reader.optionalText("parentFolderId");
    const nlohmann::ordered_json *root = reader.find("isProjectRoot");
    // The type is tested before get<bool>, which would throw on another type. A missing key, null,
    // 1 or "true" therefore all read as false instead of failing.
    folder.isProjectRoot = root && root->is_boolean() && root->get<bool>();
    folder.sortOrder = reader.integerOr("sortOrder", 0);
    folder.createdAt = reader.requiredTimestamp("createdAt");
    folder.updatedAt = reader.requiredTimestamp("updatedAt");
    folder.validate();
    return folder;
}

nlohmann::ordered_json ZorvelFolder::toJson() const
{
    return nlohmann::ordered_json{
        {"id", id.toStdString()},
        {"projectId", projectId.toStdString()},
        {"name", name.toStdString()},
        {"parentFolderId", parentFolderId ? nlohmann::ordered_json(parentFolderId->toStdString()) : nullptr},
        {"isProjectRoot", isProjectRoot},
        {"sortOrder", sortOrder},
        {"createdAt", createdAt.toIso8601Utc().toStdString()},
        {"updatedAt", updatedAt.toIso8601Utc().toStdString()},
    };
}
