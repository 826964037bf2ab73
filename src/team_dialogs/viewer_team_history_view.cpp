/*
 * Shows a team's audit entries as filterable cards and exports the shown ones as CSV. Each filter
 * change goes through applyFilter, which recomputes m_visible from m_entries, hands it to the list
 * and refreshes the date and export buttons. The list turns the entries into running tops and
 * creates widgets just for the band in view, so the computed heights must match what a card really
 * lays out. Picking a day and exporting are coroutines: a flag blocks a second run, and a guarded
 * pointer is tested after each wait before members are touched.
 */
#include "src/team_dialogs/viewer_team_history_view.h"

#include "contract/atomic_file_write.h"
#include "contract/viewer_count_texts.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_file_dialog_answer.h"
#include "theme/viewer_in_view_watcher.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>

using namespace viewer_team_dialog_parts;

namespace {

constexpr int historyCardPadding = 18;
constexpr int historyCardSpacing = 12;
constexpr int historyCardLineGap = 4;
// From this width up the filters stand in two columns: at 580 each gets (580 - 12) / 2 = 284,
// while at 579 each takes the full 579.
constexpr int historyFiltersTwoColumnsFrom = 580;
// Room at the end for the cards' shadows, which the list's edge would cut.
constexpr int historyCardShadowRoom = 8;

PelvarTextStyle historyBodyStyle()
{
    return viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium);
}

PelvarTextStyle historyTitleStyle()
{
    return historyBodyStyle().withWeight(700);
}

// The fixed height lets cardHeight know a card before it is built: however long the text, the line
// takes the height passed in, which the list measures from the same style's font.
QLabel *historyCardLine(const QString &text, const PelvarTextStyle &style, const QColor &color, int height)
{
    auto *label = new ViewerElidedLabel(text);
    label->setFont(style.font());
    label->setFixedHeight(height);
    setLabelColor(label, color);
    return label;
}

// One filter: its caption above a field.
QWidget *historyFilterField(const QString &caption, QWidget *field)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *label = textLabel(caption, viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor(), 600);
    // The caption's name is derived from the field's, so the field must be named first:
    // team-history-actor gives team-history-actor-label.
    label->setObjectName(field->objectName() + QStringLiteral("-label"));
    column->addWidget(label);
    column->addWidget(field);
    return box;
}

QLineEdit *historySearchField(const QString &key)
{
    auto *field = new QLineEdit;
    field->setObjectName(key);
    const QColor muted = viewerMutedColor();
    field->addAction(viewerMaterialIcon(searchGlyph, muted, muted), QLineEdit::LeadingPosition);
    field->setClearButtonEnabled(false);
    return field;
}

} // namespace

ViewerTeamSaveRequest viewerTeamHistorySaveRequest()
{
    return { QStringLiteral("CSV"), QStringLiteral("csv"), QStringLiteral("Izvozi"),
        QStringLiteral("Zorvel-zgodovina-dostopov.csv") };
}

QFileDialog *viewerTeamSaveDialog(const ViewerTeamSaveRequest &request, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("viewer-team-history-save-dialog"));
    dialog->setWindowTitle(request.acceptLabel);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(request.filterLabel + QStringLiteral(" (*.") + request.extension + QStringLiteral(")"));
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->selectFile(request.suggestedName);
    return dialog;
}

// The list of cards.

ViewerTeamHistoryList::ViewerTeamHistoryList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("team-history-entries"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_titleLine = QFontMetrics(historyTitleStyle().font()).height();
    m_bodyLine = QFontMetrics(historyBodyStyle().font()).height();
    // sizeHint reads the last element, so there must be one even before the first setEntries; an
    // empty list leaves the same single 0.
    m_tops = { 0 };
    m_watcher = new ViewerInViewWatcher(this, [this] { updateBuilt(); });
}

int ViewerTeamHistoryList::cardHeight(const ViewerTeamAuditEntry &entry) const
{
    const int lines = 1 + int(entry.actorEmail.has_value()) + int(entry.targetEmail.has_value())
        + int(entry.projectName.has_value());
    return 2 * historyCardPadding + m_titleLine + lines * (historyCardLineGap + m_bodyLine);
}

