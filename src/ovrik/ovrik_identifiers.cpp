/*
 * Checks the ids and names that reach the bridge and makes new connection ids. The checks that
 * take a JSON value first go through stringOf, so an absent member and one that is not a text end
 * alike in a ViewerOvrikBridgeException, not in a JSON type error. Ids come back as they were
 * given, while names come back trimmed.
 */
#include "src/ovrik/ovrik_identifiers.h"

#include "contract/text_rules.h"
#include "src/ovrik/viewer_ovrik_bridge_exception.h"

#include <QRegularExpression>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

const QString kInvalidRequest = QStringLiteral("invalid_request");

// Whole-text patterns: a plain "$" would also match before a final line feed.
const QRegularExpression kUuidPattern(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
const QRegularExpression kDestinationPattern(
    QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,100}")));

// Sets `isString` apart from the result, because an empty text in the JSON and a missing value
// both give an empty QString.
QString stringOf(const nlohmann::ordered_json *value, bool &isString)
{
    isString = value != nullptr && value->is_string();
    return isString ? QString::fromStdString(value->get_ref<const std::string &>()) : QString();
}

} // namespace

bool isOvrikUuid(const QString &text)
{
    return text.size() == 36 && kUuidPattern.match(text).hasMatch();
}

QString ovrikUuid(const QString &text)
{
    if (!isOvrikUuid(text))
        throw ViewerOvrikBridgeException(kInvalidRequest, QStringLiteral("Identiteta povezave Ovrik ni veljavna."));
    return text;
}

QString ovrikUuid(const nlohmann::ordered_json *value)
{
    bool isString = false;
    const QString text = stringOf(value, isString);
    if (!isString)
        throw ViewerOvrikBridgeException(kInvalidRequest, QStringLiteral("Identiteta povezave Ovrik ni veljavna."));
    return ovrikUuid(text);
}

QString newOvrikConnectionId()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("The secure random generator failed.");
    // Byte 6 gets version 4 in its high half and byte 8 the variant in its top two bits: 0xAB
    // becomes 0x4B, and 0xFF becomes 0xBF. Without this most random ids would fail isOvrikUuid.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
    return hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

QString ovrikDestinationId(const nlohmann::ordered_json *value)
{
    bool isString = false;
    const QString text = stringOf(value, isString);
    // The pattern allows dots, so "." and ".." would match it and have to be refused by name.
    if (!isString || text == u"." || text == u".." || !kDestinationPattern.match(text).hasMatch())
        throw ViewerOvrikBridgeException(kInvalidRequest, QStringLiteral("Ciljna identiteta Zorvel ni veljavna."));
    return text;
}

QString ovrikName(const nlohmann::ordered_json *value)
{
    bool isString = false;
    const QString text = stringOf(value, isString);
    // Looks at the untrimmed text, so a name that merely ends in a line feed is refused too.
    const bool hasControl = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
    if (!isString || hasControl || !hasTrimmedLengthWithin(text, 1, 80)) {
        throw ViewerOvrikBridgeException(
            kInvalidRequest, QStringLiteral("Ime projekta in vsakega prostora mora vsebovati od 1 do 80 znakov."));
    }
    return trimmedText(text);
}
