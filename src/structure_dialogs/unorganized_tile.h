#pragma once

#include "src/package/viewer_models.h"

#include <QImage>
#include <QWidget>

class QCheckBox;
class QVariantAnimation;

// One photo of the unorganized grid (key "viewer-unorganized-open-<capture id>"): the photo cropped to
// fill above the capture's display name on one line; a placeholder picture while the photo is loading
// or when it cannot be decoded. When selectable, a checkbox ("viewer-unorganized-select-<capture id>")
// sits in the top right corner. A selected tile is drawn in the accent container colour with an accent
// border; the change animates over 200 ms. With the keyboard focus (Tab), Enter or Space clicks it with
// the modifiers held. UI thread.
class ViewerUnorganizedTile : public QWidget
{
    Q_OBJECT

public:
    enum class PhotoState { loading, shown, failed };

    static constexpr int nameRowHeight = 34;
    static constexpr int inset = 6;
    static constexpr double radius = 16;

    explicit ViewerUnorganizedTile(const ViewerCapture &capture, QWidget *parent = nullptr);
    ~ViewerUnorganizedTile() override;

    const QString &captureId() const { return m_captureId; }
    PhotoState photoState() const { return m_photoState; }
    // The decoded photo, or the placeholder when `photo` is null.
    void setPhoto(const QImage &photo);
    void setPhotoFailed();
    // Back to the loading placeholder, the photo released.
    void clearPhoto();

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setSelectable(bool selectable);
    void setBusy(bool busy);
    QCheckBox *checkBox() const { return m_check; }
    // Where the photo is drawn, in the tile's coordinates.
    QRectF photoRect() const;

Q_SIGNALS:
    // A left click released over the tile, or Enter or Space on it, with the modifiers of its event.
    void clicked(const QString &captureId, Qt::KeyboardModifiers modifiers);
    // The user changed the checkbox.
    void checkToggled(const QString &captureId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void placeCheckBox();

    QString m_captureId;
    QString m_name;
    QImage m_photo;
    PhotoState m_photoState = PhotoState::loading;
    bool m_selected = false;
    bool m_busy = false;
    bool m_pressed = false;
    double m_selection = 0; // 0 unselected … 1 selected, animated
    QCheckBox *m_check = nullptr;
    QVariantAnimation *m_animation = nullptr;
};
