/*
 * Keeps the state behind the team dialog: which page is open, the loaded teams and snapshot, the
 * search filters, the notice and the pending confirmation. Server work passes through run(), which
 * admits one action at a time, gives it a generation number and turns its exceptions into a notice
 * or a freeze. After a wait, the steps ask current() whether their answer still counts, since the
 * object, the account or the generation may have gone meanwhile. A loaded snapshot enters through
 * setAdminSnapshot(), which rebuilds the grant index along with it, so the two always describe the
 * same data. Revocations take two runs: the first fetches a review and asks, the second starts
 * once the question is confirmed.
 */
#include "src/team_dialogs/viewer_team_dialog_state.h"

#include "contract/slovenian_text.h"
#include "src/teams/viewer_team_dates.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Shown by run() when an action fails with something other than a ViewerTeamException, which has a
// text of its own.
const QString kGenericFailure = QStringLiteral("Dejanja ni mogoče dokončati. Osveži podatke in poskusi znova.");

// One hash key for a user and a project: user u1 and project o1/p1 give "u1", a line feed, then
// "o1/p1". The separator keeps the two parts from running into each other.
QString grantKey(const QString &userId, const QString &identity)
{
    return userId + QLatin1Char('\n') + identity;
}

// Has to be spelled exactly as ViewerTeamProjectRef::identity(), because the index looks up grants
// by this text among projects stored under that one.
QString grantIdentity(const ViewerTeamGrant &grant)
{
    return grant.ownerId + QLatin1Char('/') + grant.projectId;
}

// The end is exclusive: an invitation that expires exactly at `now` is no longer open, even though
// its status still says pending.
bool isOpenInvitation(const ViewerTeamInvitation &invitation, Timestamp now)
{
    return invitation.status == ViewerTeamInvitationStatus::pending && invitation.expiresAt > now;
}

// Whether a call that failed so may still have been carried out: its answer was lost, came too
// late or could not be read. A refusal of the server or of the guard changed nothing.
bool mayHaveBeenCarriedOut(const std::exception_ptr &failure)
{
    // An exception_ptr can only be inspected by throwing it again. `failure` must not be null, as
    // rethrowing a null pointer is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerTeamException &error) {
        return error.failure() == ViewerTeamFailure::unavailable || error.failure() == ViewerTeamFailure::uncertain
            || error.failure() == ViewerTeamFailure::invalidData;
    } catch (...) {
        // An unknown exception says nothing about how far the call got, so it counts as possibly
        // carried out and the caller looks before it creates again.
        return true;
    }
}

} // namespace

// Turns a service that is already destroyed into an ordinary signInRequired failure. Steps call it
// right before each request, so the exception travels up to run() and becomes a notice instead of
// a null dereference.
ViewerTeamService &ViewerTeamDialogState::requireGateway(const QPointer<ViewerTeamService> &gateway)
{
    if (!gateway)
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    return *gateway;
}

QString viewerTeamProjectCount(qint64 count)
{
    return slovenianCount(count, slovenianProjects());
}

namespace {

// `items` in Slovenian order of `nameOf`, ties in the order given.
template <typename T, typename Name> void sortInSlovenianOrder(QList<T> &items, Name nameOf)
{
    // The sort key of each name is built once here rather than in every comparison; the index
    // beside it leads back to the item.
    std::vector<std::pair<SlovenianSortKey, qsizetype>> keys;
    keys.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        keys.emplace_back(SlovenianSortKey(nameOf(items[i])), i);
    // Compares the keys alone and leaves the index out, so the stability of the sort is what keeps
    // equal names in their given order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QList<T> sorted;
    sorted.reserve(items.size());
    // Each index occurs exactly once, so no item is moved from twice. The emptied originals are
    // replaced right after.
    for (const auto &[key, index] : keys)
        sorted.append(std::move(items[index]));
    items = std::move(sorted);
}

} // namespace

// Works on its own copy and sorts on three levels: teams by name, invitations by team name, and
// the projects inside each invitation by project name.
ViewerTeamOverview viewerTeamOverviewInListOrder(ViewerTeamOverview overview)
{
    sortInSlovenianOrder(overview.teams, [](const ViewerTeam &team) { return team.name; });
    sortInSlovenianOrder(overview.invitations, [](const ViewerTeamInvitation &invitation) { return invitation.teamName; });
    for (ViewerTeamInvitation &invitation : overview.invitations)
        sortInSlovenianOrder(invitation.projects, [](const ViewerTeamProjectRef &project) { return project.projectName; });
    return overview;
}

// Sorts a copy, so the caller's order stays. Projects with the same name are all listed, and an
// empty list gives an empty text.
QString viewerTeamProjectNames(const QList<ViewerTeamProjectRef> &projects)
{
    QList<ViewerTeamProjectRef> sorted = projects;
    sortInSlovenianOrder(sorted, [](const ViewerTeamProjectRef &project) { return project.projectName; });
    QStringList names;
    names.reserve(sorted.size());
    for (const ViewerTeamProjectRef &project : std::as_const(sorted))
        names.append(project.projectName);
    return names.join(QStringLiteral(" · "));
}

// Member shares the final return with any value outside the enum, so an unexpected role is shown
// as the one with the fewest rights.
QString viewerTeamRoleLabel(ViewerTeamRole role)
{
    switch (role) {
    case ViewerTeamRole::owner:
        return QStringLiteral("Lastnik");
    case ViewerTeamRole::admin:
        return QStringLiteral("Skrbnik");
    case ViewerTeamRole::member:
        break;
    }
    return QStringLiteral("Član");
}

// Expiry is worked out from the clock and not read from the status: a pending invitation that
// ended a minute ago gives "expired", one that ends in a minute gives "pending". The results are
// compared with the keys of setInvitationFilter(), so both sets must keep the same spelling.
QString viewerTeamInvitationStateKey(const ViewerTeamInvitation &invitation, Timestamp now)
{
    if (invitation.status != ViewerTeamInvitationStatus::pending)
        return enumName(invitation.status);
    return invitation.expiresAt > now ? QStringLiteral("pending") : QStringLiteral("expired");
}

