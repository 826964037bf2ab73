/*
 * Runs the shell of the team dialog: it turns the pages of a ViewerTeamDialogState into widgets
 * and keeps them in step with it. pageChanged leads to rebuild(), which discards the page and
 * builds another; changed leads to update(), which adjusts the existing widgets. Page builders
 * register what must follow the state through whileIdle(), follow() and liveColumn(); rebuild()
 * empties those registers before each page, and update() goes through them. Clicks go to the state
 * object and come back as one of the two signals. Closing stores m_result first, which
 * showViewerTeamDialog() reads once the dialog has finished.
 */
#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/look/viewer_loading.h"
#include "src/team_dialogs/viewer_team_access_matrix.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_discard_widget.h"
#include "theme/viewer_focus_region.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace viewer_team_dialog_parts;

namespace {

constexpr char32_t teamGroupsGlyph = 0xF233; // groups

const QString kTeamSubtitle = QStringLiteral("Izbrani projekti · dostop za ogled");

QPushButton *teamRowButton(const QString &text, const QString &key)
{
    QPushButton *button = viewerDialogActionButton(text, "text", std::nullopt);
    button->setObjectName(key);
    return button;
}

// `onClose` captures the dialog while its base class is still being constructed, and finish()
// dereferences m_state, so it must not be called before the constructor has made the state.
ViewerModalDialogContent teamDialogContent(std::function<void()> onClose)
{
    QPushButton *back = teamRowButton(QStringLiteral("Nazaj"), QStringLiteral("team-back"));
    QPushButton *done = teamRowButton(QStringLiteral("Končano"), QStringLiteral("team-done"));
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Ekipa in dostopi");
    content.subtitle = kTeamSubtitle;
    content.icon = teamGroupsGlyph;
    content.body = new QWidget;
    content.maxWidth = 820;
    content.scrollable = true;
    // Its pages differ in height: the frame stays in place as they change.
    content.topAligned = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.actions = { back, done };
    content.onClose = std::move(onClose);
    return content;
}

// The shown, enabled widget inside `scope` with this focus key.
QWidget *shownWithKey(QWidget *scope, const QString &key)
{
    // isVisible() is false while an ancestor is hidden, so a key inside a hidden page is not found
    // and the caller falls back to its default focus.
    for (QWidget *widget : scope->findChildren<QWidget *>()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && viewerFocusKey(widget) == key)
            return widget;
    }
    return nullptr;
}

void dropLater(QPointer<QWidget> &widget)
{
    if (!widget)
        return;
    // The pointer is cleared right after, so that code testing it sees the widget as gone whether
    // or not it has been destroyed yet.
    viewerDiscardWidget(widget);
    widget = nullptr;
}

} // namespace

ViewerTeamDialog::ViewerTeamDialog(QString accountId, ViewerTeamService *gateway,
    ViewerTeamInvitationAccepted onInvitationAccepted, QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras,
    QWidget *parent, ViewerTeamDialogState::Clock clock)
    : ViewerModalDialog(teamDialogContent([this] { finish(); }), parent)
    , m_onInvitationAccepted(std::move(onInvitationAccepted))
    , m_extras(std::move(extras))
{
    setObjectName(QStringLiteral("viewer-team-dialog"));
    setBarrierDismissible(false);
    m_back = findChild<QPushButton *>(QStringLiteral("team-back"));
    m_done = findChild<QPushButton *>(QStringLiteral("team-done"));
    connect(m_back, &QPushButton::clicked, this, [this] {
        // The flag is set only around back(). A rebuild() that runs inside it takes the flag; if
        // back() changes no page, the reset keeps a later step forward from being treated as a
        // return.
        m_returning = true;
        m_state->back();
        m_returning = false;
    });
    connect(m_done, &QPushButton::clicked, this, [this] { finish(); });

    ViewerTeamDialogState::Options options;
    options.accountId = std::move(accountId);
    options.gateway = gateway;
    options.ownProjects = std::move(ownProjects);
    // Read from m_extras, since the `extras` parameter was moved from in the initializer list.
    options.focusProject = m_extras.focusProject;
    options.initialInvitationId = m_extras.initialInvitationId;
    options.clock = std::move(clock);
    m_state = new ViewerTeamDialogState(std::move(options), this);
    connect(m_state, &ViewerTeamDialogState::pageChanged, this, [this] { rebuild(); });
    connect(m_state, &ViewerTeamDialogState::changed, this, [this] { update(); });

    // The column must exist before start(): a page change signalled from there runs rebuild(),
    // which adds to it. The explicit rebuild() afterwards gives the dialog a page even if start()
    // signals nothing.
    m_column = new QVBoxLayout(body());
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_state->start();
    rebuild();
}

