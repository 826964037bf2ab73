// The manifest parser behind the package reader: decoding the bytes of "manifest.json" and checking
// every rule. The archive is taken to hold "manifest.json" and every photo a descriptor names with
// the length it declares, so that the checks after the descriptors are reached too. What it reads
// must write and read back unchanged.

#include "fuzz/fuzz_support.h"
#include "src/package/manifest_parser.h"

#include <QtGlobal>

using namespace fuzz_support;

namespace {

QHash<QString, qint64> entriesNamedBy(const Json &manifest, std::size_t manifestSize)
{
    QHash<QString, qint64> sizes{{QStringLiteral("manifest.json"), qint64(manifestSize)}};
    const auto captures = manifest.find("captures");
    if (captures == manifest.end() || !captures->is_array())
        return sizes;
    for (const Json &capture : *captures) {
        const Json *source = capture.is_object() && capture.contains("source") ? &capture["source"] : nullptr;
        if (!source || !source->is_object() || !source->contains("path") || !source->contains("byteLength"))
            continue;
        const Json &path = (*source)["path"];
        const Json &length = (*source)["byteLength"];
        if (path.is_string() && length.is_number_integer())
            sizes.insert(QString::fromStdString(path.get<std::string>()), length.get<qint64>());
    }
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<Json> manifest = readOrNone([&] { return decodeManifestBytes(bytesOf(data, size)); });
    if (!manifest)
        return 0;
    const QHash<QString, qint64> sizes = entriesNamedBy(*manifest, size);
    const std::optional<ParsedManifest> parsed = readOrNone([&] { return parseManifest(*manifest, sizes); });
    if (!parsed)
        return 0;
    expectRoundTrip(parsed->project, "a manifest's project does not write and read back unchanged");
    for (const ZorvelFolder &folder : parsed->folders)
        expectRoundTrip(folder, "a manifest's folder does not write and read back unchanged");
    for (const ZorvelSpace &space : parsed->spaces)
        expectRoundTrip(space, "a manifest's space does not write and read back unchanged");
    for (const ParsedManifestCapture &capture : parsed->captures)
        expectRoundTrip(capture.document, "a manifest's document does not write and read back unchanged");
    return 0;
}
