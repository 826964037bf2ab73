#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEasingCurve>
#include <QLayout>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVariantAnimation;
class QPainter;
class QVBoxLayout;

// The pieces the project tree is built of: expandable nodes, container labels, capture tiles,
// decorated boxes and floor buttons. They only draw and report input; the tree decides what they
// show. UI thread.

// Code points of the tree's glyphs in the bundled Material icon font.
struct ProjectTreeGlyphs
{
    static constexpr char32_t folder = 0xE2C7;
    static constexpr char32_t room = 0xEB4F; // meeting_room
    static constexpr char32_t archive = 0xE149;
    static constexpr char32_t unarchive = 0xE169;
    static constexpr char32_t information = 0xE88E;
    static constexpr char32_t download = 0xF090;
    static constexpr char32_t map = 0xE55B;
    static constexpr char32_t addPhoto = 0xE439; // add_a_photo
    static constexpr char32_t addLocation = 0xE567;
    static constexpr char32_t layers = 0xE53B;
    static constexpr char32_t layersClear = 0xE53C;
    static constexpr char32_t building = 0xEA40; // apartment
    static constexpr char32_t newFolder = 0xE2CC; // create_new_folder
    static constexpr char32_t share = 0xE80D;
    static constexpr char32_t rename = 0xE9A2; // drive_file_rename_outline
    static constexpr char32_t deleteFolder = 0xEB34; // folder_delete
    static constexpr char32_t dragHandle = 0xE945; // drag_indicator
    static constexpr char32_t brokenImage = 0xE3AD;
    static constexpr char32_t expandMore = 0xE5CF;
    static constexpr char32_t expandLess = 0xE5CE;
    static constexpr char32_t boxOfItems = 0xE1A1; // inventory_2
};

// What a tile paints under its content: fill, border and an accent glow (0 for none).
struct ProjectTreeLook
{
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    double borderWidth = 0;
    double glow = 0;

    static ProjectTreeLook lerp(const ProjectTreeLook &a, const ProjectTreeLook &b, double t);
    bool operator==(const ProjectTreeLook &) const = default;
};

// Moves a widget's painted look to a new target over a fixed time (at once under reduced motion,
// or while the widget is not shown), repainting it on every step.
class ProjectTreeLookAnimator
{
public:
    ProjectTreeLookAnimator(QWidget *owner, int milliseconds, QEasingCurve::Type curve);

    const ProjectTreeLook &target() const { return m_to; }
    // The look to paint now.
    ProjectTreeLook current() const;
    void setTarget(const ProjectTreeLook &look);

private:
    QWidget *m_owner;
    int m_milliseconds;
    QVariantAnimation *m_animation;
    ProjectTreeLook m_from;
    ProjectTreeLook m_to;
};

// Lays its items out in rows that wrap, each row centred, with the given spacing between items
// and between rows.
class ProjectTreeFlowLayout : public QLayout
{
public:
    explicit ProjectTreeFlowLayout(int spacing, QWidget *parent = nullptr);
    ~ProjectTreeFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_gap;
};

// A 16-px icon above one line of 10.5-px text, elided, with the whole text as tooltip.
class ProjectTreeContainerLabel : public QWidget
{
    Q_OBJECT

public:
    // Paints a label over `box`.
    static void paint(QPainter &painter, const QRect &box, const QString &text, char32_t glyph, const QFont &base);
    static QSize sizeFor(const QString &text, const QFont &base);

    ProjectTreeContainerLabel(const QString &text, char32_t glyph, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    char32_t m_glyph;
};

// A box that paints a rounded fill and border under its content; changes take 160 ms (ease-out cubic).
class ProjectTreeDecoratedBox : public QWidget
{
    Q_OBJECT

public:
    struct Decoration
    {
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        double borderWidth = 0;
        double radius = 0;

        bool operator==(const Decoration &) const = default;
    };

    explicit ProjectTreeDecoratedBox(QWidget *parent = nullptr);

