/*
 * Builds and fills the matrix's widgets: the member cell, the project header and the access cell
 * with its tick box. A bind call names the widget, sets its geometry, writes its texts through
 * setClampedText, which also sizes the labels, and centres the parts by those heights. Binding can
 * be repeated for another member or project, so what the last binding left is replaced or hidden.
 * Wrapped texts come from a cache the labels share. Clicks go out through the matrix's callbacks
 * and leave the shown state as it was.
 */
#include "src/team_dialogs/viewer_team_access_matrix_table.h"

#include "theme/viewer_clamped_text.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// "Do 5. 3. 2026": the end's local day without leading zeros.
QString matrixEndText(const Timestamp &end)
{
    const QDate day = end.toLocalDateTime().date();
    return QStringLiteral("Do %1. %2. %3").arg(day.day()).arg(day.month()).arg(day.year());
}

// A plain-text label in `pixelSize` (bold when asked) and `color`.
QLabel *matrixLabel(QWidget *parent, int pixelSize, bool bold, const QColor &color, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    // Names and e-mails come from data, so markup in them must show as typed.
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
    // Empty texts and a line limit below one are left to the full layout.
    if (text.isEmpty() || maxLines < 1)
        return std::nullopt;
    // These characters can break a line or take no visible room, so the plain advance measured
    // below would not tell how the text is laid out.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar::SoftHyphen
            || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    const QFontMetrics metrics(font);
    if (maxLines == 1)
        return QStringList { metrics.elidedText(text.simplified(), Qt::ElideRight, std::max(1, width)) };
    // Strictly less, with a pixel to spare for rounding: at width 100 an advance of 98 takes the
    // short way, while 99 goes to the full layout.
    if (metrics.horizontalAdvance(text) + 1 >= width)
        return std::nullopt;
    return QStringList { text.trimmed() };
}

// `viewerClampedTextLines`, remembered: cells show the same few texts again and again ("Lastnik",
// "Dostop je potekel", end dates, names of projects scrolled back to), and a rebinding should not lay
// them out anew. UI thread only.
QStringList matrixClampedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // The font is not part of the key, because each font has its own map.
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
    // At 512 texts a font's map is emptied whole, and at 8 fonts the entire cache is. This bounds
    // memory without tracking which entry is oldest.
    constexpr size_t kMostTexts = 512;
    static std::vector<FontLines> cache;
    auto forFont = std::find_if(cache.begin(), cache.end(), [&](const FontLines &entry) { return entry.font == font; });
    if (forFont == cache.end()) {
        if (cache.size() >= 8)
            cache.clear();
        cache.push_back(FontLines { font, {} });
        // Both clear and push_back can invalidate iterators, so the new entry is looked up again
        // from the end.
        forFont = cache.end() - 1;
    }
    Key key { text, width, maxLines };
    const auto found = forFont->lines.find(key);
    if (found != forFont->lines.end())
        return found->second;
    if (forFont->lines.size() >= kMostTexts)
        forFont->lines.clear();
    // An empty list stands for "not a short text" here and sends the text to the full layout
    // below.
    QStringList lines = matrixShortTextLines(text, font, width, maxLines).value_or(QStringList());
    if (lines.isEmpty())
        lines = viewerClampedTextLines(text, font, width, maxLines);
    // The key is used for the last time here and can be moved from; lines is still to be returned,
    // so it is copied.
    forFont->lines.emplace(std::move(key), lines);
    return lines;
}

// Sets the label's text wrapped at `width`, at most `maxLines` lines, the last cut with an ellipsis, and
// sizes it to that text.
void setClampedText(QLabel *label, const QString &text, int maxLines, int width)
{
    // Callers pass the cell's width less its margins, which can fall to zero or below in a very
    // narrow cell.
    const QStringList lines = matrixClampedLines(text, label->font(), std::max(1, width), maxLines);
    const QString shown = lines.join(QLatin1Char('\n'));
    if (label->text() != shown)
        label->setText(shown);
    const QFontMetrics metrics(label->font());
    // The bind methods read this height right afterwards to centre their parts. Two lines at a
    // spacing of 16 give 32, and no lines still give 16, so an empty label keeps its place.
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
    // A part that was never needed stays null, so callers may touch it only when it was wanted or
    // after a null check.
    if (!wanted && !part)
        return;
    if (!part)
        part = make();
    part->setVisible(wanted);
    // A hidden part gives up its name, so a lookup by name cannot find it under a member and
    // project it no longer shows.
    part->setObjectName(wanted ? prefix.toString() + key : QString());
}

} // namespace

