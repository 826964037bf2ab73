#pragma once

// What one caller of the transport's guarded call (teams, administration) makes of its outcomes:
// the guard's own stops become the caller's exceptions, and every other failure of the confirmation
// or the call is mapped by the caller's table after the account has been checked again.

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// The text under `key` of an answer body that is an object; none when the body is no object or the
// member is missing or no string (an error body's "error" and "reason").
inline std::optional<std::string> guardedAnswerText(const nlohmann::ordered_json &body, const char *key)
{
    if (!body.is_object())
        return std::nullopt;
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

enum class ViewerGuardStop { signInRequired, accountChanged };

struct ViewerGuardedCallMapping
{
    // Throws the caller's exception for a stop of the guard.
    std::function<void(ViewerGuardStop stop)> raise;
    // True for the caller's own failures, which pass unchanged.
    std::function<bool(const std::exception_ptr &error)> passes;
    // Throws the caller's exception for any other failure; `dispatched` tells whether the call itself
    // had been sent (the confirmation of the user succeeded).
    std::function<void(const std::exception_ptr &error, bool dispatched)> map;
};
