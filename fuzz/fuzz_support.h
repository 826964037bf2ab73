#pragma once

// Shared pieces of the fuzz targets: the input as bytes, the outcomes a reader may refuse with,
// and the faults that stop the fuzzer (a written record that does not read back unchanged).

#include "contract/model_errors.h"

#include <QByteArrayView>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fuzz_support {

using Json = nlohmann::ordered_json;

inline QByteArrayView bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void fault(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "FUZZ FAULT: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// The record read from `json`, or none when the reader refuses it the way readers may: a model
// failure or a JSON type error. Any other exception escapes and stops the fuzzer.
template <typename Read> auto readOrNone(Read read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const ModelException &) {
    } catch (const nlohmann::json::exception &) {
    }
    return std::nullopt;
}

// What a record writes must read back and write the same JSON again.
template <typename Record> void expectRoundTrip(const Record &record, const char *name)
{
    const Json written = record.toJson();
    try {
        const Json again = Record::fromJson(written).toJson();
        if (again != written)
            fault(name, "written " + written.dump() + "\nrewritten " + again.dump());
    } catch (const std::exception &error) {
        fault(name, std::string("written ") + written.dump() + "\ndoes not read back: " + error.what());
    }
}

} // namespace fuzz_support
