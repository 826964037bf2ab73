#pragma once

#include "contract/model_errors.h"

#include <QString>

#include <optional>

namespace structure_test {

// The message of the format error `call` throws, or nothing when it goes through.
template <typename Call> std::optional<QString> refusalOf(Call &&call)
{
    try {
        call();
    } catch (const FormatException &error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace structure_test
