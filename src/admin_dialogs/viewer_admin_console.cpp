/*
 * Builds the administrator console: a search field, a paged list of users with account actions,
 * and a footer for paging. The widgets hold no data of their own; input goes to
 * ViewerAdminConsoleState, and its `changed` signal makes update() redraw everything from that
 * state. A row button opens one account dialog at a time through manageAccount(), and the list is
 * read again when that dialog closes. If the state becomes blocked, the content gives way to a
 * notice and the account dialog is closed from the event loop. The free functions at the end open
 * the console over the right window and wait until it closes.
 */
#include "src/admin_dialogs/viewer_admin_console.h"

#include "contract/viewer_value_formatters.h"
#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_dialog_parts.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace viewer_admin_parts;

namespace {

constexpr double kConsoleMaxWidth = 980;
constexpr double kConsoleMaxHeight = 820;
constexpr double kConsoleBlockedMaxWidth = 620;
constexpr int kSearchLength = 120;

// A missing time shows as a dash, so an account without a recorded sign-in still gets a complete
// date line.
QString consoleDate(const std::optional<Timestamp> &time)
{
    return time ? formatDate(*time) : QStringLiteral("—");
}

// An empty optional equals neither text, so a missing reason and an unfamiliar one both give the
// general description of the deletion.
QString deleteToolTip(const std::optional<QString> &reason)
{
    if (reason == QStringLiteral("team_ownership"))
        return QStringLiteral("Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani.");
    if (reason == QStringLiteral("storage_ownership_ambiguous"))
        return QStringLiteral(
            "Izbris je onemogočen, ker lastništva nekaterih datotek v Cloud ni mogoče zanesljivo potrditi.");
    return QStringLiteral("Trajno odstrani Zorvel račun in njegove podatke v Cloud.");
}

ViewerModalDialogContent consoleContent()
{
    ViewerModalDialogContent content;
    content.title = kConsoleTitle;
    content.subtitle = kSubtitle;
    content.icon = adminGlyph;
    content.body = new QWidget;
    content.maxWidth = kConsoleMaxWidth;
    content.maxHeight = kConsoleMaxHeight;
    // The user list has its own scroll area. Keeping the frame from scrolling leaves the search
    // row and the footer in place while the list moves.
    content.scrollable = false;
    content.bodyPadding = QMargins(20, 20, 20, 20);
    return content;
}

} // namespace

