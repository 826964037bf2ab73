// The measurement document reader: JSON text in, a document or a format error out; what it reads
// must write and read back unchanged.

#include "contract/json_reading.h"
#include "contract/measurement_document.h"
#include "fuzz/fuzz_support.h"

#include <QtGlobal>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<Json> json = readOrNone([&] { return json_reading::parseBoundedJson(bytesOf(data, size), 64); });
    if (!json)
        return 0;
    const std::optional<MeasurementDocument> document = readOrNone([&] { return MeasurementDocument::fromJson(*json); });
    if (document)
        expectRoundTrip(*document, "a read document does not write and read back unchanged");
    return 0;
}
