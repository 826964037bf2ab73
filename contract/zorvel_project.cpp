/*
 * Copies project and floor level records and converts them to and from JSON, the project handling
 * its levels through the level's own fromJson and toJson. Neither reader checks content beyond
 * what the member reads demand, so blank names or negative positions are not refused here.
 */
#include "contract/zorvel_project.h"

#include "contract/contract_support.h"
#include "contract/json_record_reader.h"

using contract_support::givenOr;

namespace {

// Starting from array() makes an empty list come out as []; a default-constructed JSON value would
// be null.
nlohmann::ordered_json textListJson(const QStringList &texts)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

} // namespace

ZorvelFloorLevel ZorvelFloorLevel::copyWith(const Changes &changes) const
{
    // Built field by field instead of from a copy of the whole record, so a field added to the
    // level must be listed here too or the copy gets its default. The id cannot be changed.
    return ZorvelFloorLevel{
        .id = id,
        .name = givenOr(changes.name, name),
        .sortOrder = givenOr(changes.sortOrder, sortOrder),
    };
}

ZorvelFloorLevel ZorvelFloorLevel::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("floorLevel"));
    ZorvelFloorLevel level;
    level.id = reader.requiredText("id");
    level.name = reader.requiredText("name");
    level.sortOrder = reader.integerOr("sortOrder", 0);
    return level;
}

nlohmann::ordered_json ZorvelFloorLevel::toJson() const
{
    return nlohmann::ordered_json{
        {"id", id.toStdString()},
        {"name", name.toStdString()},
        {"sortOrder", sortOrder},
    };
}

ZorvelProject ZorvelProject::copyWith(const Changes &changes) const
{
    ZorvelProject result = *this;
    result.name = givenOr(changes.name, name);
    // The list is replaced as a whole, not merged by id: a given empty list removes all levels, an
    // unset one keeps them.
    result.floorLevels = givenOr(changes.floorLevels, floorLevels);
    result.updatedAt = givenOr(changes.updatedAt, updatedAt);
    return result;
}

ZorvelProject ZorvelProject::fromJson(const nlohmann::ordered_json &json)
{
    const JsonRecordReader reader(json, QStringLiteral("project"));
    ZorvelProject project;
    project.id = reader.requiredText("id");
    project.name = reader.requiredText("name");
    project.createdAt = reader.requiredTimestamp("createdAt");
    project.updatedAt = reader.requiredTimestamp("updatedAt");
    project.address = reader.textOrEmpty("address");
    project.clientName = reader.textOrEmpty("clientName");
    project.notes = reader.textOrEmpty("notes");
    project.tags = reader.textList("tags");
    // A null pointer means there is no list to read, and the project keeps its empty one.
    if (const nlohmann::ordered_json *levels = reader.optionalArray("floorLevels")) {
        project.floorLevels.reserve(qsizetype(levels->size()));
        // The levels keep the order of the array; sortOrder is read but not used for sorting. An
        // exception from one level ends the reading of the whole project.
        for (const nlohmann::ordered_json &level : *levels)
            project.floorLevels.append(ZorvelFloorLevel::fromJson(level));
    }
    project.isFavorite = reader.flagOrFalse("isFavorite");
    project.isArchived = reader.flagOrFalse("isArchived");
    project.isInbox = reader.flagOrFalse("isInbox");
    return project;
}

nlohmann::ordered_json ZorvelProject::toJson() const
{
    // Created as an array so that a project without levels writes [] and not null.
    nlohmann::ordered_json levels = nlohmann::ordered_json::array();
    for (const ZorvelFloorLevel &level : floorLevels)
        levels.push_back(level.toJson());
    return nlohmann::ordered_json{
        {"id", id.toStdString()},
        {"name", name.toStdString()},
        {"createdAt", createdAt.toIso8601Utc().toStdString()},
        {"updatedAt", updatedAt.toIso8601Utc().toStdString()},
        {"address", address.toStdString()},
        {"clientName", clientName.toStdString()},
        {"notes", notes.toStdString()},
        {"tags", textListJson(tags)},
        {"floorLevels", std::move(levels)},
        {"isFavorite", isFavorite},
        {"isArchived", isArchived},
        {"isInbox", isInbox},
    };
}
