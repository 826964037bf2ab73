#include "src/team_dialogs/viewer_team_access_matrix.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_clamped_text.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_scale.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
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

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t matrixPersonSearchGlyph = 0xF3CA; // person_search
constexpr char32_t matrixFolderGlyph = 0xE2C7; // folder
constexpr char32_t matrixLockGlyph = 0xE897; // lock
constexpr char32_t matrixCalendarGlyph = 0xE935; // calendar_today
constexpr char32_t matrixChevronLeftGlyph = 0xE5CB; // chevron_left
constexpr char32_t matrixChevronRightGlyph = 0xE5CC; // chevron_right
constexpr char32_t matrixRefreshGlyph = 0xE5D5; // refresh
constexpr int matrixColumnMargin = 1; // columns built on each side of the view

QWidget *matrixGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

// A plain text of at most `maxLines` lines at `width`, the last cut with an ellipsis.
QLabel *matrixText(const QString &text, int pixelSize, bool bold, int maxLines, int width, const QColor &color,
    Qt::Alignment alignment = Qt::AlignLeft)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(viewerClampedTextLines(text, font, std::max(1, width), maxLines).join(QLatin1Char('\n')));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setMaximumWidth(std::max(1, width));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// "Do 5. 3. 2026": the end's local day without leading zeros.
QString matrixEndText(const Timestamp &end)
{
    const QDate day = end.toLocalDateTime().date();
    return QStringLiteral("Do %1. %2. %3").arg(day.day()).arg(day.month()).arg(day.year());
}

// A box of the matrix: right and bottom borders, a tint for headers, an inner margin of 12 by 8.
class MatrixCell : public QWidget
{
public:
    MatrixCell(bool header, QWidget *parent)
        : QWidget(parent)
        , m_header(header)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(0);
    }

    QVBoxLayout *column() const { return static_cast<QVBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        QPainter painter(this);
        if (m_header)
            painter.fillRect(rect(), withOpacity(s.primary, 0.055));
        const QColor line = withOpacity(s.outlineVariant, 0.6);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), line);
        painter.fillRect(QRect(0, height() - 1, width(), 1), line);
    }

private:
    bool m_header;
};