MatrixMemberCell::MatrixMemberCell(QWidget *parent)
    : QWidget(parent)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    m_email = matrixLabel(this, 13, true, s.onSurface, Qt::AlignLeft);
    m_email->setObjectName(QStringLiteral("team-matrix-member-email"));
    m_role = matrixLabel(this, 12, false, s.onSurfaceVariant, Qt::AlignLeft);
    m_role->setObjectName(QStringLiteral("team-matrix-member-role"));
}

void MatrixMemberCell::bind(const ViewerTeamMember &member, const QRect &place)
{
    setObjectName(QStringLiteral("team-matrix-member:") + member.userId);
    setGeometry(place);
    // 12 pixels are kept free on each side, matching the x of 12 the labels are moved to.
    const int width = place.width() - 24;
    setClampedText(m_email, member.email, 2, width);
    // Membership is tested before the role, so a cancelled administrator reads as cancelled and
    // not as an administrator.
    const QString role = !member.active        ? QStringLiteral("Preklican član")
        : member.role == ViewerTeamRole::owner ? QStringLiteral("Lastnik ekipe")
        : member.role == ViewerTeamRole::admin ? QStringLiteral("Skrbnik")
                                               : QStringLiteral("Član");
    setClampedText(m_role, role, 2, width);
    const int total = m_email->height() + 4 + m_role->height();
    // In a place 128 high, an e-mail of 32 and a role of 15 make 51 with the gap, so the e-mail
    // starts at 38. Texts too tall for the place start at 8 and run over at the bottom.
    const int top = std::max(8, (place.height() - total) / 2);
    m_email->move(12, top);
    m_role->move(12, top + m_email->height() + 4);
    // The label may be cut after two lines; the tool tip gives the whole address.
    setToolTipIfChanged(this, viewerPlainToolTip(member.email));
}

MatrixProjectHeader::MatrixProjectHeader(QWidget *parent, bool framed)
    : QWidget(parent)
    , m_framed(framed)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    m_name = matrixLabel(this, 14, true, s.onSurface, Qt::AlignLeft);
    m_owner = matrixLabel(this, 11, false, s.onSurfaceVariant, Qt::AlignLeft);
    m_owner->setObjectName(QStringLiteral("team-matrix-project-owner"));
}

void MatrixProjectHeader::bind(const ViewerTeamProjectRef &project, const QString &owner, const QRect &place)
{
    setObjectName(QStringLiteral("team-matrix-project-header:") + project.identity());
    setGeometry(place);
    const int width = place.width() - 24;
    setClampedText(m_name, project.projectName, 2, width);
    // An empty owner, as the table's corner passes, still takes one line of height, so the name is
    // centred as if an owner line stood below it.
    setClampedText(m_owner, owner, 1, width);
    const int total = m_name->height() + 4 + m_owner->height();
    const int top = std::max(8, (place.height() - total) / 2);
    m_name->move(12, top);
    m_owner->move(12, top + m_name->height() + 4);
    setToolTipIfChanged(this, viewerPlainToolTip(project.projectName));
}

void MatrixProjectHeader::paintEvent(QPaintEvent *)
{
    if (m_framed)
        paintMatrixCellFrame(this, true);
}

ViewerTeamAccessMatrixCell::ViewerTeamAccessMatrixCell(
    ViewerTeamAccessMatrix *matrix, const QIcon &lock, const QIcon &calendar, QWidget *parent)
    : QWidget(parent)
    , m_matrix(matrix)
    , m_lockIcon(lock)
    , m_calendarIcon(calendar)
{
    m_box = new QCheckBox(this);
    // The clicked signal comes from the user and not from setChecked, so neither the reset below
    // nor a later bind calls this handler again. For a ticked box, a click arrives with on false:
    // the tick is put back and the callback is asked for false.
    QObject::connect(m_box, &QCheckBox::clicked, this, [this](bool on) {
        // The cell shows the snapshot: only a new snapshot changes it.
        m_box->setChecked(m_ticked);
        const ViewerTeamAccessMatrix::Toggle toggle = m_matrix->toggleCallback();
        // Whether editing is allowed is asked of the matrix at the time of the click, not taken
        // from the last binding.
        if (toggle && m_matrix->editable())
            toggle(m_member, m_project, on);
    });
}

