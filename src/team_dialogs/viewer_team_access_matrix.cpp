#include "src/team_dialogs/viewer_team_access_matrix.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_clamped_text.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_scale.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t matrixFolderGlyph = 0xE2C7; // folder
constexpr char32_t matrixLockGlyph = 0xE897; // lock
constexpr char32_t matrixCalendarGlyph = 0xE935; // calendar_today
constexpr char32_t matrixChevronLeftGlyph = 0xE5CB; // chevron_left
constexpr char32_t matrixChevronRightGlyph = 0xE5CC; // chevron_right
constexpr char32_t matrixRefreshGlyph = 0xE5D5; // refresh
constexpr int matrixColumnMargin = 1; // columns built on each side of the view
constexpr int matrixEndIconSize = 18;

// `painted` drawn once per mode at `size` (and at the screens' pixel ratio): a button showing it then
// draws a stored picture instead of painting the glyph again at every paint.
QIcon matrixPixmapIcon(const QIcon &painted, int size)
{
    QIcon icon;
    QList<qreal> ratios { 1.0 };
    if (qApp && qApp->devicePixelRatio() != 1.0)
        ratios.append(qApp->devicePixelRatio());
    for (const qreal ratio : std::as_const(ratios)) {
        for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected })
            icon.addPixmap(painted.pixmap(QSize(size, size), ratio, mode), mode);
    }
    return icon;
}

QWidget *matrixGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

// "Do 5. 3. 2026": the end's local day without leading zeros.
QString matrixEndText(const Timestamp &end)
{
    const QDate day = end.toLocalDateTime().date();
    return QStringLiteral("Do %1. %2. %3").arg(day.day()).arg(day.month()).arg(day.year());
}

// The frame of a matrix cell: right and bottom borders, and a tint for headers.
void paintMatrixCellFrame(QWidget *cell, bool header)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QPainter painter(cell);
    if (header)
        viewerOvrikFillRect(painter, cell->rect(), withOpacity(s.primary, 0.055));
    const QColor line = scaledOpacity(s.outlineVariant, 0.6);
    viewerOvrikFillRect(painter, QRect(cell->width() - 1, 0, 1, cell->height()), line);
    painter.fillRect(QRect(0, cell->height() - 1, cell->width(), 1), line);
}

// A plain-text label in `pixelSize` (bold when asked) and `color`.
QLabel *matrixLabel(QWidget *parent, int pixelSize, bool bold, const QColor &color, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// What `viewerClampedTextLines` gives for a text without breaks that fits on one line, found without
// laying the text out: the text itself (on one line only: simplified and elided, as there); none for any
// other text.
std::optional<QStringList> matrixShortTextLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty() || maxLines < 1)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar::SoftHyphen
            || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    const QFontMetrics metrics(font);
    if (maxLines == 1)
        return QStringList { metrics.elidedText(text.simplified(), Qt::ElideRight, std::max(1, width)) };
    if (metrics.horizontalAdvance(text) + 1 >= width)
        return std::nullopt;
    return QStringList { text.trimmed() };
}

// `viewerClampedTextLines`, remembered: cells show the same few texts again and again ("Lastnik",
// "Dostop je potekel", end dates, names of projects scrolled back to), and a rebinding should not lay
// them out anew. UI thread only.
QStringList matrixClampedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    struct Key
    {
        QString text;
        int width;
        int maxLines;
        bool operator==(const Key &other) const
        {
            return width == other.width && maxLines == other.maxLines && text == other.text;
        }
    };
    struct Hasher
    {
        size_t operator()(const Key &key, size_t seed = 0) const
        {
            return qHashMulti(seed, key.text, key.width, key.maxLines);
        }
    };
    struct FontLines
    {
        QFont font;
        std::unordered_map<Key, QStringList, Hasher> lines;
    };
    constexpr size_t kMostTexts = 512;
    static std::vector<FontLines> cache;
    auto forFont = std::find_if(cache.begin(), cache.end(), [&](const FontLines &entry) { return entry.font == font; });
    if (forFont == cache.end()) {
        if (cache.size() >= 8)
            cache.clear();
        cache.push_back(FontLines { font, {} });
        forFont = cache.end() - 1;
    }
    Key key { text, width, maxLines };
    const auto found = forFont->lines.find(key);
    if (found != forFont->lines.end())
        return found->second;
    if (forFont->lines.size() >= kMostTexts)
        forFont->lines.clear();
    QStringList lines = matrixShortTextLines(text, font, width, maxLines).value_or(QStringList());
    if (lines.isEmpty())
        lines = viewerClampedTextLines(text, font, width, maxLines);
    forFont->lines.emplace(std::move(key), lines);
    return lines;
}

// Sets the label's text wrapped at `width`, at most `maxLines` lines, the last cut with an ellipsis, and
// sizes it to that text.
void setClampedText(QLabel *label, const QString &text, int maxLines, int width)
{
    const QStringList lines = matrixClampedLines(text, label->font(), std::max(1, width), maxLines);
    const QString shown = lines.join(QLatin1Char('\n'));
    if (label->text() != shown)
        label->setText(shown);
    const QFontMetrics metrics(label->font());
    label->resize(std::max(1, width), std::max<int>(1, lines.size()) * metrics.lineSpacing());
}