ViewerTeamDialog::~ViewerTeamDialog()
{
    // The state outlives this part of the dialog by a moment (a child): it must not update it.
    disconnect(m_state, nullptr, this, nullptr);
}

// Shared by the "Končano" button and the frame's close button. The result is stored before
// accept(), because accept() emits the signal that showViewerTeamDialog() waits for.
void ViewerTeamDialog::finish()
{
    if (!m_state->canClose())
        return;
    m_result = m_state->closeResult();
    accept();
}

// Applies the rule at once and records it for update(). A widget with `allowed` false stays
// disabled even when idle; one with true is disabled while busy and comes back at the first
// update() after that.
void ViewerTeamDialog::whileIdle(QWidget *widget, bool allowed)
{
    m_idleOnly.append({ widget, allowed });
    widget->setEnabled(allowed && !m_state->isBusy());
}

// Replaces the whole page in a fixed order: remember the focus of the old page, discard it and its
// registrations, build the next one, run update() on it, then queue the focus. The new page is in
// place before update() runs, so its updaters and idle-only widgets are covered by that pass.
void ViewerTeamDialog::rebuild()
{
    // The control that led away from a page gets the focus again when "Nazaj" returns to it.
    const bool returning = std::exchange(m_returning, false);
    // The focus has to be read before the old content is discarded, and m_shownPage still names
    // the old page here. Leaving the overview from a control with key K stores K under the
    // overview; returning there from the create page looks K up again.
    QWidget *focused = QApplication::focusWidget();
    if (m_shownPage && m_content && focused && m_content->isAncestorOf(focused))
        m_leftFrom.insert(int(*m_shownPage), viewerFocusKey(focused));
    m_shownPage = m_state->page();
    const QString returnTo = returning ? m_leftFrom.value(int(m_state->page())) : QString();
    dropLater(m_content);
    // These entries belong to the discarded page. They are cleared before the builders below run,
    // because those append the new page's entries to the same lists.
    m_idleOnly.clear();
    m_updaters.clear();
    m_overviewLists = nullptr;
    // The access table needs the wide frame and fills its height, scrolling in itself; every other page
    // has the narrow frame and scrolls in the body.
    const bool matrix = m_state->page() == ViewerTeamDialogPage::matrix;
    setMaxWidth(matrix ? 1180 : 820);
    setScrollable(!matrix);
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_top = new QWidget;
    // With no question widget, update() makes one in the new top and also forgets m_questionText,
    // so a confirmation that is still pending gets its widgets again.
    m_question = nullptr;
    auto *topColumn = new QVBoxLayout(m_top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(0);
    column->addWidget(m_top);

    QWidget *page = nullptr;
    switch (m_state->page()) {
    case ViewerTeamDialogPage::overview:
        page = overviewBody();
        break;
    case ViewerTeamDialogPage::create:
        page = createBody();
        break;
    case ViewerTeamDialogPage::history:
        page = historyBody();
        break;
    case ViewerTeamDialogPage::admin:
        page = adminBody();
        break;
    case ViewerTeamDialogPage::member:
        page = memberBody();
        break;
    case ViewerTeamDialogPage::invite:
        page = viewerTeamInvitePage(m_state);
        break;
    case ViewerTeamDialogPage::inviteReview:
        page = viewerTeamInviteReviewPage(m_state);
        break;
    case ViewerTeamDialogPage::inviteResults:
        page = viewerTeamInviteResultsPage(m_state);
        break;
    case ViewerTeamDialogPage::invitation:
        page = viewerTeamInvitationDetailPage(m_state);
        break;
    case ViewerTeamDialogPage::targetInvitation:
    case ViewerTeamDialogPage::accepted: {
        ViewerTeamAcceptHooks hooks;
        hooks.onChangeAccount = m_extras.onChangeAccount;
        hooks.onInvitationAccepted = m_onInvitationAccepted;
        // Closes with the result the page supplies, without the canClose() check that finish()
        // makes.
        hooks.close = [this](bool result) {
            m_result = result;
            accept();
        };
        page = m_state->page() == ViewerTeamDialogPage::accepted ? viewerTeamAcceptedPage(m_state, std::move(hooks))
                                                                 : viewerTeamTargetInvitationPage(m_state, std::move(hooks));
        break;
    }
    case ViewerTeamDialogPage::matrix:
        page = viewerTeamMatrixPage(m_state);
        break;
    default:
        page = new QWidget;
        break;
    }
    page->setObjectName(QStringLiteral("team-page-body"));
    m_pageHost = page;
    // The matrix page takes all the height. Other pages keep their natural height, and the stretch
    // below them takes what is left over.
    if (matrix) {
        column->addWidget(page, 1);
    } else {
        column->addWidget(page);
        column->addStretch(1);
    }
    m_column->addWidget(m_content, 1);
    // A new page opens at its top, wherever the previous one was scrolled to.
    for (QWidget *above = body()->parentWidget(); above && above != this; above = above->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(above)) {
            scroll->verticalScrollBar()->setValue(0);
            break;
        }
    }
    update();
    // A new page starts the keyboard at its first field or action, once its widgets are shown.
    if (isVisible()) {
        // Queued so that it runs from the event loop, after the new widgets are shown. m_content
        // is read only then, so after two quick rebuilds both calls act on the latest page. As
        // `this` is the context object, the call is dropped if the dialog is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, returnTo] {
                if (!m_content)
                    return;
                // A remembered control that is now missing, hidden or disabled gives null, and the
                // page's initial focus is used instead.
                if (QWidget *back = returnTo.isEmpty() ? nullptr : shownWithKey(m_content, returnTo)) {
                    back->setFocus(Qt::OtherFocusReason);
                    // Walks through all enclosing scroll areas, since a control in a nested one
                    // may need both the inner and the outer area scrolled.
                    for (QWidget *above = back->parentWidget(); above && above != this; above = above->parentWidget())
                        if (auto *scroll = qobject_cast<QScrollArea *>(above); scroll && scroll->widget())
                            scroll->ensureWidgetVisible(back, 8, 8);
                    return;
                }
                if (QWidget *start = viewerInitialFocus(m_content))
                    start->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
}

// Brings the existing widgets in line with the state without replacing the page, so fields keep
// their text and focus. It runs on every changed signal and at the end of rebuild(); it may also
// run before the first page exists, hence the null checks on m_top and m_pageHost.
void ViewerTeamDialog::update()
{
    const ViewerTeamDialogState &state = *m_state;
    setTitle(state.title());
    setSubtitle(state.isBlocked() ? std::nullopt : std::optional(kTeamSubtitle));
    setCanClose(state.canClose());
    m_back->setVisible(state.backShown());
    m_back->setEnabled(!state.isBusy());
    m_done->setEnabled(state.canClose());

    // The loading bar and the notice: rebuilt on every change (no fields).
    if (m_top) {
        auto *topColumn = static_cast<QVBoxLayout *>(m_top->layout());
        if (!m_question) {
            m_question = new QWidget;
            auto *questionColumn = new QVBoxLayout(m_question);
            questionColumn->setContentsMargins(0, 0, 0, 0);
            questionColumn->setSpacing(0);
            m_questionText.reset();
        }
        // Everything above the question.
        while (topColumn->count() > 0 && topColumn->itemAt(0)->widget() != m_question) {
            QLayoutItem *item = topColumn->takeAt(0);
            viewerDiscardWidget(item->widget());
            delete item;
        }
        if (topColumn->indexOf(m_question) < 0)
            topColumn->addWidget(m_question);
        int at = 0;
        if (state.isBusy()) {
            auto *bar = new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Preverjanje dostopov"));
            bar->setObjectName(QStringLiteral("team-loading"));
            bar->setFixedHeight(3);
            topColumn->insertWidget(at++, bar);
            topColumn->insertWidget(at++, spacer(16));
        }
        if (state.isBlocked()) {
            QLabel *text = textLabel(QStringLiteral("Zapri to okno in ponovno odpri ekipo z želenim računom."));
            text->setObjectName(QStringLiteral("team-blocked-text"));
            topColumn->insertWidget(at++, text);
        } else if (state.noticeText()) {
            topColumn->insertWidget(at++, teamNotice(*state.noticeText(), state.noticeIsError()));
            topColumn->insertWidget(at++, spacer(16));
        }
        // The pending confirmation, built again only for another question.
        const std::optional<QString> question = state.isBlocked() ? std::nullopt : state.confirmText();
        // Compares optionals, so none against none changes nothing, and a question that disappears
        // clears the column.
        if (question != m_questionText) {
            m_questionText = question;
            auto *questionColumn = static_cast<QVBoxLayout *>(m_question->layout());
            clearLiveColumn(questionColumn);
            if (question) {
                QLabel *text = textLabel(*question);
                text->setObjectName(QStringLiteral("team-confirm-text"));
                questionColumn->addWidget(text);
                questionColumn->addWidget(spacer(16));
                auto *row = new QWidget;
                // Once answered, the focus goes back to the control that asked.
                markViewerFocusQuestion(row);
                auto *flow = new ViewerTeamFlowLayout(10, 10, row);
                QPushButton *keep = viewerDialogActionButton(QStringLiteral("Nazaj"), "text", std::nullopt);
                keep->setObjectName(QStringLiteral("team-confirm-back"));
                QPushButton *go = viewerDialogActionButton(QStringLiteral("Potrdi preklic"), "filled", std::nullopt);
                go->setObjectName(QStringLiteral("team-confirm"));
                for (QPushButton *button : { keep, go })
                    flow->addWidget(button);
                connect(keep, &QPushButton::clicked, this, [this] { m_state->dropConfirmation(); });
                connect(go, &QPushButton::clicked, this, [this] { m_state->confirmPending(); });
                questionColumn->addWidget(row);
            }
        }
        // The two buttons exist only while a question is shown, so each lookup may give null. They
        // are kept across updates, which is why their enabled state is set on every pass.
        for (const char *key : { "team-confirm-back", "team-confirm" })
            if (auto *button = m_question->findChild<QPushButton *>(QString::fromLatin1(key)))
                button->setEnabled(!state.isBusy());
    }
    if (m_pageHost) {
        // The page is hidden rather than discarded while a question is open, so its fields keep
        // their content. The matrix page stays visible beside its question.
        const bool hidden = state.isBlocked()
            || (state.hasPendingConfirmation() && state.page() != ViewerTeamDialogPage::matrix);
        m_pageHost->setVisible(!hidden);
    }
    // Cards built while scrolling add themselves; those dropped since leave a null behind.
    m_idleOnly.removeIf([](const IdleOnly &entry) { return entry.widget.isNull(); });
    for (const IdleOnly &entry : std::as_const(m_idleOnly))
        entry.widget->setEnabled(entry.allowed && !state.isBusy());
    // Runs after the loop above, since a refill may register new widgets through whileIdle(). An
    // updater must not call follow() or cause a rebuild(), which would change this list during the
    // loop.
    for (const std::function<void()> &updater : std::as_const(m_updaters))
        updater();
}

// `key` runs on every update(), so it should be cheap and cover everything `refill` shows: a
// change missing from the key is not displayed. With keys "a", "a", "b" on successive updates, the
// refill happens only at "b".
void ViewerTeamDialog::follow(std::function<QString()> key, std::function<void()> refill)
{
    auto last = std::make_shared<QString>(key());
    refill();
    m_updaters.append([key = std::move(key), refill = std::move(refill), last] {
        QString now = key();
        if (now == *last)
            return;
        *last = std::move(now);
        refill();
    });
}

// The column comes back already filled, because follow() refills once at registration. The updater
// can outlive the box until the next rebuild(), so it holds a QPointer and does nothing once the
// box is gone.
QWidget *ViewerTeamDialog::liveColumn(std::function<QString()> key, std::function<void(QVBoxLayout *)> fill)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<QWidget> shown = box;
    follow(std::move(key), [shown, fill = std::move(fill)] {
        if (!shown)
            return;
        auto *layout = static_cast<QVBoxLayout *>(shown->layout());
        clearLiveColumn(layout);
        fill(layout);
    });
    return box;
}

// `context` is used only before the first suspension, as the dialog's parent. If that parent takes
// the dialog with it during the wait, the QPointer is null and the result stays empty.
QCoro::Task<std::optional<bool>> showViewerTeamDialog(QWidget *context, QString accountId, ViewerTeamService *gateway,
    ViewerTeamInvitationAccepted onInvitationAccepted, QList<ViewerCloudProject> ownProjects, ViewerTeamDialogExtras extras)
{
    QPointer<ViewerTeamDialog> dialog = new ViewerTeamDialog(std::move(accountId), gateway,
        std::move(onInvitationAccepted), std::move(ownProjects), std::move(extras), context);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await closed;
    std::optional<bool> result;
    if (dialog) {
        // This is ViewerTeamDialog::result(), which hides QDialog's integer result code. It is
        // empty when the dialog closed without storing a close result.
        result = dialog->result();
        dialog->deleteLater();
    }
    co_return result;
}
