#pragma once

#include <QString>

// A version 4 UUID from 16 bytes of OpenSSL's secure generator, in lower case, grouped 8-4-4-4-12.
// Throws StateError when the generator fails.
QString viewerUuidV4();