ViewerAdminConsole::ViewerAdminConsole(
    ViewerAdministration *administration, std::optional<QString> initialQuery, QWidget *parent)
    : ViewerModalDialog(consoleContent(), parent)
    , m_administration(administration)
{
    setObjectName(QStringLiteral("viewer-admin-console"));
    setBarrierDismissible(false);
    // initialQuery is moved into the state here and may not be read afterwards; the search field
    // below takes its first text from appliedQuery() instead.
    m_state = new ViewerAdminConsoleState(administration, std::move(initialQuery), this);

    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    outer->addWidget(m_content, 1);
    // This label sits beside m_content and not inside it, so update() can hide the whole content
    // and still show the notice.
    m_blocked = textLabel(
        QStringLiteral("Račun ali skrbniški dostop se je spremenil. Zapri okno in ponovno odpri nastavitve."));
    m_blocked->setObjectName(QStringLiteral("viewer-admin-console-blocked"));
    m_blocked->hide();
    outer->addWidget(m_blocked, 1, Qt::AlignTop);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The search row.
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    m_search = new QLineEdit(m_state->appliedQuery());
    m_search->setObjectName(QStringLiteral("viewer-admin-console-search"));
    m_search->setPlaceholderText(QStringLiteral("Poišči uporabnika po e-pošti"));
    m_search->setAccessibleName(QStringLiteral("Poišči uporabnika po e-pošti"));
    m_search->setMaxLength(kSearchLength);
    m_search->setInputMethodHints(Qt::ImhNoPredictiveText);
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QAction *apply = m_search->addAction(
        viewerMaterialIcon(searchGlyph, s.primary, withOpacity(s.onSurface, 0.38)), QLineEdit::TrailingPosition);
    apply->setObjectName(QStringLiteral("viewer-admin-console-apply"));
    apply->setToolTip(QStringLiteral("Poišči"));
    apply->setText(QStringLiteral("Poišči"));
    m_searchActions.append(apply);
    searchRow->addWidget(m_search, 1);
    m_refresh = iconButton(QStringLiteral("viewer-admin-console-refresh"), refreshGlyph, QStringLiteral("Osveži podatke"));
    searchRow->addWidget(m_refresh);
    column->addLayout(searchRow);

    m_message = textLabel(QString(), std::nullopt, errorColor());
    m_message->setObjectName(QStringLiteral("viewer-admin-console-message"));
    column->addWidget(m_message);
    m_loadingBar = new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Nalaganje"));
    m_loadingBar->setObjectName(QStringLiteral("viewer-admin-console-loading-bar"));
    column->addWidget(m_loadingBar);
    m_count = textLabel(QString(), smallStyle(), viewerMutedColor());
    m_count->setObjectName(QStringLiteral("viewer-admin-console-count"));
    column->addWidget(m_count);

    // The main area: the loading indicator, the list or the empty text.
    m_main = new QStackedWidget;
    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *indicator = new ViewerLoadingIndicator(32, std::nullopt, QStringLiteral("Nalagam podatke"));
    indicator->setObjectName(QStringLiteral("viewer-admin-console-loading"));
    loadingColumn->addWidget(indicator, 0, Qt::AlignCenter);
    m_main->addWidget(loading);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("viewer-admin-console-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_list = new QWidget;
    m_list->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(4, 4, 4, 4);
    listColumn->setSpacing(0);
    // The rows get a layout of their own above the stretch. fillList() can empty it without
    // removing the stretch, which keeps a short list at the top.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    listColumn->addLayout(m_rows);
    listColumn->addStretch(1);
    scroll->setWidget(m_list);
    m_main->addWidget(scroll);
    m_empty = textLabel(QString(), std::nullopt, viewerMutedColor());
    m_empty->setObjectName(QStringLiteral("viewer-admin-console-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_main->addWidget(m_empty);
    // Keeps the area from collapsing when the list has few rows or the empty text is showing.
    m_main->setMinimumHeight(240);
    column->addWidget(m_main, 1);

    // The footer row.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(4);
    m_range = textLabel(QString(), smallStyle(), viewerMutedColor());
    m_range->setObjectName(QStringLiteral("viewer-admin-console-range"));
    // The range stays on one line, since the stretch beside it would otherwise let it shrink and
    // wrap.
    m_range->setWordWrap(false);
    footer->addWidget(m_range);
    footer->addStretch(1);
    m_previous = iconButton(QStringLiteral("viewer-admin-console-previous"), previousGlyph, QStringLiteral("Prejšnja stran"));
    m_next = iconButton(QStringLiteral("viewer-admin-console-next"), nextGlyph, QStringLiteral("Naslednja stran"));
    footer->addWidget(m_previous);
    footer->addWidget(m_next);
    column->addLayout(footer);

    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_state->applySearch(m_search->text()); });
    connect(apply, &QAction::triggered, this, [this] { m_state->applySearch(m_search->text()); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_state->refresh(); });
    // page() takes a signed step in users, not a page number: minus one page size goes back, plus
    // one page size goes forward.
    connect(m_previous, &QToolButton::clicked, this, [this] { m_state->page(-ViewerAdminConsoleState::kPageSize); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_state->page(ViewerAdminConsoleState::kPageSize); });
    connect(m_state, &ViewerAdminConsoleState::changed, this, [this] { update(); });
    connect(m_state, &ViewerAdminConsoleState::blocked, this, [this] { closeAccountDialogLater(); });
    // Closing the state as soon as the dialog finishes matters because the console object lives on
    // until its deferred deletion, and manageAccount() asks isOpen() before it refreshes.
    connect(this, &QDialog::finished, this, [this] { m_state->close(); });

    // The signals are connected and the first drawing is done before open(), so a `changed` sent
    // during open() already reaches a fully built window.
    update();
    m_state->open();
}

ViewerAdminConsole::~ViewerAdminConsole()
{
    // Covers a console destroyed without finishing, for example together with its parent. The
    // state is a child object and is deleted only after this body has run.
    m_state->close();
}

void ViewerAdminConsole::update()
{
    const ViewerAdminConsoleState &state = *m_state;
    // Nothing below runs for a blocked state, so rows and texts keep their old content inside the
    // hidden widget. The search text is cleared because it may hold someone's e-mail.
    if (state.isBlocked()) {
        m_search->clear();
        m_content->hide();
        m_blocked->show();
        setMaxWidth(kConsoleBlockedMaxWidth);
        // The frame takes the text's height.
        setScrollable(true);
        // A load may have been running when the block came and had switched closing off. Without
        // these two lines the notice would ask for the window to be closed while it could not be.
        setCanClose(true);
        setEscapeDismissible(true);
        return;
    }
    const bool loading = state.isLoading();
    // The window cannot be closed during a load; the `changed` that ends the load passes here
    // again and restores closing, the search and the refresh button.
    setCanClose(!loading);
    setEscapeDismissible(!loading);
    m_search->setEnabled(!loading);
    for (QAction *action : std::as_const(m_searchActions))
        action->setEnabled(!loading);
    m_refresh->setEnabled(!loading);
    m_message->setVisible(state.message().has_value());
    m_message->setText(state.message().value_or(QString()));
    m_loadingBar->setVisible(loading);
    // The count gives way to the message, so a failed load is not accompanied by a number of
    // results.
    m_count->setVisible(!loading && !state.message());
    m_count->setText(state.countLine());
    // Rows are rebuilt on every change, during a load too, because their buttons take their
    // enabled state from isLoading() when they are made.
    fillList();
    // Loading wins even when an earlier page is still held. After it, a page with at least one
    // user shows the list, while a page with 0 users and no page at all both show the empty text.
    if (loading)
        m_main->setCurrentIndex(0);
    else if (state.shownPage() && !state.shownPage()->items.empty())
        m_main->setCurrentIndex(1);
    else {
        m_empty->setText(state.emptyText());
        m_main->setCurrentIndex(2);
    }
    m_range->setText(state.rangeText());
    m_previous->setEnabled(state.canGoPrevious());
    m_next->setEnabled(state.canGoNext());
}

void ViewerAdminConsole::fillList()
{
    // Clearing comes before the test for a page, so rows of an earlier result do not survive when
    // there is none.
    clearColumn(m_rows);
    const std::optional<ViewerAdminUsers> &page = m_state->shownPage();
    if (!page)
        return;
    for (const ViewerAdminUser &user : page->items)
        m_rows->addWidget(userRow(user));
    showColumn(m_rows);
}

// Builds one user's panel with e-mail, badges, dates and the actions the status permits. The panel
// has no parent yet; fillList() adds it to the layout, which takes care of that.
QWidget *ViewerAdminConsole::userRow(const ViewerAdminUser &user)
{
    const ViewerAdminConsoleState &state = *m_state;
    const bool loading = state.isLoading();
    auto *panel = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief);
    panel->setObjectName(QStringLiteral("viewer-admin-console-user-") + user.userId);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);

    QLabel *email = textLabel(user.email, viewerOvrikTheme().textTheme.bodyLarge, QColor(), 700);
    email->setObjectName(QStringLiteral("viewer-admin-console-email"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(email);

    // Badges add up: a blocked administrator gets both "Skrbnik" and "Račun blokiran". With none,
    // the row is left out and takes no space.
    QStringList badges;
    if (user.isAdmin)
        badges << QStringLiteral("Skrbnik");
    if (user.accountStatus == ViewerAccountStatus::blocked)
        badges << QStringLiteral("Račun blokiran");
    if (user.accountStatus == ViewerAccountStatus::deleting)
        badges << QStringLiteral("Izbris v teku");
    if (!badges.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (const QString &text : std::as_const(badges)) {
            QLabel *label = badge(text);
            label->setObjectName(QStringLiteral("viewer-admin-console-badge"));
            row->addWidget(label);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    QLabel *dates = textLabel(QStringLiteral("Račun ustvarjen ") + consoleDate(user.createdAt)
            + QStringLiteral(" · Zadnja prijava ") + consoleDate(user.lastSignInAt),
        smallStyle(), viewerMutedColor());
    dates->setObjectName(QStringLiteral("viewer-admin-console-dates"));
    column->addWidget(dates);

    // With an unknown status there is no basis for choosing an action, so the row ends after the
    // dates, without explanation or buttons.
    if (user.accountStatus != ViewerAccountStatus::unknown) {
        column->addSpacing(4);
        column->addWidget(textLabel(QStringLiteral("Račun v Zorvel"), std::nullopt, QColor(), 700));
        column->addWidget(textLabel(user.accountStatus == ViewerAccountStatus::blocked
                ? QStringLiteral("Račun je blokiran. Z odblokiranjem obnoviš uporabo ohranjenega računa.")
                : QStringLiteral("Blokiranje ohrani račun in podatke za vrnitev. Trajni izbris odstrani račun in "
                                 "njegove Cloud podatke; za vrnitev je potreben nov račun."),
            smallStyle(), viewerMutedColor()));
        // Protected rows get a note in place of buttons. The own account is tested first in the
        // text, so an administrator's own row says it is their own and not merely protected.
        if (state.isOwnRow(user) || user.isAdmin) {
            QLabel *note = textLabel(state.isOwnRow(user)
                    ? QStringLiteral("Svojega računa tukaj ni mogoče blokirati ali izbrisati.")
                    : QStringLiteral("Skrbniški račun je zaščiten pred blokado in izbrisom."),
                smallStyle(), viewerMutedColor());
            note->setObjectName(QStringLiteral("viewer-admin-console-protected"));
            column->addWidget(note);
        } else {
            auto *actions = new QHBoxLayout;
            actions->setSpacing(8);
            const auto add = [&](QPushButton *button, const QString &key, ViewerAccountAdminAction action,
                                 bool enabled) {
                button->setObjectName(key + user.userId);
                button->setEnabled(enabled && !loading);
                // The click handler keeps its own copy of the user. The reference belongs to the
                // page in the state, which may be replaced while the button still exists.
                connect(button, &QPushButton::clicked, this, [this, user, action] { manageAccount(user, action); });
                actions->addWidget(button);
            };
            // A pending change hides the other actions. The button passes the pending action on,
            // and the dialog's allowed() accepts a review whose pending action is the same one.
            if (user.pendingAction && user.pendingRequestId) {
                add(viewerDialogActionButton(QStringLiteral("Preveri in nadaljuj spremembo"), "outlined", refreshGlyph),
                    QStringLiteral("viewer-account-resume-"), *user.pendingAction, true);
            } else {
                // The status decides which buttons exist and the flags decide whether they can be
                // pressed. An active user with canBlock false has a visible but disabled block
                // button; a user being deleted has neither block nor unblock, just the button that
                // continues the deletion.
                if (user.accountStatus == ViewerAccountStatus::active)
                    add(viewerDialogActionButton(QStringLiteral("Blokiraj račun"), "outlined", blockGlyph),
                        QStringLiteral("viewer-account-block-"), ViewerAccountAdminAction::block, user.canBlock);
                if (user.accountStatus == ViewerAccountStatus::blocked)
                    add(viewerDialogActionButton(QStringLiteral("Odblokiraj račun"), "outlined", unlockGlyph),
                        QStringLiteral("viewer-account-unblock-"), ViewerAccountAdminAction::unblock, user.canUnblock);
                const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
                QPushButton *remove = viewerDialogActionButton(user.accountStatus == ViewerAccountStatus::deleting
                        ? QStringLiteral("Nadaljuj izbris")
                        : QStringLiteral("Trajno izbriši račun"),
                    "text", std::nullopt);
                // The icon and the text are coloured here in the error colour, with a faded colour
                // for the disabled state, since the button was made without an icon.
                remove->setIcon(viewerMaterialIcon(deleteGlyph, s.error, withOpacity(s.onSurface, 0.38)));
                remove->setIconSize(QSize(18, 18));
                remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:disabled { color: %2; }")
                        .arg(viewerCssColor(s.error), viewerCssColor(withOpacity(s.onSurface, 0.38))));
                remove->setToolTip(deleteToolTip(user.deleteBlockReason));
                add(remove, QStringLiteral("viewer-account-delete-"), ViewerAccountAdminAction::delete_, user.canDelete);
            }
            actions->addStretch(1);
            column->addLayout(actions);
        }
    }
    panel->setChild(content);
    return panel;
}

void ViewerAdminConsole::manageAccount(const ViewerAdminUser &user, ViewerAccountAdminAction action)
{
    // The second test keeps it to one account dialog, even if another click arrives before the
    // first dialog has covered the list.
    if (!m_state->canManage(user) || m_accountDialog)
        return;
    QPointer<ViewerAccountAdminDialog> dialog = new ViewerAccountAdminDialog(m_administration, user, action, this);
    m_accountDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // closeAccountDialogLater() may already have cleared the member, so it is reset only if it
        // still points at this dialog.
        if (m_accountDialog == dialog)
            m_accountDialog = nullptr;
        // The dialog is still sending `finished` at this moment, so its deletion has to wait for
        // the event loop.
        if (dialog)
            dialog->deleteLater();
        // The list is read again whatever the dialog answered, because a change may have been sent
        // without a final result. A closed or blocked console has no use for new data.
        if (m_state->isOpen() && !m_state->isBlocked())
            m_state->refresh();
    });
    dialog->open();
}

