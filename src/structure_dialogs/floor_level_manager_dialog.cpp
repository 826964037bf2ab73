/*
 * Edits a working copy of a project's floor levels in a modal dialog and hands the list back only
 * when it is saved. Row buttons and the name prompts change m_model, and rebuildRows then draws
 * the whole list, the refusal text and the empty notice again from it. Adding and renaming are
 * coroutines that suspend while a name dialog is open, so after resuming they check that this
 * dialog still exists and is still visible. Sizing takes two steps: a resize first restores the
 * full body height, then a queued fitBody lowers it.
 */
#include "src/structure_dialogs/floor_level_manager_dialog.h"

#include "src/structure_dialogs/floor_level_name_dialog.h"
#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_modal_ask.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

#include <algorithm>

using namespace structure_dialog_parts;

namespace {

constexpr int bodyWidth = 520;
constexpr int bodyHeight = 420;
// In a low window the body gives up height down to this before the frame scrolls.
constexpr int minBodyHeight = 200;

// Runs as an argument of the base constructor, before any member exists. The buttons made here are
// therefore found again by object name in the constructor's body.
ViewerModalDialogContent floorLevelManagerContent()
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Etaže projekta");
    content.icon = tuneGlyph;
    content.maxWidth = bodyWidth + 48;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("floor-level-body"));
    body->setFixedSize(bodyWidth, bodyHeight);
    content.body = body;
    content.actions = { actionButton(QStringLiteral("floor-level-cancel"), QStringLiteral("Prekliči"), "text"),
        actionButton(QStringLiteral("floor-level-save"), QStringLiteral("Shrani v Cloud"), "filled", uploadGlyph) };
    return content;
}

} // namespace

