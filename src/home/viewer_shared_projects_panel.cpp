/*
 * Shows the projects that teams share with the account, grouped by team, under a header that stays
 * while the body below it is replaced. New state comes in through setParameters(), which updates
 * the header in place, rebuilds the body only when a digest of its content changes, and then
 * brings the previews up to date. Previews are loaded in groups, kept by project identity and
 * decoded off the UI thread when a card asks for its picture; each result returns to the cards by
 * binding them again. A generation number retires older load runs, so code that resumes after a
 * wait must check the panel and that number before it touches any member.
 */
#include "src/home/viewer_shared_projects_panel.h"

#include "contract/slovenian_text.h"
#include "contract/viewer_value_formatters.h"
#include "contract/viewer_worker_pool.h"
#include "rendering/viewer_image_decoder.h"
#include "src/home/cloud_library_view.h"
#include "src/home/home_theme.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_shared_project_grid.h"
#include "src/home/viewer_shift_hold.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_discard_widget.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr char32_t sharedGroupsGlyph = 0xF233; // groups
constexpr char32_t sharedManageGlyph = 0xF02E; // manage_accounts
constexpr char32_t sharedRefreshGlyph = 0xE5D5; // refresh
constexpr char32_t sharedPeopleGlyph = 0xE7FB; // people
constexpr char32_t sharedBellGlyph = 0xE7F4; // notifications
constexpr char32_t sharedDoneAllGlyph = 0xE877; // done_all
constexpr char32_t sharedUnreadMailGlyph = 0xF18A; // mark_email_unread
constexpr char32_t sharedEyeGlyph = 0xE8F4; // visibility
constexpr char32_t sharedCalendarGlyph = 0xE935; // calendar_today
constexpr char32_t sharedUpdateGlyph = 0xE923; // update
// Counts entries of m_images, null ones included: storing a 37th drops the one unused for longest.
// The encoded bytes stay in m_previews, so a dropped picture is decoded again when its card is
// next bound.
constexpr int sharedDecodedImagesKept = 36;

// Counts from the first call, not from a calendar time, so only differences between two readings
// mean anything. 2,500,000 ns read as 2500.
qint64 sharedMonotonicMicros()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed() / 1000;
}

QWidget *sharedGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

