#pragma once

// Sorts the failure of a cloud read into the class the user is told about. The rules form one
// ordered table; the first rule that matches decides, and every failure gets a class.

#include "src/errors/viewer_cloud_failures.h"

#include <exception>
#include <optional>
#include <span>

#include <QString>

// What the rules look at, read once from the failure.
struct ViewerCloudLoadFailureFacts
{
    enum class Kind {
        loadException,
        auth,
        rest,
        format,
        type,
        timeout,
        socket,
        httpLayer, // TLS, a malformed HTTP exchange, another HTTP client failure, an unusable status
        other,
    };
    Kind kind = Kind::other;
    std::optional<ViewerCloudLoadIssue> carriedIssue;
    std::optional<QString> code;
    QString message;
    bool retryable = false;
    bool missingSession = false;
    // The transport's test for a failure that needs a new sign-in.
    bool requiresSignIn = false;

    static ViewerCloudLoadFailureFacts of(const std::exception_ptr &error);
};

struct ViewerCloudLoadIssueRule
{
    const char *name;
    bool (*matches)(const ViewerCloudLoadFailureFacts &facts);
    // None: the issue the failure carries.
    std::optional<ViewerCloudLoadIssue> issue;
};

// The rules in the order they are tried.
std::span<const ViewerCloudLoadIssueRule> viewerCloudLoadIssueRules();

ViewerCloudLoadIssue classifyViewerCloudLoadIssue(const std::exception_ptr &error);