// Builds the lookups in one pass over the members, projects and grants, so that the questions
// below need no scan. Example: active owner A has project A/p, and active member B holds a running
// grant for it. Then A owns 1 project, B has 1 active grant, and A/p has 2 viewers.
ViewerTeamGrantIndex::ViewerTeamGrantIndex(const ViewerTeamAdminSnapshot &snapshot, Timestamp now)
{
    QHash<QString, bool> memberActive;
    for (const ViewerTeamMember &member : snapshot.members)
        memberActive.insert(member.userId, member.active);
    // Doubles as the set of projects already counted: a project listed twice counts once, with the
    // owner of its first entry.
    QHash<QString, QString> teamProjectOwner; // identity -> owner
    for (const ViewerTeamProjectRef &project : snapshot.projects) {
        const QString identity = project.identity();
        if (teamProjectOwner.contains(identity))
            continue;
        teamProjectOwner.insert(identity, project.ownerId);
        ++m_ownedProjects[project.ownerId];
        // The owner sees the project without a grant, so an active owner is its first viewer. An
        // owner who is inactive or not among the members is not counted.
        if (memberActive.value(project.ownerId, false))
            ++m_viewers[identity];
    }
    // The first grant of a user for a project is kept even when it has expired, while access and
    // counts look only at running grants. Hence the insert into m_first has to come before the
    // isActive() check.
    for (const ViewerTeamGrant &grant : snapshot.grants) {
        const QString identity = grantIdentity(grant);
        const QString key = grantKey(grant.userId, identity);
        if (!m_first.contains(key))
            m_first.insert(key, grant);
        // Two running grants for the same user and project must raise the counts only once; the
        // key in m_active marks the pair as done.
        if (!grant.isActive(now) || m_active.contains(key))
            continue;
        m_active.insert(key);
        // A grant for a project that is not in the team, or one given to the project's owner,
        // stays out of the counts. The owner was already counted above and would otherwise appear
        // twice. Such a grant still answers hasAccess().
        const auto owner = teamProjectOwner.constFind(identity);
        if (owner == teamProjectOwner.constEnd() || *owner == grant.userId)
            continue;
        if (memberActive.value(grant.userId, false)) {
            ++m_activeGrants[grant.userId];
            ++m_viewers[identity];
        }
    }
}

// May return an expired grant, as the first one found is stored whatever its end. Ask hasAccess()
// whether access is running.
std::optional<ViewerTeamGrant> ViewerTeamGrantIndex::grant(const QString &userId, const QString &projectIdentity) const
{
    const auto found = m_first.constFind(grantKey(userId, projectIdentity));
    if (found == m_first.constEnd())
        return std::nullopt;
    return *found;
}

// Judged at the moment the index was built: a grant that ends later keeps answering true until the
// next snapshot rebuilds the index. Ownership is not looked at, so an owner without a grant gets
// false.
bool ViewerTeamGrantIndex::hasAccess(const QString &userId, const QString &projectIdentity) const
{
    return m_active.contains(grantKey(userId, projectIdentity));
}

// Owned projects count even for an inactive member, granted ones only for an active member: 2
// owned and 3 granted make 5 when active and 2 when not.
int ViewerTeamGrantIndex::viewableCount(const ViewerTeamMember &member) const
{
    return m_ownedProjects.value(member.userId) + (member.active ? m_activeGrants.value(member.userId) : 0);
}

// A project the index does not know gives 0, the default value of the hash.
int ViewerTeamGrantIndex::viewerCount(const QString &projectIdentity) const
{
    return m_viewers.value(projectIdentity);
}

ViewerTeamDialogState::ViewerTeamDialogState(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Takes the system clock unless the options bring one, so expiry can be judged against a
    // chosen moment.
    if (!m_options.clock)
        m_options.clock = &Timestamp::now;
    if (m_options.initialInvitationId)
        m_page = ViewerTeamDialogPage::targetInvitation;
}

// Lowering m_mounted and raising the generation make current() false for whatever is still
// waiting, and block() returns early from here on.
ViewerTeamDialogState::~ViewerTeamDialogState()
{
    m_mounted = false;
    ++m_generation;
    disconnect(m_accountSubscription);
    teamName.clear();
}

// Call it once after construction. It subscribes before it checks the account, so a switch that
// happens after the check is not missed.
void ViewerTeamDialogState::start()
{
    if (m_options.gateway) {
        m_accountSubscription = connect(m_options.gateway.data(), &ViewerTeamService::accountIdChanged, this,
            [this](const std::optional<QString> &accountId) {
                // No account at all means signed out, which freezes the dialog just as a different
                // account does.
                if (!accountId || *accountId != m_options.accountId)
                    block();
            });
    }
    if (!sameAccount()) {
        m_blocked = true;
        emitChanged();
        return;
    }
    // The task may be dropped here: a QCoro coroutine starts at once and runs to its end without
    // its Task object.
    QCoro::Task<> loading = refreshOverview();
}

// Asks the service anew on each call instead of relying on the signal, which may arrive later than
// the switch itself. A missing service or no signed-in account counts as a different account.
bool ViewerTeamDialogState::sameAccount() const
{
    if (!m_options.gateway)
        return false;
    const std::optional<QString> id = m_options.gateway->currentAccountId();
    return id && *id == m_options.accountId;
}

// Accepts a UUID in lower case only, of version 1 to 5 and with the variant digit 8, 9, a or b.
// refreshOverview() sends no request for a target that fails this.
bool ViewerTeamDialogState::validTargetId() const
{
    static const QRegularExpression pattern(QStringLiteral(
        "^[a-f0-9]{8}-[a-f0-9]{4}-[1-5][a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"));
    if (!m_options.initialInvitationId)
        return false;
    const QString &id = *m_options.initialInvitationId;
    // The length check is not redundant: `$` also matches before a final line feed, so a valid id
    // followed by one would pass the pattern alone. 32 digits and 4 hyphens make 36.
    return id.size() == 36 && pattern.match(id).hasMatch();
}

// A running action holds the dialog open, except where the acceptance is already settled and the
// rest of the work can go on without it.
bool ViewerTeamDialogState::canClose() const
{
    return !m_busy || m_page == ViewerTeamDialogPage::accepted || (targeted() && m_targetAccepted);
}

// Tells the opener whether something changed that it should load again. A dialog opened for one
// invitation reports its acceptance, any other reports a change made in it; after a freeze the
// answer is false even if something was changed before.
bool ViewerTeamDialogState::closeResult() const
{
    if (m_blocked)
        return false;
    return targeted() ? m_targetAccepted : m_changed;
}

// The test a step makes after a wait, before it uses the answer. Both run() and block() raise the
// generation, so an answer to an older request fails here even when the account is the same again.
// It must follow a check that the object still exists, as it reads members.
bool ViewerTeamDialogState::current(int generation) const
{
    return m_mounted && !m_blocked && sameAccount() && generation == m_generation;
}

