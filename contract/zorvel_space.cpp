/*
 * Copies, checks and converts one space record to and from JSON. fromJson ends with validate; the
 * copyWith overloads do not call it, so a caller that changes the name, project or position
 * validates the copy itself if it needs the guarantee.
 */
#include "contract/zorvel_space.h"

#include "contract/json_record_reader.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

#include <algorithm>

namespace {

// Names and tags are measured after trimming, notes as stored, with surrounding blanks counted.
// QString::size counts UTF-16 units, so an emoji outside the basic plane takes two of the 2000 for
// notes.
constexpr qsizetype kMaxNameLength = 80;
constexpr qsizetype kMaxNotesLength = 2000;
constexpr qsizetype kMaxTags = 20;
constexpr qsizetype kMaxTagLength = 30;

} // namespace

ZorvelSpace ZorvelSpace::copyWith(QString newFolderId, Timestamp newUpdatedAt) const
{
    // An empty Changes leaves name, project and position as they are, so both overloads share one
    // copying path.
    return copyWith(std::move(newFolderId), newUpdatedAt, Changes{});
}

ZorvelSpace ZorvelSpace::copyWith(QString newFolderId, Timestamp newUpdatedAt, const Changes &changes) const
{
    ZorvelSpace result = *this;
    // Folder and time are replaced on every copy; to keep the old folder, the caller passes it
    // again.
    result.folderId = std::move(newFolderId);
    result.updatedAt = newUpdatedAt;
    if (changes.name)
        result.name = *changes.name;
    // Project and folder are set independently, and nothing here checks that the folder belongs to
    // the project.
    if (changes.projectId)
        result.projectId = *changes.projectId;
    if (changes.sortOrder)
        result.sortOrder = *changes.sortOrder;
    return result;
}

void ZorvelSpace::validate() const
{
    // all_of is true for an empty list, so a space without tags passes. Repeated tags are not
    // refused, and each counts towards the limit of 20.
    const bool tagsValid = tags.size() <= kMaxTags && std::all_of(tags.begin(), tags.end(), [](const QString &tag) {
        return hasTrimmedLengthWithin(tag, 1, kMaxTagLength);
    });
    const bool valid = isNotBlankText(id) && isNotBlankText(projectId) && isNotBlankText(folderId)
        && hasTrimmedLengthWithin(name, 1, kMaxNameLength) && notes.size() <= kMaxNotesLength && sortOrder >= 0
        && tagsValid;
    if (!valid)
        throw FormatException(QStringLiteral("Space metadata is invalid."));
}

ZorvelSpace ZorvelSpace::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("space"));
    ZorvelSpace space;
    space.id = reader.requiredText("id");
    space.projectId = reader.requiredText("projectId");
    space.folderId = reader.requiredText("folderId");
    space.name = reader.requiredText("name");
    space.notes = reader.textOrEmpty("notes");
    space.tags = reader.textList("tags");
    space.sortOrder = reader.integerOr("sortOrder", 0);
    space.createdAt = reader.requiredTimestamp("createdAt");
    space.updatedAt = reader.requiredTimestamp("updatedAt");
    space.validate();
    return space;
}

nlohmann::ordered_json ZorvelSpace::toJson() const
{
    // An explicit array, so that no tags are written as [] and not as null.
    nlohmann::ordered_json tagArray = nlohmann::ordered_json::array();
    for (const QString &tag : tags)
        tagArray.push_back(tag.toStdString());
    return nlohmann::ordered_json{
        {"id", id.toStdString()},
        {"projectId", projectId.toStdString()},
        {"folderId", folderId.toStdString()},
        {"name", name.toStdString()},
        {"notes", notes.toStdString()},
        {"tags", std::move(tagArray)},
        {"sortOrder", sortOrder},
        {"createdAt", createdAt.toIso8601Utc().toStdString()},
        {"updatedAt", updatedAt.toIso8601Utc().toStdString()},
    };
}
