#pragma once

#include <QString>

#include <optional>

// The connection dialog's answer: the signed-in account's existing cloud project to link, or none
// for a new cloud project. A dismissed dialog gives no choice at all.
struct ViewerOvrikConnectionChoice
{
    std::optional<QString> zorvelProjectId;

    bool operator==(const ViewerOvrikConnectionChoice &) const = default;
};
