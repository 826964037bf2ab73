#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>

// Stored names of an enumeration whose values are 0..N-1 in declaration order.
// Specialise `EnumNames<E>` with `static constexpr std::array<std::string_view, N> names`.
template <typename E>
struct EnumNames;

template <typename E>
constexpr std::size_t enumCount()
{
    return EnumNames<E>::names.size();
}

template <typename E>
constexpr std::array<E, EnumNames<E>::names.size()> enumValues()
{
    std::array<E, EnumNames<E>::names.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<E>(i);
    return values;
}

template <typename E>
constexpr std::string_view enumNameView(E value)
{
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

template <typename E>
QString enumName(E value)
{
    const std::string_view name = enumNameView(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The value whose stored name equals `name` exactly, or none.
template <typename E>
std::optional<E> enumFromName(QStringView name)
{
    for (std::size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
        const std::string_view candidate = EnumNames<E>::names[i];
        if (QLatin1StringView(candidate.data(), qsizetype(candidate.size())) == name)
            return static_cast<E>(i);
    }
    return std::nullopt;
}
