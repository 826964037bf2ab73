/*
 * Filters, sorts and pages a team's members and projects and feeds the result to the table that
 * draws the matrix. A new snapshot or search text goes through derive, which rebuilds the filtered
 * lists, and then refresh, which updates the count, message, pager and table from them; the order
 * matters, since refresh does no filtering. A page change needs refresh alone. The table is
 * created on demand and removed while there is nothing to show, so m_table can be null and has to
 * be tested.
 */
#include "src/team_dialogs/viewer_team_access_matrix.h"

#include "contract/slovenian_text.h"
#include "src/team_dialogs/viewer_team_access_matrix_table.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t matrixFolderGlyph = 0xE2C7; // folder
constexpr char32_t matrixChevronLeftGlyph = 0xE5CB; // chevron_left
constexpr char32_t matrixChevronRightGlyph = 0xE5CC; // chevron_right

} // namespace

QWidget *matrixGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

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
    // From 580 on the two fields share a line: 600 gives (600 - 12) / 2 = 294 each, which with the
    // 12 between them fills the width. Below that each takes the full width.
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
    // Steps count from the page on screen, not from m_pageIndex, which may lie past the last page
    // after the list has shrunk; otherwise a click could seem to do nothing.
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
    // At scale 1 a row is 128 high, at 1.5 it is 180: only the 104 grows with the text, the 24
    // stays.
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
    // With 23 members the last page is 22 / 10 = 2. An empty list gives -1 / 10, which C++ cuts to
    // 0.
    const int last = std::max(0, (count - 1) / kPageSize);
    return std::min(m_pageIndex, last);
}

int ViewerTeamAccessMatrix::builtColumnCount() const
{
    return m_table ? m_table->builtColumns() : 0;
}

void ViewerTeamAccessMatrix::setParameters(ViewerTeamAdminSnapshot snapshot, ViewerTeamGrantIndex index, bool editable)
{
    // isSharedWith asks whether two lists use the same storage, which is cheap however large the
    // team is; an equal list built separately counts as new. The index is not compared, so a new
    // one is taken up only together with a changed list or `editable`.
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
    // Another search gives another list, so the old page number would point at unrelated members.
    // The project search leaves the page alone, as pages divide members only.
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
    // Only the lower end is limited here. shownPage limits the upper end at each use, so the page
    // asked for survives a list that is short for a while.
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
    // Active members come first, then Slovenian order by address; members equal in both keep the
    // snapshot's order because the sort is stable.
    std::stable_sort(m_members.begin(), m_members.end(), [](const ViewerTeamMember &a, const ViewerTeamMember &b) {
        if (a.active != b.active)
            return a.active;
        return slovenianCompare(a.email, b.email) < 0;
    });
    m_projects.clear();
    for (const ViewerTeamProjectRef &project : std::as_const(m_snapshot.projects)) {
        if (m_projectSearch.isEmpty() || project.projectName.toLower().contains(m_projectSearch))
            m_projects.append(project);
    }
    std::stable_sort(
        m_projects.begin(), m_projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
            const int byName = slovenianCompare(a.projectName, b.projectName);
            if (byName != 0)
                return byName < 0;
            // Projects may share a name, so the identity decides between them and their columns do
            // not depend on the snapshot's order.
            return QString::compare(a.identity(), b.identity(), Qt::CaseSensitive) < 0;
        });
}

void ViewerTeamAccessMatrix::refresh()
{
    const int count = int(m_members.size());
    m_count->setText(slovenianCount(count, slovenianMembers()) + QStringLiteral(" · ")
        + slovenianCount(m_projects.size(), slovenianProjects()));
    const int page = shownPage();
    // With 23 members, page 2 covers indices 20 up to but not including 23, and the pager reads
    // 21–23 od 23.
    const int first = page * kPageSize;
    const int end = std::min(count, first + kPageSize);

    std::optional<QString> message;
    // The snapshot's own project list is tested before the filtered lists, since changing the
    // search could not help when it is empty.
    if (m_snapshot.projects.isEmpty())
        message = QStringLiteral("Najprej dodaj projekt v ekipo na prejšnjem zaslonu.");
    else if (m_members.isEmpty() || m_projects.isEmpty())
        message = QStringLiteral("Ni zadetkov. Spremeni iskanje.");
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    if (message) {
        if (m_table) {
            // The table leaves the host at once but is destroyed by the event loop, so code of its
            // own still on the stack can finish. Clearing m_table makes the next refresh with
            // content build a new one.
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
        // The table gets addresses, not copies. Both are members, so the addresses hold as long as
        // the matrix does, also after setParameters assigns a new index.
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

    // Ten members fit one page, so the pager appears from eleven.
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

// Works out the height the current page needs and refreshes if the table's maximum height differs.
// The last page counts only its own rows: 23 members on page 2 give min(10, 23 - 20) = 3.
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
    // Setting the target's value can bring a call back with the two areas swapped. Without the
    // flag, a source at 500 and a target limited to 480 could end with the source pulled back to
    // 480.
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
