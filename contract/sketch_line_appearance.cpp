/*
 * Converts a line's look overrides between JSON and the struct. Reading fills absent values with
 * defaults or leaves them empty, then validates the result; writing emits the empty ones not at
 * all, so they are empty again when read back.
 */
#include "contract/sketch_line_appearance.h"

#include "contract/json_reading.h"

using namespace json_reading;

namespace {

// Number members are read only when present and not null; absent or null keep the default.
std::optional<double> readNumber(const Json &json, std::string_view key)
{
    // The path names the member for error reporting. The key's size is passed along because a
    // string_view need not end in a null character.
    QString path = QStringLiteral("appearance.");
    path += QLatin1StringView(key.data(), qsizetype(key.size()));
    return optionalFiniteNumber(member(json, key), path);
}

template <typename E> void writeEnumIfSet(Json &json, const char *key, const std::optional<E> &value)
{
    if (value)
        json[key] = enumNameView(*value);
}

void writeNumberIfSet(Json &json, const char *key, const std::optional<double> &value)
{
    if (value)
        json[key] = *value;
}

} // namespace

SketchLineAppearance SketchLineAppearance::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"appearance");
    SketchLineAppearance appearance;
    // These styles stay empty when no known name is found, whereas manualDecoration falls back to
    // hatch.
    appearance.lineVisualStyle = enumByNameIfKnown<SketchLineVisualStyle>(member(json, "lineVisualStyle"));
    appearance.endpointStyle = enumByNameIfKnown<SketchLineVisualStyle>(member(json, "endpointStyle"));
    appearance.manualDecoration = enumByNameIfKnown<SketchManualLineDecoration>(member(json, "manualDecoration"))
                                      .value_or(SketchManualLineDecoration::hatch);
    appearance.pattern = enumByNameIfKnown<SketchLinePattern>(member(json, "pattern"));
    appearance.extensionPattern = enumByNameIfKnown<SketchLinePattern>(member(json, "extensionPattern"));

    // The three plain scales default to 1, but the extension values stay optional, so "not set"
    // remains distinct from any number.
    appearance.endpointScale = readNumber(json, "endpointScale").value_or(1);
    appearance.widthScale = readNumber(json, "widthScale").value_or(1);
    appearance.extensionWidthScale = readNumber(json, "extensionWidthScale");
    appearance.extensionOpacity = readNumber(json, "extensionOpacity");
    appearance.extensionGap = readNumber(json, "extensionGap");
    appearance.extensionOvershoot = readNumber(json, "extensionOvershoot");
    appearance.manualDecorationScale = readNumber(json, "manualDecorationScale").value_or(1);

    // Ranges are checked only once all members are read, so a caller never receives an appearance
    // outside them.
    appearance.validate();
    return appearance;
}

nlohmann::ordered_json SketchLineAppearance::toJson() const
{
    // The ordered JSON keeps insertion order, so the order of these statements is the order of the
    // output. Members with defaults are written even if the input lacked them.
    Json json = Json::object();
    writeEnumIfSet(json, "lineVisualStyle", lineVisualStyle);
    writeEnumIfSet(json, "endpointStyle", endpointStyle);
    json["manualDecoration"] = enumNameView(manualDecoration);
    json["manualDecorationScale"] = manualDecorationScale;
    json["endpointScale"] = endpointScale;
    json["widthScale"] = widthScale;
    writeEnumIfSet(json, "pattern", pattern);
    writeEnumIfSet(json, "extensionPattern", extensionPattern);
    writeNumberIfSet(json, "extensionWidthScale", extensionWidthScale);
    writeNumberIfSet(json, "extensionOpacity", extensionOpacity);
    writeNumberIfSet(json, "extensionGap", extensionGap);
    writeNumberIfSet(json, "extensionOvershoot", extensionOvershoot);
    return json;
}
