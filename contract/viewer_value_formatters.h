#pragma once

#include "contract/measurement_document.h"
#include "contract/sketch_line_appearance.h"
#include "contract/timestamp.h"

#include <QString>

// Slovenian labels of the document's enumerations; any value without a label gives its own name.
QString viewerEnumLabel(MeasurementUnit value);
QString viewerEnumLabel(MeasurementAuditAction value);
QString viewerEnumLabel(SketchLinePattern value);
QString viewerEnumLabel(SketchMarkerKind value);
QString viewerEnumLabel(SketchMarkerSymbol value);
QString viewerEnumLabel(SketchLineColor value);

// Local time as DD.MM.YYYY HH:MM:SS (the year not padded).
QString formatDateTime(const Timestamp &time);
// Local time as dd.MM.yyyy HH:mm.
QString formatDate(const Timestamp &time);
// Two decimals, one trailing run of zeros (with its point) removed, a decimal comma: 2, 1,5, 10,25.
QString formatNumber(double value);
// The cloud dialogs' size: "1023 B", "1 KB" (whole kilobytes, rounded), "1,5 MB" (one decimal).
QString formatBytes(qint64 bytes);
// "1/250 s" below a second, else the number and " s".
QString formatExposure(double seconds);
// "512 B", "1,5 KB", "2,0 MB".
QString formatFileSize(qint64 bytes);
// The EXIF orientation in words.
QString formatOrientation(int value);