// Tool tips and accessible names announce their change to the widget and to screen readers: set only
// what differs.
void setToolTipIfChanged(QWidget *widget, const QString &tip)
{
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

void setAccessibleNameIfChanged(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

// Shows `part` named `prefix` + `key` when `wanted`, made by `make` the first time; hides and unnames it
// when it exists and is not wanted.
template <typename Part, typename Make>
void showMatrixPart(Part *&part, bool wanted, QStringView prefix, const QString &key, Make make)
{
    if (!wanted && !part)
        return;
    if (!part)
        part = make();
    part->setVisible(wanted);
    part->setObjectName(wanted ? prefix.toString() + key : QString());
}

// A member's cell: the e-mail and the role line.
class MatrixMemberCell : public QWidget
{
public:
    explicit MatrixMemberCell(QWidget *parent)
        : QWidget(parent)
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        m_email = matrixLabel(this, 13, true, s.onSurface, Qt::AlignLeft);
        m_email->setObjectName(QStringLiteral("team-matrix-member-email"));
        m_role = matrixLabel(this, 12, false, s.onSurfaceVariant, Qt::AlignLeft);
        m_role->setObjectName(QStringLiteral("team-matrix-member-role"));
    }

    void bind(const ViewerTeamMember &member, const QRect &place)
    {
        setObjectName(QStringLiteral("team-matrix-member:") + member.userId);
        setGeometry(place);
        const int width = place.width() - 24;
        setClampedText(m_email, member.email, 2, width);
        const QString role = !member.active        ? QStringLiteral("Preklican član")
            : member.role == ViewerTeamRole::owner ? QStringLiteral("Lastnik ekipe")
            : member.role == ViewerTeamRole::admin ? QStringLiteral("Skrbnik")
                                                   : QStringLiteral("Član");
        setClampedText(m_role, role, 2, width);
        const int total = m_email->height() + 4 + m_role->height();
        const int top = std::max(8, (place.height() - total) / 2);
        m_email->move(12, top);
        m_role->move(12, top + m_email->height() + 4);
        setToolTipIfChanged(this, viewerPlainToolTip(member.email));
    }

protected:
    void paintEvent(QPaintEvent *) override { paintMatrixCellFrame(this, false); }

private:
    QLabel *m_email;
    QLabel *m_role;
};

// A project's header cell: the name and the owner line.
class MatrixProjectHeader : public QWidget
{
public:
    // A header in the scrolled strip leaves its frame to the strip; the corner draws its own.
    MatrixProjectHeader(QWidget *parent, bool framed)
        : QWidget(parent)
        , m_framed(framed)
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        m_name = matrixLabel(this, 14, true, s.onSurface, Qt::AlignLeft);
        m_owner = matrixLabel(this, 11, false, s.onSurfaceVariant, Qt::AlignLeft);
        m_owner->setObjectName(QStringLiteral("team-matrix-project-owner"));
    }

    void bind(const ViewerTeamProjectRef &project, const QString &owner, const QRect &place)
    {
        setObjectName(QStringLiteral("team-matrix-project-header:") + project.identity());
        setGeometry(place);
        const int width = place.width() - 24;
        setClampedText(m_name, project.projectName, 2, width);
        setClampedText(m_owner, owner, 1, width);
        const int total = m_name->height() + 4 + m_owner->height();
        const int top = std::max(8, (place.height() - total) / 2);
        m_name->move(12, top);
        m_owner->move(12, top + m_name->height() + 4);
        setToolTipIfChanged(this, viewerPlainToolTip(project.projectName));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_framed)
            paintMatrixCellFrame(this, true);
    }

private:
    bool m_framed;
    QLabel *m_name;
    QLabel *m_owner;
};

// The strip behind the scrolled header cells or access cells: draws every cell's frame (what
// `paintMatrixCellFrame` draws for one cell) for the part being painted with one painter, instead of one
// painter and paint event per cell.
class MatrixCellStrip : public QWidget
{
public:
    explicit MatrixCellStrip(bool header, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_header(header)
    {
    }

    void setCellSize(int width, int height)
    {
        if (width == m_cellWidth && height == m_cellHeight)
            return;
        m_cellWidth = width;
        m_cellHeight = height;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (m_cellWidth <= 0 || m_cellHeight <= 0)
            return;
        const QRect area = event->rect() & rect();
        if (area.isEmpty())
            return;
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        QPainter painter(this);
        if (m_header)
            viewerOvrikFillRect(painter, area, withOpacity(s.primary, 0.055));
        const QColor line = scaledOpacity(s.outlineVariant, 0.6);
        // Each cell's right border, then its bottom border, as the cells' own frames lie.
        for (int x = (area.left() / m_cellWidth + 1) * m_cellWidth - 1; x <= area.right(); x += m_cellWidth)
            viewerOvrikFillRect(painter, QRect(x, area.top(), 1, area.height()), line);
        for (int y = (area.top() / m_cellHeight + 1) * m_cellHeight - 1; y <= area.bottom(); y += m_cellHeight)
            painter.fillRect(QRect(area.left(), y, area.width(), 1), line);
    }

private:
    bool m_header;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
};

} // namespace

