#pragma once

#include "contract/enum_names.h"
#include "contract/zorvel_capture.h"

#include <QByteArray>
#include <QSize>
#include <qcorotask.h>

#include <optional>

// What the automatic detection looks for: a whole scene (`automatic`, stored as "auto"), only the
// vertical vanishing direction, or a flat surface bounded by four lines around the centre.
enum class PhotoPerspectiveAutoMode { automatic, verticals, surface };
template <> struct EnumNames<PhotoPerspectiveAutoMode>
{
    static constexpr std::array<std::string_view, 3> names { "auto", "verticals", "surface" };
};

enum class PhotoPerspectiveConfidence { high, medium, low };
template <> struct EnumNames<PhotoPerspectiveConfidence>
{
    static constexpr std::array<std::string_view, 3> names { "high", "medium", "low" };
};

struct PhotoPerspectiveSuggestion
{
    PhotoPerspectiveCorrection correction;
    PhotoPerspectiveConfidence confidence = PhotoPerspectiveConfidence::low;
};

class PhotoPerspectiveAutoDetector
{
public:
    virtual ~PhotoPerspectiveAutoDetector() = default;

    // The corners of the photographed plane, or none when nothing usable was found.
    virtual QCoro::Task<std::optional<PhotoPerspectiveSuggestion>> detect(
        PhotoPerspectiveAutoMode mode, QByteArray photoBytes, bool ultraWideHint) const = 0;
};

// Analyses a copy of the photo scaled to `workingLongEdge` on one worker of the viewer's pool.
// Stateless; calls are independent.
class LocalPhotoPerspectiveAutoDetector : public PhotoPerspectiveAutoDetector
{
public:
    static constexpr int kDefaultWorkingLongEdge = 840;

    explicit LocalPhotoPerspectiveAutoDetector(int workingLongEdge = kDefaultWorkingLongEdge)
        : m_workingLongEdge(workingLongEdge)
    {
    }

    int workingLongEdge() const { return m_workingLongEdge; }

    // None for empty bytes, a photo under 64 px on a side, or no plane found. An undecodable photo
    // fails with FormatException "Fotografije ni mogoče prebrati."; corners that fail the
    // correction's validation fail with its FormatException.
    QCoro::Task<std::optional<PhotoPerspectiveSuggestion>> detect(
        PhotoPerspectiveAutoMode mode, QByteArray photoBytes, bool ultraWideHint) const override;

private:
    int m_workingLongEdge;
};

// The size a photo of upright size `photoSize` is analysed at: scaled to the working long edge,
// never enlarged, each side at least 64. None for a photo under 64 px on a side.
std::optional<QSize> photoPerspectiveAnalysedSize(QSize photoSize, int workingLongEdge);
// `high` from a score of 0.76, `medium` from 0.5, else `low`; the score is clamped to 0..1 first.
PhotoPerspectiveConfidence photoPerspectiveConfidence(double score);