void ViewerAdminConsole::closeAccountDialogLater()
{
    // Taking the pointer out first makes a second call return at once.
    QPointer<ViewerAccountAdminDialog> dialog = std::exchange(m_accountDialog, nullptr);
    if (!dialog)
        return;
    // The closing is queued so that it does not run inside the state's `blocked` signal. With the
    // dialog as context, Qt drops the call if the dialog is destroyed first, and the visibility
    // test skips one that has already closed.
    QMetaObject::invokeMethod(
        dialog,
        [dialog] {
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> showViewerAdminConsole(
    QWidget *context, ViewerAdministration *administration, std::optional<QString> initialQuery)
{
    // The parent may delete the console before this coroutine gets to its last step; the guarded
    // pointer then reads null and deleteLater() is skipped.
    QPointer<ViewerAdminConsole> console = new ViewerAdminConsole(administration, std::move(initialQuery), context);
    console->open();
    // open() returns at once, unlike exec(), so the end is awaited through the signal. The cast is
    // there because `finished` is declared in QDialog.
    auto closed = qCoro(static_cast<QDialog *>(console.data()), &QDialog::finished);
    co_await closed;
    if (console)
        console->deleteLater();
}

// Goes from the context to the last visible dialog among its descendants and repeats from there
// until none is left. If dialog A is open over the context and B over A, the answer is B. Without
// an open dialog it is the context itself, and null stays null.
QWidget *viewerTopmostDialogOver(QWidget *context)
{
    QWidget *host = context;
    while (host) {
        ViewerModalDialog *next = nullptr;
        for (ViewerModalDialog *dialog : host->findChildren<ViewerModalDialog *>())
            if (dialog->isVisible())
                next = dialog;
        if (!next)
            break;
        host = next;
    }
    return host;
}

QCoro::Task<> showViewerAdminConsoleForMember(QWidget *context, ViewerAdministration *administration,
    QString accountId, QString memberEmail, std::function<bool()> stillCurrent)
{
    // An empty stillCurrent means there is nothing to ask. If it answers false, the place that
    // requested the console has moved on and nothing opens.
    if (!administration || (stillCurrent && !stillCurrent()))
        co_return;
    // The console opens only if the account signed in now is the one the request was made for;
    // signed out or switched, it returns quietly.
    const std::optional<ViewerCloudAccount> account = administration->account();
    if (!account || account->id != accountId)
        co_return;
    // Over the team dialog, which keeps the input away from everything outside it.
    QCoro::Task<> showing
        = showViewerAdminConsole(viewerTopmostDialogOver(context), administration, memberEmail.trimmed());
    co_await showing;
}