// Drops all built cards, since they are keyed by index and an index may mean another entry after
// filtering. m_tops becomes a running sum: heights 80 and 104 with spacing 12 give 0, 92 and 208,
// where the last value includes the spacing after the last card.
void ViewerTeamHistoryList::setEntries(const QList<ViewerTeamAuditEntry> &entries)
{
    // deleteLater frees a card once control is back in the event loop, so it is hidden now to keep
    // it from showing among the new ones.
    for (QWidget *card : std::as_const(m_built)) {
        card->hide();
        card->deleteLater();
    }
    m_built.clear();
    m_entries = entries;
    m_tops.clear();
    m_tops.reserve(m_entries.size() + 1);
    int top = 0;
    for (const ViewerTeamAuditEntry &entry : std::as_const(m_entries)) {
        m_tops.append(top);
        top += cardHeight(entry) + historyCardSpacing;
    }
    m_tops.append(top);
    // Comes after m_tops is complete, because a new height can lead to resizeEvent and from there
    // to updateBuilt, which reads m_tops. The direct call below covers a height that stays the
    // same.
    setFixedHeight(top);
    updateBuilt();
}

QSize ViewerTeamHistoryList::sizeHint() const
{
    return QSize(480, m_tops.constLast());
}

QWidget *ViewerTeamHistoryList::buildCard(int index) const
{
    const ViewerTeamAuditEntry &entry = m_entries[index];
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *surface = new ViewerOvrikSurface(18, ViewerOvrikElevation::raised);
    surface->setObjectName(QStringLiteral("team-history-entry-") + QString::number(index));
    surface->setPadding(QMargins(historyCardPadding, historyCardPadding, historyCardPadding, historyCardPadding));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(historyCardLineGap);
    column->setAlignment(Qt::AlignTop);
    QLabel *title = historyCardLine(viewerTeamAuditAction(entry.action), historyTitleStyle(), s.onSurface, m_titleLine);
    title->setObjectName(QStringLiteral("team-history-entry-action"));
    column->addWidget(title);
    QLabel *time = historyCardLine(viewerTeamDate(entry.createdAt), historyBodyStyle(), viewerMutedColor(), m_bodyLine);
    time->setObjectName(QStringLiteral("team-history-entry-time"));
    column->addWidget(time);
    // Adds nothing for an unset field, just as cardHeight counts has_value. A set but empty string
    // still takes a line in both places.
    const auto optionalLine = [&](const std::optional<QString> &value, const QString &prefix, const QString &key) {
        if (!value)
            return;
        QLabel *line = historyCardLine(prefix + *value, historyBodyStyle(), s.onSurface, m_bodyLine);
        line->setObjectName(key);
        column->addWidget(line);
    };
    optionalLine(entry.actorEmail, QStringLiteral("Uredil: "), QStringLiteral("team-history-entry-actor"));
    optionalLine(entry.targetEmail, QStringLiteral("Član / prejemnik: "), QStringLiteral("team-history-entry-target"));
    optionalLine(entry.projectName, QStringLiteral("Projekt: "), QStringLiteral("team-history-entry-project"));
    surface->setChild(content);
    return surface;
}

// Built cards change in width alone: tops and heights come from fixed line heights and do not
// depend on it. updateBuilt follows because a resize can bring other cards into view.
void ViewerTeamHistoryList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (auto it = m_built.begin(); it != m_built.end(); ++it)
        it.value()->resize(std::max(1, width() - historyCardShadowRoom), it.value()->height());
    updateBuilt();
}