// One access cell; the table binds it to a member and a project again and again as columns come into
// view, so that scrolling reuses widgets instead of making them.
class ViewerTeamAccessMatrixCell : public QWidget
{
public:
    ViewerTeamAccessMatrixCell(
        ViewerTeamAccessMatrix *matrix, const QIcon &lock, const QIcon &calendar, QWidget *parent)
        : QWidget(parent)
        , m_matrix(matrix)
        , m_lockIcon(lock)
        , m_calendarIcon(calendar)
    {
        m_box = new QCheckBox(this);
        QObject::connect(m_box, &QCheckBox::clicked, this, [this](bool on) {
            // The cell shows the snapshot: only a new snapshot changes it.
            m_box->setChecked(m_ticked);
            const ViewerTeamAccessMatrix::Toggle toggle = m_matrix->toggleCallback();
            if (toggle && m_matrix->editable())
                toggle(m_member, m_project, on);
        });
    }

    void bind(const ViewerTeamMember &member, const ViewerTeamProjectRef &project, const ViewerTeamGrantIndex &index,
        Timestamp now, bool compact, bool editable, const QRect &place)
    {
        m_member = member;
        m_project = project;
        const QString identity = project.identity();
        const QString key = member.userId + QLatin1Char(':') + identity;
        const bool owner = member.userId == project.ownerId;
        const std::optional<ViewerTeamGrant> grant = index.grant(member.userId, identity);
        m_ticked = owner || (member.active && grant && grant->isActive(now));
        const QString status = owner ? QStringLiteral("Lastnik projekta · lastni dostop")
            : !member.active         ? QStringLiteral("Preklicano članstvo")
            : m_ticked               ? QStringLiteral("Ogled prek te ekipe: dovoljen")
                                     : QStringLiteral("Ogled prek te ekipe: ni dodeljen");
        setObjectName(QStringLiteral("team-access-cell:") + key);
        setGeometry(place);
        const int width = place.width() - 24;

        // The name, lock, note and end-date button are made when a project first needs them: most
        // cells of a wide table show none of the first three.
        showMatrixPart(m_name, compact, u"team-access-name:", key, [this] {
            return matrixLabel(this, 11, false, viewerOvrikTheme().colorScheme.onSurface, Qt::AlignHCenter);
        });
        if (compact)
            setClampedText(m_name, project.projectName, 2, width);
        m_box->setObjectName(QStringLiteral("team-access:") + key);
        m_box->setChecked(m_ticked);
        setAccessibleNameIfChanged(
            m_box, member.email + QStringLiteral(", ") + project.projectName + QStringLiteral(", ") + status);
        m_box->setEnabled(editable && member.active && !owner);
        m_box->resize(m_box->sizeHint());

        std::optional<QString> note;
        if (owner)
            note = QStringLiteral("Lastnik");
        else if (!member.active)
            note = QStringLiteral("Preklican");
        else if (grant && grant->expiresAt)
            note = grant->isActive(now) ? matrixEndText(*grant->expiresAt) : QStringLiteral("Dostop je potekel");
        showMatrixPart(m_lock, owner, u"team-access-lock:", key, [this] {
            auto *lock = new QLabel(this);
            lock->setPixmap(m_lockIcon.pixmap(12, 12));
            lock->resize(12, 12);
            return lock;
        });
        showMatrixPart(m_note, note.has_value(), u"team-access-note:", key, [this] {
            return matrixLabel(this, 11, false, viewerOvrikTheme().colorScheme.onSurfaceVariant, Qt::AlignHCenter);
        });
        if (note)
            setClampedText(m_note, *note, owner || !member.active ? 1 : 2, owner ? width - 16 : width);
        const bool end = member.active && !owner && m_matrix->editEndDateCallback();
        showMatrixPart(m_end, end, u"team-access-end:", key, [this] { return makeEndButton(); });
        if (m_end)
            m_end->setEnabled(editable);
        setToolTipIfChanged(this,
            viewerPlainToolTip(
                member.email + QStringLiteral(" · ") + project.projectName + QLatin1Char('\n') + status));

        // Top to bottom, centred.
        int total = m_box->height();
        if (compact)
            total += m_name->height() + 2;
        if (note)
            total += 2 + m_note->height();
        if (end)
            total += 2 + m_end->height();
        int y = std::max(8, (place.height() - total) / 2);
        const int middle = place.width() / 2;
        if (compact) {
            m_name->move(12, y);
            y += m_name->height() + 2;
        }
        m_box->move(middle - m_box->width() / 2, y);
        y += m_box->height();
        if (note) {
            y += 2;
            if (owner) {
                const int textWidth = QFontMetrics(m_note->font()).horizontalAdvance(m_note->text());
                m_note->resize(std::min(textWidth + 2, width - 16), m_note->height());
                const int left = middle - (12 + 4 + m_note->width()) / 2;
                m_lock->move(left, y + (m_note->height() - 12) / 2);
                m_note->move(left + 16, y);
            } else {
                m_note->move(12, y);
            }
            y += m_note->height();
        }
        if (end)
            m_end->move(middle - m_end->width() / 2, y + 2);
    }

private:
    QToolButton *makeEndButton()
    {
        auto *button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIcon(m_calendarIcon);
        button->setIconSize(QSize(matrixEndIconSize, matrixEndIconSize));
        button->setToolTip(QStringLiteral("Uredi veljavnost dostopa"));
        button->setAccessibleName(QStringLiteral("Uredi veljavnost dostopa"));
        button->resize(42, 30); // the icon with 12 by 6 around it
        QObject::connect(button, &QToolButton::clicked, this, [this] {
            const ViewerTeamAccessMatrix::EditEndDate edit = m_matrix->editEndDateCallback();
            if (edit && m_matrix->editable())
                edit(m_member, m_project);
        });
        return button;
    }

