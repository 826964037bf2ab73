#pragma once

#include <QString>

#include <functional>

// Handles Ovrik requests one after another. The page makes it at set-up and keeps it for its life.
class ViewerOvrikBridgeService
{
public:
    // What the service asks of the page.
    struct Callbacks
    {
        // True while the page cannot take a request for that cloud project (it is blocked, or a
        // tab holding the project has unsaved edits).
        std::function<bool(const QString &cloudProjectId)> isProjectBusy;
    };

    virtual ~ViewerOvrikBridgeService() = default;
};
