/*
 * Gives the administration readers their JSON lookups and strict checks, and builds random ids. A
 * typical read calls member, tests the pointer, then calls textOf or a number or time check; those
 * checks answer with none for unfit input, so the caller picks its own exception.
 */
#include "src/admin/viewer_admin_reading.h"

#include <QRegularExpression>

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

using nlohmann::ordered_json;

namespace viewer_admin_reading {

// The pointer refers into `object`, so it is good only while that JSON lives unchanged.
const ordered_json *member(const ordered_json &object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool absentOrNull(const ordered_json *value)
{
    return value == nullptr || value->is_null();
}

QString textOf(const ordered_json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// 9223372036854775807 passes and 9223372036854775808 gives none, so the conversion to qint64
// cannot overflow.
std::optional<qint64> nonNegativeInteger(const ordered_json *value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return qint64(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number < 0 ? std::nullopt : std::optional<qint64>(number);
    }
    return std::nullopt;
}

std::optional<Timestamp> strictTime(QStringView text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T([0-9]{2}):[0-9]{2}:[0-9]{2}(?:\\.[0-9]{1,6})?"
                       "(?:Z|[+-][0-9]{2}:[0-9]{2})")));
    const QRegularExpressionMatch match = pattern.match(text.toString());
    // The pattern lets any two digits stand as the hour; T24:00:00 matches it and is refused here,
    // before the parser sees it.
    if (!match.hasMatch() || match.capturedView(1).toInt() > 23)
        return std::nullopt;
    return Timestamp::parseIso8601(text);
}

bool hasControlOtherThanLineBreaks(QStringView text)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if ((unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D) || unit == 0x7F)
            return true;
    }
    return false;
}

QString randomUuidV4()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("The secure random generator failed.");
    // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xAB
    // turns into 0x4B in the first, 0xFF into 0xBF in the second.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += QLatin1Char(digits[bytes[i] >> 4]);
        text += QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace viewer_admin_reading
