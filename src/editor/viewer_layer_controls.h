#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QTimer;
class QVariantAnimation;

// The swatch of one layer in the layer rail: a 26 × 26 square with corner radius 8 filled with the
// layer's colour (its opacity as alpha), centred in a 36 × 36 box. Object name
// "layer-double-click-<layer id>"; the painted square is a child named "layer-swatch-surface-<layer id>".
//
// Gestures: a click takes keyboard focus, a double click activates, a right click reports the global
// position of its release, a long press edits. While focused, Enter and Space activate; Shift+F10 and
// the menu key edit. Screen readers see a button labelled with the layer name, selected when isolated,
// whose press activates.
//
// The swatch is emphasised while hovered, while the keyboard focus highlight is on it, or while
// isolated: a 1.5-pixel border in the theme's primary, a glow of the primary at alpha 0.35 (blur 9,
// spread 1) and a scale of 1.08. Changes animate over 160 ms (ease-out cubic); under reduced motion they
// are instant and the scale stays 1.
//
// Callbacks run on the UI thread from inside the swatch's event handlers: a callback may change the
// swatch (setParameters) but must not delete it synchronously (use deleteLater).
class ViewerLayerSwatch : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds animationDuration { 160 };
    static constexpr std::chrono::milliseconds longPressDuration { 500 };
    static constexpr int boxSize = 36;
    static constexpr int squareSize = 26;
    static constexpr double squareRadius = 8;
    static constexpr double emphasisScale = 1.08;

    struct Parameters
    {
        QString layerId;
        QString name;
        // Already carrying the layer's opacity.
        QColor color;
        int elementCount = 0;
        bool isolated = false;
        std::function<void()> onActivate;
        // Absent: long press, Shift+F10 and the menu key do nothing.
        std::function<void()> onEdit;
        std::function<void(QPoint globalPosition)> onContextMenu;
    };

    explicit ViewerLayerSwatch(Parameters parameters, QWidget *parent = nullptr);
    ~ViewerLayerSwatch() override;

    // New parameters for the same layer; hover and focus stay.
    void setParameters(Parameters parameters);
    const Parameters &parameters() const { return m_parameters; }

    bool isHovered() const { return m_hovered; }
    bool showsFocusHighlight() const { return m_focusHighlight; }
    bool isEmphasised() const { return m_hovered || m_focusHighlight || m_parameters.isolated; }
    // 0 (plain) to 1 (emphasised); mid-animation in between.
    double emphasisProgress() const { return m_progress; }
    // The square's current scale: 1, up to 1.08 when emphasised (1 under reduced motion).
    double currentScale() const;
    // "<name> · <count> elementov", "Dvojni klik: …", "Desni klik: možnosti sloja" on three lines.
    QString tooltipText() const;

    QSize sizeHint() const override { return { boxSize, boxSize }; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    friend class ViewerLayerSwatchSurface;
    friend class ViewerLayerSwatchAccessible;

    void applyParameters();
    void updateEmphasis();
    void activate();
    void edit();

    Parameters m_parameters;
    bool m_hovered = false;
    bool m_focusHighlight = false;
    double m_progress = 0;
    QWidget *m_surface = nullptr;
    QVariantAnimation *m_animation = nullptr;
    QTimer *m_longPress = nullptr;
    QPoint m_pressPosition;
    bool m_longPressFired = false;
};
