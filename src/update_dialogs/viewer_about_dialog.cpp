/*
 * Builds the dialog that shows the installed build and the state of the update check, and lets the
 * user copy both as plain text. The widget tree is made first, by a free function that hands back
 * pointers to the widgets that change later; the constructor keeps most of these and wires the two
 * buttons. From then on the update controller drives the display: its change signal leads to a
 * rebuild, which copies the controller's state and derives icon, texts and busy button from that
 * copy. The clipboard text reads the same copy, so it matches what is on screen. Without a
 * controller the dialog still opens, with the default state and a check button that does nothing.
 */
#include "src/update_dialogs/viewer_about_dialog.h"

#include "contract/timestamp.h"
#include "contract/viewer_build_info.h"
#include "contract/viewer_source_identity.h"
#include "contract/viewer_value_formatters.h"
#include "src/look/viewer_brand_mark.h"
#include "src/update_dialogs/viewer_update_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"
#include "update/viewer_update_controller.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// Shared by the build grid and the check-time grid, which are separate layouts; the equal fixed
// width is what lines up their value columns across the two plates.
constexpr int kAboutLabelColumn = 150;

// Joins version and build number with a plus sign: version 2.3.1 with build 45 gives "2.3.1+45".
// The version row, the up-to-date detail and the copied diagnostics all use it, so they show the
// same form.
QString installedVersionText()
{
    const ViewerInstalledVersion installed = ViewerUpdateController::installedVersion();
    return installed.version + u'+' + QString::number(installed.build);
}

struct AboutStatusLook
{
    char32_t glyph;
    QColor color;
};

// Colour carries the outcome: primary for up to date, error for unavailable, muted for the rest.
// The switch has no default branch; the return after it covers a value outside the enumerators and
// looks like idle.
AboutStatusLook statusLook(ViewerUpdateCheckStatus status)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    switch (status) {
    case ViewerUpdateCheckStatus::idle:
        return { viewer_update_glyphs::schedule, viewerMutedColor() };
    case ViewerUpdateCheckStatus::checking:
        return { viewer_update_glyphs::sync, viewerMutedColor() };
    case ViewerUpdateCheckStatus::upToDate:
        return { viewer_update_glyphs::verified, s.primary };
    case ViewerUpdateCheckStatus::updateAvailable:
        return { viewer_update_glyphs::systemUpdate, viewerMutedColor() };
    case ViewerUpdateCheckStatus::unavailable:
        return { viewer_update_glyphs::cloudOff, s.error };
    }
    return { viewer_update_glyphs::schedule, viewerMutedColor() };
}

// One diagnostic row: the label in a fixed-width muted column, the value selectable and bold.
QLabel *addDiagnosticRow(QGridLayout *grid, const QString &label, const QString &value, const QString &key)
{
    // Read once, before either widget is added. Adding the caption makes the grid grow, so a
    // second rowCount() call for the value would put it one row below its label.
    const int row = grid->rowCount();
    QLabel *caption = updateTextLabel(label, std::nullopt, viewerMutedColor());
    // With wrapping off and the width fixed, a label stays on one line; one wider than the column
    // would be cut, so check the width when adding longer labels.
    caption->setWordWrap(false);
    caption->setFixedWidth(kAboutLabelColumn);
    grid->addWidget(caption, row, 0, Qt::AlignTop);
    QLabel *shown = updateTextLabel(value, std::nullopt, QColor(), true);
    shown->setObjectName(key);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(shown, row, 1);
    return shown;
}

QGridLayout *diagnosticsGrid(QWidget *host)
{
    // Passing the host to the constructor installs the grid as that widget's layout, so the
    // widgets added later become children of the host. Column 1 takes all spare width.
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    return grid;
}

} // namespace

// Carries the widget pointers from aboutContent() to the constructor and owns none of them. It
// stands outside the unnamed namespaces because the signature of a ViewerAboutDialog constructor
// names it.
struct ViewerAboutDialogParts
{
    QLabel *statusIcon = nullptr;
    QLabel *statusTitle = nullptr;
    QLabel *statusDetail = nullptr;
    QLabel *checkTime = nullptr;
    QPushButton *copy = nullptr;
    ViewerUpdateBusyButton *check = nullptr;
};

namespace {

// Runs while the base class is still being initialised, so it must not need the dialog itself. It
// fills every field of parts on the way; the status title, detail and time stay empty until the
// first rebuild().
ViewerModalDialogContent aboutContent(ViewerAboutDialogParts &parts)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *build = new QWidget;
    QGridLayout *buildGrid = diagnosticsGrid(build);
    addDiagnosticRow(buildGrid, QStringLiteral("Različica"), installedVersionText(), QStringLiteral("viewer-about-version"));
    addDiagnosticRow(buildGrid, QStringLiteral("Kanal"), ViewerUpdateController::channel(),
        QStringLiteral("viewer-about-channel"));
    addDiagnosticRow(buildGrid, QStringLiteral("Gradnja"), ViewerAboutDialog::shortCommit(),
        QStringLiteral("viewer-about-commit"));
    ViewerOvrikSurface *buildPlate = updateInsetPlate(build);
    buildPlate->setObjectName(QStringLiteral("viewer-about-build-plate"));
    column->addWidget(buildPlate);

