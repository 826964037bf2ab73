/*
 * Shows the dialog that blocks, unblocks or deletes one user's account.
 * ViewerAccountAdminDialogState holds the review, the typed confirmation, the result and the
 * messages, and signals each change; update() then rebuilds the body and sets the buttons from it.
 * Clicks and typing go only to the state and reach the screen through that signal. The constructor
 * has to create the widgets first, then the state, then fill the dialog once, and only then open
 * the state.
 */
#include "src/admin_dialogs/viewer_account_admin_dialog.h"

#include "src/admin_dialogs/viewer_admin_dialog_parts.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_admin_parts;

namespace {

constexpr double kMaxWidth = 600;
constexpr double kBlockedMaxWidth = 620;

// delete_ leaves the switch for the last return, which also serves a value outside the enum.
// explanation() and outcome() are built the same way, so an action added without its own case
// would show the delete texts.
char32_t actionGlyph(ViewerAccountAdminAction action)
{
    switch (action) {
    case ViewerAccountAdminAction::block:
        return blockGlyph;
    case ViewerAccountAdminAction::unblock:
        return unlockGlyph;
    case ViewerAccountAdminAction::delete_:
        break;
    }
    return deleteGlyph;
}

QString statusLine(ViewerAccountStatus status)
{
    switch (status) {
    case ViewerAccountStatus::blocked:
        return QStringLiteral("Račun je blokiran");
    case ViewerAccountStatus::deleting:
        return QStringLiteral("Izbris računa je v teku");
    case ViewerAccountStatus::active:
    case ViewerAccountStatus::unknown:
        break;
    }
    return QStringLiteral("Račun je aktiven");
}

// What the administrator reads before confirming; outcome() has the text for afterwards.
QString explanation(ViewerAccountAdminAction action)
{
    switch (action) {
    case ViewerAccountAdminAction::block:
        return QStringLiteral("Blokada prepreči prijavo in dostop do Zorvel Cloud v Viewerju ter aplikaciji na "
                              "telefonu. Osebni projekti in dostopi v ekipah ostanejo shranjeni. Račun lahko "
                              "pozneje odblokiraš.");
    case ViewerAccountAdminAction::unblock:
        return QStringLiteral(
            "Uporabnik bo lahko ponovno dostopal do Zorvel Cloud in svojih obstoječih projektov ter ekip.");
    case ViewerAccountAdminAction::delete_:
        break;
    }
    return QStringLiteral("Trajno bodo odstranjeni račun, osebni projekti in datoteke v Zorvel Cloud ter članstva "
                          "in dostopi v ekipah. Projekti tega uporabnika bodo odstranjeni tudi iz ekip, s katerimi "
                          "jih je delil. Izbrisa ni mogoče razveljaviti.");
}

QString outcome(ViewerAccountAdminAction action)
{
    switch (action) {
    case ViewerAccountAdminAction::block:
        return QStringLiteral(
            "Uporabnik nima dostopa do Zorvel Cloud. Njegovi projekti in dodeljeni dostopi so ohranjeni.");
    case ViewerAccountAdminAction::unblock:
        return QStringLiteral("Uporabnik se lahko ponovno prijavi v Zorvel in uporablja dodeljene dostope.");
    case ViewerAccountAdminAction::delete_:
        break;
    }
    return QStringLiteral("Zorvel račun in njegovi podatki v Cloud so odstranjeni.");
}

// Runs before the dialog exists, because the base class takes the content in its constructor. The
// widgets therefore get object names here, and the constructor body finds them again by those
// names.
ViewerModalDialogContent contentFor(ViewerAccountAdminAction action)
{
    ViewerModalDialogContent content;
    content.subtitle = kSubtitle;
    QLabel *icon = glyphLabel(actionGlyph(action));
    icon->setObjectName(QStringLiteral("viewer-account-admin-icon"));
    content.leading = icon;
    content.body = new QWidget;
    QPushButton *close = viewerDialogActionButton(QStringLiteral("Nazaj"), "text", std::nullopt);
    close->setObjectName(QStringLiteral("viewer-account-admin-close"));
    QPushButton *review = viewerDialogActionButton(QStringLiteral("Preveri račun"), "outlined", refreshGlyph);
    review->setObjectName(QStringLiteral("viewer-account-admin-review"));
    // The label stays empty here; update() sets it from the state.
    QPushButton *submit = viewerDialogActionButton(QString(), "filled", actionGlyph(action));
    submit->setObjectName(QStringLiteral("viewer-account-admin-submit"));
    content.actions = { close, review, submit };
    content.maxWidth = kMaxWidth;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    return content;
}

} // namespace