// Brings m_built in line with the band in view: finds the index range by binary search in m_tops,
// drops the cards outside it and builds the absent ones. Cards still in range are kept, so
// repeated calls are cheap.
void ViewerTeamHistoryList::updateBuilt()
{
    if (width() <= 0 || m_entries.isEmpty() || !isVisible())
        return;
    // The part of the list in view, in the list's coordinates, grown by a screen on both sides.
    const ViewerInViewWatcher::Band band = m_watcher->bandWithScreenMargin();
    const int top = band.top;
    const int bottom = band.bottom;
    // First card whose bottom lies below `top`, last card whose top lies above `bottom`.
    const auto firstAfter = std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, top);
    // The searches leave out the closing value of m_tops. With tops 0, 92 and 184 and a band from
    // 100 to 200, upper_bound stops at index 2, so first is 1; lower_bound runs to index 3, so
    // last is 2. The max covers a band that begins above the list, where the search gives index 0.
    const int first = std::max(0, int(firstAfter - m_tops.cbegin()) - 1);
    const auto lastAfter = std::lower_bound(m_tops.cbegin(), m_tops.cend() - 1, bottom);
    // When the band ends at or above 0, last is -1: the next loop then drops every card and the
    // one after it builds none.
    const int last = std::min(int(m_entries.size()) - 1, int(lastAfter - m_tops.cbegin()) - 1);

    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = first; index <= last; ++index) {
        if (m_built.contains(index))
            continue;
        QWidget *card = buildCard(index);
        card->setParent(this);
        // The distance to the next top without the spacing gives back cardHeight; for the last
        // card the closing value of m_tops serves as the next top.
        card->setGeometry(0, m_tops[index], std::max(1, width() - historyCardShadowRoom),
            m_tops[index + 1] - m_tops[index] - historyCardSpacing);
        card->show();
        m_built.insert(index, card);
    }
}

// The view.

ViewerTeamHistoryView::ViewerTeamHistoryView(
    QList<ViewerTeamAuditEntry> entries, std::function<bool()> canAct, QWidget *parent)
    : QWidget(parent)
    , m_entries(std::move(entries))
    , m_canAct(std::move(canAct))
    , m_clock([] { return Timestamp::now(); })
{
    setObjectName(QStringLiteral("team-history"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel *intro = textLabel(QStringLiteral("Pregled zadnjih 100 dogodkov ekipe. Izvoz upošteva spodnje filtre in "
                                             "vsebuje samo prikazane zapise."));
    intro->setObjectName(QStringLiteral("team-history-intro"));
    column->addWidget(intro);
    column->addSpacing(14);

    auto *filters = new QWidget;
    filters->setObjectName(QStringLiteral("team-history-filters"));
    auto *filterFlow = new ViewerTeamFlowLayout(12, 12, filters);
    filterFlow->setItemWidth([](int width) {
        return width >= historyFiltersTwoColumnsFrom ? (width - 12) / 2 : width;
    });
    QLineEdit *actor = historySearchField(QStringLiteral("team-history-actor"));
    QLineEdit *target = historySearchField(QStringLiteral("team-history-target"));
    QLineEdit *project = historySearchField(QStringLiteral("team-history-project"));
    auto *action = new QComboBox;
    action->setObjectName(QStringLiteral("team-history-action"));
    action->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    action->setMinimumContentsLength(8);
    action->view()->setTextElideMode(Qt::ElideRight);
    // This item carries no data, which the handler below reads as no restriction. The other
    // choices come from all entries, not the filtered ones, so they stay the same while filtering.
    action->addItem(QStringLiteral("Vsa dejanja"));
    for (const QString &code : viewerTeamAuditActionCodes(m_entries))
        action->addItem(viewerTeamAuditAction(code), code);
    filterFlow->addWidget(historyFilterField(QStringLiteral("Uredil"), actor));
    filterFlow->addWidget(historyFilterField(QStringLiteral("Član ali prejemnik"), target));
    filterFlow->addWidget(historyFilterField(QStringLiteral("Projekt"), project));
    filterFlow->addWidget(historyFilterField(QStringLiteral("Dejanje"), action));
    column->addWidget(filters);
    column->addSpacing(12);

    auto *dates = new QWidget;
    dates->setObjectName(QStringLiteral("team-history-dates"));
    auto *dateFlow = new ViewerTeamFlowLayout(8, 8, dates);
    m_fromButton = viewerDialogActionButton(QString(), "outlined", std::nullopt);
    m_fromButton->setObjectName(QStringLiteral("team-history-from"));
    m_toButton = viewerDialogActionButton(QString(), "outlined", std::nullopt);
    m_toButton->setObjectName(QStringLiteral("team-history-to"));
    m_allDates = viewerDialogActionButton(QStringLiteral("Vsi datumi"), "text", std::nullopt);
    m_allDates->setObjectName(QStringLiteral("team-history-all-dates"));
    m_export = viewerDialogActionButton(QStringLiteral("Izvozi prikazane (.csv)"), "outlined", downloadGlyph);
    m_export->setObjectName(QStringLiteral("team-history-export"));
    dateFlow->addWidget(m_fromButton);
    dateFlow->addWidget(m_toButton);
    dateFlow->addWidget(m_allDates);
    dateFlow->addWidget(m_export);
    column->addWidget(dates);
    column->addSpacing(12);

    m_count = textLabel(QString(), std::nullopt, viewerMutedColor());
    m_count->setObjectName(QStringLiteral("team-history-count"));
    column->addWidget(m_count);
    m_message = textLabel(QString());
    m_message->setObjectName(QStringLiteral("team-history-export-message"));
    m_message->setContentsMargins(0, 12, 0, 0);
    m_message->hide();
    column->addWidget(m_message);
    column->addSpacing(16);

    m_empty = textLabel(QStringLiteral("Ni sprememb, ki ustrezajo filtrom."), std::nullopt, viewerMutedColor());
    m_empty->setObjectName(QStringLiteral("team-history-empty"));
    column->addWidget(m_empty);
    m_list = new ViewerTeamHistoryList;
    column->addWidget(m_list);
    column->addStretch(1);

    // The connections are made after the combo box is filled, so adding its items does not run
    // applyFilter on a half-built view. Each handler writes its own part of m_filter, which keeps
    // the other filters in force.
    connect(actor, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter.actor = text;
        applyFilter();
    });
    connect(target, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter.target = text;
        applyFilter();
    });
    connect(project, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter.project = text;
        applyFilter();
    });
    connect(action, &QComboBox::currentIndexChanged, this, [this, action](int index) {
        const QVariant code = action->itemData(index);
        m_filter.action = code.isValid() ? std::optional(code.toString()) : std::nullopt;
        applyFilter();
    });
    // The returned task is dropped: a QCoro coroutine starts at once and goes on after its Task
    // object is gone.
    connect(m_fromButton, &QPushButton::clicked, this, [this] { pickDate(true); });
    connect(m_toButton, &QPushButton::clicked, this, [this] { pickDate(false); });
    connect(m_allDates, &QPushButton::clicked, this, [this] {
        m_filter.fromDate.reset();
        m_filter.toDate.reset();
        applyFilter();
    });
    connect(m_export, &QPushButton::clicked, this, [this] { exportShown(); });
    // Gives the labels, buttons and list their first content, so it must come after all of them
    // exist.
    applyFilter();
}