FloorLevelManagerDialog::FloorLevelManagerDialog(const QList<ZorvelFloorLevel> &floorLevels,
    QSet<QString> usedFloorLevelIds, std::function<Timestamp()> clock, QWidget *parent)
    : ViewerModalDialog(floorLevelManagerContent(), parent)
    , m_model(floorLevels, std::move(usedFloorLevelIds))
    , m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("floor-level-manager-dialog"));
    setWindowTitle(QStringLiteral("Etaže projekta"));
    const PelvarThemeData &theme = viewerOvrikTheme();
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel *hint = textLabel(
        QStringLiteral("Etaže so skupne Viewerju in mobilni aplikaciji. Etaže z vsebino ni mogoče izbrisati."),
        theme.textTheme.bodyMedium, viewerMutedColor());
    hint->setObjectName(QStringLiteral("floor-level-hint"));
    column->addWidget(hint);
    m_error = textLabel(QString(), theme.textTheme.bodyMedium, theme.colorScheme.error);
    m_error->setObjectName(QStringLiteral("floor-level-error"));
    m_error->hide();
    column->addWidget(m_error);

    auto *scroll = new QScrollArea;
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("floor-level-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 4, 0);
    m_rows->setSpacing(6);
    scroll->setWidget(m_list);
    // List and empty notice have the same stretch and rebuildRows shows just one of them, so the
    // add button below keeps its place in either case.
    column->addWidget(scroll, 1);
    m_empty = textLabel(QStringLiteral("Projekt še nima etaž."), theme.textTheme.bodyMedium, viewerMutedColor());
    m_empty->setObjectName(QStringLiteral("floor-level-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);

    m_add = actionButton(QStringLiteral("floor-level-add"), QStringLiteral("Dodaj etažo"), "outlined", addGlyph);
    column->addWidget(m_add, 0, Qt::AlignLeft);

    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    connect(m_add, &QPushButton::clicked, this, [this] { addLevel(); });
    connect(
        findChild<QPushButton *>(QStringLiteral("floor-level-cancel")), &QPushButton::clicked, this, &QDialog::reject);
    connect(
        findChild<QPushButton *>(QStringLiteral("floor-level-save")), &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because rebuildRows uses m_rows, m_scroll, m_empty, m_error and m_add. The list
    // has no rows yet, so this first call moves no focus.
    rebuildRows();
}

QCoro::Task<std::optional<QList<ZorvelFloorLevel>>> FloorLevelManagerDialog::ask(QWidget *parent,
    QList<ZorvelFloorLevel> floorLevels, QSet<QString> usedFloorLevelIds, std::function<Timestamp()> clock)
{
    return askViewerModal(
        new FloorLevelManagerDialog(floorLevels, std::move(usedFloorLevelIds), std::move(clock), parent),
        &FloorLevelManagerDialog::savedLevels);
}

std::optional<QList<ZorvelFloorLevel>> FloorLevelManagerDialog::savedLevels() const
{
    // QDialog starts with the result Rejected, so an open dialog gives none as well. A saved list
    // without levels is a present but empty list, which callers must keep apart from none.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    return m_model.result();
}

void FloorLevelManagerDialog::resizeEvent(QResizeEvent *event)
{
    // fitBody only ever lowers the body. Without this reset, a window that was made low and then
    // tall again would keep the small list.
    body()->setFixedHeight(bodyHeight);
    ViewerModalDialog::resizeEvent(event);
    // Queued so that fitBody measures after the layouts have taken in this resize and the restored
    // height.
    QMetaObject::invokeMethod(this, [self = QPointer(this)] {
        if (self)
            self->fitBody();
    }, Qt::QueuedConnection);
}

// Takes the height that does not fit from the body. With content of 600 in a viewport of 500 the
// overflow is 100 and the body goes from 420 to 320. An overflow of 300 would leave 120, so the
// body stops at 200 and the frame scrolls the rest.
void FloorLevelManagerDialog::fitBody()
{
    QScrollArea *frame = nullptr;
    // Starts at the body's parent, so it finds the scroll area around the body and not m_scroll
    // inside it.
    for (QWidget *w = body()->parentWidget(); w && w != this && !frame; w = w->parentWidget())
        frame = qobject_cast<QScrollArea *>(w);
    if (!frame || !frame->widget())
        return;
    // The list scrolls inside the body, so that "Dodaj etažo" and the actions stay in view.
    const int overflow = frame->widget()->height() - frame->viewport()->height();
    if (overflow > 0)
        body()->setFixedHeight(std::max(minBodyHeight, body()->height() - overflow));
}

// QDialog's accept and reject both end here. A pending addLevel or renameLevel gets no name from
// the rejected prompt and so leaves m_model alone.
void FloorLevelManagerDialog::done(int result)
{
    for (FloorLevelNameDialog *asking : findChildren<FloorLevelNameDialog *>()) {
        // A prompt that is already closed but not yet deleted keeps its own result.
        if (asking->isVisible())
            asking->reject();
    }
    ViewerModalDialog::done(result);
}

QCoro::Task<> FloorLevelManagerDialog::addLevel()
{
    if (m_asking)
        co_return;
    // A refusal at the limit leaves its text in the model; the rebuild is what puts it on screen.
    if (!m_model.beginAdd()) {
        rebuildRows();
        co_return;
    }
    m_asking = true;
    // This dialog can be destroyed while the coroutine is suspended. The guard lives in the
    // coroutine's frame and has to be tested before any member is touched, m_asking included.
    QPointer<FloorLevelManagerDialog> self = this;
    const std::optional<QString> name = co_await FloorLevelNameDialog::ask(this);
    if (!self)
        co_return;
    m_asking = false;
    // A hidden dialog has already given its answer, so a name that arrives late is dropped.
    if (!name || !isVisible())
        co_return;
    // The current levels are passed along so that the new id differs from theirs. The add can
    // still be refused for a name clash, and the rebuild shows either outcome.
    m_model.add(*name, newFloorLevelId(m_clock ? m_clock() : Timestamp::now(), m_model.levels()));
    rebuildRows();
}

// Takes the id by value because the coroutine needs it after the suspension. The index serves only
// to read the current name before it; the rename itself looks the level up by id again.
QCoro::Task<> FloorLevelManagerDialog::renameLevel(QString id)
{
    const int index = m_model.indexOf(id);
    if (m_asking || index < 0)
        co_return;
    m_asking = true;
    QPointer<FloorLevelManagerDialog> self = this;
    const std::optional<QString> name = co_await FloorLevelNameDialog::ask(this, m_model.levels()[index].name);
    if (!self)
        co_return;
    m_asking = false;
    if (!name || !isVisible())
        co_return;
    m_model.rename(id, *name);
    rebuildRows();
}

// Replaces all rows instead of updating them, so each change of the model needs just this one
// call. Focus is noted first, then the new rows are built, and the old ones go last.
void FloorLevelManagerDialog::rebuildRows()
{
    // A row's control that had the focus: the same control of the rebuilt row gets it, else the row's
    // other arrow (the row reached an end), else the same control of the row now in its place.
    QWidget *focus = window()->focusWidget();
    // These stay empty when the focus lies outside the list, and the focus is then left where it
    // is.
    QString key;
    QString kind;
    int rowIndex = -1;
    if (focus && m_list->isAncestorOf(focus)) {
        key = viewerFocusKey(focus);
        kind = focus->objectName();
        for (int i = 0; i < m_rows->count(); ++i) {
            QWidget *row = m_rows->itemAt(i)->widget();
            // The stretch at the end of the layout is an item without a widget, hence the null
            // check.
            if (row && row->isAncestorOf(focus))
                rowIndex = i;
        }
    }
    QList<QWidget *> old;
    // takeAt hands over the layout item only; the row widget stays a child of m_list and is kept
    // in `old` for the end of the method.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            old.append(widget);
        delete item;
    }
    const QList<ZorvelFloorLevel> &levels = m_model.levels();
    QList<QWidget *> rows;
    for (int i = 0; i < levels.size(); ++i) {
        QWidget *row = levelRow(i);
        m_rows->addWidget(row);
        rows.append(row);
    }
    // Takes up the spare height, so that a few rows sit together at the top.
    m_rows->addStretch(1);
    m_scroll->setVisible(!levels.isEmpty());
    m_empty->setVisible(levels.isEmpty());
    m_error->setText(m_model.error().value_or(QString()));
    m_error->setVisible(m_model.error().has_value());
    if (!key.isEmpty()) {
        const auto usable = [](const QWidget *widget) { return widget && widget->isEnabled(); };
        QWidget *target = nullptr;
        for (QWidget *row : std::as_const(rows)) {
            for (QWidget *child : row->findChildren<QWidget *>()) {
                if (viewerFocusKey(child) == key)
                    target = child;
            }
            // Moving the second row up makes it the first, where its up arrow is disabled; the
            // focus then goes to the down arrow of the same row. Rename and delete have no such
            // partner.
            if (target && !usable(target)) {
                const QString other = kind == u"floor-level-move-down" ? QStringLiteral("floor-level-move-up")
                    : kind == u"floor-level-move-up"                   ? QStringLiteral("floor-level-move-down")
                                                                       : QString();
                target = other.isEmpty() ? nullptr : row->findChild<QWidget *>(other);
            }
            if (target)
                break;
        }
        // After the last of three rows is deleted, rowIndex is 2 and two rows remain, so min(2, 1)
        // picks the new last row and its delete button.
        if (!usable(target) && !rows.isEmpty() && rowIndex >= 0)
            target = rows[std::min<qsizetype>(rowIndex, rows.size() - 1)]->findChild<QWidget *>(kind);
        // Reached when no row is left, or when the chosen button is disabled, such as delete on a
        // level with captures.
        if (!usable(target))
            target = m_add;
        // Shown now rather than after the event, so that the focus goes straight to it.
        if (m_list->isVisible()) {
            for (QWidget *row : std::as_const(rows))
                row->show();
        }
        target->setFocus(Qt::OtherFocusReason);
    }
    // The old rows go after the event (a button of one may be the sender); out of the dialog at once.
    for (QWidget *widget : std::as_const(old)) {
        // Detached rows no longer turn up in searches by object name, which the new rows would
        // otherwise share with them.
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

// Builds one row for the level at `index`, which must be valid in the model. The row shows the
// state at this moment: its enabled arrows and texts stay right only because every change is
// followed by a rebuild.
QWidget *FloorLevelManagerDialog::levelRow(int index)
{
    const ZorvelFloorLevel level = m_model.levels()[index];
    const bool used = m_model.isUsed(level.id);
    const PelvarThemeData &theme = viewerOvrikTheme();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("floor-level-") + level.id);
    // Lets a plain QWidget paint the background from its style sheet. The selector below names
    // this row, so the labels and buttons in it do not inherit the rounded fill.
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: 14px; }")
                           .arg(row->objectName(), theme.colorScheme.surfaceContainerLow.name(QColor::HexArgb)));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(14, 8, 8, 8);
    line->setSpacing(12);
    line->addWidget(glyphLabel(layersGlyph, 22, theme.colorScheme.primary));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = textLabel(level.name, theme.textTheme.titleSmall, {}, true);
    name->setObjectName(QStringLiteral("floor-level-name-label"));
    texts->addWidget(name);
    if (used) {
        QLabel *subtitle = textLabel(QStringLiteral("Vsebuje zajeme"), theme.textTheme.bodySmall, viewerMutedColor());
        subtitle->setObjectName(QStringLiteral("floor-level-used"));
        texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);

    QToolButton *up
        = iconButton(QStringLiteral("floor-level-move-up"), arrowUpGlyph, QStringLiteral("Premakni navzgor"));
    up->setEnabled(m_model.canMoveUp(index));
    QToolButton *down
        = iconButton(QStringLiteral("floor-level-move-down"), arrowDownGlyph, QStringLiteral("Premakni navzdol"));
    down->setEnabled(m_model.canMoveDown(index));
    QToolButton *rename = iconButton(QStringLiteral("floor-level-rename"), editGlyph, QStringLiteral("Preimenuj"));
    QToolButton *remove
        = iconButton(QStringLiteral("floor-level-delete"), deleteGlyph, QStringLiteral("Izbriši etažo"));
    remove->setEnabled(!used);
    if (used)
        remove->setToolTip(floorLevelInUseText);
    // The row's buttons share their names with the other rows': the key tells them apart.
    for (QToolButton *button : { up, down, rename, remove }) {
        // For the level "floor-17" the rename button gets the key "floor-level-rename-floor-17".
        // The key depends on the id and not on the position, so rebuildRows can follow a level
        // that has moved.
        setViewerFocusKey(button, button->objectName() + u'-' + level.id);
        line->addWidget(button);
    }

    // The handlers hold the id and ask for the index at the click, so they act on the level itself
    // and not on a remembered position.
    const QString id = level.id;
    connect(up, &QToolButton::clicked, this, [this, id] {
        m_model.move(m_model.indexOf(id), -1);
        rebuildRows();
    });
    connect(down, &QToolButton::clicked, this, [this, id] {
        m_model.move(m_model.indexOf(id), +1);
        rebuildRows();
    });
    connect(rename, &QToolButton::clicked, this, [this, id] { renameLevel(id); });
    connect(remove, &QToolButton::clicked, this, [this, id] {
        m_model.remove(id);
        rebuildRows();
    });
    return row;
}
