// The project, floor level, folder, space and capture (location, perspective correction) readers,
// each tried on the root value and on every member of a root object; whatever one reads must write
// and read back unchanged.

#include "contract/json_reading.h"
#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"
#include "fuzz/fuzz_support.h"

#include <QtGlobal>

using namespace fuzz_support;

namespace {

template <typename Record> void tryRecord(const Json &json, const char *name)
{
    if (const std::optional<Record> record = readOrNone([&] { return Record::fromJson(json); }))
        expectRoundTrip(*record, name);
}

void tryEveryRecord(const Json &json)
{
    tryRecord<ZorvelProject>(json, "a project does not write and read back unchanged");
    tryRecord<ZorvelFloorLevel>(json, "a floor level does not write and read back unchanged");
    tryRecord<ZorvelFolder>(json, "a folder does not write and read back unchanged");
    tryRecord<ZorvelSpace>(json, "a space does not write and read back unchanged");
    tryRecord<ZorvelCaptureLocation>(json, "a capture location does not write and read back unchanged");
    tryRecord<PhotoPerspectiveCorrection>(json, "a perspective correction does not write and read back unchanged");
}

} // namespace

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
    tryEveryRecord(*json);
    if (json->is_object()) {
        for (const auto &member : json->items())
            tryEveryRecord(member.value());
    }
    return 0;
}