    ViewerTeamAccessMatrix *m_matrix;
    QIcon m_lockIcon;
    QIcon m_calendarIcon;
    ViewerTeamMember m_member;
    ViewerTeamProjectRef m_project;
    bool m_ticked = false;
    QLabel *m_name = nullptr;
    QCheckBox *m_box = nullptr;
    QLabel *m_lock = nullptr;
    QLabel *m_note = nullptr;
    QToolButton *m_end = nullptr;
};

// The bordered table: the member column on the left, the project columns in one horizontal scroller.
class ViewerTeamAccessMatrix::Table : public QWidget
{
public:
    struct Content
    {
        QList<ViewerTeamMember> members;
        QList<ViewerTeamProjectRef> projects;
        bool compact = false;
        double scale = 1;
        int height = 0;
        bool editable = false;
    };

    explicit Table(ViewerTeamAccessMatrix *matrix)
        : m_matrix(matrix)
    {
        setObjectName(QStringLiteral("team-access-matrix-table"));
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        m_lockIcon = viewerMaterialIcon(matrixLockGlyph, s.onSurfaceVariant, s.onSurfaceVariant);
        m_calendarIcon = matrixPixmapIcon(
            viewerMaterialIcon(matrixCalendarGlyph, s.primary, withOpacity(s.onSurface, 0.38)), matrixEndIconSize);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(1, 1, 1, 1);
        row->setSpacing(0);

        m_left = new QWidget;
        auto *left = new QVBoxLayout(m_left);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(0);
        m_corner = new MatrixProjectHeader(nullptr, true);
        m_corner->setObjectName(QStringLiteral("team-matrix-corner"));
        left->addWidget(m_corner);
        m_members = new QScrollArea;
        m_members->setObjectName(QStringLiteral("team-access-matrix-members"));
        m_members->setFrameShape(QFrame::NoFrame);
        m_members->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_members->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_members->setWidgetResizable(true);
        m_memberList = new QWidget;
        m_members->setWidget(m_memberList);
        left->addWidget(m_members, 1);
        m_bottom = matrixGap(14);
        m_bottom->hide();
        left->addWidget(m_bottom);
        row->addWidget(m_left);

        m_scroll = new QScrollArea;
        m_scroll->setObjectName(QStringLiteral("team-access-matrix-scroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_block = new QWidget;
        m_headers = new MatrixCellStrip(true, m_block);
        m_rows = new QScrollArea(m_block);
        m_rows->setObjectName(QStringLiteral("team-access-matrix-rows"));
        m_rows->setFrameShape(QFrame::NoFrame);
        m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows->setWidgetResizable(false);
        m_grid = new MatrixCellStrip(false);
        m_rows->setWidget(m_grid);
        m_scroll->setWidget(m_block);
        m_block->installEventFilter(this);
        m_scroll->viewport()->installEventFilter(this);
        row->addWidget(m_scroll, 1);

        QObject::connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateBuilt(); });
        // The member column keeps its rows level with the grid's: under them it leaves the room of the
        // grid's scroll bar while that is shown.
        QObject::connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { m_bottom->setVisible(maximum > 0); });
        QObject::connect(m_members->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { m_matrix->syncRows(m_members, m_rows); });
        QObject::connect(m_rows->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { m_matrix->syncRows(m_rows, m_members); });
        QObject::connect(m_members->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { m_matrix->syncRows(m_members, m_rows); });
        QObject::connect(m_rows->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { m_matrix->syncRows(m_members, m_rows); });
    }

    QScrollArea *members() const { return m_members; }
    QScrollArea *rows() const { return m_rows; }
    QScrollArea *scroll() const { return m_scroll; }
    int builtColumns() const { return int(m_builtHeaders.size()); }

    void setContent(Content content)
    {
        m_content = std::move(content);
        m_rowHeight = ViewerTeamAccessMatrix::rowHeight(m_content.scale);
        m_headerHeight = ViewerTeamAccessMatrix::headerHeight(m_content.scale);
        const int tableWidth = m_content.compact ? 0 : kWideTableWidth;
        m_memberWidth = memberColumnWidth(tableWidth);
        m_columnWidth = projectColumnWidth(tableWidth);
        m_ownerEmails.clear();
        for (const ViewerTeamMember &member : std::as_const(m_allMembers))
            m_ownerEmails.insert(member.userId, member.email);

        m_left->setFixedWidth(m_memberWidth);
        const int bar
            = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->horizontalScrollBar());
        // As tall as its rows, or as the room it is given, with a row in view at least.
        setMinimumHeight(std::min(m_content.height, m_headerHeight + m_rowHeight + bar + 2));
        setMaximumHeight(m_content.height);
        m_bottom->setFixedHeight(bar);
        m_corner->setFixedHeight(m_headerHeight);
        ViewerTeamProjectRef corner;
        corner.projectName = QStringLiteral("Član / projekt");
        m_corner->bind(corner, QString(), QRect(0, 0, m_memberWidth, m_headerHeight));
        m_corner->setObjectName(QStringLiteral("team-matrix-corner"));

        const int rows = int(m_content.members.size());
        m_memberList->setFixedHeight(rows * m_rowHeight);
        m_block->setFixedWidth(int(m_content.projects.size()) * m_columnWidth);
        m_grid->setFixedSize(int(m_content.projects.size()) * m_columnWidth, rows * m_rowHeight);
        m_headers->setCellSize(m_columnWidth, m_headerHeight);
        m_grid->setCellSize(m_columnWidth, m_rowHeight);
        placeBlock();
        m_cellsBound = false;
        bindCells();
    }

    void setAllMembers(const QList<ViewerTeamMember> &members) { m_allMembers = members; }
    void setIndex(const ViewerTeamGrantIndex *index, const Clock *clock)
    {
        m_index = index;
        m_clock = clock;
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        bindCells();
    }

    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        viewerOvrikStrokeRoundedRect(painter, rect(), 12, viewerOvrikTheme().colorScheme.outlineVariant, event->rect());
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Clip the content to the rounded frame.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            if (watched == m_block)
                placeBlock();
            if (watched == m_scroll->viewport())
                QTimer::singleShot(0, this, [this] { updateBuilt(); });
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Binds the member cells and the columns in view to the content. A table not shown yet waits for
    // its first show: a widget shown before the table is placed would be styled twice, once more
    // when the table's parent changes.
    void bindCells()
    {
        if (m_cellsBound || !isVisible())
            return;
        m_cellsBound = true;
        const int rows = int(m_content.members.size());
        const int memberCellWidth = m_memberWidth - m_members->verticalScrollBar()->sizeHint().width();
        while (m_memberCells.size() < rows)
            m_memberCells.append(new MatrixMemberCell(m_memberList));
        for (int index = 0; index < m_memberCells.size(); ++index) {
            MatrixMemberCell *cell = m_memberCells[index];
            if (index < rows) {
                cell->bind(m_content.members[index], QRect(0, index * m_rowHeight, memberCellWidth, m_rowHeight));
                cell->show();
            } else {
                cell->hide();
                cell->setObjectName(QString());
            }
        }

        // The columns in view, bound anew.
        retireColumns([](int) { return true; });
        updateBuilt();
    }

    // Moves the built columns `retire` names to the spare widgets. They stay shown where they are until a
    // column coming into view takes them (rebinding a shown widget in place spares hiding and showing it
    // again, with the repaints and accessibility events both cost) or `hideSpares` puts them away.
    void retireColumns(const std::function<bool(int)> &retire)
    {
        for (auto it = m_builtHeaders.begin(); it != m_builtHeaders.end();) {
            if (!retire(it.key())) {
                ++it;
                continue;
            }
            m_spareHeaders.append(it.value());
            m_spareCells.append(m_builtCells.take(it.key()));
            it = m_builtHeaders.erase(it);
        }
    }

    // The spare widgets no column took: hidden, unnamed and kept for reuse.
    void hideSpares()
    {
        for (MatrixProjectHeader *header : std::as_const(m_spareHeaders)) {
            header->hide();
            header->setObjectName(QString());
            m_freeHeaders.append(header);
        }
        m_spareHeaders.clear();
        for (ViewerTeamAccessMatrixCell *cell : std::as_const(m_spareCells)) {
            cell->hide();
            cell->setObjectName(QString());
            for (QObject *child : cell->children())
                child->setObjectName(QString());
            m_freeCells.append(cell);
        }
        m_spareCells.clear();
    }

    void placeBlock()
    {
        m_headers->setGeometry(0, 0, m_block->width(), m_headerHeight);
        m_rows->setGeometry(0, m_headerHeight, m_block->width(), std::max(0, m_block->height() - m_headerHeight));
    }

    void updateBuilt()
    {
        if (!m_cellsBound)
            return;
        const int count = int(m_content.projects.size());
        if (count == 0 || m_columnWidth <= 0 || !m_index || !m_clock) {
            retireColumns([](int) { return true; });
            hideSpares();
            return;
        }
        const int offset = m_scroll->horizontalScrollBar()->value();
        int view = m_scroll->viewport()->width();
        if (view <= 0)
            view = window()->width();
        const int first = std::max(0, offset / m_columnWidth - matrixColumnMargin);
        const int last = std::min(count - 1, (offset + view) / m_columnWidth + matrixColumnMargin);
        retireColumns([&](int column) { return column < first || column > last; });
        const Timestamp now = (*m_clock)();
        for (int column = first; column <= last; ++column) {
            if (m_builtHeaders.contains(column))
                continue;
            const ViewerTeamProjectRef &project = m_content.projects[column];
            MatrixProjectHeader *header = !m_spareHeaders.isEmpty() ? m_spareHeaders.takeLast()
                : !m_freeHeaders.isEmpty()                          ? m_freeHeaders.takeLast()
                                                                    : new MatrixProjectHeader(m_headers, false);
            const auto owner = m_ownerEmails.constFind(project.ownerId);
            header->bind(project, owner != m_ownerEmails.cend() ? *owner : QStringLiteral("Lastnik projekta"),
                QRect(column * m_columnWidth, 0, m_columnWidth, m_headerHeight));
            header->show();
            m_builtHeaders.insert(column, header);
            QList<ViewerTeamAccessMatrixCell *> cells;
            cells.reserve(m_content.members.size());
            for (int row = 0; row < m_content.members.size(); ++row) {
                ViewerTeamAccessMatrixCell *cell = !m_spareCells.isEmpty() ? m_spareCells.takeLast()
                    : !m_freeCells.isEmpty()
                    ? m_freeCells.takeLast()
                    : new ViewerTeamAccessMatrixCell(m_matrix, m_lockIcon, m_calendarIcon, m_grid);
                cell->bind(m_content.members[row], project, *m_index, now, m_content.compact, m_content.editable,
                    QRect(column * m_columnWidth, row * m_rowHeight, m_columnWidth, m_rowHeight));
                cell->show();
                cells.append(cell);
            }
            m_builtCells.insert(column, cells);
        }
        hideSpares();
    }

    ViewerTeamAccessMatrix *m_matrix;
    Content m_content;
    bool m_cellsBound = false;
    QList<ViewerTeamMember> m_allMembers;
    QHash<QString, QString> m_ownerEmails;
    const ViewerTeamGrantIndex *m_index = nullptr;
    const Clock *m_clock = nullptr;
    QIcon m_lockIcon;
    QIcon m_calendarIcon;
    int m_rowHeight = 128;
    int m_headerHeight = 100;
    int m_memberWidth = 230;
    int m_columnWidth = 178;
    QWidget *m_left = nullptr;
    MatrixProjectHeader *m_corner = nullptr;
    QScrollArea *m_members = nullptr;
    QWidget *m_memberList = nullptr;
    QWidget *m_bottom = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_block = nullptr;
    MatrixCellStrip *m_headers = nullptr;
    QScrollArea *m_rows = nullptr;
    MatrixCellStrip *m_grid = nullptr;
    QList<MatrixMemberCell *> m_memberCells;
    QHash<int, MatrixProjectHeader *> m_builtHeaders;
    QHash<int, QList<ViewerTeamAccessMatrixCell *>> m_builtCells;
    QList<MatrixProjectHeader *> m_spareHeaders;
    QList<ViewerTeamAccessMatrixCell *> m_spareCells;
    QList<MatrixProjectHeader *> m_freeHeaders;
    QList<ViewerTeamAccessMatrixCell *> m_freeCells;
};