ViewerAccountAdminDialog::ViewerAccountAdminDialog(
    ViewerAdministration *administration, ViewerAdminUser user, ViewerAccountAdminAction action, QWidget *parent)
    : ViewerModalDialog(contentFor(action), parent)
{
    setObjectName(QStringLiteral("viewer-account-admin-confirmation"));
    setBarrierDismissible(false);
    // These look-ups need the names given in contentFor(). A name changed in one place only would
    // give a null pointer, which the code below uses without a test.
    m_icon = findChild<QLabel *>(QStringLiteral("viewer-account-admin-icon"));
    m_close = findChild<QPushButton *>(QStringLiteral("viewer-account-admin-close"));
    m_review = findChild<QPushButton *>(QStringLiteral("viewer-account-admin-review"));
    m_submit = findChild<QPushButton *>(QStringLiteral("viewer-account-admin-submit"));
    if (action == ViewerAccountAdminAction::delete_) {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        const QColor off = withOpacity(s.onSurface, 0.12);
        const QColor offText = withOpacity(s.onSurface, 0.38);
        // The first arg call fills %1 and %2 together. Each later one fills the lowest marker
        // left, so their order matters: %3 to %6 are the disabled background, %7 to %10 the
        // disabled text.
        m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; } "
                                               "QPushButton:disabled { background: rgba(%3, %4, %5, %6); "
                                               "color: rgba(%7, %8, %9, %10); }")
                .arg(s.error.name(QColor::HexArgb), s.onError.name(QColor::HexArgb))
                .arg(off.red())
                .arg(off.green())
                .arg(off.blue())
                .arg(off.alphaF())
                .arg(offText.red())
                .arg(offText.green())
                .arg(offText.blue())
                .arg(offText.alphaF()));
        // A style sheet colour does not tint an icon, so the icon gets its enabled and disabled
        // colours separately.
        m_submit->setIcon(viewerMaterialIcon(deleteGlyph, s.onError, withOpacity(s.onSurface, 0.38)));
    }

    m_column = new QVBoxLayout(body());
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);

    // Created once and reused by every rebuild, unlike the labels and panels, so that typing is
    // not interrupted. It stays hidden until update() places it.
    m_field = new QLineEdit(body());
    m_field->setObjectName(QStringLiteral("viewer-account-delete-email"));
    m_field->setAccessibleName(QStringLiteral("Za potrditev vpiši točen e-poštni naslov računa"));
    m_field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_field->hide();

    m_state = new ViewerAccountAdminDialogState(administration, std::move(user), action, this);
    connect(m_state, &ViewerAccountAdminDialogState::changed, this, [this] { update(); });
    // textEdited comes only from the user's typing, not from setText, so the text update() writes
    // into the field does not come back here as a new edit.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_state->setConfirmation(text); });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_state->isBusy())
            return;
        // The answer is true only when the change has a result; leaving earlier counts as
        // rejected, even after a successful review.
        m_answer = m_state->result().has_value();
        done(m_answer ? QDialog::Accepted : QDialog::Rejected);
    });
    // The task is dropped at once. A QCoro coroutine runs on without its handle, but nobody awaits
    // it, so an exception leaving load() or change() would not be seen here; the state has to
    // report failures through its message.
    connect(m_review, &QPushButton::clicked, this, [this] { QCoro::Task<> loading = m_state->load(); });
    connect(m_submit, &QPushButton::clicked, this, [this] { QCoro::Task<> changing = m_state->change(); });
    // finished is emitted whichever way the dialog is ended through done(), so the state is closed
    // for the buttons and for Escape alike.
    connect(this, &QDialog::finished, this, [this] { m_state->close(); });

    // Fills the dialog before the state opens, so it is never shown with an empty body or a submit
    // button without a label.
    update();
    m_state->open();
}

ViewerAccountAdminDialog::~ViewerAccountAdminDialog()
{
    // Covers a dialog destroyed without finishing. After a normal end this is the second call, so
    // close() has to bear being called twice. The state is a child object and still exists at this
    // point.
    m_state->close();
}