void ViewerTeamAccessMatrixCell::bind(const ViewerTeamMember &member, const ViewerTeamProjectRef &project,
    const ViewerTeamGrantIndex &index, Timestamp now, bool compact, bool editable, const QRect &place)
{
    // Kept for the click handlers, which are connected once and read the member and project bound
    // at that moment.
    m_member = member;
    m_project = project;
    const QString identity = project.identity();
    const QString key = member.userId + QLatin1Char(':') + identity;
    const bool owner = member.userId == project.ownerId;
    const std::optional<ViewerTeamGrant> grant = index.grant(member.userId, identity);
    // The owner is ticked without any grant, even when the membership is cancelled. Anyone else
    // needs an active membership and a grant active at the given time, so a cancelled member with
    // a running grant is unticked.
    m_ticked = owner || (member.active && grant && grant->isActive(now));
    // The cases are tried in the same order as for the tick, with ownership first, so that text
    // and tick agree.
    const QString status = owner ? QStringLiteral("Lastnik projekta · lastni dostop")
        : !member.active         ? QStringLiteral("Preklicano članstvo")
        : m_ticked               ? QStringLiteral("Ogled prek te ekipe: dovoljen")
                                 : QStringLiteral("Ogled prek te ekipe: ni dodeljen");
    setObjectName(QStringLiteral("team-access-cell:") + key);
    setGeometry(place);
    const int width = place.width() - 24;

    // The name, lock, note and end-date button are made when a project first needs them: most
    // cells of a wide table show none of the first three.
    showMatrixPart(m_name, compact, u"team-access-name:", key,
        [this] { return matrixLabel(this, 11, false, viewerOvrikTheme().colorScheme.onSurface, Qt::AlignHCenter); });
    // The part exists here, since showMatrixPart has just made it for a compact cell.
    if (compact)
        setClampedText(m_name, project.projectName, 2, width);
    m_box->setObjectName(QStringLiteral("team-access:") + key);
    m_box->setChecked(m_ticked);
    // The box has no text of its own, so the member, project and state are put into its accessible
    // name.
    setAccessibleNameIfChanged(
        m_box, member.email + QStringLiteral(", ") + project.projectName + QStringLiteral(", ") + status);
    // An owner's access and a cancelled membership cannot be changed from here, whatever the table
    // allows.
    m_box->setEnabled(editable && member.active && !owner);
    m_box->resize(m_box->sizeHint());

    // No value means no note: an active member without a grant, or with one that has no end, shows
    // none. A grant with an end shows that day while active and the expiry text otherwise.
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
    // The owner's note shares its line with the lock, so it gives up 16 pixels: 12 for the icon
    // and 4 for the gap.
    if (note)
        setClampedText(m_note, *note, owner || !member.active ? 1 : 2, owner ? width - 16 : width);
    const bool end = member.active && !owner && m_matrix->editEndDateCallback();
    showMatrixPart(m_end, end, u"team-access-end:", key, [this] { return makeEndButton(); });
    // The button may remain from an earlier binding while end is false now, hence the test of the
    // pointer and not of end.
    if (m_end)
        m_end->setEnabled(editable);
    setToolTipIfChanged(this,
        viewerPlainToolTip(member.email + QStringLiteral(" · ") + project.projectName + QLatin1Char('\n') + status));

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
            // The label was sized to the full width; narrowing it to its text lets lock and note
            // be centred as one. In a cell 178 wide with a text of 40, the note becomes 42 wide,
            // the lock stands at 60 and the note at 76, ending at 118, evenly around the middle of
            // 89.
            const int textWidth = QFontMetrics(m_note->font()).horizontalAdvance(m_note->text());
            m_note->resize(std::min(textWidth + 2, width - 16), m_note->height());
            const int left = middle - (12 + 4 + m_note->width()) / 2;
            m_lock->move(left, y + (m_note->height() - 12) / 2);
            m_note->move(left + 16, y);
        } else {
            // The label spans the width between the margins and centres its text itself.
            m_note->move(12, y);
        }
        y += m_note->height();
    }
    if (end)
        m_end->move(middle - m_end->width() / 2, y + 2);
}

// Makes the button without a name, visibility or enabled state; bind sets these at each binding,
// the first two through showMatrixPart.
QToolButton *ViewerTeamAccessMatrixCell::makeEndButton()
{
    auto *button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setIcon(m_calendarIcon);
    button->setIconSize(QSize(matrixEndIconSize, matrixEndIconSize));
    button->setToolTip(QStringLiteral("Uredi veljavnost dostopa"));
    button->setAccessibleName(QStringLiteral("Uredi veljavnost dostopa"));
    button->resize(42, 30); // the icon with 12 by 6 around it
    // Connected once per button; the member and project are read at the click, so rebinding the
    // cell needs no new connection.
    QObject::connect(button, &QToolButton::clicked, this, [this] {
        const ViewerTeamAccessMatrix::EditEndDate edit = m_matrix->editEndDateCallback();
        if (edit && m_matrix->editable())
            edit(m_member, m_project);
    });
    return button;
}
