#pragma once

#include "contract/zorvel_capture.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

// One capture shown small: its photo file with its measurement document over it in the sketch
// painter's compact form, clipped to the box. The photo is decoded on a worker thread at twice the
// box's width; until then only the sketch shows, and when the file cannot be read the error
// painter draws in the photo's place (the sketch still lies over it).
//
// An immutable view: everything is given on construction. UI thread only.
class ZorvelCaptureThumbnail : public QWidget
{
    Q_OBJECT

public:
    // How the photo fills the box: whole inside it, or filling it and cut.
    enum class Fit { contain, cover };
    enum class PhotoState { loading, shown, failed };
    // Draws what shows when the photo cannot be read, over the whole box.
    using ErrorBuilder = std::function<void(QPainter &painter, const QRectF &box)>;

    ZorvelCaptureThumbnail(ZorvelCapture capture, QString photoPath, double width, double height, Fit fit,
        ErrorBuilder errorBuilder = {}, QWidget *parent = nullptr);

    const ZorvelCapture &capture() const { return m_capture; }
    const QString &photoPath() const { return m_photoPath; }
    QSizeF boxSize() const { return m_box; }
    Fit fit() const { return m_fit; }

    // Where the photo lies in the box, from the capture's recorded pixel size (not the file's); for
    // `cover` larger than the box on one axis. The sketch is drawn over this rectangle.
    QRectF imageRect() const
    {
        return imageRectFor(QSizeF(double(m_capture.imageWidth), double(m_capture.imageHeight)), m_box, m_fit);
    }
    static QRectF imageRectFor(QSizeF pixelSize, QSizeF box, Fit fit);

    PhotoState photoState() const { return m_photoState; }
    // The decoded photo's pixel size; empty unless shown.
    QSize decodedSize() const { return m_photo.size(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void photoStateChanged(ZorvelCaptureThumbnail::PhotoState state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZorvelCapture m_capture;
    QString m_photoPath;
    QSizeF m_box;
    Fit m_fit;
    ErrorBuilder m_errorBuilder;
    PhotoState m_photoState = PhotoState::loading;
    QImage m_photo;
};