// Builds a new panel for each rebuild. It has no parent until update() adds it to the column,
// whose widget then owns it.
QWidget *ViewerAccountAdminDialog::reviewPanel(const ViewerAccountAdminReview &review)
{
    auto *panel = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief);
    panel->setObjectName(QStringLiteral("viewer-account-review-panel"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    QLabel *email = textLabel(review.email, viewerOvrikTheme().textTheme.bodyLarge, QColor(), 700);
    email->setObjectName(QStringLiteral("viewer-account-target-email"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(email);
    QLabel *status = textLabel(statusLine(review.accountStatus), std::nullopt, viewerMutedColor());
    status->setObjectName(QStringLiteral("viewer-account-target-status"));
    column->addWidget(status);
    // The counts tell what a deletion would take away, so blocking and unblocking do not show
    // them.
    if (m_state->action() == ViewerAccountAdminAction::delete_) {
        const std::pair<QString, qint64> counts[] = {
            { QStringLiteral("Osebni projekti v Cloud: "), review.ownedProjectCount },
            { QStringLiteral("Datoteke v Cloud: "), review.ownedStorageObjectCount },
            { QStringLiteral("Deljeni projekti, ki bodo odstranjeni iz ekip: "), review.affectedSharedProjectCount },
            { QStringLiteral("Ekipe v lasti uporabnika: "), review.ownedTeamCount },
        };
        for (const auto &[text, count] : counts)
            column->addWidget(textLabel(text + QString::number(count), smallStyle()));
    }
    panel->setChild(content);
    return panel;
}

// Redraws everything from the state, so it can run at any time and any number of times. It hides
// QWidget::update(), which is not virtual: a call through a QWidget pointer would only repaint.
void ViewerAccountAdminDialog::update()
{
    const ViewerAccountAdminDialogState &state = *m_state;
    const bool busy = state.isBusy();
    // While a call runs, neither closing nor Escape may end the dialog; the close button is
    // disabled for the same time below.
    setCanClose(!busy);
    setEscapeDismissible(!busy);

    // The field keeps its focus: it leaves the column without being hidden and comes back when shown.
    m_column->removeWidget(m_field);
    clearColumn(m_column);
    bool fieldShown = false;

    // The blocked view replaces everything and returns early. Nothing later in this method brings
    // back the footer, subtitle, icon or width, so it relies on a blocked state staying blocked.
    // With the footer gone, the user leaves by the dialog's own closing means, allowed above once
    // the state is not busy.
    if (state.isBlocked()) {
        setTitle(QStringLiteral("Sprememba računa ni na voljo"));
        setSubtitle(std::nullopt);
        setGlyph(m_icon, adminGlyph);
        setMaxWidth(kBlockedMaxWidth);
        QLabel *text = textLabel(QStringLiteral("Račun ali skrbniški dostop se je spremenil. Zapri okno in ponovno "
                                                "odpri upravljanje uporabnikov."));
        text->setObjectName(QStringLiteral("viewer-account-admin-blocked"));
        m_column->addWidget(text);
        m_column->addStretch(1);
        showColumn(m_column);
        m_field->hide();
        setFooterVisible(false);
        return;
    }

    setTitle(state.title());
    if (busy)
        m_column->addWidget(new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Nalaganje")));
    const std::optional<ViewerAccountAdminReview> &review = state.review();
    // The review gives way to the outcome as soon as there is a result, even if the state still
    // holds the review.
    if (!state.result() && review) {
        m_column->addWidget(reviewPanel(*review));
        m_column->addWidget(textLabel(explanation(state.action())));
        m_column->addWidget(textLabel(QStringLiteral("Datoteke, ki jih je uporabnik že shranil na svojem računalniku "
                                                     "ali telefonu, ostanejo na njegovi napravi."),
            smallStyle(), viewerMutedColor()));
        // Only a deletion that the state allows for this account asks for the typed address.
        if (state.action() == ViewerAccountAdminAction::delete_ && state.allowed(*review)) {
            m_column->addWidget(textLabel(QStringLiteral("Za potrditev vpiši točen e-poštni naslov računa"),
                smallStyle(), viewerMutedColor()));
            // setText moves the cursor to the end and drops the undo history, so it is called only
            // if the texts differ. While the state keeps the text as typed, an edit in the middle
            // of the address leaves the cursor in place.
            if (m_field->text() != state.confirmation())
                m_field->setText(state.confirmation());
            m_field->setEnabled(state.confirmationEnabled());
            m_column->addWidget(m_field);
            m_field->show();
            fieldShown = true;
        }
    }
    if (state.result()) {
        QLabel *done = textLabel(outcome(state.action()));
        done->setObjectName(QStringLiteral("viewer-account-admin-outcome"));
        m_column->addWidget(done);
    }
    // An error message takes the place of the note about a change already under way; the two are
    // not shown together.
    if (state.message()) {
        QLabel *message = textLabel(*state.message(), std::nullopt, errorColor());
        message->setObjectName(QStringLiteral("viewer-account-admin-message"));
        m_column->addWidget(message);
    } else if (state.isContinuing()) {
        QLabel *continuing = textLabel(QStringLiteral("Za ta račun že poteka sprememba. Preveri in nadaljuj isti "
                                                      "postopek."),
            std::nullopt, viewerMutedColor());
        continuing->setObjectName(QStringLiteral("viewer-account-admin-continuing"));
        m_column->addWidget(continuing);
    }
    m_column->addStretch(1);
    showColumn(m_column);
    // Hiding waits until it is known that this rebuild did not place the field, because hiding a
    // focused field would take its focus away.
    if (!fieldShown)
        m_field->hide();

    m_close->setText(state.result() ? QStringLiteral("Končano") : QStringLiteral("Nazaj"));
    m_close->setEnabled(!busy);
    // Review and submit exclude each other. Without review or result the user can only load the
    // review; with a review, submit takes its place; with a result both go, and the close button
    // reads "Končano".
    m_review->setVisible(!state.result() && !review);
    m_review->setEnabled(!busy);
    m_submit->setVisible(!state.result() && review.has_value());
    m_submit->setText(state.submitLabel());
    // The state decides alone whether the change may start, so the rule for a matching address is
    // not repeated here.
    m_submit->setEnabled(state.canConfirm());
}
