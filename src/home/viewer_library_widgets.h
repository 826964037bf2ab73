#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class ViewerOvrikSurface;

// The building blocks of every home section, shared by the local section, the cloud section and the
// shared-projects panel: the section header, the section panel, the origin badge and the project card.
// UI thread.

// A text of at most `maxLines` lines, the last one cut with an ellipsis.
class ViewerElidedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerElidedLabel(const QString &text = {}, int maxLines = 1, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setColor(const QColor &color);
    int maxLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList lines(int width) const;

    QString m_text;
    // The lines of the last width asked for (layouts and paints ask for the same width again and again).
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
    int m_maxLines;
    QColor m_color;
};

// A section's header: a circle holding the icon and the title (which takes the free width), then the
// actions and the expand toggle (key `toggleKey`). At 720 pixels of width or more everything stands
// in one row; narrower, the actions move below the title, right-aligned in a horizontal scroller that
// starts at its right end. Taps on the header toggle the section; taps on an action never do.
class ViewerLibrarySectionHeader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWideLayoutWidth = 720;

    // Makes a part of the header in `parent`, the widget it is shown in.
    using PartMaker = std::function<QWidget *(QWidget *parent)>;

    // Takes ownership of the title and the actions.
    ViewerLibrarySectionHeader(const QIcon &icon, QWidget *title, const QList<QWidget *> &actions, bool expanded,
        const QString &toggleKey, QWidget *parent = nullptr);
    // Makes the title and then each action in place (a part moved under a styled window is styled again).
    ViewerLibrarySectionHeader(const QIcon &icon, const PartMaker &makeTitle, const QList<PartMaker> &makeActions,
        bool expanded, const QString &toggleKey, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QToolButton *toggleButton() const { return m_toggle; }
    // Whether the actions stand on the title's row.
    bool actionsInTitleRow() const { return m_wide; }

Q_SIGNALS:
    void onToggle();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void applyLayout(bool wide);
    void syncToggle();

    bool m_expanded;
    bool m_wide = true;
    bool m_pressed = false;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_actions = nullptr;
    QScrollArea *m_scroller = nullptr;
    QToolButton *m_toggle = nullptr;
};

// A section on a base-plate panel (inset 20). A tap on free space inside emits onTap; taps that a control
// inside handles do not.
class ViewerLibrarySectionPanel : public QWidget
{
    Q_OBJECT

public:
    // Takes ownership of the child (the section's column); without one, an empty column is made in place.
    explicit ViewerLibrarySectionPanel(QWidget *child, QWidget *parent = nullptr);

    // The section's column.
    QWidget *column() const { return m_column; }

Q_SIGNALS:
    void onTap();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *m_column = nullptr;
    bool m_pressed = false;
};

// A small pill holding the icon in the theme's primary colours, with a tooltip.
class ViewerLibraryProjectOrigin : public QWidget
{
    Q_OBJECT

public:
    ViewerLibraryProjectOrigin(const QIcon &icon, const QString &tooltip, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icon;
};

// A project card: a relief surface (radius 16) holding the header, a 176-pixel preview, the title (two
// lines at most) and an optional action, right-aligned. A card with an tap action follows the pointer
// (hovered: highlighted and lifted), the keyboard focus (highlighted and focused) and presses (depth
// 0.72; 1.12 while hovered or focused). A card without one is inert: default cursor, no focus, never
// hovered or pressed.
class ViewerLibraryProjectCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPreviewHeight = 176;

    // Takes ownership of the header, the preview and the action (each may be null).
    ViewerLibraryProjectCard(const QString &surfaceKey, QWidget *header, QWidget *preview, const QString &title,
        QWidget *action = nullptr, QWidget *parent = nullptr);

    // The tap action; an empty one makes the card inert and clears its three flags.
    void setOnTap(std::function<void()> onTap);
    // The parts given at construction (null where none was given).
    QWidget *header() const { return m_header; }
    QWidget *preview() const { return m_preview; }
    QWidget *action() const { return m_action; }
    QString title() const;
    void setTitle(const QString &title);
    // Ends hovering and pressing and gives up the keyboard focus (the card now stands for something else).
    void resetInteraction();
    bool enabled() const { return static_cast<bool>(m_onTap); }
    // Tints the card's content.
    void setHighlighted(bool highlighted);
    bool highlighted() const { return m_highlighted; }

    bool hovered() const { return m_hovered; }
    bool focused() const { return m_focused; }
    bool pressed() const { return m_pressed; }
    ViewerOvrikSurface *surface() const { return m_surface; }

protected:
    bool event(QEvent *event) override;
    // A menu or dialog shown while the card is hovered has taken the pointer: the hover ends.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // A given value replaces its flag; an inert card clears all three.
    void setInteraction(std::optional<bool> hovered = std::nullopt, std::optional<bool> focused = std::nullopt,
        std::optional<bool> pressed = std::nullopt);
    void syncLook();

    std::function<void()> m_onTap;
    bool m_highlighted = false;
    bool m_hovered = false;
    bool m_focused = false;
    // The focus came from the keyboard or the program, not from a click.
    bool m_keyboardFocus = false;
    bool m_pressed = false;
    ViewerOvrikSurface *m_surface = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_preview = nullptr;
    QWidget *m_action = nullptr;
    ViewerElidedLabel *m_title = nullptr;
};