void ViewerTeamHistoryView::applyFilter()
{
    m_visible = viewerTeamHistoryVisible(m_entries, m_filter);
    m_count->setText(loadedEntriesText(m_visible.size(), m_entries.size()));
    m_empty->setVisible(m_visible.isEmpty());
    // The list is shown before it gets its entries because updateBuilt does nothing on a hidden
    // list; the other way round, going from no matches to some would build no cards at that
    // moment.
    m_list->setVisible(!m_visible.isEmpty());
    m_list->setEntries(m_visible);
    refreshDates();
    refreshExport();
}

void ViewerTeamHistoryView::refreshDates()
{
    m_fromButton->setText(m_filter.fromDate ? QStringLiteral("Od ") + viewerTeamDayText(*m_filter.fromDate)
                                            : QStringLiteral("Od datuma"));
    m_toButton->setText(m_filter.toDate ? QStringLiteral("Do ") + viewerTeamDayText(*m_filter.toDate)
                                        : QStringLiteral("Do datuma"));
    m_allDates->setVisible(m_filter.fromDate || m_filter.toDate);
}

// Derives the button and the message from m_exporting, m_visible, m_exportMessage and canAct, so
// it has to run after a change to one of them. An empty canAct counts as not allowed.
void ViewerTeamHistoryView::refreshExport()
{
    m_export->setEnabled(!m_exporting && !m_visible.isEmpty() && m_canAct && m_canAct());
    // While an export runs, the last message's room stays (empty), so the cards do not jump up and back.
    const bool keepRoom = m_exporting && !m_message->isHidden();
    // keepRoom has to be read before setVisible changes the state it looks at. On a first export
    // the label is hidden and stays so; on a second one it was showing a result and keeps its
    // place, without text, until the export ends.
    m_message->setText(m_exportMessage.value_or(QString()));
    m_message->setVisible(m_exportMessage.has_value() || keepRoom);
}

