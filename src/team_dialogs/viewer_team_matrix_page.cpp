/*
 * Builds the page on which an administrator sees and changes who may view which project: a row
 * with the team name and a refresh button, a stale notice and the access matrix, stacked inside a
 * scroll area. Clicks travel from the widgets into ViewerTeamDialogState, and the handlers alter
 * no widget themselves. The state's changed signal then runs one update function, which pushes the
 * current snapshot, grants and editability into the same widgets. An admin snapshot has to be
 * loaded before the call; without one the result is an empty widget.
 */
#include "src/team_dialogs/viewer_team_access_matrix.h"

#include "src/team_dialogs/viewer_team_access_matrix_table.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t matrixRefreshGlyph = 0xE5D5; // refresh

} // namespace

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
    // Where the frame is lower than the page with one whole row of the table (a small window), the page
    // scrolls; otherwise it fills the frame and the table is the one that scrolls.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("team-access-matrix-page-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setBackgroundRole(QPalette::NoRole);
    scroll->viewport()->setBackgroundRole(QPalette::NoRole);
    outerColumn->addWidget(scroll, 1);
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
    // The 12 pixels belong to the notice and not to the page's column, so they vanish with it: a
    // fresh table sits 16 below the row, a stale one 12 + text + 16.
    staleColumn->setContentsMargins(0, 12, 0, 0);
    QLabel *staleText
        = textLabel(QStringLiteral("Tabela še ni sveže preverjena. Urejanje bo na voljo po uspešni osvežitvi."));
    staleText->setObjectName(QStringLiteral("team-matrix-stale"));
    staleColumn->addWidget(staleText);
    column->addWidget(stale);
    column->addWidget(matrixGap(16));

    const QPointer<ViewerTeamDialogState> guard(state);
    // Four conditions must hold together for editing. The same test serves the first build and
    // each later update, so the two can't disagree.
    const auto editable = [state] {
        return !state->isBusy() && !state->isBlocked() && !state->matrixStale() && !state->hasPendingConfirmation();
    };
    auto *matrix = new ViewerTeamAccessMatrix(
        *state->adminSnapshot(), state->grantIndex(), editable(),
        [guard](ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed) {
            if (!guard)
                return;
            // Granting and withdrawing are separate operations of the state. The local task isn't
            // awaited: a QCoro task starts at once and runs on after its handle is gone, so the
            // outcome shows up through the changed signal.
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
    // In a low frame the page opens scrolled just far enough to show the table's header and first row.
    auto opened = std::make_shared<bool>(false);
    // The range is 0 until the page turns out taller than the viewport. The shared flag lets this
    // act on the first such change only, so later resizes don't move a page the user has scrolled.
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll, [scroll, page, opened](int, int maximum) {
        if (*opened || maximum <= 0)
            return;
        *opened = true;
        // Deferred to the next turn of the event loop, since the signal can arrive while the
        // layout is still placing the table.
        QTimer::singleShot(0, scroll, [scroll, page] {
            auto *table = page->findChild<QWidget *>(QStringLiteral("team-access-matrix-table"));
            if (!table)
                return;
            // The table's minimum height marks the end of the part that must be seen. With its top
            // at 120, a minimum of 90 and a viewport of 150, bottom is 210 and the page scrolls by
            // 60.
            const int bottom = table->mapTo(page, QPoint(0, table->minimumHeight())).y();
            scroll->ensureVisible(0, bottom, 0, 0);
        });
    });

    const QPointer<QWidget> shown = page;
    const auto update = [state, shown, refresh, stale, name, matrix, editable] {
        // The snapshot can be gone by the time the state reports a change; the widgets then keep
        // what they last showed.
        if (!shown || !state->adminSnapshot())
            return;
        refresh->setEnabled(!state->isBusy() && !state->hasPendingConfirmation());
        stale->setVisible(state->matrixStale());
        name->setText(state->adminSnapshot()->team.name);
        matrix->setParameters(*state->adminSnapshot(), state->grantIndex(), editable());
    };
    update();
    // With page as the context, the connection ends with the page, so the raw widget pointers
    // inside update aren't used after it.
    QObject::connect(state, &ViewerTeamDialogState::changed, page, update);
    QObject::connect(refresh, &QPushButton::clicked, page, [guard] {
        if (guard)
            QCoro::Task<> reloading = guard->refreshMatrix();
    });
    return outer;
}