// --- ViewerTeamAccessMatrix ---

ViewerTeamAccessMatrix::ViewerTeamAccessMatrix(ViewerTeamAdminSnapshot snapshot, ViewerTeamGrantIndex index,
    bool editable, Toggle onToggle, EditEndDate onEditEndDate, Clock clock, QWidget *parent)
    : QWidget(parent)
    , m_snapshot(std::move(snapshot))
    , m_index(std::move(index))
    , m_editable(editable)
    , m_onToggle(std::move(onToggle))
    , m_onEditEndDate(std::move(onEditEndDate))
    , m_clock(clock ? std::move(clock) : Clock(&Timestamp::now))
{
    setObjectName(QStringLiteral("team-access-matrix"));
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Kljukica pomeni ogled prek te ekipe. Lastni dostop je označen z ikono "
                                               "ključavnice.")));
    column->addWidget(matrixGap(14));

    auto *searches = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(12, 12, searches);
    flow->setItemWidth([](int width) { return width >= 580 ? (width - 12) / 2 : width; });
    const auto field = [&](const QString &key, const QString &label, char32_t glyph) {
        auto *edit = new QLineEdit;
        edit->setObjectName(key);
        edit->setPlaceholderText(label);
        edit->setAccessibleName(label);
        edit->setClearButtonEnabled(true);
        edit->addAction(viewerMaterialIcon(glyph, s.onSurfaceVariant, s.onSurfaceVariant), QLineEdit::LeadingPosition);
        flow->addWidget(edit);
        return edit;
    };
    QLineEdit *members
        = field(QStringLiteral("team-matrix-member-search"), QStringLiteral("Poišči člana"), searchGlyph);
    QLineEdit *projects
        = field(QStringLiteral("team-matrix-project-search"), QStringLiteral("Poišči projekt"), matrixFolderGlyph);
    connect(members, &QLineEdit::textChanged, this, &ViewerTeamAccessMatrix::setMemberSearch);
    connect(projects, &QLineEdit::textChanged, this, &ViewerTeamAccessMatrix::setProjectSearch);
    column->addWidget(searches);
    column->addWidget(matrixGap(14));
    m_count = textLabel(QString());
    m_count->setObjectName(QStringLiteral("team-matrix-count"));
    column->addWidget(m_count);
    column->addWidget(matrixGap(12));
    m_message = textLabel(QString());
    m_message->setObjectName(QStringLiteral("team-matrix-message"));
    column->addWidget(m_message);
    auto *host = new QWidget;
    m_tableHost = new QVBoxLayout(host);
    m_tableHost->setContentsMargins(0, 0, 0, 0);
    m_tableHost->setSpacing(0);
    // The table takes the room the page leaves it.
    column->addWidget(host, 1);

    m_pager = new QWidget;
    m_pager->setObjectName(QStringLiteral("team-matrix-pager"));
    auto *pagerColumn = new QVBoxLayout(m_pager);
    pagerColumn->setContentsMargins(0, 12, 0, 0);
    auto *pagerRow = new QHBoxLayout;
    pagerRow->setContentsMargins(0, 0, 0, 0);
    pagerRow->addStretch(1);
    m_pageText = textLabel(QString());
    m_pageText->setObjectName(QStringLiteral("team-matrix-page"));
    m_pageText->setWordWrap(false);
    pagerRow->addWidget(m_pageText);
    const auto pageButton = [&](const QString &key, const QString &tip, char32_t glyph) {
        auto *button = new QToolButton;
        button->setObjectName(key);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setIcon(viewerMaterialIcon(glyph, s.onSurface, withOpacity(s.onSurface, 0.38)));
        button->setIconSize(QSize(24, 24));
        pagerRow->addWidget(button);
        return button;
    };
    m_previous
        = pageButton(QStringLiteral("team-matrix-previous"), QStringLiteral("Prejšnji člani"), matrixChevronLeftGlyph);
    m_next = pageButton(QStringLiteral("team-matrix-next"), QStringLiteral("Naslednji člani"), matrixChevronRightGlyph);
    connect(m_previous, &QToolButton::clicked, this, [this] { showPage(shownPage() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { showPage(shownPage() + 1); });
    pagerColumn->addLayout(pagerRow);
    column->addWidget(m_pager);

    derive();
    refresh();
}

ViewerTeamAccessMatrix::~ViewerTeamAccessMatrix() = default;

double ViewerTeamAccessMatrix::textScale()
{
    return viewerTextScale();
}

int ViewerTeamAccessMatrix::rowHeight(double textScale)
{
    return int(std::lround(104 * textScale + 24));
}

int ViewerTeamAccessMatrix::headerHeight(double textScale)
{
    return int(std::lround(76 * textScale + 24));
}

int ViewerTeamAccessMatrix::tableHeight(int rows, double textScale)
{
    return headerHeight(textScale) + rows * rowHeight(textScale) + 16;
}

int ViewerTeamAccessMatrix::shownPage() const
{
    const int count = int(m_members.size());
    const int last = std::max(0, (count - 1) / kPageSize);
    return std::min(m_pageIndex, last);
}

int ViewerTeamAccessMatrix::builtColumnCount() const
{
    return m_table ? m_table->builtColumns() : 0;
}

void ViewerTeamAccessMatrix::setParameters(ViewerTeamAdminSnapshot snapshot, ViewerTeamGrantIndex index, bool editable)
{
    const bool same = snapshot.members.isSharedWith(m_snapshot.members)
        && snapshot.projects.isSharedWith(m_snapshot.projects) && snapshot.grants.isSharedWith(m_snapshot.grants);
    if (same && editable == m_editable)
        return;
    m_snapshot = std::move(snapshot);
    m_index = std::move(index);
    m_editable = editable;
    derive();
    refresh();
}

void ViewerTeamAccessMatrix::setMemberSearch(const QString &text)
{
    m_memberSearch = text.trimmed().toLower();
    m_pageIndex = 0;
    derive();
    refresh();
}

void ViewerTeamAccessMatrix::setProjectSearch(const QString &text)
{
    m_projectSearch = text.trimmed().toLower();
    derive();
    refresh();
}

void ViewerTeamAccessMatrix::showPage(int page)
{
    m_pageIndex = std::max(0, page);
    refresh();
}

void ViewerTeamAccessMatrix::derive()
{
    m_members.clear();
    for (const ViewerTeamMember &member : std::as_const(m_snapshot.members)) {
        if (m_memberSearch.isEmpty() || member.email.toLower().contains(m_memberSearch))
            m_members.append(member);
    }
    std::stable_sort(m_members.begin(), m_members.end(), [](const ViewerTeamMember &a, const ViewerTeamMember &b) {
        if (a.active != b.active)
            return a.active;
        return QString::compare(a.email, b.email, Qt::CaseSensitive) < 0;
    });
    m_projects.clear();
    for (const ViewerTeamProjectRef &project : std::as_const(m_snapshot.projects)) {
        if (m_projectSearch.isEmpty() || project.projectName.toLower().contains(m_projectSearch))
            m_projects.append(project);
    }
    std::stable_sort(
        m_projects.begin(), m_projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
            const int byName = QString::compare(a.projectName, b.projectName, Qt::CaseSensitive);
            if (byName != 0)
                return byName < 0;
            return QString::compare(a.identity(), b.identity(), Qt::CaseSensitive) < 0;
        });
}

