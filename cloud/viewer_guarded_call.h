#pragma once

// What one caller of the transport's guarded call (teams, administration) makes of its outcomes:
// the guard's own stops become the caller's exceptions, and every other failure of the confirmation
// or the call is mapped by the caller's table after the account has been checked again.

#include <exception>
#include <functional>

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
