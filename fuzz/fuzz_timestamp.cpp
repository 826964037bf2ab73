// The time-stamp reader: any text it accepts names an instant that writes and reads back unchanged.

#include "contract/timestamp.h"
#include "fuzz/fuzz_support.h"

#include <QString>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(bytesOf(data, size));
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(text);
    if (!parsed)
        return 0;
    const QString written = parsed->toIso8601Utc();
    if (Timestamp::parseIso8601(written) != parsed)
        fault("a read time stamp does not write and read back unchanged",
              text.toStdString() + " -> " + written.toStdString());
    return 0;
}
