#pragma once

#include "contract/timestamp.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

// The project as it travels in a package, with its floor levels. Plain immutable values: every
// field is given on construction (fields in declaration order), a change is a copy (copyWith,
// whose Changes members carry empty initializers so that callers name only what they change).
// The project has no checks of its own; the package reader tests it after reading.

struct ZorvelFloorLevel
{
    QString id;
    QString name;
    // Position among the levels, ascending.
    qint64 sortOrder = 0;

    struct Changes
    {
        std::optional<QString> name{};
        std::optional<qint64> sortOrder{};
    };
    ZorvelFloorLevel copyWith(const Changes &changes) const;

    // "id" and "name" required text; "sortOrder" an integer, 0 when absent or null.
    // Throws TypeError for a missing or wrongly typed member.
    static ZorvelFloorLevel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

struct ZorvelProject
{
    QString id;
    QString name;
    Timestamp createdAt;
    // Every written revision sets it to the time of writing.
    Timestamp updatedAt;
    QString address;
    QString clientName;
    QString notes;
    QStringList tags;
    QList<ZorvelFloorLevel> floorLevels;
    bool isFavorite = false;
    bool isArchived = false;
    // The project that collects photos not yet sorted into a project.
    bool isInbox = false;

    struct Changes
    {
        std::optional<QString> name{};
        std::optional<QList<ZorvelFloorLevel>> floorLevels{};
        std::optional<Timestamp> updatedAt{};
    };
    // Every field not given is copied unchanged.
    ZorvelProject copyWith(const Changes &changes) const;

    // "id", "name", "createdAt", "updatedAt" required; the rest optional (absent or null: empty
    // text, empty lists, false). Throws TypeError for a missing or wrongly typed member and
    // FormatException for a time stamp that does not parse.
    static ZorvelProject fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};
