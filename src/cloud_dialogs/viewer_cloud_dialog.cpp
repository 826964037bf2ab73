/*
 * Lets a user sign in, see the cloud projects of the account and download one, with the view
 * redrawn from member state by rebuild(). The operations are coroutines: they set the state,
 * redraw, wait for the gateway and check that the dialog is still open before they write a result.
 * refresh() and download() also compare the account and a generation number taken before the wait.
 * onAccountChanged() drops the old account's data and starts a new load. Closing goes through
 * done(), where dispose() makes pending results stale before the base class finishes and show()
 * reads the selection.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog.h"

#include "cloud/viewer_cloud_load_issue.h"
#include "contract/model_errors.h"
#include "src/cloud_dialogs/viewer_cloud_dialog_parts.h"
#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"
#include "src/cloud_dialogs/viewer_credentials_dialog.h"
#include "src/look/viewer_brand_mark.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

#include <algorithm>

using namespace viewer_cloud_dialog_parts;

namespace {

const QString kSignedInTitle = QStringLiteral("Moji Zorvel projekti");
const QString kSignedOutTitle = QStringLiteral("Zorvel Cloud");
const QString kSignedInSubtitle = QStringLiteral("Projekti v tvojem Zorvel računu");
const QString kSignedOutSubtitle = QStringLiteral("Projekti iz telefona, na voljo tudi na računalniku");

// Gives the frame's starting state; rebuild() sets the title, subtitle and scrolling again, since
// the account can come or go while the dialog is open.
ViewerModalDialogContent dialogContent(bool signedIn)
{
    ViewerModalDialogContent content;
    content.title = signedIn ? kSignedInTitle : kSignedOutTitle;
    content.subtitle = signedIn ? kSignedInSubtitle : kSignedOutSubtitle;
    content.icon = cloudGlyph;
    content.body = new QWidget;
    content.maxWidth = 760;
    content.maxHeight = 760;
    // Signed out the body scrolls as a whole at its natural height; signed in it fills the frame.
    content.scrollable = !signedIn;
    content.canClose = true;
    return content;
}

// A scroll view without a frame or a background of its own around `inner`.
QScrollArea *plainScrollArea(QWidget *inner, const QString &objectName)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is laid out to the viewport's width, which the switched-off horizontal bar
    // relies on; only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    inner->setAttribute(Qt::WA_TranslucentBackground, false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    inner->setObjectName(objectName + QStringLiteral("-content"));
    // The selector names this one widget, because a style sheet without a selector would pass its
    // background on to the children as well.
    inner->setStyleSheet(QStringLiteral("#%1-content { background: transparent; }").arg(objectName));
    scroll->setWidget(inner);
    return scroll;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    // HexArgb keeps the alpha of the theme colour; the plain name() would write an opaque one.
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(viewerOvrikTheme().colorScheme.outlineVariant.name(QColor::HexArgb)));
    return line;
}

QWidget *sessionNoticeBox(const QString &text)
{
    return cloudMessage(text, false, QStringLiteral("viewer-cloud-session-notice"));
}

} // namespace

// The dialog holds the gateway through a QPointer, which keeps nothing alive. The shared pointer
// taken by value lives in this coroutine until the dialog has closed.
QCoro::Task<std::optional<ViewerCloudOpenSelection>> ViewerCloudDialog::show(
    QWidget *context, std::shared_ptr<ViewerCloudGateway> service)
{
    QPointer<ViewerCloudDialog> dialog = new ViewerCloudDialog(service.get(), context);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await closed;
    std::optional<ViewerCloudOpenSelection> selection;
    // The context widget may have deleted the dialog during the wait, which counts as no
    // selection. Otherwise the pick can still be read, since dispose() leaves m_selection alone.
    if (dialog) {
        selection = dialog->selection();
        dialog->deleteLater();
    }
    co_return selection;
}

// The base class needs its content before m_service is set, so the signed-in state is read from
// the argument. A null service counts as signed out.
ViewerCloudDialog::ViewerCloudDialog(ViewerCloudGateway *service, QWidget *parent)
    : ViewerModalDialog(dialogContent(service && service->account().has_value()), parent)
    , m_service(service)
{
    setObjectName(QStringLiteral("viewer-pelvar-cloud-dialog"));
    setBarrierDismissible(false);
    m_column = new QVBoxLayout(body());
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    const std::optional<ViewerCloudAccount> current = account();
    // The account and its session state are recorded before the subscription, so that the first
    // event is compared with what the dialog opened with and a repeat of the same account does not
    // clear the list.
    m_accountId = current ? std::optional(current->id) : std::nullopt;
    m_lastSessionState = current ? std::optional(current->verification) : std::nullopt;
    if (m_service) {
        m_subscription = connect(m_service.data(), &ViewerCloudGateway::accountChanges, this,
            [this](const std::optional<ViewerCloudAccount> &changed) { onAccountChanged(changed); });
    }
    rebuild();
    if (current) {
        // The coroutine runs on after this local task object is gone, so refresh() itself has to
        // notice a closed or deleted dialog when it resumes.
        QCoro::Task<> refreshing = refresh();
        Q_UNUSED(refreshing);
    }
}

ViewerCloudDialog::~ViewerCloudDialog()
{
    dispose();
}

// Buttons, accept() and reject() end here. The work is ended first, so by the time finished is
// emitted isOpen() is false and a late result can no longer redraw the view.
void ViewerCloudDialog::done(int result)
{
    dispose();
    ViewerModalDialog::done(result);
}

// Runs from done() and again from the destructor, which also covers a dialog deleted without being
// closed; the flag makes the second call do nothing.
void ViewerCloudDialog::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_credentialCalls->cancel();
    // Raising both counters makes the numbers held by a waiting refresh() or download() differ
    // from the current ones, so their results are dropped.
    ++m_accountGeneration;
    ++m_refreshGeneration;
    disconnect(m_subscription);
}

std::optional<ViewerCloudAccount> ViewerCloudDialog::account() const
{
    return m_service ? m_service->account() : std::nullopt;
}

// Either source is enough: the last load may have reported it while the account still looks valid,
// or the account may say so before a load has run.
bool ViewerCloudDialog::requiresSignIn() const
{
    if (m_loadIssue == ViewerCloudLoadIssue::signInRequired)
        return true;
    const std::optional<ViewerCloudAccount> current = account();
    return current && current->verification == ViewerSessionVerification::signInRequired;
}

std::optional<QString> ViewerCloudDialog::sessionNotice() const
{
    return m_service ? viewerCloudSessionNotice(m_service->sessionStorageMode()) : std::nullopt;
}

void ViewerCloudDialog::onAccountChanged(const std::optional<ViewerCloudAccount> &event)
{
    if (!isOpen())
        return;
    const std::optional<QString> eventId = event ? std::optional(event->id) : std::nullopt;
    const bool changed = eventId != m_accountId;
    // True when a session that was not verified becomes verified while a load problem is on show:
    // the reason for the failure may be gone, so the list is worth loading again. It has to be
    // worked out before m_lastSessionState and m_loadIssue are overwritten below.
    const bool confirmed = event && event->verification == ViewerSessionVerification::verified
        && m_lastSessionState != ViewerSessionVerification::verified && m_loadIssue.has_value();
    m_lastSessionState = event ? std::optional(event->verification) : std::nullopt;
    // An event with the same id, such as a change of verification, keeps the list and a running
    // download. With another id, or none, everything that belonged to the old account goes, and
    // the raised counters shut out its pending results.
    if (changed) {
        m_accountId = eventId;
        ++m_accountGeneration;
        ++m_refreshGeneration;
        m_busy = false;
        m_openingProjectId.reset();
        m_projects.clear();
        m_unavailableProjects.clear();
        m_message.reset();
        m_messageIsError = false;
        m_loadIssue.reset();
        m_libraryConfirmed = false;
    }
    rebuild();
    // m_busy was cleared above for a changed account, so this refresh is not turned away by an
    // older one still waiting. For a confirmed session it may be turned away, and the running load
    // then serves.
    if (event && (changed || confirmed)) {
        QCoro::Task<> refreshing = refresh();
        Q_UNUSED(refreshing);
    }
}

// Loads the library for the account that is current at the start. A call while busy, closed or
// signed out returns without a trace, so callers need no check of their own.
QCoro::Task<> ViewerCloudDialog::refresh()
{
    if (m_busy || !isOpen() || !account())
        co_return;
    const QPointer<ViewerCloudDialog> self(this);
    const std::optional<QString> accountId = m_accountId;
    // Example: refresh 3 is waiting when the account changes. The change raises the counter to 4
    // and starts refresh 5; when 3 resumes, 3 differs from 5 and it leaves the list and the busy
    // flag to the newer one.
    const int generation = ++m_refreshGeneration;
    m_busy = true;
    m_message.reset();
    rebuild();
    // self comes first because the dialog may have been deleted during the wait; the other members
    // may be read only after that test.
    const auto current = [self, accountId, generation] {
        return self && self->isOpen() && self->m_refreshGeneration == generation && self->m_accountId == accountId;
    };

    std::exception_ptr failure;
    try {
        if (!m_service)
            throw StateError(QStringLiteral("The cloud service has gone."));
        QCoro::Task<ViewerCloudLibrary> loading = m_service->loadLibrary();
        const ViewerCloudLibrary library = co_await loading;
        if (current()) {
            m_projects = library.projects;
            m_unavailableProjects = library.unavailableProjects;
            m_libraryConfirmed = !library.fromCache;
            m_loadIssue = library.loadIssue;
            // A list from the cache with no stated reason still gets an issue, so the user is told
            // that it may be out of date. Such a list is shown but stays unconfirmed.
            if (!m_loadIssue && library.fromCache)
                m_loadIssue = ViewerCloudLoadIssue::unavailable;
            m_message = m_loadIssue ? std::optional(viewerCloudIssueText(*m_loadIssue)) : std::nullopt;
            m_messageIsError = m_loadIssue.has_value();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The project lists are left as they were, so a failed refresh shows its error above the
    // projects already known.
    if (failure && current()) {
        m_libraryConfirmed = false;
        m_loadIssue = classifyViewerCloudLoadIssue(failure);
        m_message = viewerCloudIssueText(*m_loadIssue);
        m_messageIsError = true;
    }
    // Runs after success and failure alike. The account id needs no test here, since a change of
    // account also raises the generation; a stale run must not clear the busy flag of a newer one.
    if (self && self->isOpen() && self->m_refreshGeneration == generation) {
        m_busy = false;
        rebuild();
    }
}

// Asks for credentials in a second dialog, then signs up or signs in. Both paths meet after the
// try block, where the busy state ends and a session that was opened closes this dialog.
QCoro::Task<> ViewerCloudDialog::authenticate(bool createAccount)
{
    if (!isOpen())
        co_return;
    const QPointer<ViewerCloudDialog> self(this);
    const std::optional<ViewerCloudAccount> current = account();
    // A repeated sign-in starts with the known address filled in; a new account starts with an
    // empty field.
    const QString initialEmail = !createAccount && current ? current->email : QString();
    QCoro::Task<std::optional<ViewerCredentials>> asking
        = ViewerCredentialsDialog::ask(this, createAccount, initialEmail);
    std::optional<ViewerCredentials> credentials = co_await asking;
    // The user may have cancelled, or this dialog may have been deleted or closed while the other
    // one was open. self is tested before isOpen(), which reads a member.
    if (!credentials || !self || !isOpen())
        co_return;
    m_busy = true;
    m_message.reset();
    rebuild();

    bool sessionOpened = false;
    std::exception_ptr failure;
    try {
        if (!m_service)
            throw StateError(QStringLiteral("The cloud service has gone."));
        if (createAccount) {
            QCoro::Task<bool> signingUp = m_service->signUp(credentials->email, credentials->password, m_credentialCalls);
            // The password is emptied as soon as the call has been made, so that it does not stay
            // in this coroutine for the length of the request. The sign-in branch does the same.
            credentials->password.clear();
            sessionOpened = co_await signingUp;
            // False without an exception means the account exists but has no session yet. The
            // dialog then stays open with a plain message, not an error.
            if (!sessionOpened && self && isOpen()) {
                m_message = QStringLiteral("Račun je ustvarjen. Potrdi e-poštni naslov in se nato prijavi.");
                m_messageIsError = false;
            }
        } else {
            QCoro::Task<bool> signingIn = m_service->signIn(credentials->email, credentials->password, m_credentialCalls);
            credentials->password.clear();
            co_await signingIn;
            sessionOpened = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    credentials.reset();
    // No member may be touched before this test, as the dialog can have been deleted while the
    // request ran.
    if (!self)
        co_return;
    if (failure)
        showError(failure);
    if (!isOpen())
        co_return;
    m_busy = false;
    rebuild();
    // Nothing has set m_selection on this path, so show() returns none after a successful sign-in
    // and its caller can tell it from a picked project.
    if (sessionOpened && account())
        reject();
}

// One project is opened at a time: m_openingProjectId is both the lock and the mark of the card
// that shows as opening. The project is taken by value because rebuild() discards the card that
// started the call.
QCoro::Task<> ViewerCloudDialog::download(ViewerCloudProject project)
{
    if (m_openingProjectId || !isOpen())
        co_return;
    const QPointer<ViewerCloudDialog> self(this);
    const std::optional<QString> accountId = m_accountId;
    // The account's counter is read, not raised, and refresh() raises a different one. A refresh
    // during the download therefore does not cancel it, while a change of account does.
    const int generation = m_accountGeneration;
    m_openingProjectId = project.projectId;
    m_openingProgress.reset();
    m_message = QStringLiteral("Preverjam in prenašam varnostno kopijo …");
    m_messageIsError = false;
    rebuild();
    const auto current = [self, accountId, generation] {
        return self && self->isOpen() && self->m_accountId == accountId && self->m_accountGeneration == generation;
    };
    const QString projectId = project.projectId;
    // Turns byte counts into a share from 0 to 1: 30 of 120 gives 0.25, and 130 of 120 is held at
    // 1.0. A total of zero or less is skipped, which avoids the division and leaves the bar
    // without a share. Reports for a project that is no longer the one being opened are ignored.
    const auto onProgress = [self, projectId](qint64 done, qint64 total) {
        if (!self || !self->isOpen() || self->m_openingProjectId != projectId || total <= 0)
            return;
        self->m_openingProgress = std::clamp(double(done) / double(total), 0.0, 1.0);
        // While a refresh runs, the bar belongs to it and shows no share. The value is stored all
        // the same, and the next rebuild() without m_busy picks it up.
        if (self->m_loadingBar && !self->m_busy)
            self->m_loadingBar->setProgress(self->m_openingProgress);
    };

    std::exception_ptr failure;
    try {
        if (!m_service)
            throw StateError(QStringLiteral("The cloud service has gone."));
        QCoro::Task<QString> downloading = m_service->downloadLatest(project, onProgress);
        const QString file = co_await downloading;
        if (current()) {
            // The selection must be in place before accept(), because closing wakes show(), which
            // reads it. m_openingProjectId stays set, so no second download can start in between.
            m_selection = ViewerCloudOpenSelection { file, project };
            accept();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale failure changes nothing: the account change has already cleared the opening state,
    // which may by now belong to another download.
    if (failure && current()) {
        m_message = viewerFriendlyCloudDownloadError(failure);
        m_messageIsError = true;
        m_openingProjectId.reset();
        m_openingProgress.reset();
        rebuild();
    }
}

QCoro::Task<> ViewerCloudDialog::signOut()
{
    if (!isOpen())
        co_return;
    const QPointer<ViewerCloudDialog> self(this);
    m_busy = true;
    rebuild();
    std::exception_ptr failure;
    bool signedOutHere = false;
    try {
        if (!m_service)
            throw StateError(QStringLiteral("The cloud service has gone."));
        // Whether the sign-out counts is decided by comparing the account before and after. Had
        // one, has none now: done, even if the call threw. Still has one, had none before, or the
        // gateway is gone: the exception goes on to the outer handler.
        const QPointer<ViewerCloudGateway> service(m_service);
        const bool hadAccount = service->account().has_value();
        QCoro::Task<> signingOut = service->signOut();
        try {
            co_await signingOut;
        } catch (...) {
            // Only the back end's part failed (it may be unreachable): this window is signed out.
            if (!service || !hadAccount || service->account().has_value())
                throw;
        }
        signedOutHere = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Set after the wait, because an account change handled meanwhile has reset m_message and
    // would have wiped the text.
    if (signedOutHere && isOpen()) {
        m_projects.clear();
        m_unavailableProjects.clear();
        m_message = QStringLiteral("Odjavljen. Lokalni Viewer ostaja v celoti uporaben.");
        m_messageIsError = false;
    }
    if (failure)
        showError(failure);
    if (isOpen()) {
        m_busy = false;
        rebuild();
    }
}

// Changes state only; the caller has to call rebuild() afterwards for the text to appear.
void ViewerCloudDialog::showError(const std::exception_ptr &error)
{
    if (!isOpen())
        return;
    m_message = viewerFriendlyCloudError(error);
    m_messageIsError = true;
}

// Throws away the whole content and builds it again from the members, so whoever changes the state
// calls this last. Pointers to widgets inside the content do not outlive the call.
void ViewerCloudDialog::rebuild()
{
    const std::optional<ViewerCloudAccount> current = account();
    setTitle(current ? kSignedInTitle : kSignedOutTitle);
    setSubtitle(current ? kSignedInSubtitle : kSignedOutSubtitle);
    setScrollable(!current);

    if (m_content) {
        // Out of the tree at once (so that lookups by key see only the new content), deleted later
        // (a button of it may be emitting the signal that led here).
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The old bar lives on until its deferred deletion, so the QPointer would not be null by
    // itself, and progress would go to a bar nobody sees.
    m_loadingBar = nullptr;
    // Busy, or opening a project: determinate once the download says how far it is.
    if (m_busy || m_openingProjectId) {
        auto *bar = new ViewerLoadingBar(m_busy ? std::nullopt : m_openingProgress, 3, QStringLiteral("Nalaganje"));
        bar->setObjectName(QStringLiteral("viewer-cloud-loading"));
        bar->setFixedHeight(3);
        column->addWidget(bar);
        m_loadingBar = bar;
    }
    // The local copy of the account is passed by reference and ends with this call, so the
    // builders must not capture it in a button's handler.
    column->addWidget(current ? buildSignedIn(*current) : buildSignedOut(), 1);
    m_column->addWidget(m_content, 1);
}

// Also what a dialog without a service shows; a sign-in attempted there ends in the error that
// authenticate() reports.
QWidget *ViewerCloudDialog::buildSignedOut()
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(14);
    if (const std::optional<QString> notice = sessionNotice())
        column->addWidget(sessionNoticeBox(*notice));
    column->addSpacing(8);
    auto *mark = new ViewerBrandMark(72);
    mark->setObjectName(QStringLiteral("viewer-cloud-brand-mark"));
    column->addWidget(mark, 0, Qt::AlignHCenter);
    QLabel *headline = textLabel(
        QStringLiteral("Tvoji projekti na računalniku"), viewerOvrikTheme().textTheme.headlineSmall, QColor(), true);
    headline->setAlignment(Qt::AlignCenter);
    column->addWidget(headline);
    QLabel *intro
        = textLabel(QStringLiteral("Prijavi se z računom iz aplikacije Zorvel na telefonu. Brez prijave lahko "
                                   "odpreš lokalne datoteke in izvoziš fotografije."),
            std::nullopt, viewerMutedColor());
    intro->setAlignment(Qt::AlignCenter);
    column->addWidget(intro);

    QPushButton *signIn = viewerDialogActionButton(QStringLiteral("Prijava"), "filled", loginGlyph);
    signIn->setObjectName(QStringLiteral("viewer-cloud-sign-in"));
    signIn->setEnabled(!m_busy);
    connect(signIn, &QPushButton::clicked, this, [this] {
        QCoro::Task<> running = authenticate(false);
        Q_UNUSED(running);
    });
    QPushButton *create = viewerDialogActionButton(QStringLiteral("Ustvari Zorvel račun"), "outlined", std::nullopt);
    create->setObjectName(QStringLiteral("viewer-cloud-create-account"));
    create->setEnabled(!m_busy);
    connect(create, &QPushButton::clicked, this, [this] {
        QCoro::Task<> running = authenticate(true);
        Q_UNUSED(running);
    });
    // Equal minimum widths make the two centred buttons line up although their captions differ in
    // length.
    for (QPushButton *button : { signIn, create }) {
        keepMinimumWidth(button, 260);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (m_message)
        column->addWidget(cloudMessage(*m_message, m_messageIsError));
    column->addStretch(1);
    // The frame's body scrolls it.
    inner->setObjectName(QStringLiteral("viewer-cloud-signed-out"));
    return inner;
}

// Builds from top to bottom: account row, notices, a repeated sign-in if needed, then the cards or
// a text in their place. Within this method, account is the parameter and hides the member
// function of that name.
QWidget *ViewerCloudDialog::buildSignedIn(const ViewerCloudAccount &account)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *avatar = new QLabel;
    avatar->setTextFormat(Qt::PlainText);
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(viewerMaterialIcon(personGlyph, s.onPrimaryContainer, s.onPrimaryContainer).pixmap(22, 22));
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(s.primaryContainer.name()));
    header->addWidget(avatar);
    QLabel *email = textLabel(account.email, viewerOvrikTheme().textTheme.titleMedium, QColor(), true);
    email->setObjectName(QStringLiteral("viewer-cloud-account-email"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(email, 1);
    auto *refreshButton = new QToolButton;
    refreshButton->setObjectName(QStringLiteral("viewer-cloud-refresh"));
    refreshButton->setToolTip(QStringLiteral("Osveži projekte"));
    refreshButton->setAccessibleName(refreshButton->toolTip());
    refreshButton->setAutoRaise(true);
    refreshButton->setCursor(Qt::PointingHandCursor);
    refreshButton->setIconSize(QSize(22, 22));
    refreshButton->setIcon(viewerMaterialIcon(refreshGlyph, s.primary, withOpacity(s.onSurface, 0.38)));
    refreshButton->setEnabled(!m_busy);
    connect(refreshButton, &QToolButton::clicked, this, [this] {
        QCoro::Task<> running = refresh();
        Q_UNUSED(running);
    });
    header->addWidget(refreshButton);
    QPushButton *signOutButton = viewerDialogActionButton(QStringLiteral("Odjava"), "text", std::nullopt);
    signOutButton->setObjectName(QStringLiteral("viewer-cloud-sign-out"));
    signOutButton->setEnabled(!m_busy);
    connect(signOutButton, &QPushButton::clicked, this, [this] {
        QCoro::Task<> running = signOut();
        Q_UNUSED(running);
    });
    header->addWidget(signOutButton);
    column->addLayout(header);
    column->addWidget(divider());

    if (const std::optional<QString> notice = sessionNotice())
        column->addWidget(sessionNoticeBox(*notice));
    if (m_message)
        column->addWidget(cloudMessage(*m_message, m_messageIsError));
    // Read once and used three times below, so that the sign-in button, the text for an empty list
    // and the cards agree with each other.
    const bool signInNeeded = requiresSignIn();
    if (signInNeeded) {
        QPushButton *again = viewerDialogActionButton(QStringLiteral("Ponovna prijava"), "filled", loginGlyph);
        again->setObjectName(QStringLiteral("viewer-cloud-sign-in-again"));
        again->setEnabled(!m_busy);
        connect(again, &QPushButton::clicked, this, [this] {
            QCoro::Task<> running = authenticate(false);
            Q_UNUSED(running);
        });
        column->addWidget(again, 0, Qt::AlignLeft);
    }
    if (!m_unavailableProjects.isEmpty())
        column->addWidget(unavailableCloudProjectsNotice(m_unavailableProjects));

    // While busy, an empty list says nothing yet, so neither text is shown. If there are only
    // unavailable projects, the notice above already explains them and the loop below adds no
    // card.
    if (m_projects.isEmpty() && m_unavailableProjects.isEmpty() && !m_busy) {
        // "No projects" is claimed only after a load that did not come from the cache and with a
        // usable session; otherwise the text says that the list is not confirmed.
        if (!m_libraryConfirmed || signInNeeded) {
            column->addStretch(1);
            QLabel *unconfirmed
                = textLabel(QStringLiteral("Seznam projektov še ni potrjen. Ponovno se prijavi ali osveži seznam."),
                    std::nullopt, viewerMutedColor());
            unconfirmed->setObjectName(QStringLiteral("viewer-cloud-unconfirmed"));
            unconfirmed->setAlignment(Qt::AlignCenter);
            column->addWidget(unconfirmed);
            column->addStretch(1);
        } else {
            column->addWidget(emptyCloudProjects(), 1);
        }
    } else {
        for (const ViewerCloudProject &project : m_projects) {
            // With B of A, B and C being opened, B alone is marked as opening and all three are
            // disabled. With nothing being opened the optional is empty and equals no id.
            const bool opening = m_openingProjectId == project.projectId;
            const bool enabled = !m_openingProjectId && !signInNeeded;
            // The handler holds its own copy of the project, since m_projects may be replaced by a
            // refresh while the card is still on screen.
            column->addWidget(projectCard(project, opening, enabled, [this, project] {
                QCoro::Task<> running = download(project);
                Q_UNUSED(running);
            }));
        }
        column->addStretch(1);
    }
    return plainScrollArea(inner, QStringLiteral("viewer-cloud-signed-in"));
}
