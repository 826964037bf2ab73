#pragma once

#include "perspective/photo_perspective_service.h"

#include <QByteArray>
#include <qcorotask.h>

#include <optional>

// Renders the corrected photo of a correction; the perspective editor reaches the renderer through
// this interface so that tests can hand in their own.
class PhotoPerspectiveCorrector
{
public:
    virtual ~PhotoPerspectiveCorrector() = default;
    // Fails as PhotoPerspectiveService::correct does.
    virtual QCoro::Task<PhotoPerspectiveRenderResult> correct(
        PhotoPerspectiveCorrection correction, QByteArray photoBytes, std::optional<int> maximumDimension) const = 0;
};

// The corrector over PhotoPerspectiveService; its renders stop once `cancellation` is cancelled.
class LocalPhotoPerspectiveCorrector : public PhotoPerspectiveCorrector
{
public:
    explicit LocalPhotoPerspectiveCorrector(CancellationToken cancellation = {})
        : m_cancellation(std::move(cancellation))
    {
    }
    QCoro::Task<PhotoPerspectiveRenderResult> correct(PhotoPerspectiveCorrection correction, QByteArray photoBytes,
        std::optional<int> maximumDimension) const override
    {
        return m_service.correct(std::move(correction), std::move(photoBytes), maximumDimension, m_cancellation);
    }

private:
    PhotoPerspectiveService m_service;
    CancellationToken m_cancellation;
};