void ViewerTeamHistoryView::refreshActions()
{
    refreshExport();
}

void ViewerTeamHistoryView::setFromDate(std::optional<QDate> day)
{
    m_filter.fromDate = day;
    applyFilter();
}

void ViewerTeamHistoryView::setToDate(std::optional<QDate> day)
{
    m_filter.toDate = day;
    applyFilter();
}

ViewerTeamDayRequest ViewerTeamHistoryView::dayRequest(bool from) const
{
    const ViewerTeamDayRange range = viewerTeamHistoryDayRange(from ? m_filter.fromDate : m_filter.toDate, m_clock());
    return { range.firstDay, range.lastDay, range.initialDay,
        from ? QStringLiteral("Spremembe od dne") : QStringLiteral("Spremembe do dne") };
}

// m_picking is set before the wait, so a click while a picker is open returns at once. A cancelled
// or invalid choice leaves the filter as it was; clearing a bound goes through the all-dates
// button or a setter given none.
QCoro::Task<> ViewerTeamHistoryView::pickDate(bool from)
{
    if (m_picking)
        co_return;
    m_picking = true;
    QPointer<ViewerTeamHistoryView> self(this);
    const ViewerTeamDayRequest request = dayRequest(from);
    auto choosing = chooseViewerTeamDay(m_dayChooser, this, request);
    const std::optional<QDate> picked = co_await choosing;
    // The view can be destroyed while the picker is open, so no member, m_picking included, may be
    // touched before this test.
    if (!self)
        co_return;
    m_picking = false;
    if (!picked || !picked->isValid())
        co_return;
    if (from)
        setFromDate(*picked);
    else
        setToDate(*picked);
}

// Runs in stages: freeze the shown entries, ask for a path, write on a worker, report. Once
// m_exporting is set, it has to be cleared before every return where the view still exists, or the
// button would stay disabled.
QCoro::Task<> ViewerTeamHistoryView::exportShown()
{
    if (m_exporting || m_visible.isEmpty() || !m_canAct || !m_canAct())
        co_return;
    // What is shown now is written, whatever the filters become meanwhile.
    const QList<ViewerTeamAuditEntry> shown = m_visible;
    m_exporting = true;
    m_exportMessage.reset();
    refreshExport();
    QPointer<ViewerTeamHistoryView> self(this);

    const ViewerTeamSaveRequest request = viewerTeamHistorySaveRequest();
    std::optional<QString> chosen;
    bool failed = false;
    // An exception from the chooser is turned into a flag, so the export still reaches the common
    // end, where it is reported and m_exporting is cleared.
    try {
        if (m_saveChooser) {
            auto choosing = m_saveChooser(request);
            chosen = co_await choosing;
        } else {
            auto choosing = chosenPathOf(QPointer<QFileDialog>(viewerTeamSaveDialog(request, this)));
            chosen = co_await choosing;
        }
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // Cancelling, or losing permission while the dialog was open, ends without a message. A
    // failure goes on to the report instead; chosen may then be empty, so failed must be tested
    // before chosen is dereferenced.
    if (!failed && (!chosen || !m_canAct())) {
        m_exporting = false;
        refreshExport();
        co_return;
    }

    if (!failed) {
        const QString path = viewerTeamCsvPath(*chosen);
        // The document is built and written on a worker; a failed write leaves an existing file as it was.
        QFuture<bool> writing = QtConcurrent::run([shown, path] {
            // A value returned by writeFileAtomically counts as a failure, hence the negation. The
            // lambda owns copies of the entries and the path and uses no member, so it can finish
            // after the view is gone.
            const QByteArray bytes = viewerTeamAuditCsv(shown).toUtf8();
            return !writeFileAtomically(path, bytes, AtomicFileAccess::byUmask).has_value();
        });
        const bool written = co_await writing;
        if (!self)
            co_return;
        failed = !written;
    }
    // If canAct has turned false by now, no message is set even though the file may already be
    // written; m_exporting is cleared either way.
    if (m_canAct())
        m_exportMessage = failed ? QStringLiteral("Izvoza ni mogoče shraniti. Poskusi znova.")
                                 : QStringLiteral("Prikazani zapisi so izvoženi.");
    m_exporting = false;
    refreshExport();
}