// The defaults leave the label's own look alone: an invalid colour keeps the palette, and a size
// or weight of 0 or less keeps that part of the font. With size 0 and weight 700 only the weight
// changes. The label has no parent until the caller places it.
QLabel *sharedText(const QString &text, const QColor &color = {}, int pixelSize = 0, int weight = -1)
{
    auto *label = new QLabel(text);
    // Team names, project names and error texts pass through here; with the default format, Qt
    // would render one that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

// The colours are read from the current theme once, when the button is made. The caller must give
// the button a parent or a layout.
QPushButton *sharedButton(const QString &text, const char *variant, char32_t glyph, const QString &key)
{
    const HomeTheme theme = HomeTheme::current();
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(viewerMaterialIcon(glyph, theme.primary, withOpacity(theme.onSurface, 0.38)));
    button->setIconSize(QSize(18, 18));
    return button;
}

// A row of items that wrap, centred across.
QWidget *sharedWrapRow(const QList<QWidget *> &items, const QString &key = {})
{
    auto *row = new QWidget;
    row->setObjectName(key);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    for (QWidget *item : items)
        line->addWidget(item, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the items keep their own widths at the left instead of
    // spreading over the row.
    line->addStretch(1);
    return row;
}


} // namespace


// --- ViewerSharedProjectsPanel ---

ViewerSharedProjectsPanel::ViewerSharedProjectsPanel(
    ViewerSharedProjectsPanelParameters parameters, Clock clock, QWidget *parent)
    : QWidget(parent)
    , m_parameters(std::move(parameters))
    , m_clock(clock ? std::move(clock) : Clock(&sharedMonotonicMicros))
    , m_decoder([](QByteArray bytes) {
        // The default decoder, used until setPreviewDecoder() replaces it. The bytes move into the
        // task, so the worker thread needs nothing from the panel.
        return QtConcurrent::run(viewerWorkerPool(), [bytes = std::move(bytes)] {
            ViewerImageDecodeOptions options;
            options.width = kPreviewDecodeWidth;
            return decodeViewerImage(bytes, options);
        });
    })
{
    setObjectName(QStringLiteral("viewer-shared-projects-panel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_panel = new ViewerLibrarySectionPanel(nullptr);
    outer->addWidget(m_panel);
    // A tap is only reported. The panel opens or closes when its owner answers with
    // setParameters() and a changed `expanded`.
    connect(m_panel, &ViewerLibrarySectionPanel::onTap, this, [this] {
        if (m_parameters.onToggleExpanded)
            m_parameters.onToggleExpanded();
    });
    // This layout must exist before buildHeader(), which adds the header to it.
    auto *column = new QVBoxLayout(m_panel->column());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    // Made once and kept through all rebuilds: rebuildBody() finds its places in the layout by
    // looking up this widget, so it must be in the column before the first rebuild.
    m_notices = new ViewerHeldColumn(0);
    column->addWidget(m_notices);
    updateHeader();
    rebuildBody();
    // Comes last, so that a load finishing at once already finds the grids whose cards it has to
    // bind again.
    refreshPreviews();
}

ViewerSharedProjectsPanel::~ViewerSharedProjectsPanel()
{
    // QPointers to the panel are still set while this body runs. The raised generation makes
    // refreshActive() false at once for every load started earlier.
    ++m_refreshGeneration;
    m_previews.clear();
    m_previewContexts.clear();
    m_previewAttempts.clear();
}

namespace {
// The archived photo ids in code-unit order, joined by commas.
QString sortedArchivedIds(const ViewerTeamSharedProject &project)
{
    if (project.archivedPhotoIds.isEmpty())
        return {};
    QStringList archived(project.archivedPhotoIds.cbegin(), project.archivedPhotoIds.cend());
    // The joined text is compared in previewContext() and hashed in bodySignature(), so it must
    // not depend on the order in which the ids are held: "y", "x" and "x", "y" both give "x,y".
    std::sort(archived.begin(), archived.end(),
        [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return archived.join(QLatin1Char(','));
}
} // namespace

// Names the exact state a preview was loaded for; a difference in any part makes refreshPreviews()
// drop it. Identity P, backup b1, hash ab, no expiry and archived y and x give "P:b1:ab:null:x,y";
// a newly published hash cd gives another text.
QString ViewerSharedProjectsPanel::previewContext(const ViewerTeamSharedProject &project)
{
    return project.identity() + QLatin1Char(':') + project.backup.id + QLatin1Char(':') + project.backup.sha256
        + QLatin1Char(':') + (project.accessExpiresAt ? project.accessExpiresAt->toIso8601Utc() : QStringLiteral("null"))
        + QLatin1Char(':') + sortedArchivedIds(project);
}

// Filters first, then sorts. Without a focused team the whole list is used; with one whose
// projects are absent the result is empty. The order matters beyond the cards, since rebuildBody()
// also takes the order of the team groups from it.
QList<ViewerTeamSharedProject> ViewerSharedProjectsPanel::shownProjects() const
{
    QList<ViewerTeamSharedProject> shown;
    if (!m_parameters.focusedTeamId) {
        shown = m_parameters.sharedProjects;
    } else {
        for (const ViewerTeamSharedProject &project : m_parameters.sharedProjects) {
            if (project.teamId == *m_parameters.focusedTeamId)
                shown.append(project);
        }
    }
    return ViewerProjectSortPresentation::sorted(
        shown, m_parameters.sort, [](const ViewerTeamSharedProject &p) { return p.project.projectName; },
        [](const ViewerTeamSharedProject &p) { return p.backup.projectUpdatedAt; },
        [](const ViewerTeamSharedProject &p) { return p.identity(); });
}

namespace {
// Whether an invitation is pending depends on the time of the call, so the same overview can give
// a lower count later. One `now` serves the whole count. A missing overview counts as 0.
int sharedPendingInvitations(const std::optional<ViewerTeamOverview> &overview)
{
    if (!overview)
        return 0;
    const Timestamp now = Timestamp::now();
    return int(std::count_if(overview->invitations.cbegin(), overview->invitations.cend(),
        [&](const ViewerTeamInvitation &invitation) { return invitation.isPending(now); }));
}
} // namespace

// The count is appended only when something is pending, so 0 leaves the plain label.
// updateHeader() asks for this text again on every setParameters().
QString ViewerSharedProjectsPanel::manageText() const
{
    const int pending = sharedPendingInvitations(m_parameters.overview);
    return pending == 0 ? QStringLiteral("Ekipa in dostopi")
                        : QStringLiteral("Ekipa in dostopi · ") + slovenianCount(pending, slovenianInvitations());
}

// Counts cards that exist now, not projects: rows far from the view have none. Grids already
// deleted read as null and are skipped.
int ViewerSharedProjectsPanel::builtCardCount() const
{
    int count = 0;
    for (const QPointer<ViewerSharedProjectGrid> &grid : m_grids) {
        if (grid)
            count += grid->builtCount();
    }
    return count;
}

// Null both when the gateway object has been destroyed and when it does not implement the preview
// interface; refreshPreviews() starts no loads in either case.
ViewerTeamPreviewGateway *ViewerSharedProjectsPanel::gateway() const
{
    return dynamic_cast<ViewerTeamPreviewGateway *>(m_parameters.previewGateway.data());
}

void ViewerSharedProjectsPanel::setParameters(ViewerSharedProjectsPanelParameters parameters)
{
    // All comparisons with the old parameters have to be made before the move below overwrites
    // them.
    const bool accountOrGateway = parameters.accountId != m_parameters.accountId
        || parameters.previewGateway.data() != m_parameters.previewGateway.data();
    // The list is compared by its generation number, not project by project. This flag also
    // protects running loads: refreshPreviews() retires the current run, so a mere progress step,
    // say from 0.1 to 0.2, must not reach it.
    const bool unchanged = !accountOrGateway && parameters.sharedProjectsGeneration == m_parameters.sharedProjectsGeneration
        && parameters.expanded == m_parameters.expanded && parameters.error == m_parameters.error;
    // Progress is not part of bodySignature(), so a download step alone rebinds one card and
    // leaves the body standing.
    const bool progressed = parameters.openingProgress != m_parameters.openingProgress;
    m_parameters = std::move(parameters);
    if (accountOrGateway) {
        // Previews belong to the account and gateway they were loaded with. Clearing binds no card
        // again, but both values are in the digest, so the body is rebuilt below without the old
        // pictures.
        m_previews.clear();
        m_previewContexts.clear();
        m_previewAttempts.clear();
        m_images.clear();
        m_imageOrder.clear();
    }
    updateHeader();
    // A new list with what the cards show unchanged keeps the cards (the previews refresh them).
    if (bodySignature() != m_bodySignature) {
        rebuildBody();
    } else if (progressed && m_parameters.openingKey) {
        // Only the opening card's bar follows its download.
        for (const QPointer<ViewerSharedProjectGrid> &grid : std::as_const(m_grids)) {
            if (grid)
                grid->rebind(*m_parameters.openingKey);
        }
    }
    if (!unchanged)
        refreshPreviews();
}

// A digest of what the body shows: every part hashed in turn, so a thousand cards' worth is cheap to
// make and to compare.
size_t ViewerSharedProjectsPanel::bodySignature() const
{
    // Whatever rebuildBody() or bindCard() shows must be added here, or be rebound separately as
    // the progress and the previews are; otherwise a change to it leaves the old widgets on
    // screen.
    const ViewerSharedProjectsPanelParameters &p = m_parameters;
    size_t digest = 0;
    // The digest so far is the seed of the next hash, so the order of the parts counts as well as
    // their values. The multiplication is unsigned and simply wraps.
    const auto add = [&digest](const QString &part) { digest = qHash(part, digest) ^ (digest * 1099511628211ULL + 0x1f); };
    const auto number = [&digest](qint64 value) { digest = qHash(value, digest) ^ (digest * 1099511628211ULL + 0x1e); };
    number(p.expanded);
    number(p.loading);
    // Functions cannot be compared, so only the presence of onOpen counts; it decides whether
    // cards are enabled. A replaced function needs no rebuild, because the callbacks are read from
    // m_parameters when they are used.
    number(p.onOpen != nullptr);
    number(int(p.sort));
    // The prefix keeps an error with an empty text apart from no error at all.
    add(p.error ? QStringLiteral("e:") + *p.error : QString());
    add(p.openingKey.value_or(QStringLiteral("-")));
    add(p.focusedTeamId.value_or(QStringLiteral("-")));
    add(p.accountId.value_or(QStringLiteral("-")));
    number(qint64(quintptr(p.previewGateway.data())));
    // The separator keeps the borders between keys in the hash: "ab", "c" and "a", "bc" would
    // otherwise join to the same text.
    add(p.notifications.newlyAssigned().join(QChar(0x1e)));
    add(p.notifications.updated().join(QChar(0x1e)));
    if (p.overview) {
        // Hashing the count rather than the invitations lets the notice be rebuilt when one stops
        // being pending through time alone, at the next setParameters().
        number(sharedPendingInvitations(p.overview));
        for (const ViewerTeam &team : p.overview->teams) {
            add(team.id);
            add(team.name);
        }
    } else {
        add(QStringLiteral("-"));
    }
    number(p.sharedProjects.size());
    for (const ViewerTeamSharedProject &project : p.sharedProjects) {
        add(project.project.ownerId);
        add(project.project.projectId);
        add(project.backup.id);
        add(project.backup.sha256);
        // -1 stands for access without an end date.
        number(project.accessExpiresAt ? project.accessExpiresAt->microsecondsSinceEpoch() : -1);
        add(sortedArchivedIds(project));
        add(project.project.projectName);
        add(project.teamName);
        number(project.backup.projectUpdatedAt.microsecondsSinceEpoch());
    }
    return digest;
}

// True while a load run may still write its results. It reads members, so callers resuming from a
// wait must test their QPointer first. An unset account id equals no string, so signing out ends
// the run too.
bool ViewerSharedProjectsPanel::refreshActive(int generation, const QString &accountId) const
{
    return m_refreshGeneration == generation && m_parameters.accountId == accountId && m_parameters.expanded;
}

// Drops what no longer fits the list, then loads what is missing or due. The dropping also happens
// while the panel is collapsed or in error; only the loading needs an expanded panel, an account
// and a gateway.
void ViewerSharedProjectsPanel::refreshPreviews()
{
    // Loads already under way run on, but loadOne() discards their results. They leave no attempt
    // recorded, so their projects are candidates again in this run.
    const int generation = ++m_refreshGeneration;
    // What is kept is checked against the list's contexts; with nothing kept (a first paint) there is
    // nothing to check.
    QHash<QString, QString> contexts;
    if (!m_previews.isEmpty() || !m_previewContexts.isEmpty() || !m_previewAttempts.isEmpty()) {
        for (const ViewerTeamSharedProject &project : std::as_const(m_parameters.sharedProjects))
            contexts.insert(project.identity(), previewContext(project));
    }
    QStringList dropped;
    // Previews are checked first, because the test needs the contexts they were stored with, and
    // the next loop removes the outdated ones.
    for (auto it = m_previews.begin(); it != m_previews.end();) {
        const auto current = contexts.constFind(it.key());
        const auto stored = m_previewContexts.constFind(it.key());
        // A preview stays only if its project is still listed and both contexts are equal. A new
        // version, a changed expiry or another set of archived photos each drops it.
        if (current == contexts.cend() || stored == m_previewContexts.cend() || *current != *stored) {
            dropped.append(it.key());
            it = m_previews.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_previewContexts.begin(); it != m_previewContexts.end();) {
        const auto current = contexts.constFind(it.key());
        if (current == contexts.cend() || *current != it.value())
            it = m_previewContexts.erase(it);
        else
            ++it;
    }
    // An attempt counts only for the context it was made in. Once that is gone the attempt goes as
    // well, so a changed project is loaded now instead of waiting out the retry time.
    for (auto it = m_previewAttempts.begin(); it != m_previewAttempts.end();) {
        if (!m_previewContexts.contains(it.key()))
            it = m_previewAttempts.erase(it);
        else
            ++it;
    }
    if (m_parameters.error || !m_parameters.accountId) {
        // The keys must be collected before the map is cleared, or the cards showing these
        // previews would not be bound again.
        dropped += m_previews.keys();
        m_previews.clear();
        m_previewContexts.clear();
        m_previewAttempts.clear();
    }
    // Runs after all the maps are settled, since previewChanged() makes bindCard() read them at
    // once.
    for (const QString &identity : std::as_const(dropped)) {
        m_images.remove(identity);
        m_imageOrder.removeAll(identity);
        previewChanged(identity);
    }
    if (!m_parameters.expanded || m_parameters.error || !gateway() || !m_parameters.accountId)
        return;
    const qint64 now = m_clock();
    QList<ViewerTeamSharedProject> candidates;
    for (const ViewerTeamSharedProject &project : std::as_const(m_parameters.sharedProjects)) {
        const auto attempt = m_previewAttempts.constFind(project.identity());
        // Successful loads are recorded as attempts too, so a held preview is also fetched anew
        // once the retry time has passed. An age of exactly that time already counts as due.
        if (attempt == m_previewAttempts.cend() || now - *attempt >= kRetryAfterMicroseconds)
            candidates.append(project);
    }
    if (candidates.isEmpty())
        return;
    // The task object can go when this function returns: a QCoro coroutine starts at once and
    // continues without it.
    QCoro::Task<> running = runRefresh(generation, *m_parameters.accountId, m_parameters.previewGateway, std::move(candidates));
}

// The parameters are taken by value because the coroutine outlives the call that started it. With
// a group size of 4, ten candidates would load as 4, 4 and 2.
QCoro::Task<> ViewerSharedProjectsPanel::runRefresh(int generation, QString accountId, QPointer<QObject> gatewayObject,
    QList<ViewerTeamSharedProject> candidates)
{
    const QPointer<ViewerSharedProjectsPanel> self(this);
    for (qsizetype first = 0; first < candidates.size(); first += kGroupSize) {
        // Tested before each group, so a collapsed panel, another account or a newer run stops the
        // remaining groups from starting.
        if (!self || !refreshActive(generation, accountId))
            co_return;
        // The loads of a group start together; the next group waits for all of them.
        std::vector<QCoro::Task<>> group;
        for (qsizetype index = first; index < std::min(candidates.size(), first + kGroupSize); ++index)
            group.push_back(loadOne(generation, accountId, gatewayObject, candidates[index]));
        // These loads are already running, so awaiting them one after another takes about as long
        // as the slowest, not the sum.
        for (QCoro::Task<> &load : group)
            co_await load;
    }
}

QCoro::Task<> ViewerSharedProjectsPanel::loadOne(
    int generation, QString accountId, QPointer<QObject> gatewayObject, ViewerTeamSharedProject project)
{
    const QPointer<ViewerSharedProjectsPanel> self(this);
    // The gateway may have been destroyed since the run began. Leaving here records no attempt, so
    // the project stays due.
    auto *previews = dynamic_cast<ViewerTeamPreviewGateway *>(gatewayObject.data());
    if (!previews)
        co_return;
    std::optional<ViewerTeamProjectPreview> preview;
    // A failed load is treated like a project without a preview. Letting the exception out would
    // end runRefresh() at its await and with it the groups still to come.
    try {
        QCoro::Task<std::optional<ViewerTeamProjectPreview>> loading = previews->loadSharedProjectPreview(project);
        preview = co_await loading;
    } catch (...) {
        preview.reset();
    }
    const QString identity = project.identity();
    // An answer for another project, or for another version than the one asked about, counts as no
    // preview.
    if (preview && (preview->identity != identity || preview->sha256 != project.backup.sha256))
        preview.reset();
    // From here on members are used, so both the panel and the run must still be current after the
    // wait.
    if (!self || !refreshActive(generation, accountId))
        co_return;
    // Both are recorded for failures as well, which makes a failing project wait before it is
    // tried again. The context must go with the attempt, because refreshPreviews() erases attempts
    // that have none.
    m_previewContexts.insert(identity, previewContext(project));
    m_previewAttempts.insert(identity, m_clock());
    const bool had = m_previews.contains(identity);
    if (preview)
        m_previews.insert(identity, *preview);
    else
        m_previews.remove(identity);
    // With no preview before and none now the card looks the same, so it is not bound again.
    if (!preview && !had)
        co_return;
    // The decoded picture belongs to the former bytes. Without removing it, previewImage() would
    // keep returning it for the new preview.
    m_images.remove(identity);
    m_imageOrder.removeAll(identity);
    previewChanged(identity);
}

void ViewerSharedProjectsPanel::previewChanged(const QString &identity)
{
    for (const QPointer<ViewerSharedProjectGrid> &grid : std::as_const(m_grids)) {
        if (grid)
            grid->rebind(identity);
    }
}

// Returns the picture if it is ready; otherwise it starts a decode and usually returns a null
// image, and the card is bound again when the decode ends. Called from bindCard(), so only
// projects whose cards are built get decoded.
QImage ViewerSharedProjectsPanel::previewImage(const QString &identity)
{
    const auto held = m_images.constFind(identity);
    if (held != m_images.cend()) {
        // Moves the entry to the end, which keeps the least recently used one in front: after a
        // request for A, the order A, B, C becomes B, C, A.
        m_imageOrder.removeAll(identity);
        m_imageOrder.append(identity);
        return *held;
    }
    const auto preview = m_previews.constFind(identity);
    if (preview == m_previews.cend() || m_decoding.contains(identity))
        return {};
    // Marked before the decode starts, so a card bound again in the meantime does not start a
    // second one.
    m_decoding.insert(identity);
    const QByteArray bytes = preview->bytes;
    QFuture<ViewerDecodedImage> decoding = m_decoder(bytes);
    // Everything the coroutine needs is passed as a parameter. Parameters live in its frame,
    // whereas captures would be gone with the temporary lambda after the first suspension.
    [](QPointer<ViewerSharedProjectsPanel> self, QString identity, QByteArray bytes,
        QFuture<ViewerDecodedImage> decoding) -> QCoro::Task<> {
        const ViewerDecodedImage decoded = co_await decoding;
        if (!self)
            co_return;
        self->m_decoding.remove(identity);
        const auto current = self->m_previews.constFind(identity);
        // Compares the buffer, not its content: a preview replaced during the decode has another
        // buffer, and the old picture is discarded. The `bytes` parameter keeps the old buffer
        // alive, so its address cannot be reused for the new one.
        if (current == self->m_previews.cend() || !current->bytes.isSharedWith(bytes))
            co_return;
        // A picture that cannot be decoded is held as a null image: the card keeps its icon.
        self->m_images.insert(identity, decoded.isLoaded() ? decoded.image : QImage());
        self->m_imageOrder.removeAll(identity);
        self->m_imageOrder.append(identity);
        while (self->m_imageOrder.size() > sharedDecodedImagesKept)
            self->m_images.remove(self->m_imageOrder.takeFirst());
        // A null image changes nothing on a card already showing the icon. Holding it still
        // matters, as it stops the same bytes from being decoded at every bind.
        if (decoded.isLoaded())
            self->previewChanged(identity);
    }(QPointer<ViewerSharedProjectsPanel>(this), identity, bytes, std::move(decoding));
    // A decode that had already finished has run to its end above, while the card asking for it was not
    // yet listed as built (so it was not rebuilt): hand it the image now.
    const auto done = m_images.constFind(identity);
    return done != m_images.cend() ? *done : QImage();
}

void ViewerSharedProjectsPanel::setPreviewDecoder(PreviewDecoder decoder)
{
    // An empty function is ignored, so previewImage() can call m_decoder without a test.
    if (decoder)
        m_decoder = std::move(decoder);
}

// Runs once, from the constructor. The makers store the buttons they create in members, through
// which updateHeader() later changes them; those members may be null until the header has called
// its makers.
void ViewerSharedProjectsPanel::buildHeader()
{
    const HomeTheme theme = HomeTheme::current();
    auto makeTitle = [](QWidget *parent) -> QWidget * {
        QLabel *title = sharedText(QStringLiteral("Ekipe in skupni projekti"), {}, 21, 800);
        title->setObjectName(QStringLiteral("home-team-title"));
        title->setParent(parent);
        return title;
    };
    QList<ViewerLibrarySectionHeader::PartMaker> actions;
    actions.append([this](QWidget *parent) -> QWidget * {
        QPushButton *manage = sharedButton(manageText(), "text", sharedManageGlyph, QStringLiteral("home-team-manage"));
        manage->setParent(parent);
        // The callback is looked up at the click, so one replaced through setParameters() takes
        // effect without connecting again.
        connect(manage, &QPushButton::clicked, this, [this] {
            if (m_parameters.onManage)
                m_parameters.onManage();
        });
        m_manage = manage;
        return manage;
    });
    actions.append([this](QWidget *parent) -> QWidget * {
        auto *sort = new ViewerProjectSortButton(m_parameters.sort, QStringLiteral("teams"), false, parent);
        connect(sort, &ViewerProjectSortButton::onSelected, this, [this](ViewerProjectSort chosen) {
            if (m_parameters.onSortChanged)
                m_parameters.onSortChanged(chosen);
        });
        m_sortButton = sort;
        return sort;
    });
    actions.append([this, theme](QWidget *parent) -> QWidget * {
        auto *refresh = new QToolButton(parent);
        refresh->setObjectName(QStringLiteral("home-team-refresh"));
        refresh->setAutoRaise(true);
        refresh->setToolTip(QStringLiteral("Osveži skupne projekte"));
        refresh->setAccessibleName(QStringLiteral("Osveži skupne projekte"));
        refresh->setIcon(viewerMaterialIcon(sharedRefreshGlyph, theme.onSurfaceVariant, withOpacity(theme.onSurface, 0.38)));
        refresh->setIconSize(QSize(22, 22));
        connect(refresh, &QToolButton::clicked, this, [this] {
            // Every preview may be fetched again at once.
            m_previewAttempts.clear();
            // Clearing the attempts loads nothing by itself. The next refreshPreviews(), for
            // instance when a new list generation arrives, finds every project due; until then the
            // pictures held stay on the cards.
            if (m_parameters.onRefresh)
                m_parameters.onRefresh();
        });
        m_refresh = refresh;
        return refresh;
    });
    m_header = new ViewerLibrarySectionHeader(viewerMaterialIcon(sharedGroupsGlyph, theme.primary, theme.primary), makeTitle,
        actions, m_parameters.expanded, QStringLiteral("home-section-teams-toggle"));
    connect(m_header, &ViewerLibrarySectionHeader::onToggle, this, [this] {
        if (m_parameters.onToggleExpanded)
            m_parameters.onToggleExpanded();
    });
    m_panel->column()->layout()->addWidget(m_header);
}

// Changes the existing widgets rather than making new ones, so a header button keeps its keyboard
// focus while the body below is replaced.
void ViewerSharedProjectsPanel::updateHeader()
{
    m_header->setExpanded(m_parameters.expanded);
    if (m_manage)
        m_manage->setText(manageText());
    if (m_sortButton)
        m_sortButton->setSort(m_parameters.sort);
    if (m_refresh)
        m_refresh->setEnabled(!m_parameters.loading);
}

void ViewerSharedProjectsPanel::rebuildBody()
{
    // Stored before the early return for a collapsed panel, so that state is remembered too and
    // does not cause a rebuild on every setParameters().
    m_bodySignature = bodySignature();
    // The panel keeps its height until the new body is shown (its widgets show at their layout's queued
    // show): a layout run meanwhile must not shrink the home screen under its scroller's place.
    QWidget *panelColumn = m_panel->column();
    // A minimum above 0 means an earlier rebuild has pinned the height and its timer is still due;
    // its value is kept, since the current height may be that of a half-built body.
    if (m_body && panelColumn->isVisible() && panelColumn->minimumHeight() == 0) {
        panelColumn->setMinimumHeight(panelColumn->height());
        // The column is also the timer's context object, so the call is dropped if the column is
        // deleted first.
        QTimer::singleShot(0, panelColumn, [panelColumn] { panelColumn->setMinimumHeight(0); });
    }
    viewerDiscardWidget(m_body);
    m_body = nullptr;
    viewerDiscardWidget(m_groups);
    m_groups = nullptr;
    // The grids lie inside the discarded groups widget. Forgetting them here keeps later rebinds
    // away from cards that are on their way out.
    m_grids.clear();
    if (!m_parameters.expanded) {
        m_notices->dropAll();
        return;
    }
    const HomeTheme theme = HomeTheme::current();
    const ViewerSharedProjectsPanelParameters &p = m_parameters;
    auto *body = new QWidget;
    m_body = body;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *marker = new QWidget;
    marker->setObjectName(QStringLiteral("home-section-teams-body"));
    marker->setFixedHeight(0);
    column->addWidget(marker);
    column->addWidget(sharedGap(8));
    column->addWidget(sharedText(QStringLiteral("S svojim računom vidiš projekte, ki so ti jih dodelile ekipe. Dostop se "
                                                "preveri ob odprtju."),
        theme.onSurfaceVariant));

    const QList<ViewerTeamSharedProject> shown = shownProjects();
    if (p.focusedTeamId) {
        // `shown` holds only this team's projects, so it is empty when none are assigned. The name
        // then comes from the overview, and failing that the plain word "Ekipa" is used.
        QString name;
        for (const ViewerTeamSharedProject &project : shown) {
            if (project.teamId == *p.focusedTeamId) {
                name = project.teamName;
                break;
            }
        }
        if (name.isEmpty() && p.overview) {
            for (const ViewerTeam &team : p.overview->teams) {
                if (team.id == *p.focusedTeamId) {
                    name = team.name;
                    break;
                }
            }
        }
        if (name.isEmpty())
            name = QStringLiteral("Ekipa");
        QLabel *focus = sharedText(QStringLiteral("Izbrana ekipa: ") + name);
        focus->setObjectName(QStringLiteral("home-team-focus"));
        focus->setWordWrap(false);
        QPushButton *all = sharedButton(QStringLiteral("Prikaži vse skupne projekte"), "text", sharedGroupsGlyph,
            QStringLiteral("home-team-clear-focus"));
        connect(all, &QPushButton::clicked, this, [this] {
            if (m_parameters.onShowAll)
                m_parameters.onShowAll();
        });
        column->addWidget(sharedGap(12));
        column->addWidget(sharedWrapRow({ focus, all }));
    }
    // The notices between the text and the groups: in a column of their own that holds its height while
    // the pointer rests on the home screen (viewer_shift_hold.h).
    QList<QWidget *> notices;
    // Wraps a notice and the space above it in one widget, so both come and go together. The
    // content needs its object name before this call, as the wrapper's name is made from it:
    // "home-team-error" gives "home-team-error-place".
    const auto notice = [&notices](int space, QWidget *content, Qt::Alignment alignment = {}) {
        auto *place = new QWidget;
        place->setObjectName(content->objectName() + QStringLiteral("-place"));
        auto *stack = new QVBoxLayout(place);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(sharedGap(space));
        stack->addWidget(content, 0, alignment);
        notices.append(place);
    };
    const int pending = sharedPendingInvitations(p.overview);
    if (pending > 0) {
        QPushButton *invitations = sharedButton(QStringLiteral("Povabila za tvojo ekipo: ") + QString::number(pending)
                + QStringLiteral(" · Preglej"),
            "tonal", sharedUnreadMailGlyph, QStringLiteral("home-team-invitations"));
        connect(invitations, &QPushButton::clicked, this, [this] {
            if (m_parameters.onManage)
                m_parameters.onManage();
        });
        // Left alignment keeps the button at its own width; the notices added without an alignment
        // fill the row.
        notice(14, invitations, Qt::AlignLeft);
    }
    if (p.notifications.count() > 0) {
        // Only kinds that occur are named: two new projects and one new version give "Novi
        // projekti: 2 · Nove različice: 1". The same text serves as the row's accessible name.
        QStringList parts;
        if (!p.notifications.newlyAssigned().isEmpty())
            parts.append(QStringLiteral("Novi projekti: ") + QString::number(p.notifications.newlyAssigned().size()));
        if (!p.notifications.updated().isEmpty())
            parts.append(QStringLiteral("Nove različice: ") + QString::number(p.notifications.updated().size()));
        const QString text = parts.join(QStringLiteral(" · "));
        auto *bell = new QLabel;
        bell->setPixmap(viewerMaterialIcon(sharedBellGlyph, theme.primary, theme.primary).pixmap(20, 20));
        QLabel *line = sharedText(text);
        line->setObjectName(QStringLiteral("home-team-notifications-text"));
        line->setWordWrap(false);
        QPushButton *read = sharedButton(QStringLiteral("Označi kot prebrano"), "text", sharedDoneAllGlyph,
            QStringLiteral("home-team-notifications-read"));
        connect(read, &QPushButton::clicked, this, [this] {
            if (m_parameters.onMarkRead)
                m_parameters.onMarkRead();
        });
        QWidget *row = sharedWrapRow({ bell, line, read }, QStringLiteral("home-team-notifications"));
        row->setAccessibleName(text);
        notice(14, row);
    }
    if (p.loading) {
        auto *bar = new ViewerLoadingBar(std::nullopt, 2, QStringLiteral("Nalaganje"));
        bar->setObjectName(QStringLiteral("home-team-loading"));
        bar->setFixedHeight(2);
        notice(12, bar);
    }
    if (p.error) {
        QLabel *error = sharedText(*p.error, viewerOvrikTheme().colorScheme.error);
        error->setObjectName(QStringLiteral("home-team-error"));
        notice(14, error);
    }
    // An empty list means "nothing assigned" only once an overview is there and neither loading
    // nor an error is in play. The text then depends on whether a team is in focus, the user
    // belongs to teams, or belongs to none.
    if (!p.loading && !p.error && p.overview && shown.isEmpty()) {
        const QString text = p.focusedTeamId ? QStringLiteral("V tej ekipi trenutno nimaš dodeljenih projektov.")
            : !p.overview->teams.isEmpty()   ? QStringLiteral("Trenutno nimaš dodeljenih skupnih projektov.")
                                             : QStringLiteral("Še nisi član ekipe. Sprejmi povabilo ali ustvari svojo ekipo.");
        QLabel *empty = sharedText(text, theme.onSurfaceVariant);
        empty->setObjectName(QStringLiteral("home-team-empty"));
        notice(18, empty);
    }

    auto *layout = static_cast<QVBoxLayout *>(m_panel->column()->layout());
    // The notices column stays put as the fixed point: the body goes in just before it and the
    // groups just after, which gives header, body, notices, groups.
    layout->insertWidget(layout->indexOf(m_notices), body);
    m_notices->replaceNotices(notices);

    // Groups by team, in the order the teams first occur in the sorted list.
    auto *groups = new QWidget;
    m_groups = groups;
    column = new QVBoxLayout(groups);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A hash keeps no order, so the order of the teams is held separately. Sorted projects of
    // teams x, y, x give the groups x (two cards) and y (one card).
    QStringList teamOrder;
    QHash<QString, QList<ViewerTeamSharedProject>> byTeam;
    for (const ViewerTeamSharedProject &project : shown) {
        if (!byTeam.contains(project.teamId))
            teamOrder.append(project.teamId);
        byTeam[project.teamId].append(project);
    }
    QFont headingFont = viewerOvrikTheme().textTheme.titleMedium ? viewerOvrikTheme().textTheme.titleMedium->font() : font();
    headingFont.setBold(true);
    for (const QString &teamId : std::as_const(teamOrder)) {
        const QList<ViewerTeamSharedProject> &projects = byTeam[teamId];
        // A team enters teamOrder together with its first project, so the list here is never
        // empty.
        QLabel *heading = sharedText(projects.first().teamName + QStringLiteral(" – deljeno z mano"));
        heading->setFont(headingFont);
        heading->setObjectName(QStringLiteral("home-team-group-") + teamId);
        column->addWidget(sharedGap(22));
        column->addWidget(heading);
        column->addWidget(sharedGap(12));
        // The grid calls these whenever rows come near the view, long after this function has
        // returned. They read the panel's current state each time, so a card scrolled in late
        // shows the latest progress and previews.
        auto *grid = new ViewerSharedProjectGrid(
            projects, [this](QWidget *parent) { return makeCard(parent); },
            [this](ViewerSharedProjectCard *card, const ViewerTeamSharedProject &project) { bindCard(card, project); });
        grid->setObjectName(QStringLiteral("home-team-projects-") + teamId);
        m_grids.append(grid);
        column->addWidget(grid);
    }
    layout->insertWidget(layout->indexOf(m_notices) + 1, groups);
}

ViewerSharedProjectCard *ViewerSharedProjectsPanel::makeCard(QWidget *parent)
{
    return new ViewerSharedProjectCard(
        [this](const ViewerTeamSharedProject &project) {
            // Tested again at the tap, because the card's enabled state dates from its last bind.
            // This keeps a second project from being opened while one is opening. The access
            // callback below has no such condition.
            if (m_parameters.onOpen && !m_parameters.openingKey && !m_parameters.loading)
                m_parameters.onOpen(project);
        },
        [this](const ViewerTeamSharedProject &project) { showProjectAccess(project); }, parent);
}

// Fills a fresh data object on every call, so a card reused for another project takes over nothing
// from the previous one.
void ViewerSharedProjectsPanel::bindCard(ViewerSharedProjectCard *card, const ViewerTeamSharedProject &project)
{
    const ViewerSharedProjectsPanelParameters &p = m_parameters;
    const QString identity = project.identity();
    ViewerSharedProjectCardData data;
    data.project = project;
    data.enabled = static_cast<bool>(p.onOpen) && !p.openingKey && !p.loading;
    // With no project being opened the key is unset and equals no identity, so no card is veiled.
    data.veiled = p.openingKey == identity;
    if (data.veiled)
        data.progress = p.openingProgress;
    if (p.notifications.isUnread(project)) {
        // The notification lists are searched by owner and project id joined with a slash, not by
        // identity(). A project found among the newly assigned gets that label even if it is also
        // listed as updated.
        const QString key = project.project.ownerId + QLatin1Char('/') + project.project.projectId;
        data.unread = p.notifications.newlyAssigned().contains(key) ? QStringLiteral("Novo dodeljeno")
                                                                    : QStringLiteral("Nova različica");
    }
    // While an error is shown, cards have neither picture nor count. Otherwise the count appears
    // at once, while the picture may follow when its decode ends.
    if (!p.error) {
        const auto preview = m_previews.constFind(identity);
        if (preview != m_previews.cend()) {
            data.captureCount = preview->captureCount;
            data.image = previewImage(identity);
        }
    }
    card->bind(data);
}

// Builds the dialog from the project as last bound to the card and fetches nothing, so the dates
// shown are those of the list.
void ViewerSharedProjectsPanel::showProjectAccess(const ViewerTeamSharedProject &project)
{
    const HomeTheme theme = HomeTheme::current();
    const QString identity = project.identity();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    const auto line = [&](char32_t glyph, const QString &title, const QString &value, const QString &key) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto *icon = new QLabel;
        icon->setPixmap(viewerMaterialIcon(glyph, theme.primary, theme.primary).pixmap(22, 22));
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(sharedText(title, {}, 0, 700));
        QLabel *shown = sharedText(value, theme.onSurfaceVariant);
        shown->setObjectName(key);
        texts->addWidget(shown);
        layout->addLayout(texts, 1);
        column->addWidget(row);
    };
    line(sharedGroupsGlyph, QStringLiteral("Ekipa"), project.teamName, QStringLiteral("shared-project-access-team"));
    line(sharedEyeGlyph, QStringLiteral("Dovoljenje"), QStringLiteral("Samo ogled"),
        QStringLiteral("shared-project-access-permission"));
    // Without an expiry the access lasts until an administrator revokes it, and the text says so.
    line(sharedCalendarGlyph, QStringLiteral("Veljavnost dostopa"),
        project.accessExpiresAt ? QStringLiteral("Do ") + formatDate(*project.accessExpiresAt)
                                : QStringLiteral("Do preklica s strani skrbnika"),
        QStringLiteral("shared-project-access-validity"));
    line(sharedUpdateGlyph, QStringLiteral("Objavljena različica"), formatDate(project.backup.projectUpdatedAt),
        QStringLiteral("shared-project-access-published"));

    QLabel *note = sharedText(QStringLiteral("Dostop se znova preveri ob odprtju projekta."), theme.onSurfaceVariant);
    note->setObjectName(QStringLiteral("shared-project-access-note"));
    auto *done = new QPushButton(QStringLiteral("Končano"));
    done->setObjectName(QStringLiteral("shared-project-access-done"));
    done->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));

    ViewerModalDialogContent content;
    content.title = QStringLiteral("Dostop do projekta");
    content.subtitle = project.project.projectName;
    content.icon = sharedPeopleGlyph;
    content.body = body;
    content.footer = note;
    content.actions = { done };
    content.maxWidth = 620;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    auto *sheet = new ViewerModalDialog(std::move(content), window());
    sheet->setObjectName(QStringLiteral("shared-project-access-dialog-") + identity);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    // open() returns at once, so the dialog must outlive this function. Every way of closing it
    // emits finished(), which then deletes it together with its contents.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}