    auto *status = new QWidget;
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    // The glyph and colour are placeholders in the idle look; rebuild() replaces them, and has to
    // use the same size of 26 to keep the row from shifting.
    parts.statusIcon = updateGlyphLabel(viewer_update_glyphs::schedule, 26, viewerMutedColor());
    parts.statusIcon->setObjectName(QStringLiteral("viewer-update-status-icon"));
    head->addWidget(parts.statusIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    parts.statusTitle = updateTextLabel(QString(), viewerOvrikTheme().textTheme.titleSmall, QColor(), true);
    parts.statusTitle->setObjectName(QStringLiteral("viewer-update-status"));
    texts->addWidget(parts.statusTitle);
    parts.statusDetail = updateTextLabel(QString(), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
    parts.statusDetail->setObjectName(QStringLiteral("viewer-update-status-detail"));
    texts->addWidget(parts.statusDetail);
    head->addLayout(texts, 1);
    statusColumn->addLayout(head);
    auto *timeRow = new QWidget;
    parts.checkTime = addDiagnosticRow(diagnosticsGrid(timeRow), QStringLiteral("Zadnje preverjanje"), QString(),
        QStringLiteral("viewer-update-check-time"));
    statusColumn->addWidget(timeRow);
    ViewerOvrikSurface *statusPlate = updateInsetPlate(status);
    statusPlate->setObjectName(QStringLiteral("viewer-about-status-plate"));
    column->addWidget(statusPlate);

    auto *brand = new ViewerBrandMark(38);
    brand->setObjectName(QStringLiteral("viewer-about-brand-mark"));

    parts.copy = viewerDialogActionButton(QStringLiteral("Kopiraj diagnostiko"), "outlined", viewer_update_glyphs::copy);
    parts.copy->setObjectName(QStringLiteral("copy-viewer-diagnostics"));
    parts.check = new ViewerUpdateBusyButton(QStringLiteral("check-viewer-updates"), "filled",
        QStringLiteral("Preveri posodobitve"), viewer_update_glyphs::refresh, QStringLiteral("Preverjam"));

    ViewerModalDialogContent content;
    content.title = QStringLiteral("O aplikaciji in diagnostika");
    content.subtitle = QStringLiteral("Zorvel Viewer");
    content.leading = brand;
    content.body = body;
    content.actions = { parts.copy, parts.check->button() };
    content.maxWidth = 560;
    return content;
}

} // namespace

// Delegates with a temporary parts object, which lives until the other constructor has finished.
// That is long enough, as the pointers are copied out of it.
ViewerAboutDialog::ViewerAboutDialog(
    ViewerUpdateController *controller, std::function<void(const QString &)> showInfo, QWidget *parent)
    : ViewerAboutDialog(controller, std::move(showInfo), parent, ViewerAboutDialogParts{})
{
}

// Order matters here: the base initialiser calls aboutContent(parts), which fills the pointers,
// and the member initialisers read them afterwards. The base class always comes first in C++, so
// this does not depend on how the list is written.
ViewerAboutDialog::ViewerAboutDialog(ViewerUpdateController *controller,
    std::function<void(const QString &)> showInfo, QWidget *parent, ViewerAboutDialogParts &&parts)
    : ViewerModalDialog(aboutContent(parts), parent)
    , m_controller(controller)
    , m_showInfo(std::move(showInfo))
    , m_statusIcon(parts.statusIcon)
    , m_statusTitle(parts.statusTitle)
    , m_statusDetail(parts.statusDetail)
    , m_checkTime(parts.checkTime)
    , m_check(parts.check)
{
    setObjectName(QStringLiteral("viewer-about-dialog"));
    setWindowTitle(QStringLiteral("O aplikaciji in diagnostika"));
    // The copy button is not kept as a member, since nothing changes it after this connection.
    connect(parts.copy, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on after its
    // handle is gone.
    connect(m_check->button(), &QPushButton::clicked, this, [this] { checkNow(); });
    if (m_controller)
        connect(m_controller, &ViewerUpdateController::changed, this, [this] { rebuild(); });
    // Needed once by hand, because the signal reports later changes and the status labels are
    // still empty.
    rebuild();
}

ViewerAboutDialog::~ViewerAboutDialog() = default;

// An invalid time means that no check has been made yet and gives a text instead of a date.
QString ViewerAboutDialog::formatCheckTime(const QDateTime &time)
{
    if (!time.isValid())
        return QStringLiteral("Še ni preverjeno");
    return formatDate(Timestamp::fromDateTime(time));
}

QString ViewerAboutDialog::statusTitle(const ViewerUpdateCheckResult &state)
{
    switch (state.status) {
    case ViewerUpdateCheckStatus::idle:
        return QStringLiteral("Posodobitve še niso preverjene");
    case ViewerUpdateCheckStatus::checking:
        return QStringLiteral("Preverjam posodobitve …");
    case ViewerUpdateCheckStatus::upToDate:
        return QStringLiteral("Viewer je posodobljen");
    // The status can come without an update record; the title then leaves out the version instead
    // of reading an empty optional.
    case ViewerUpdateCheckStatus::updateAvailable:
        if (state.update)
            return QStringLiteral("Na voljo je posodobitev ") + state.update->expectedVersion();
        return QStringLiteral("Na voljo je posodobitev");
    case ViewerUpdateCheckStatus::unavailable:
        return QStringLiteral("Preverjanje posodobitev ni na voljo");
    }
    return {};
}

// Takes the bare status, so it can't name the offered version; that is left to statusTitle().
QString ViewerAboutDialog::statusDetail(ViewerUpdateCheckStatus status)
{
    const QString channel = ViewerUpdateController::channel();
    switch (status) {
    case ViewerUpdateCheckStatus::idle:
        return QStringLiteral("S spodnjim gumbom preveri posodobitve kanala ") + channel + u'.';
    case ViewerUpdateCheckStatus::checking:
        return QStringLiteral("Preverjam najnovejšo različico kanala ") + channel + u'.';
    case ViewerUpdateCheckStatus::upToDate:
        return QStringLiteral("Nameščena različica ") + installedVersionText() + QStringLiteral(" je najnovejša.");
    case ViewerUpdateCheckStatus::updateAvailable:
        return QStringLiteral("Odprlo se bo okno za varno namestitev posodobitve.");
    case ViewerUpdateCheckStatus::unavailable:
        return QStringLiteral("Viewer lahko še naprej uporabljaš brez povezave. Poskusi pozneje.");
    }
    return {};
}

// Keeps the first 12 characters for the narrow row; a shorter value is returned whole. The copied
// diagnostics carry the full one.
QString ViewerAboutDialog::shortCommit()
{
    return QString::fromLatin1(viewer_build_info::sourceCommit()).left(12);
}

// Works from m_shown and does not ask the controller for newer state. Unlike the dialog's
// formatted date, the check time is written as ISO 8601 in UTC, so reports from different time
// zones can be compared. Without a controller the update source line ends after its label.
QString ViewerAboutDialog::diagnosticsText() const
{
    const QString checked = m_shown.checkTime.isValid()
        ? Timestamp::fromDateTime(m_shown.checkTime).toIso8601Utc()
        : QStringLiteral("še ni preverjeno");
    const QStringList lines{
        QStringLiteral("Diagnostika Zorvel Viewer"),
        QStringLiteral("Ime aplikacije: Zorvel Viewer"),
        QStringLiteral("Različica: ") + installedVersionText(),
        QStringLiteral("Kanal: ") + ViewerUpdateController::channel(),
        QStringLiteral("Izvorna revizija: ") + QString::fromLatin1(viewer_build_info::sourceCommit()),
        QStringLiteral("Identiteta izdaje: ") + (viewer_build_info::releaseIdentity() ? u"true"_qs : u"false"_qs),
        QStringLiteral("Stanje posodobitev: ") + statusTitle(m_shown),
        QStringLiteral("Zadnje preverjanje: ") + checked,
        QStringLiteral("Vir posodobitev: ") + (m_controller ? m_controller->manifestUri().toString() : QString()),
        QStringLiteral("Operacijski sistem: ") + QSysInfo::prettyProductName(),
    };
    return lines.join(u'\n');
}

void ViewerAboutDialog::rebuild()
{
    // The copy is taken before any widget is touched, so all of them show the same state. With no
    // controller, m_shown keeps the value it had.
    if (m_controller)
        m_shown = m_controller->state();
    const AboutStatusLook look = statusLook(m_shown.status);
    setUpdateGlyph(m_statusIcon, look.glyph, 26, look.color);
    m_statusTitle->setText(statusTitle(m_shown));
    m_statusDetail->setText(statusDetail(m_shown.status));
    m_checkTime->setText(formatCheckTime(m_shown.checkTime));
    // Busy follows the reported status and not the click, so the button is released by the same
    // signal that brings the result.
    m_check->setBusy(m_shown.status == ViewerUpdateCheckStatus::checking);
}

// Starts a check and closes the dialog if it finds an update. With none found the dialog stays
// open, and the outcome is shown through rebuild().
QCoro::Task<> ViewerAboutDialog::checkNow()
{
    if (!m_controller)
        co_return;
    // The dialog may be destroyed while the check is awaited. After the co_await, self has to be
    // tested before any member is used, and the visibility test keeps an already closed dialog
    // from being accepted.
    QPointer<ViewerAboutDialog> self(this);
    auto checking = m_controller->checkForUpdate();
    const std::optional<ViewerUpdate> update = co_await checking;
    // The prompt host shows the offer; this dialog makes way for it.
    if (update && self && self->isVisible())
        self->accept();
}

void ViewerAboutDialog::copyDiagnostics()
{
    QGuiApplication::clipboard()->setText(diagnosticsText());
    // The text is copied in any case; the notice needs a visible dialog and a callback that is
    // set, as calling an empty std::function throws.
    if (isVisible() && m_showInfo)
        m_showInfo(QStringLiteral("Diagnostika je kopirana."));
}