QString matrixCellKey(const ViewerTeamMember &member, const ViewerTeamProjectRef &project)
{
    return member.userId + QLatin1Char(':') + project.identity();
}

} // namespace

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
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(1, 1, 1, 1);
        row->setSpacing(0);

        m_left = new QWidget;
        auto *left = new QVBoxLayout(m_left);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(0);
        m_corner = new MatrixCell(true, nullptr);
        m_corner->setObjectName(QStringLiteral("team-matrix-corner"));
        left->addWidget(m_corner);
        m_members = new QScrollArea;
        m_members->setObjectName(QStringLiteral("team-access-matrix-members"));
        m_members->setFrameShape(QFrame::NoFrame);
        m_members->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_members->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_members->setWidgetResizable(true);
        m_memberList = new QWidget;
        m_members->setWidget(m_memberList);
        left->addWidget(m_members, 1);
        m_bottom = matrixGap(14);
        left->addWidget(m_bottom);
        row->addWidget(m_left);

        m_scroll = new QScrollArea;
        m_scroll->setObjectName(QStringLiteral("team-access-matrix-scroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_block = new QWidget;
        m_headers = new QWidget(m_block);
        m_rows = new QScrollArea(m_block);
        m_rows->setObjectName(QStringLiteral("team-access-matrix-rows"));
        m_rows->setFrameShape(QFrame::NoFrame);
        m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows->setWidgetResizable(false);
        m_grid = new QWidget;
        m_rows->setWidget(m_grid);
        m_scroll->setWidget(m_block);
        m_block->installEventFilter(this);
        m_scroll->viewport()->installEventFilter(this);
        row->addWidget(m_scroll, 1);

        QObject::connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateBuilt(); });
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

        setFixedHeight(m_content.height);
        m_left->setFixedWidth(m_memberWidth);
        const int bar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->horizontalScrollBar());
        m_bottom->setFixedHeight(bar);
        m_corner->setFixedHeight(m_headerHeight);
        if (m_cornerWidth != m_memberWidth) {
            while (QLayoutItem *item = m_corner->column()->takeAt(0)) {
                if (item->widget())
                    dropCell(item->widget());
                delete item;
            }
            m_cornerWidth = m_memberWidth;
            m_corner->column()->addWidget(matrixText(QStringLiteral("Član / projekt"), 14, true, 2, m_memberWidth - 24,
                viewerOvrikTheme().colorScheme.onSurface));
        }

        // Member cells (at most one page).
        for (QWidget *cell : std::as_const(m_memberCells))
            dropCell(cell);
        m_memberCells.clear();
        const int rows = int(m_content.members.size());
        m_memberList->setFixedHeight(rows * m_rowHeight);
        const int memberCellWidth = m_memberWidth - m_members->verticalScrollBar()->sizeHint().width();
        for (int index = 0; index < rows; ++index) {
            QWidget *cell = memberCell(m_content.members[index], memberCellWidth);
            cell->setParent(m_memberList);
            cell->setGeometry(0, index * m_rowHeight, memberCellWidth, m_rowHeight);
            cell->show();
            m_memberCells.append(cell);
        }

        // The block of columns; cells are built for the columns in view.
        clearColumns();
        m_block->setFixedWidth(int(m_content.projects.size()) * m_columnWidth);
        m_grid->setFixedSize(int(m_content.projects.size()) * m_columnWidth, rows * m_rowHeight);
        placeBlock();
        updateBuilt();
    }

    void setAllMembers(const QList<ViewerTeamMember> &members) { m_allMembers = members; }
    void setIndex(const ViewerTeamGrantIndex *index, const Clock *clock) { m_index = index; m_clock = clock; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(viewerOvrikTheme().colorScheme.outlineVariant, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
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
    static void dropCell(QWidget *cell)
    {
        // A checkbox of the cell may be emitting the click that led here.
        cell->hide();
        cell->setParent(nullptr);
        cell->deleteLater();
    }

    void clearColumns()
    {
        for (QWidget *cell : std::as_const(m_builtHeaders))
            dropCell(cell);
        m_builtHeaders.clear();
        for (const QList<QWidget *> &cells : std::as_const(m_builtCells)) {
            for (QWidget *cell : cells)
                dropCell(cell);
        }
        m_builtCells.clear();
    }

    void placeBlock()
    {
        m_headers->setGeometry(0, 0, m_block->width(), m_headerHeight);
        m_rows->setGeometry(0, m_headerHeight, m_block->width(), std::max(0, m_block->height() - m_headerHeight));
    }

    void updateBuilt()
    {
        const int count = int(m_content.projects.size());
        if (count == 0 || m_columnWidth <= 0)
            return;
        const int offset = m_scroll->horizontalScrollBar()->value();
        int view = m_scroll->viewport()->width();
        if (view <= 0)
            view = window()->width();
        const int first = std::max(0, offset / m_columnWidth - matrixColumnMargin);
        const int last = std::min(count - 1, (offset + view) / m_columnWidth + matrixColumnMargin);
        for (auto it = m_builtHeaders.begin(); it != m_builtHeaders.end();) {
            if (it.key() < first || it.key() > last) {
                dropCell(it.value());
                for (QWidget *cell : m_builtCells.take(it.key()))
                    dropCell(cell);
                it = m_builtHeaders.erase(it);
            } else {
                ++it;
            }
        }
        for (int column = first; column <= last; ++column) {
            if (m_builtHeaders.contains(column))
                continue;
            const ViewerTeamProjectRef &project = m_content.projects[column];
            QWidget *header = projectHeader(project);
            header->setParent(m_headers);
            header->setGeometry(column * m_columnWidth, 0, m_columnWidth, m_headerHeight);
            header->show();
            m_builtHeaders.insert(column, header);
            QList<QWidget *> cells;
            for (int row = 0; row < m_content.members.size(); ++row) {
                QWidget *cell = accessCell(m_content.members[row], project);
                cell->setParent(m_grid);
                cell->setGeometry(column * m_columnWidth, row * m_rowHeight, m_columnWidth, m_rowHeight);
                cell->show();
                cells.append(cell);
            }
            m_builtCells.insert(column, cells);
        }
    }

    QWidget *memberCell(const ViewerTeamMember &member, int width)
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        auto *cell = new MatrixCell(false, nullptr);
        cell->setObjectName(QStringLiteral("team-matrix-member:") + member.userId);
        cell->column()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QLabel *email = matrixText(member.email, 13, true, 2, width - 24, s.onSurface);
        email->setObjectName(QStringLiteral("team-matrix-member-email"));
        cell->column()->addWidget(email);
        cell->column()->addSpacing(4);
        const QString role = !member.active ? QStringLiteral("Preklican član")
            : member.role == ViewerTeamRole::owner ? QStringLiteral("Lastnik ekipe")
            : member.role == ViewerTeamRole::admin ? QStringLiteral("Skrbnik")
                                                   : QStringLiteral("Član");
        QLabel *roleLine = matrixText(role, 12, false, 2, width - 24, s.onSurfaceVariant);
        roleLine->setObjectName(QStringLiteral("team-matrix-member-role"));
        cell->column()->addWidget(roleLine);
        cell->setToolTip(viewerPlainToolTip(member.email));
        return cell;
    }

    QWidget *projectHeader(const ViewerTeamProjectRef &project)
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        auto *cell = new MatrixCell(true, nullptr);
        cell->setObjectName(QStringLiteral("team-matrix-project-header:") + project.identity());
        cell->column()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const int width = m_columnWidth - 24;
        cell->column()->addWidget(matrixText(project.projectName, 14, true, 2, width, s.onSurface));
        cell->column()->addSpacing(4);
        const auto owner = m_ownerEmails.constFind(project.ownerId);
        QLabel *ownerLine = matrixText(owner != m_ownerEmails.cend() ? *owner : QStringLiteral("Lastnik projekta"), 11,
            false, 1, width, s.onSurfaceVariant);
        ownerLine->setObjectName(QStringLiteral("team-matrix-project-owner"));
        cell->column()->addWidget(ownerLine);
        cell->setToolTip(viewerPlainToolTip(project.projectName));
        return cell;
    }

    QWidget *accessCell(const ViewerTeamMember &member, const ViewerTeamProjectRef &project)
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        const QString identity = project.identity();
        const QString key = matrixCellKey(member, project);
        const Timestamp now = (*m_clock)();
        const bool owner = member.userId == project.ownerId;
        const std::optional<ViewerTeamGrant> grant = m_index->grant(member.userId, identity);
        const bool ticked = owner || (member.active && grant && grant->isActive(now));
        const QString status = owner ? QStringLiteral("Lastnik projekta · lastni dostop")
            : !member.active         ? QStringLiteral("Preklicano članstvo")
            : ticked                 ? QStringLiteral("Ogled prek te ekipe: dovoljen")
                                     : QStringLiteral("Ogled prek te ekipe: ni dodeljen");
        const int width = m_columnWidth - 24;

        auto *cell = new MatrixCell(false, nullptr);
        cell->setObjectName(QStringLiteral("team-access-cell:") + key);
        QVBoxLayout *column = cell->column();
        column->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        if (m_content.compact) {
            QLabel *name = matrixText(project.projectName, 11, false, 2, width, s.onSurface, Qt::AlignHCenter);
            name->setObjectName(QStringLiteral("team-access-name:") + key);
            column->addWidget(name, 0, Qt::AlignHCenter);
        }
        auto *box = new QCheckBox;
        box->setObjectName(QStringLiteral("team-access:") + key);
        box->setChecked(ticked);
        box->setAccessibleName(member.email + QStringLiteral(", ") + project.projectName + QStringLiteral(", ") + status);
        const bool reacts = m_content.editable && member.active && !owner;
        box->setEnabled(reacts);
        ViewerTeamAccessMatrix *matrix = m_matrix;
        QObject::connect(box, &QCheckBox::clicked, box, [matrix, box, ticked, member, project](bool on) {
            // The cell shows the snapshot: only a new snapshot changes it.
            box->setChecked(ticked);
            const Toggle toggle = matrix->m_onToggle;
            if (toggle && matrix->m_editable)
                toggle(member, project, on);
        });
        column->addWidget(box, 0, Qt::AlignHCenter);

        std::optional<QString> note;
        if (owner) {
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            auto *lock = new QLabel;
            lock->setObjectName(QStringLiteral("team-access-lock:") + key);
            lock->setPixmap(viewerMaterialIcon(matrixLockGlyph, s.onSurfaceVariant, s.onSurfaceVariant).pixmap(12, 12));
            line->addWidget(lock);
            QLabel *text = matrixText(QStringLiteral("Lastnik"), 11, false, 1, width - 16, s.onSurfaceVariant);
            text->setObjectName(QStringLiteral("team-access-note:") + key);
            line->addWidget(text);
            column->addWidget(row, 0, Qt::AlignHCenter);
        } else if (!member.active) {
            note = QStringLiteral("Preklican");
        } else if (grant && grant->expiresAt) {
            note = grant->isActive(now) ? matrixEndText(*grant->expiresAt) : QStringLiteral("Dostop je potekel");
        }
        if (note) {
            QLabel *text = matrixText(*note, 11, false, owner || !member.active ? 1 : 2, width, s.onSurfaceVariant,
                Qt::AlignHCenter);
            text->setObjectName(QStringLiteral("team-access-note:") + key);
            column->addWidget(text, 0, Qt::AlignHCenter);
        }
        if (member.active && !owner && m_matrix->m_onEditEndDate) {
            auto *end = new QToolButton;
            end->setObjectName(QStringLiteral("team-access-end:") + key);
            end->setAutoRaise(true);
            end->setIcon(viewerMaterialIcon(matrixCalendarGlyph, s.primary, withOpacity(s.onSurface, 0.38)));
            end->setIconSize(QSize(18, 18));
            end->setToolTip(QStringLiteral("Uredi veljavnost dostopa"));
            end->setAccessibleName(QStringLiteral("Uredi veljavnost dostopa"));
            end->setStyleSheet(QStringLiteral("QToolButton { padding: 6px 12px; }"));
            end->setEnabled(m_content.editable);
            QObject::connect(end, &QToolButton::clicked, end, [matrix, member, project] {
                const EditEndDate edit = matrix->m_onEditEndDate;
                if (edit && matrix->m_editable)
                    edit(member, project);
            });
            column->addWidget(end, 0, Qt::AlignHCenter);
        }
        cell->setToolTip(viewerPlainToolTip(member.email + QStringLiteral(" · ") + project.projectName
            + QLatin1Char('\n') + status));
        return cell;
    }

    ViewerTeamAccessMatrix *m_matrix;
    Content m_content;
    QList<ViewerTeamMember> m_allMembers;
    QHash<QString, QString> m_ownerEmails;
    const ViewerTeamGrantIndex *m_index = nullptr;
    const Clock *m_clock = nullptr;
    int m_rowHeight = 128;
    int m_headerHeight = 100;
    int m_memberWidth = 230;
    int m_columnWidth = 178;
    QWidget *m_left = nullptr;
    MatrixCell *m_corner = nullptr;
    int m_cornerWidth = -1;
    QScrollArea *m_members = nullptr;
    QWidget *m_memberList = nullptr;
    QWidget *m_bottom = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_block = nullptr;
    QWidget *m_headers = nullptr;
    QScrollArea *m_rows = nullptr;
    QWidget *m_grid = nullptr;
    QList<QWidget *> m_memberCells;
    QHash<int, QWidget *> m_builtHeaders;
    QHash<int, QList<QWidget *>> m_builtCells;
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
    QLineEdit *members = field(QStringLiteral("team-matrix-member-search"), QStringLiteral("Poišči člana"),
        matrixPersonSearchGlyph);
    QLineEdit *projects = field(QStringLiteral("team-matrix-project-search"), QStringLiteral("Poišči projekt"),
        matrixFolderGlyph);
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
    column->addWidget(host);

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
    m_previous = pageButton(QStringLiteral("team-matrix-previous"), QStringLiteral("Prejšnji člani"), matrixChevronLeftGlyph);
    m_next = pageButton(QStringLiteral("team-matrix-next"), QStringLiteral("Naslednji člani"), matrixChevronRightGlyph);
    connect(m_previous, &QToolButton::clicked, this, [this] { setPage(shownPage() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setPage(shownPage() + 1); });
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

int ViewerTeamAccessMatrix::tableHeight(int rows, double textScale, int screenHeight)
{
    const double natural = headerHeight(textScale) + rows * rowHeight(textScale) + 16;
    const double room = std::max<double>(headerHeight(textScale) + 80, screenHeight - 240 - (textScale - 1) * 48);
    return int(std::lround(std::min(natural, room)));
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
    const bool same = snapshot.members.isSharedWith(m_snapshot.members) && snapshot.projects.isSharedWith(m_snapshot.projects)
        && snapshot.grants.isSharedWith(m_snapshot.grants);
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

void ViewerTeamAccessMatrix::setPage(int page)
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
    std::stable_sort(m_projects.begin(), m_projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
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
        content.height = tableHeight(end - first, content.scale, window()->height());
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
    const int rows = m_table ? int(std::min<qsizetype>(kPageSize, m_members.size() - shownPage() * kPageSize)) : 0;
    if (m_table && (compact != m_laidCompact || m_table->height() != tableHeight(rows, textScale(), window()->height())))
        refresh();
    m_laidCompact = compact;
}

void ViewerTeamAccessMatrix::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_table && m_table->height() != tableHeight(std::min<int>(kPageSize, int(m_members.size()) - shownPage() * kPageSize),
                       textScale(), window()->height()))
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
    outerColumn->addWidget(page);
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
    QLabel *staleText = textLabel(QStringLiteral("Tabela še ni sveže preverjena. Urejanje bo na voljo po uspešni osvežitvi."));
    staleText->setObjectName(QStringLiteral("team-matrix-stale"));
    staleColumn->addWidget(staleText);
    column->addWidget(stale);
    column->addWidget(matrixGap(16));

    const QPointer<ViewerTeamDialogState> guard(state);
    const auto editable = [state] {
        return !state->isBusy() && !state->isBlocked() && !state->matrixStale() && !state->hasPendingConfirmation();
    };
    auto *matrix = new ViewerTeamAccessMatrix(*state->adminSnapshot(), state->grantIndex(), editable(),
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
    column->addWidget(matrix);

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
