#pragma once

// The records of the administrator calls. The page is read with the reader of its items, which
// the administration code supplies.

#include "src/errors/viewer_cloud_failures.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// One page of the administrator user list: at most 100 items and the number of users the search
// finds in all (at least the number of items).
template <typename Item> struct ViewerAdminUserPage
{
    static constexpr std::size_t kMaxItems = 100;

    std::vector<Item> items;
    qint64 total = 0;

    // Throws ViewerAdminException(invalidResponse) for anything but such a page; the item reader's
    // own failures pass through.
    static ViewerAdminUserPage fromJson(
        const nlohmann::ordered_json &value, const std::function<Item(const nlohmann::ordered_json &)> &itemReader)
    {
        const auto invalid = [] { return ViewerAdminException(ViewerAdminFailure::invalidResponse); };
        if (!value.is_object())
            throw invalid();
        const auto items = value.find("items");
        const auto total = value.find("total");
        if (items == value.end() || total == value.end() || !items->is_array() || !total->is_number_integer())
            throw invalid();
        const qint64 count = total->is_number_unsigned() && total->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
            ? -1
            : total->get<qint64>();
        if (count < 0 || items->size() > kMaxItems || count < qint64(items->size()))
            throw invalid();
        ViewerAdminUserPage page;
        page.total = count;
        page.items.reserve(items->size());
        for (const nlohmann::ordered_json &item : *items)
            page.items.push_back(itemReader(item));
        return page;
    }
};