    const Decoration &decoration() const { return m_decoration; }
    void setDecoration(const Decoration &decoration);
    QVBoxLayout *contentLayout() const { return m_layout; }

    // The look of a place where a dropped photo is filed: 12-px corners; when active the primary
    // container colour at 60 % and a 2-px primary border.
    static Decoration photoDropDecoration(bool active);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Decoration m_decoration;
    QVBoxLayout *m_layout;
    ProjectTreeLookAnimator m_look;
};

// A full-width container label (4 px inside, 4-px corners) that selects a space when clicked,
// tinted with the primary colour at 12 % while the space is selected.
class ProjectTreeSelectableTitle : public QAbstractButton
{
    Q_OBJECT

public:
    ProjectTreeSelectableTitle(const QString &text, char32_t glyph, QWidget *parent = nullptr);

    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override { }

private:
    char32_t m_glyph;
};

// An expandable node: a header row of at least 42 px with the title and a 14-px expand icon
// (pointing up while expanded), and a body that is hidden, not destroyed, while collapsed. A
// click in the header that the title does not take toggles it; there is no animation. Its
// highlight is a 2-px primary border over a primary container fill at 68 % with 12-px corners,
// changing over 150 ms.
class ProjectTreeNode : public QWidget
{
    Q_OBJECT

public:
    ProjectTreeNode(QWidget *title, bool expanded, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QWidget *title() const { return m_title; }
    QWidget *body() const { return m_body; }
    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }
    // The header row in the node's coordinates.
    QRect headerRect() const;

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

Q_SIGNALS:
    void expansionChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *m_title;
    QHBoxLayout *m_headerLayout;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    bool m_expanded;
    bool m_highlighted = false;
    ProjectTreeLookAnimator m_look;
};

// The box of one capture thumbnail: 3 px around the thumbnail, 10-px corners, filled light accent
// when selected or highlighted, with a 2-px accent border and glow when highlighted or a 1-px
// accent border at 65 % when only selected, changing over 170 ms; a map or add-photo badge at the
// bottom right. For assistive technology a button labelled with the caption, checked while
// selected. Reports clicks (QAbstractButton::clicked), hover, the secondary click and the start
// of a drag; the tree acts on them.
class ProjectTreeCaptureTile : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Badge { none, floorPlan, linked };

    ProjectTreeCaptureTile(QString captureId, int thumbnailSize, Badge badge, QWidget *parent = nullptr);

    const QString &captureId() const { return m_captureId; }
    // Takes the thumbnail widget (s x s) and clips it to 6-px corners.
    void setThumbnail(QWidget *thumbnail);
    QWidget *thumbnail() const { return m_thumbnail; }
    Badge badge() const { return m_badge; }

    bool isSelected() const { return m_selected; }
    bool isHighlighted() const { return m_highlighted; }
    void setStates(bool selected, bool highlighted);
    void setDraggable(bool draggable) { m_draggable = draggable; }
    bool isDraggable() const { return m_draggable; }
    // Drawn at 42 % while its drag runs.
    void setDragging(bool dragging);

Q_SIGNALS:
    void hovered(QPoint globalPosition);
    void left();
    void contextMenuRequested(QPoint globalPosition);
    void dragRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void nextCheckState() override { }

private:
    QString m_captureId;
    int m_size;
    Badge m_badge;
    QWidget *m_thumbnail = nullptr;
    QWidget *m_badgeWidget = nullptr;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_draggable = false;
    bool m_dragging = false;
    std::optional<QPoint> m_pressPosition;
    ProjectTreeLookAnimator m_look;
};

// One 46 x 46 floor button: the icon above the short label; selected in the primary colours, its
// fill and border changing over 160 ms.
class ProjectTreeFloorButton : public QAbstractButton
{
    Q_OBJECT

public:
    ProjectTreeFloorButton(char32_t glyph, const QString &name, const QString &label, QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    QSize sizeHint() const override { return { 46, 46 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override { }

private:
    char32_t m_glyph;
    QString m_label;
    ProjectTreeLookAnimator m_look;
};
