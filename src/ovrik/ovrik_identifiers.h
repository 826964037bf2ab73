#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// The identifier and name rules of the Ovrik bridge. Each check returns the accepted text or throws
// ViewerOvrikBridgeException with code "invalid_request".

// A lower-case UUID of versions 1 to 5.
bool isOvrikUuid(const QString &text);
QString ovrikUuid(const nlohmann::ordered_json *value);
QString ovrikUuid(const QString &text);

// A new random UUID of version 4 in lower case, from a cryptographically secure generator.
QString newOvrikConnectionId();

// An id on the viewer's side: 1 to 100 of A-Z, a-z, 0-9, ".", "_" and "-", neither "." nor "..".
QString ovrikDestinationId(const nlohmann::ordered_json *value);

// A text without U+0000..U+001F whose trimmed length is 1 to 80 UTF-16 code units; gives the trimmed text.
QString ovrikName(const nlohmann::ordered_json *value);
