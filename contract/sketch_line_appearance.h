#pragma once

#include "contract/enum_names.h"

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <optional>

enum class SketchLineColor { teal, cyan, green, amber, orange, red, pink, purple, blue, white, gray };
template <>
struct EnumNames<SketchLineColor>
{
    static constexpr std::array<std::string_view, 11> names{
        "teal", "cyan", "green", "amber", "orange", "red", "pink", "purple", "blue", "white", "gray"};
};

// The opaque colour a named colour stands for, 0xAARRGGBB.
quint32 sketchLineColorArgb(SketchLineColor color);

enum class SketchLinePattern { solid, dashed };
template <>
struct EnumNames<SketchLinePattern>
{
    static constexpr std::array<std::string_view, 2> names{"solid", "dashed"};
};

enum class SketchLineVisualStyle { pelvarPrecision, architectural, fieldContrast, minimalTechnical, surveyTarget };
template <>
struct EnumNames<SketchLineVisualStyle>
{
    static constexpr std::array<std::string_view, 5> names{
        "pelvarPrecision", "architectural", "fieldContrast", "minimalTechnical", "surveyTarget"};
};

enum class SketchManualLineDecoration { none, hatch, doubleHatch, crossHatch, wave };
template <>
struct EnumNames<SketchManualLineDecoration>
{
    static constexpr std::array<std::string_view, 5> names{"none", "hatch", "doubleHatch", "crossHatch", "wave"};
};

// Per-line look overrides written by the phone app; kept unchanged through every edit and write.
struct SketchLineAppearance
{
    std::optional<SketchLineVisualStyle> lineVisualStyle;
    std::optional<SketchLineVisualStyle> endpointStyle;
    double endpointScale = 1;
    double widthScale = 1;
    std::optional<SketchLinePattern> pattern;
    std::optional<SketchLinePattern> extensionPattern;
    std::optional<double> extensionWidthScale;
    std::optional<double> extensionOpacity;
    std::optional<double> extensionGap;
    std::optional<double> extensionOvershoot;
    SketchManualLineDecoration manualDecoration = SketchManualLineDecoration::hatch;
    double manualDecorationScale = 1;

    // Builds and validates; throws FormatException.
    static SketchLineAppearance fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    // Throws FormatException "Videz črte ni veljaven." when a value is out of range.
    void validate() const;
};
