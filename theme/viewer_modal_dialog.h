#pragma once

#include <QDialog>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QToolButton;
class QWidget;
class ViewerOvrikSurface;

// What a dialog shows in the frame. The dialog takes ownership of every widget given here.
struct ViewerModalDialogContent
{
    QString title;
    std::optional<QString> subtitle;
    // A code point of the "Material Icons Round" font, shown in the icon box in the scheme's primary.
    std::optional<char32_t> icon;
    // Shown centred in the icon box instead of the icon (the brand emblem at 38, for instance).
    QWidget *leading = nullptr;
    QWidget *body = nullptr;
    // Action buttons, in a wrapping row aligned to the end.
    QList<QWidget *> actions;
    // Shown above the actions.
    QWidget *footer = nullptr;
    double maxWidth = 620; // callers use 440 to 1400
    std::optional<double> maxHeight; // none: unbounded
    bool scrollable = true;
    // The frame keeps to the top margin and only its height changes, for a dialog whose pages differ
    // in height; otherwise it is centred.
    bool topAligned = false;
    QMargins bodyPadding { 24, 24, 24, 24 };
    bool showCloseButton = true;
    bool canClose = true; // false shows the close button disabled (a busy dialog)
    // What the close button does; none closes the dialog with no result (reject).
    std::function<void()> onClose;
};

// The frame of every dialog: a lifted, raised surface with 24-pixel corners (object name
// "viewer-modal-opaque-surface") floating on a transparent dialog over a barrier, with a header (icon box,
// title of at most two lines, optional subtitle, close button "Zapri"), a divider, the body (scrolling or
// not) and, when there are actions or a footer, a second divider with the footer and the actions.
//
// The dialog is the route: given a parent, it is a child overlay of that parent (not a window of its
// own, so that its barrier needs no translucent window), covers it, follows its size and draws the
// theme's barrier over it; while shown it keeps the keyboard focus, the shortcuts and the pointer away
// from everything outside it. Without a parent it is a frameless window of its own. The frame lays out
// against the dialog's width (wide from 540, narrow below). A press on the barrier rejects it while the
// barrier is dismissible; Escape does what the close button does (nothing while it is disabled), or without
// one rejects while Escape is dismissible. Open it with open() and await finished();
// callers own the result. UI thread.
class ViewerModalDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr double wideFromWidth = 540;
    static constexpr double surfaceRadius = 24;

    explicit ViewerModalDialog(ViewerModalDialogContent content, QWidget *parent = nullptr);
    ~ViewerModalDialog() override;

    // Whether a press on the barrier rejects the dialog (true unless set otherwise). Setting it sets
    // Escape's the same way for a dialog without a close button; a dialog whose Escape differs sets that
    // afterwards.
    bool isBarrierDismissible() const { return m_barrierDismissible; }
    void setBarrierDismissible(bool dismissible);
    // Whether Escape closes the dialog: set by name, false refuses Escape even beside an enabled close button.
    bool isEscapeDismissible() const { return m_escapeDismissible; }
    void setEscapeDismissible(bool dismissible);

    void setTitle(const QString &title);
    void setSubtitle(const std::optional<QString> &subtitle);
    void setCanClose(bool canClose);
    // Shows or hides the footer with its actions and the divider above it (a dialog that ends in a
    // frame without actions); the frame's height follows.
    void setFooterVisible(bool visible);
    // The frame's largest width, for a dialog whose pages differ in width.
    void setMaxWidth(double maxWidth);
    double maxWidth() const { return m_content.maxWidth; }
    // Switches the body between scrolling at its natural height and filling the frame's height, for a
    // dialog whose content changes in place.
    void setScrollable(bool scrollable);
    bool isScrollable() const { return m_content.scrollable; }

    // Wide when the dialog is at least 540 wide.
    bool isWide() const;
    // The margins the frame keeps from the window's edges: 24 by 28 when wide, 12 by 16 when narrow.
    QMargins windowMargins() const;
    ViewerOvrikSurface *surface() const { return m_surface; }
    // None when the header has no close button.
    QAbstractButton *closeButton() const;
    QWidget *body() const { return m_content.body; }

    // Whether any frame is shown as an overlay (such a dialog is not the application's modal window).
    static bool isAnyOverlayShown();
    // The frame shown last as an overlay in `window` (the one that holds the keyboard there), or none.
    static ViewerModalDialog *topOverlayIn(const QWidget *window);

    // Showing notes which widget has the keyboard focus; hiding gives the focus back to it (or, when it
    // has gone meanwhile, to the widget the dialog covers), so that the window's shortcuts and Tab go on
    // from where they were.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void layoutFrame();
    void coverParentWindow();
    void closePressed();
    bool isOverlay() const { return !isWindow(); }
    void focusFirstChild();
    // After hiding: the focus, when it was left inside this dialog or nowhere, goes back where it was.
    void returnFocus();
    // Whether `object` (a widget, or a shortcut or action of one) lies inside this dialog.
    bool holds(const QObject *object) const;
    bool filterShortcut(QObject *receiver, QEvent *event);

    class ShortcutGuard;

    ViewerModalDialogContent m_content;
    bool m_barrierDismissible = true;
    bool m_escapeDismissible = true;
    ViewerOvrikSurface *m_surface = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_title = nullptr;
    QWidget *m_subtitle = nullptr;
    QToolButton *m_closeButton = nullptr;
    QWidget *m_bodySection = nullptr;
    QWidget *m_bodyHost = nullptr; // the padded body, inside m_bodySection or m_bodySection itself
    QWidget *m_footerSection = nullptr;
    QWidget *m_footerDivider = nullptr;
    QPointer<QWidget> m_coveredWindow;
    // The widget that had the keyboard focus when the dialog was shown.
    QPointer<QWidget> m_focusBefore;
    bool m_relayoutPending = false;
    // While shown, the frame keeps this top as its content grows or shrinks.
    std::optional<int> m_anchoredTop;
};