QString ViewerTeamDialogState::title() const
{
    // The freeze goes before the page, because m_page keeps its last value when block() runs.
    if (m_blocked)
        return QStringLiteral("Prijavljeni račun se je spremenil");
    switch (m_page) {
    case ViewerTeamDialogPage::overview:
        return QStringLiteral("Ekipa in dostopi");
    case ViewerTeamDialogPage::targetInvitation:
        return QStringLiteral("Povabilo v ekipo");
    case ViewerTeamDialogPage::create:
        return QStringLiteral("Nova ekipa");
    case ViewerTeamDialogPage::admin:
        // The page's own name is the team's, which is known only while a snapshot is loaded.
        return m_adminSnapshot ? m_adminSnapshot->team.name : QStringLiteral("Ekipa");
    case ViewerTeamDialogPage::matrix:
        return QStringLiteral("Tabela dostopov");
    case ViewerTeamDialogPage::invite:
        return QStringLiteral("Povabi člana");
    case ViewerTeamDialogPage::inviteReview:
        return QStringLiteral("Preglej povabilo");
    case ViewerTeamDialogPage::inviteResults:
        return QStringLiteral("Rezultati povabil");
    case ViewerTeamDialogPage::invitation:
        return QStringLiteral("Podrobnosti povabila");
    case ViewerTeamDialogPage::accepted:
        return QStringLiteral("Povabilo je sprejeto");
    case ViewerTeamDialogPage::member:
        return QStringLiteral("Dostop člana");
    case ViewerTeamDialogPage::history:
        return QStringLiteral("Zgodovina dostopov");
    }
    return {};
}

// The text is trimmed and lowered once here, and the lists compare it with lowered text. An empty
// query is contained in every text, so it filters nothing out.
void ViewerTeamDialogState::setMemberQuery(const QString &text)
{
    m_memberQuery = text.trimmed().toLower();
    emitChanged();
}

void ViewerTeamDialogState::setInvitationQuery(const QString &text)
{
    m_invitationQuery = text.trimmed().toLower();
    emitChanged();
}

void ViewerTeamDialogState::setProjectQuery(const QString &text)
{
    m_projectQuery = text.trimmed().toLower();
    emitChanged();
}

void ViewerTeamDialogState::setMemberProjectQuery(const QString &text)
{
    m_memberProjectQuery = text.trimmed().toLower();
    emitChanged();
}

void ViewerTeamDialogState::setMemberSort(const QString &key)
{
    // An unknown key falls back to "active", so that m_memberSort holds one of the three keys
    // shownMembers() is written for.
    const bool known = key == QLatin1String("active") || key == QLatin1String("email") || key == QLatin1String("recent");
    m_memberSort = known ? key : QStringLiteral("active");
    emitChanged();
}

void ViewerTeamDialogState::setInvitationFilter(const QString &key)
{
    // Apart from "all", these are compared with the result of viewerTeamInvitationStateKey(); a
    // key spelled differently there would leave its list empty.
    static const QStringList keys { QStringLiteral("all"), QStringLiteral("pending"), QStringLiteral("accepted"),
        QStringLiteral("expired"), QStringLiteral("revoked") };
    m_invitationFilter = keys.contains(key) ? key : QStringLiteral("all");
    emitChanged();
}

void ViewerTeamDialogState::setUnsentOnly(bool on)
{
    m_unsentOnly = on;
    emitChanged();
}

// Filters by email, then sorts. The lowered email and the join time are worked out once per row,
// as the comparison needs them many times.
QList<ViewerTeamMember> ViewerTeamDialogState::shownMembers() const
{
    QList<ViewerTeamMember> shown;
    if (!m_adminSnapshot)
        return shown;
    struct Row
    {
        ViewerTeamMember member;
        QString email;
        Timestamp joined;
    };
    // Stands in for a missing join time, so that those members come after the ones with a later
    // time when sorted by "recent".
    static const Timestamp epoch = Timestamp::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
    QList<Row> rows;
    for (const ViewerTeamMember &member : m_adminSnapshot->members) {
        const QString email = member.email.toLower();
        if (email.contains(m_memberQuery))
            rows.append(Row { member, email, member.joinedAt.value_or(epoch) });
    }
    const bool byActive = m_memberSort == QLatin1String("active");
    const bool byRecent = m_memberSort == QLatin1String("recent");
    // Each order falls back to the email when its own criterion ties; "email" matches neither flag
    // and so goes straight there. With "active", an active z@ comes before an inactive a@.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
        if (byActive && a.member.active != b.member.active)
            return a.member.active;
        if (byRecent && a.joined != b.joined)
            return a.joined > b.joined;
        return slovenianCompare(a.email, b.email) < 0;
    });
    shown.reserve(rows.size());
    for (Row &row : rows)
        shown.append(std::move(row.member));
    return shown;
}

int ViewerTeamDialogState::activeMemberCount() const
{
    if (!m_adminSnapshot)
        return 0;
    return int(std::count_if(m_adminSnapshot->members.cbegin(), m_adminSnapshot->members.cend(),
        [](const ViewerTeamMember &member) { return member.active; }));
}

// An invitation has to pass the search text, the state filter and the unsent switch. Open ones
// come first, and within both groups the newest come first.
QList<ViewerTeamInvitation> ViewerTeamDialogState::shownInvitations() const
{
    QList<ViewerTeamInvitation> shown;
    if (!m_adminSnapshot)
        return shown;
    // One moment serves the whole call. If the clock were read in each comparison, an invitation
    // expiring during the sort would change groups and break the ordering std::stable_sort relies
    // on.
    const Timestamp moment = now();
    for (const ViewerTeamInvitation &invitation : m_adminSnapshot->invitations) {
        if (!invitation.email.toLower().contains(m_invitationQuery))
            continue;
        if (m_invitationFilter != QLatin1String("all")
            && viewerTeamInvitationStateKey(invitation, moment) != m_invitationFilter)
            continue;
        // A mail result remembered in this dialog outweighs the status in the snapshot, which may
        // be older than the sending.
        const auto remembered = m_mailResults.constFind(invitation.id);
        const ViewerTeamEmailStatus mail = remembered != m_mailResults.constEnd() ? remembered->status : invitation.emailStatus;
        if (m_unsentOnly && mail != ViewerTeamEmailStatus::notSent && mail != ViewerTeamEmailStatus::failed)
            continue;
        shown.append(invitation);
    }
    std::stable_sort(shown.begin(), shown.end(), [moment](const ViewerTeamInvitation &a, const ViewerTeamInvitation &b) {
        const bool openA = isOpenInvitation(a, moment);
        const bool openB = isOpenInvitation(b, moment);
        if (openA != openB)
            return openA;
        // Without a creation time the expiry takes its place, so the invitation still gets a
        // position instead of dropping to the end.
        return a.createdAt.value_or(a.expiresAt) > b.createdAt.value_or(b.expiresAt);
    });
    return shown;
}