void ViewerTeamAccessMatrix::refresh()
{
    const int count = int(m_members.size());
    m_count->setText(QString::number(count) + QStringLiteral(" članov · ") + QString::number(m_projects.size())
        + QStringLiteral(" projektov"));
    const int page = shownPage();
    const int first = page * kPageSize;
    const int end = std::min(count, first + kPageSize);

    std::optional<QString> message;
    if (m_snapshot.projects.isEmpty())
        message = QStringLiteral("Najprej dodaj projekt v ekipo na prejšnjem zaslonu.");
    else if (m_members.isEmpty() || m_projects.isEmpty())
        message = QStringLiteral("Ni zadetkov. Spremeni iskanje.");
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    if (message) {
        if (m_table) {
            m_table->hide();
            m_table->setParent(nullptr);
            m_table->deleteLater();
            m_table = nullptr;
        }
    } else {
        if (!m_table) {
            m_table = new Table(this);
            m_tableHost->addWidget(m_table);
        }
        m_table->setAllMembers(m_snapshot.members);
        m_table->setIndex(&m_index, &m_clock);
        Table::Content content;
        content.members = m_members.mid(first, end - first);
        content.projects = m_projects;
        content.compact = width() < kWideTableWidth;
        content.scale = textScale();
        content.height = tableHeight(end - first, content.scale);
        content.editable = m_editable;
        m_table->setContent(std::move(content));
    }

    m_pager->setVisible(count > kPageSize);
    m_pageText->setText(QString::number(first + 1) + QStringLiteral("–") + QString::number(end) + QStringLiteral(" od ")
        + QString::number(count));
    m_previous->setEnabled(page > 0);
    m_next->setEnabled((page + 1) * kPageSize < count);
}