// Counts over the whole snapshot, whatever the search text and filters show at the moment.
int ViewerTeamDialogState::pendingInvitationCount() const
{
    if (!m_adminSnapshot)
        return 0;
    const Timestamp moment = now();
    return int(std::count_if(m_adminSnapshot->invitations.cbegin(), m_adminSnapshot->invitations.cend(),
        [moment](const ViewerTeamInvitation &invitation) { return isOpenInvitation(invitation, moment); }));
}

// `query` must already be in lower case, as the setters store it; only the project name is lowered
// here. The order of the snapshot is kept.
QList<ViewerTeamProjectRef> ViewerTeamDialogState::teamProjectsMatching(const QString &query) const
{
    QList<ViewerTeamProjectRef> shown;
    if (!m_adminSnapshot)
        return shown;
    for (const ViewerTeamProjectRef &project : m_adminSnapshot->projects) {
        if (project.projectName.toLower().contains(query))
            shown.append(project);
    }
    return shown;
}

QList<ViewerTeamProjectRef> ViewerTeamDialogState::shownTeamProjects() const
{
    return teamProjectsMatching(m_projectQuery);
}

QList<ViewerTeamProjectRef> ViewerTeamDialogState::shownMemberProjects() const
{
    return teamProjectsMatching(m_memberProjectQuery);
}

// Leaves out cloud projects whose latest entry belongs to another account, as an account offers
// only its own. The same project can occur more than once; availableProjects() removes the
// repeats.
QList<ViewerTeamProjectRef> ViewerTeamDialogState::ownProjectRefs() const
{
    QList<ViewerTeamProjectRef> refs;
    for (const ViewerCloudProject &own : m_options.ownProjects) {
        if (own.latest.userId != m_options.accountId)
            continue;
        ViewerTeamProjectRef project;
        project.ownerId = m_options.accountId;
        project.projectId = own.projectId;
        project.projectName = own.projectName;
        refs.append(project);
    }
    return refs;
}

// The projects this account can bring into a team: its own without repeats, plus the project the
// dialog was opened for when that is its own and not yet listed.
QList<ViewerTeamProjectRef> ViewerTeamDialogState::availableProjects() const
{
    QList<ViewerTeamProjectRef> projects;
    QSet<QString> seen;
    for (const ViewerTeamProjectRef &project : ownProjectRefs()) {
        if (!seen.contains(project.identity())) {
            seen.insert(project.identity());
            projects.append(project);
        }
    }
    const std::optional<ViewerTeamProjectRef> &focus = m_options.focusProject;
    if (focus && focus->ownerId == m_options.accountId && !seen.contains(focus->identity())) {
        ViewerTeamProjectRef project = *focus;
        // An end date belongs to an access already given, not to a project on offer.
        project.expiresAt.reset();
        projects.append(project);
    }
    std::stable_sort(projects.begin(), projects.end(), [](const ViewerTeamProjectRef &a, const ViewerTeamProjectRef &b) {
        return slovenianCompare(a.projectName, b.projectName) < 0;
    });
    return projects;
}

// What is available minus what the team already has, matched by identity and not by name, so two
// projects of the same name are told apart.
QList<ViewerTeamProjectRef> ViewerTeamDialogState::addableProjects() const
{
    QList<ViewerTeamProjectRef> addable;
    if (!m_adminSnapshot)
        return addable;
    QSet<QString> inTeam;
    for (const ViewerTeamProjectRef &project : m_adminSnapshot->projects)
        inTeam.insert(project.identity());
    for (const ViewerTeamProjectRef &project : availableProjects()) {
        if (!inTeam.contains(project.identity()) && project.projectName.toLower().contains(m_projectQuery))
            addable.append(project);
    }
    return addable;
}

std::optional<ViewerTeamRole> ViewerTeamDialogState::ownRole() const
{
    if (!m_adminSnapshot)
        return std::nullopt;
    return m_adminSnapshot->team.role;
}

// Without a snapshot ownRole() is empty, and an empty optional never equals owner, so the answer
// is false. Only the owner may change roles, but neither their own nor that of another owner.
bool ViewerTeamDialogState::canChangeRole(const ViewerTeamMember &member) const
{
    return ownRole() == ViewerTeamRole::owner && member.role != ViewerTeamRole::owner
        && member.userId != m_options.accountId;
}

// Nobody removes their own account here. A plain member can be removed whatever the own role, an
// admin only by the owner, and an owner not at all, because canChangeRole() refuses owners.
bool ViewerTeamDialogState::canRemove(const ViewerTeamMember &member) const
{
    if (member.userId == m_options.accountId)
        return false;
    if (member.role == ViewerTeamRole::member)
        return true;
    return canChangeRole(member);
}

// The gate for server work. A call made while another runs is dropped, not queued, so two changes
// never overlap. `action` is taken by value and therefore lives in the coroutine frame until it
// has finished.
QCoro::Task<> ViewerTeamDialogState::run(Action action)
{
    if (m_blocked || m_busy)
        co_return;
    if (!sameAccount()) {
        block();
        co_return;
    }
    // The dialog may be destroyed while the action waits. This guard lives in the coroutine frame,
    // so it can still be asked when the members are gone.
    const QPointer<ViewerTeamDialogState> self(this);
    // The new number is handed to the action, which passes it to current() after each wait.
    // Anything left over from an earlier generation is ignored from now on.
    const int generation = ++m_generation;
    m_busy = true;
    m_noticeText.reset();
    m_noticeIsError = false;
    emitChanged();

    std::exception_ptr failure;
    // The exception is only stored here, because whether this object still exists must be settled
    // before any member is touched.
    try {
        QCoro::Task<> running = action(generation);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failure of an outdated action is dropped: its message would belong to an account or a
    // state that is no longer shown.
    if (failure && current(generation)) {
        bool accountChanged = false;
        QString text = kGenericFailure;
        // Any other exception leaves the generic text in place. A changed account is not an error
        // to show but a reason to freeze.
        try {
            std::rethrow_exception(failure);
        } catch (const ViewerTeamException &error) {
            accountChanged = error.failure() == ViewerTeamFailure::accountChanged;
            text = ViewerTeamException::textOf(error.failure());
        } catch (...) {
        }
        if (accountChanged) {
            block();
        } else {
            m_noticeIsError = true;
            m_noticeText = text;
        }
    }
    // Another account signed in without its event having arrived yet: freeze rather than stay busy.
    if (m_mounted && !m_blocked && generation == m_generation && !sameAccount())
        block();
    // When the generation has moved on through block(), the flag was already cleared there.
    if (current(generation))
        m_busy = false;
    emitChanged();
}

// Freezes the dialog after an account change. Raising the generation first makes answers still
// under way worthless; then all that was loaded for the old account is dropped, along with a
// confirmation that would act on it.
void ViewerTeamDialogState::block()
{
    if (!m_mounted)
        return;
    ++m_generation;
    teamName.clear();
    m_blocked = true;
    m_busy = false;
    m_overview.reset();
    m_adminSnapshot.reset();
    m_grantIndex = ViewerTeamGrantIndex();
    m_member.reset();
    clearInvitations();
    // Both versions go up because the data went away, just as they do when new data arrives.
    ++m_overviewVersion;
    ++m_snapshotVersion;
    m_noticeText.reset();
    m_confirmText.reset();
    m_confirmAction = nullptr;
    emitChanged();
}

// Opens a page and clears the notice and the pending confirmation, so a notice meant for the new
// page has to be set after this call. pageChanged comes before the general signal, and only when
// the page really differs.
void ViewerTeamDialogState::go(ViewerTeamDialogPage page)
{
    m_noticeText.reset();
    m_confirmText.reset();
    m_confirmAction = nullptr;
    const bool other = page != m_page;
    m_page = page;
    if (other)
        Q_EMIT pageChanged();
    emitChanged();
}

// Asks a question and keeps `action` until it is answered. A newer question replaces an older one
// together with its action.
void ViewerTeamDialogState::confirm(QString text, std::function<void()> action)
{
    m_confirmText = std::move(text);
    m_confirmAction = std::move(action);
    m_noticeText.reset();
    emitChanged();
}

void ViewerTeamDialogState::confirmPending()
{
    if (m_busy || m_blocked || !m_confirmText)
        return;
    // The action is taken out and the question cleared before it is called, because it may start a
    // run or ask a new question, which clearing afterwards would wipe out.
    std::function<void()> action = std::move(m_confirmAction);
    m_confirmAction = nullptr;
    m_confirmText.reset();
    emitChanged();
    if (action)
        action();
}

void ViewerTeamDialogState::dropConfirmation()
{
    if (m_busy || !m_confirmText)
        return;
    m_confirmText.reset();
    m_confirmAction = nullptr;
    emitChanged();
}

// A dialog opened for one invitation has no overview to return to, and an open question has to be
// answered or dropped first.
bool ViewerTeamDialogState::backShown() const
{
    return !m_blocked && !targeted() && m_page != ViewerTeamDialogPage::overview && !m_confirmText;
}

void ViewerTeamDialogState::back()
{
    if (!backShown() || m_busy)
        return;
    switch (m_page) {
    case ViewerTeamDialogPage::inviteReview:
        go(ViewerTeamDialogPage::invite);
        return;
    case ViewerTeamDialogPage::admin:
    case ViewerTeamDialogPage::create:
    case ViewerTeamDialogPage::accepted: {
        // The page does not change yet: loadOverview() switches it when the list has arrived, so a
        // failed load leaves the user where they were, with the error.
        QCoro::Task<> loading = refreshOverview();
        return;
    }
    // The remaining pages all lie below the team's page and need no new load.
    default:
        go(ViewerTeamDialogPage::admin);
        return;
    }
}

// With an invalid target id, or once the invitation is accepted, there is nothing to load, and the
// caller gets a task that is already finished.
QCoro::Task<> ViewerTeamDialogState::refreshOverview()
{
    if (targeted() && (!validTargetId() || m_targetAccepted))
        return []() -> QCoro::Task<> { co_return; }();
    return run([this](int generation) { return loadOverview(generation); });
}

QCoro::Task<> ViewerTeamDialogState::loadOverview(int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    // For a single invitation the old data goes before the request, so that an outdated invitation
    // is not shown meanwhile. The ordinary overview keeps its old list until the new one is there.
    if (targeted() && m_overview) {
        m_overview.reset();
        ++m_overviewVersion;
    }
    QCoro::Task<ViewerTeamOverview> loading = requireGateway(m_options.gateway).listTeams();
    ViewerTeamOverview overview = co_await loading;
    if (!self || !current(generation))
        co_return;
    m_overview = std::move(overview);
    ++m_overviewVersion;
    go(targeted() ? ViewerTeamDialogPage::targetInvitation : ViewerTeamDialogPage::overview);
}

// An empty name is refused here, without a request and without a new generation.
QCoro::Task<> ViewerTeamDialogState::createTeam()
{
    if (m_busy || m_blocked)
        return []() -> QCoro::Task<> { co_return; }();
    const QString name = teamName.trimmed();
    if (name.isEmpty()) {
        m_noticeIsError = true;
        m_noticeText = QStringLiteral("Vpiši ime ekipe.");
        emitChanged();
        return []() -> QCoro::Task<> { co_return; }();
    }
    // The name is copied into the action, as teamName may be edited while the request runs.
    return run([this, name](int generation) { return createAndOpen(name, generation); });
}

// Creates a team without making a second one when an answer gets lost. An earlier doubtful attempt
// at this name is looked up first; if nothing is found, the team is created; if that answer is
// lost too, the list is searched once more. Only then is the team's page loaded.
QCoro::Task<> ViewerTeamDialogState::createAndOpen(QString name, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    std::optional<ViewerTeam> team;
    // An earlier creation of this name may have made the team: it is looked for before another one.
    if (const auto earlier = m_unconfirmedTeams.constFind(name); earlier != m_unconfirmedTeams.constEnd()) {
        QCoro::Task<std::optional<ViewerTeam>> looking = createdTeam(name, *earlier, generation);
        team = co_await looking;
        if (!self || !current(generation))
            co_return;
    }
    if (!team) {
        // The teams known before the request are what later identifies the new one. When the name
        // already has an entry from an earlier attempt, that older set is kept: a later one could
        // include the team the first attempt made, which would then be taken for an old one.
        QSet<QString> known;
        if (m_overview) {
            for (const ViewerTeam &listed : std::as_const(m_overview->teams))
                known.insert(listed.id);
        }
        std::exception_ptr failure;
        try {
            QCoro::Task<ViewerTeam> creating = requireGateway(m_options.gateway).createTeam(name);
            team = co_await creating;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !current(generation))
            co_return;
        // A plain refusal goes on to run() and becomes its notice; only a doubtful outcome leads
        // to a search.
        if (failure) {
            if (!mayHaveBeenCarriedOut(failure))
                std::rethrow_exception(failure);
            // The answer was lost or unreadable: the team may exist. Look before offering anything.
            if (!m_unconfirmedTeams.contains(name))
                m_unconfirmedTeams.insert(name, known);
            // A failed search ends in the same notice as one that finds nothing, since in both
            // cases the team may exist. The entry in m_unconfirmedTeams stays for the next
            // attempt.
            std::exception_ptr lookFailure;
            try {
                QCoro::Task<std::optional<ViewerTeam>> looking = createdTeam(name, m_unconfirmedTeams.value(name), generation);
                team = co_await looking;
            } catch (...) {
                lookFailure = std::current_exception();
            }
            if (!self || !current(generation))
                co_return;
            if (!team) {
                // go() clears the notice, so the page has to change before the text is set.
                go(ViewerTeamDialogPage::overview);
                m_noticeIsError = true;
                m_noticeText = QStringLiteral("Odgovor na ustvarjanje ekipe »%1« ni prišel, zato je ekipa morda že "
                                              "ustvarjena. Preveri seznam ekip; ob ponovnem ustvarjanju ekipe s tem "
                                              "imenom jo bo Zorvel najprej poiskal.")
                                   .arg(name);
                emitChanged();
                co_return;
            }
        }
    }
    // From here the team is known to exist. m_changed is set before the next request, so
    // closeResult() reports the new team even if loading its page fails.
    m_unconfirmedTeams.remove(name);
    m_changed = true;
    emitChanged();
    QCoro::Task<ViewerTeamAdminSnapshot> loading = requireGateway(m_options.gateway).loadAdmin(team->id);
    ViewerTeamAdminSnapshot snapshot = co_await loading;
    if (!self || !current(generation))
        co_return;
    setAdminSnapshot(std::move(snapshot));
    m_matrixStale = false;
    teamName.clear();
    go(ViewerTeamDialogPage::admin);
}

// Looks for a team this account owns, with exactly this name, that is not in `known`. With known
// {t1} and a list of t1 and t2, both of that name, t2 is the answer. The fetched list also
// replaces the overview.
QCoro::Task<std::optional<ViewerTeam>> ViewerTeamDialogState::createdTeam(
    QString name, QSet<QString> known, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    QCoro::Task<ViewerTeamOverview> loading = requireGateway(m_options.gateway).listTeams();
    ViewerTeamOverview overview = co_await loading;
    // Empty here means outdated rather than not found, so the caller checks current() before it
    // draws a conclusion.
    if (!self || !current(generation))
        co_return std::nullopt;
    m_overview = std::move(overview);
    ++m_overviewVersion;
    for (const ViewerTeam &listed : std::as_const(m_overview->teams)) {
        if (listed.role == ViewerTeamRole::owner && listed.name == name && !known.contains(listed.id))
            co_return listed;
    }
    co_return std::nullopt;
}

// The one way a loaded or patched snapshot enters the state. The mail results and the index read
// the snapshot before it is moved away; the open member and the open invitation are matched
// against the stored one afterwards. It emits nothing, so the caller has to.
void ViewerTeamDialogState::setAdminSnapshot(ViewerTeamAdminSnapshot snapshot)
{
    reconcileMailVersions(snapshot);
    m_grantIndex = ViewerTeamGrantIndex(snapshot, now());
    m_adminSnapshot = std::move(snapshot);
    ++m_snapshotVersion;
    // The open member is a copy and would keep an old role or status. It is replaced by the entry
    // with the same user id, or dropped when the member has left the team.
    if (m_member) {
        const auto found = std::find_if(m_adminSnapshot->members.cbegin(), m_adminSnapshot->members.cend(),
            [this](const ViewerTeamMember &member) { return member.userId == m_member->userId; });
        if (found == m_adminSnapshot->members.cend())
            m_member.reset();
        else
            m_member = *found;
    }
    followOpenInvitation();
}

// Only the id is used; name and role come fresh with the snapshot.
QCoro::Task<> ViewerTeamDialogState::openTeam(ViewerTeam team)
{
    const QString teamId = team.id;
    return run([this, teamId](int generation) { return loadTeam(teamId, generation); });
}

QCoro::Task<> ViewerTeamDialogState::reloadOpenTeam()
{
    if (!m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    return openTeam(m_adminSnapshot->team);
}

QCoro::Task<> ViewerTeamDialogState::loadTeam(QString teamId, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    QCoro::Task<ViewerTeamAdminSnapshot> loading = requireGateway(m_options.gateway).loadAdmin(teamId);
    ViewerTeamAdminSnapshot snapshot = co_await loading;
    if (!self || !current(generation))
        co_return;
    setAdminSnapshot(std::move(snapshot));
    m_matrixStale = false;
    // On the team's page already, go() is avoided because it would also drop a pending
    // confirmation.
    if (m_page != ViewerTeamDialogPage::admin)
        go(ViewerTeamDialogPage::admin);
    else
        emitChanged();
}

// Reloads the open team as part of an action that is already running, so it must be given that
// action's generation. `message` becomes the notice only after the load has succeeded; an empty
// one clears the notice.
QCoro::Task<> ViewerTeamDialogState::refreshAdmin(int generation, std::optional<QString> message)
{
    const QPointer<ViewerTeamDialogState> self(this);
    if (!m_adminSnapshot)
        co_return;
    const QString teamId = m_adminSnapshot->team.id;
    QCoro::Task<ViewerTeamAdminSnapshot> loading = requireGateway(m_options.gateway).loadAdmin(teamId);
    ViewerTeamAdminSnapshot snapshot = co_await loading;
    if (!self || !current(generation))
        co_return;
    setAdminSnapshot(std::move(snapshot));
    m_matrixStale = false;
    m_noticeText = std::move(message);
    // The reload may have taken away what the page shows: a member who left or became inactive, or
    // an invitation no longer open. The team's page then takes over.
    if ((m_page == ViewerTeamDialogPage::member && (!m_member || !m_member->active))
        || (m_page == ViewerTeamDialogPage::invitation && !m_openInvitation)) {
        // Kept across go(), which would otherwise clear the message just set.
        const std::optional<QString> notice = m_noticeText;
        const bool isError = m_noticeIsError;
        go(ViewerTeamDialogPage::admin);
        m_noticeText = notice;
        m_noticeIsError = isError;
    }
    emitChanged();
}

// The usual path of a change: request, mark as changed, reload, show the success text. `change` is
// a function and not a task, so that the request starts only after run() has checked the account
// and that nothing else is running.
QCoro::Task<> ViewerTeamDialogState::mutation(std::function<QCoro::Task<>()> change, QString successText)
{
    return run([this, change = std::move(change), successText](int generation) -> QCoro::Task<> {
        return mutationStep(change, successText, generation);
    });
}

QCoro::Task<> ViewerTeamDialogState::mutationStep(std::function<QCoro::Task<>()> change, QString successText, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    QCoro::Task<> changing = change();
    co_await changing;
    if (!self || !current(generation))
        co_return;
    // Set before the reload: the server has accepted the change, and closeResult() must report it
    // even if the reload fails.
    m_changed = true;
    QCoro::Task<> reloading = refreshAdmin(generation, successText);
    co_await reloading;
}

// Adding a project gives nobody access by itself, which is why the success text points to the
// members. The action holds the service through a QPointer, so a service destroyed in the meantime
// ends as a failure.
QCoro::Task<> ViewerTeamDialogState::attachProject(ViewerTeamProjectRef project)
{
    if (!m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    const QString teamId = m_adminSnapshot->team.id;
    const QPointer<ViewerTeamService> gateway = m_options.gateway;
    project.expiresAt.reset();
    return mutation([gateway, teamId, project]() { return requireGateway(gateway).attachProject(teamId, project); },
        QStringLiteral("Projekt je dodan. Dostop dodeli izbranim članom."));
}

QCoro::Task<> ViewerTeamDialogState::changeRole(ViewerTeamMember member)
{
    if (!m_adminSnapshot || !canChangeRole(member))
        return []() -> QCoro::Task<> { co_return; }();
    const QString teamId = m_adminSnapshot->team.id;
    const QPointer<ViewerTeamService> gateway = m_options.gateway;
    // Switches between the two roles: an admin becomes a member, anyone else an admin.
    // canChangeRole() has already ruled out the owner.
    const ViewerTeamRole role = member.role == ViewerTeamRole::admin ? ViewerTeamRole::member : ViewerTeamRole::admin;
    const QString userId = member.userId;
    return mutation([gateway, teamId, userId, role]() {
        return requireGateway(gateway).setMemberRole(teamId, userId, role);
    }, QStringLiteral("Vloga člana je posodobljena."));
}

// Removes nothing yet: it fetches a review and asks. The stored action runs from confirmPending(),
// when the review's run is over, and starts a run of its own.
QCoro::Task<> ViewerTeamDialogState::removeMember(ViewerTeamMember member)
{
    if (!m_adminSnapshot || !canRemove(member))
        return []() -> QCoro::Task<> { co_return; }();
    const QString teamId = m_adminSnapshot->team.id;
    const QPointer<ViewerTeamService> gateway = m_options.gateway;
    const QString userId = member.userId;
    return reviewRevocation(member, std::nullopt, [this, gateway, teamId, userId]() {
        // An empty role takes the member out of the team.
        QCoro::Task<> removing = mutation([gateway, teamId, userId]() {
            return requireGateway(gateway).setMemberRole(teamId, userId, std::nullopt);
        }, QStringLiteral("Član in njegovi dostopi so preklicani."));
    });
}

// Inactive members have no access page. The member is set before go(), so the page finds it when
// the signals arrive, and a search left from the previous member is cleared.
void ViewerTeamDialogState::openMember(const ViewerTeamMember &member)
{
    if (m_busy || m_blocked || !m_adminSnapshot || !member.active)
        return;
    m_member = member;
    m_memberProjectQuery.clear();
    go(ViewerTeamDialogPage::member);
}

QCoro::Task<> ViewerTeamDialogState::openMatrix()
{
    if (!m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    return run([this](int generation) { return openMatrixStep(generation); });
}

// The table opens only on fresh data. If the reload throws, the exception passes through to run()
// and the old page stays.
QCoro::Task<> ViewerTeamDialogState::openMatrixStep(int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    QCoro::Task<> reloading = refreshAdmin(generation, std::nullopt);
    co_await reloading;
    if (!self || !current(generation))
        co_return;
    go(ViewerTeamDialogPage::matrix);
}

QCoro::Task<> ViewerTeamDialogState::refreshMatrix()
{
    if (!m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    return run([this](int generation) {
        // Marked inside the run, so a refused call does not lock the table. refreshAdmin() lifts
        // the mark on success; after a failure setMatrixAccess() keeps refusing changes.
        m_matrixStale = true;
        emitChanged();
        return refreshAdmin(generation, std::nullopt);
    });
}

// Refuses a change while the table is out of date, for an inactive member, and for the project's
// owner, whose access does not come from a grant. `updateExpiry` decides whether the end date or
// just the permission is sent.
QCoro::Task<> ViewerTeamDialogState::setMatrixAccess(ViewerTeamMember member, ViewerTeamProjectRef project,
    bool allowed, std::optional<Timestamp> expiresAt, bool updateExpiry)
{
    if (m_matrixStale || !member.active || member.userId == project.ownerId || !m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    return run([this, member, project, allowed, expiresAt, updateExpiry](int generation) {
        return accessChange(member, project, allowed, expiresAt, updateExpiry, generation);
    });
}

// Saves one access change, shows it at once in a patched snapshot, then reloads. `saved` separates
// the two failures the user must tell apart: the change itself is unconfirmed, or it is stored and
// only the reload failed.
QCoro::Task<> ViewerTeamDialogState::accessChange(ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed,
    std::optional<Timestamp> expiresAt, bool updateExpiry, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    bool saved = false;
    std::exception_ptr failure;
    try {
        if (!m_adminSnapshot)
            co_return;
        const QString teamId = m_adminSnapshot->team.id;
        ViewerTeamProjectRef sent = project;
        sent.expiresAt.reset();
        // Setting an end date does not send `allowed`; the plain call does not send a date.
        QCoro::Task<> changing = updateExpiry
            ? requireGateway(m_options.gateway).setProjectAccessUntil(teamId, member.userId, sent, expiresAt)
            : requireGateway(m_options.gateway).setProjectAccess(teamId, member.userId, sent, allowed);
        co_await changing;
        if (!self || !current(generation) || !m_adminSnapshot)
            co_return;
        saved = true;
        m_changed = true;

        // The patch is made on a copy and stored through setAdminSnapshot(), so the index and the
        // open member follow. Old grants for this pair are removed first, as the index would
        // otherwise return the first, outdated one.
        ViewerTeamAdminSnapshot patched = *m_adminSnapshot;
        patched.grants.removeIf([&](const ViewerTeamGrant &grant) {
            return grant.userId == member.userId && grant.ownerId == project.ownerId && grant.projectId == project.projectId;
        });
        if (allowed) {
            ViewerTeamGrant grant;
            grant.userId = member.userId;
            grant.ownerId = project.ownerId;
            grant.projectId = project.projectId;
            grant.expiresAt = updateExpiry ? expiresAt : std::nullopt;
            patched.grants.append(grant);
        }
        // The patch is a guess at the server's state, so the table stays locked until the reload
        // confirms it.
        m_matrixStale = true;
        setAdminSnapshot(std::move(patched));
        emitChanged();

        QCoro::Task<> reloading = refreshAdmin(generation,
            allowed ? QStringLiteral("Ogled projekta prek te ekipe je dovoljen.")
                    : QStringLiteral("Dostop do projekta prek te ekipe je preklican."));
        co_await reloading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Also reached after success, and when the dialog is gone or has moved on; there is nothing to
    // report then.
    if (!failure || !self || !current(generation))
        co_return;
    // Only a changed account goes on to run(), which freezes the dialog. The other failures are
    // explained below, more exactly than run() could.
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerTeamException &error) {
        if (error.failure() == ViewerTeamFailure::accountChanged)
            throw;
    } catch (...) {
    }
    // What the server holds is uncertain now, so further changes wait until a reload has
    // succeeded.
    m_matrixStale = true;
    m_noticeIsError = true;
    m_noticeText = saved
        ? QStringLiteral("Sprememba dostopa je shranjena, osvežitev tabele pa ni uspela. Pred naslednjo spremembo klikni »Osveži«.")
        : QStringLiteral("Spremembe dostopa ni mogoče potrditi. Klikni »Osveži«, da preveriš trenutno stanje, preden poskusiš znova.");
    emitChanged();
}

// An end at or before the present moment is ignored; no end at all means access without a limit.
// The member gets access in the patch either way, since `allowed` is true.
QCoro::Task<> ViewerTeamDialogState::changeAccessEnd(ViewerTeamMember member, ViewerTeamProjectRef project,
    std::optional<Timestamp> end)
{
    if (end && *end <= now())
        return []() -> QCoro::Task<> { co_return; }();
    return setMatrixAccess(std::move(member), std::move(project), true, end, true);
}

// Repeats the conditions of setMatrixAccess() so that no question is asked about a change it would
// refuse. They are checked again after the confirmation, as the state may have changed by then.
QCoro::Task<> ViewerTeamDialogState::withdrawAccess(ViewerTeamMember member, ViewerTeamProjectRef project)
{
    if (m_matrixStale || !member.active || member.userId == project.ownerId || !m_adminSnapshot)
        return []() -> QCoro::Task<> { co_return; }();
    return reviewRevocation(member, project, [this, member, project]() {
        QCoro::Task<> withdrawing = setMatrixAccess(member, project, false);
    });
}

QCoro::Task<> ViewerTeamDialogState::reviewRevocation(ViewerTeamMember member,
    std::optional<ViewerTeamProjectRef> project, std::function<void()> onConfirmed)
{
    return run([this, member, project, onConfirmed = std::move(onConfirmed)](int generation) {
        return review(member, project, onConfirmed, generation);
    });
}

// Fetches what access the member would keep and puts it into the question. The run is still busy
// when confirm() shows it, so confirmPending() takes effect only after run() has finished.
QCoro::Task<> ViewerTeamDialogState::review(ViewerTeamMember member, std::optional<ViewerTeamProjectRef> project,
    std::function<void()> onConfirmed, int generation)
{
    const QPointer<ViewerTeamDialogState> self(this);
    if (!m_adminSnapshot)
        co_return;
    const QString teamId = m_adminSnapshot->team.id;
    QCoro::Task<ViewerTeamAccessReview> reviewing = requireGateway(m_options.gateway).reviewMemberAccess(teamId, member.userId);
    const ViewerTeamAccessReview accessReview = co_await reviewing;
    if (!self || !current(generation))
        co_return;
    confirm(revocationText(member, project, accessReview), std::move(onConfirmed));
}

// Builds the question, then what remains, then the closing remark. With a project only its own
// entry is used, without one every project of the review. A project may give a line such as "Most:
// ostane lastni dostop, ekipa Sever."
QString ViewerTeamDialogState::revocationText(const ViewerTeamMember &member,
    const std::optional<ViewerTeamProjectRef> &project, const ViewerTeamAccessReview &review)
{
    const QString question = project
        ? QStringLiteral("Prekličem ogled projekta »") + project->projectName + QStringLiteral("« prek te ekipe za ")
            + member.email + QLatin1Char('?')
        : QStringLiteral("Odstranim ") + member.email
            + QStringLiteral(" iz ekipe? Preklicani bodo vsi njegovi dostopi prek te ekipe.");
    QStringList lines;
    for (const ViewerTeamProjectAccessReview &entry : review.projects) {
        if (project && entry.project.identity() != project->identity())
            continue;
        QStringList parts;
        if (entry.isOwner)
            parts.append(QStringLiteral("lastni dostop"));
        for (const ViewerTeamAccessSource &source : entry.otherTeams) {
            QString part = QStringLiteral("ekipa ") + source.teamName;
            if (source.expiresAt)
                part += QStringLiteral(" do ") + viewerTeamDate(*source.expiresAt);
            parts.append(part);
        }
        // A project without remaining access gets no such line, but may still get the one below,
        // which says that other ways in cannot be fully listed.
        if (!parts.isEmpty())
            lines.append(entry.project.projectName + QStringLiteral(": ostane ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.'));
        if (entry.otherAccessMayExist)
            lines.append(entry.project.projectName
                + QStringLiteral(": drugih poti dostopa s tem računom ni mogoče v celoti prikazati."));
    }
    // With nothing to list, a general sentence explains that the revocation reaches no further
    // than this team.
    const QString body = lines.isEmpty()
        ? QStringLiteral("Preklic velja samo za to ekipo. Lastništvo ali dovoljenje druge ekipe se s tem ne spremeni.")
        : lines.join(QLatin1Char('\n'));
    return question + QStringLiteral("\n\n") + body + QStringLiteral("\n\nŽe izvoženih datotek ni mogoče odvzeti.");
}