void ViewerTeamAccessMatrix::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = width() < kWideTableWidth;
    if (m_table && compact != m_laidCompact)
        refresh();
    m_laidCompact = compact;
}

void ViewerTeamAccessMatrix::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The text scale may have changed since the table was laid out.
    if (m_table
        && m_table->maximumHeight()
            != tableHeight(std::min<int>(kPageSize, int(m_members.size()) - shownPage() * kPageSize), textScale()))
        refresh();
}

void ViewerTeamAccessMatrix::syncRows(QScrollArea *source, QScrollArea *target)
{
    if (m_syncingRows || !source || !target)
        return;
    m_syncingRows = true;
    QScrollBar *from = source->verticalScrollBar();
    QScrollBar *to = target->verticalScrollBar();
    const int value = std::clamp(from->value(), 0, std::max(0, to->maximum()));
    if (std::abs(to->value() - value) > 0)
        to->setValue(value);
    m_syncingRows = false;
}

// --- The dialog's matrix page ---

QWidget *viewerTeamMatrixPage(ViewerTeamDialogState *state)
{
    auto *outer = new QWidget;
    auto *outerColumn = new QVBoxLayout(outer);
    outerColumn->setContentsMargins(0, 0, 0, 0);
    outerColumn->setSpacing(0);
    if (!state->adminSnapshot())
        return outer;
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("team-access-matrix-body"));
    outerColumn->addWidget(page, 1);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *row = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(12, 10, row);
    QLabel *name = textLabel(state->adminSnapshot()->team.name, viewerOvrikTheme().textTheme.titleMedium);
    name->setObjectName(QStringLiteral("team-matrix-team-name"));
    name->setWordWrap(false);
    flow->addWidget(name);
    QPushButton *refresh = viewerDialogActionButton(QStringLiteral("Osveži"), "outlined", matrixRefreshGlyph);
    refresh->setObjectName(QStringLiteral("team-matrix-refresh"));
    flow->addWidget(refresh);
    column->addWidget(row);
    auto *stale = new QWidget;
    auto *staleColumn = new QVBoxLayout(stale);
    staleColumn->setContentsMargins(0, 12, 0, 0);
    QLabel *staleText
        = textLabel(QStringLiteral("Tabela še ni sveže preverjena. Urejanje bo na voljo po uspešni osvežitvi."));
    staleText->setObjectName(QStringLiteral("team-matrix-stale"));
    staleColumn->addWidget(staleText);
    column->addWidget(stale);
    column->addWidget(matrixGap(16));

    const QPointer<ViewerTeamDialogState> guard(state);
    const auto editable = [state] {
        return !state->isBusy() && !state->isBlocked() && !state->matrixStale() && !state->hasPendingConfirmation();
    };
    auto *matrix = new ViewerTeamAccessMatrix(
        *state->adminSnapshot(), state->grantIndex(), editable(),
        [guard](ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed) {
            if (!guard)
                return;
            if (allowed) {
                QCoro::Task<> granting = guard->setMatrixAccess(std::move(member), std::move(project), true);
            } else {
                QCoro::Task<> withdrawing = guard->withdrawAccess(std::move(member), std::move(project));
            }
        },
        [guard](ViewerTeamMember member, ViewerTeamProjectRef) {
            if (guard)
                guard->openMember(member);
        },
        [guard] { return guard ? guard->now() : Timestamp::now(); });
    column->addWidget(matrix, 1);

    const QPointer<QWidget> shown = page;
    const auto update = [state, shown, refresh, stale, name, matrix, editable] {
        if (!shown || !state->adminSnapshot())
            return;
        refresh->setEnabled(!state->isBusy() && !state->hasPendingConfirmation());
        stale->setVisible(state->matrixStale());
        name->setText(state->adminSnapshot()->team.name);
        matrix->setParameters(*state->adminSnapshot(), state->grantIndex(), editable());
    };
    update();
    QObject::connect(state, &ViewerTeamDialogState::changed, page, update);
    QObject::connect(refresh, &QPushButton::clicked, page, [guard] {
        if (guard)
            QCoro::Task<> reloading = guard->refreshMatrix();
    });
    return outer;
}
