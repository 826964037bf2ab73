/*
 * Turns decoded JSON replies about teams, invitations, shared projects, grants and audit entries
 * into typed records, and answers time-dependent questions about them. Each reader first checks
 * that it has an object, then looks up members by key and passes the pointer, null for a missing
 * key, to a small helper that checks type, length and form. A broken rule ends in one exception,
 * thrown through nested readers, so callers never see a half-filled record; only texts that are
 * merely shown may drop out quietly. Rules that span several fields are checked once those fields
 * are read. The opened-project class at the end holds a downloaded file and runs its release
 * routine at most once.
 */
#include "src/teams/viewer_team_models.h"

#include "contract/text_rules.h"

#include <QHash>
#include <QPromise>
#include <QRegularExpression>
#include <qcorofuture.h>

#include <string_view>

using nlohmann::ordered_json;
using namespace viewer_team_json;

namespace {

// Marked noreturn so that helpers can end in it without a return value, and so that a pointer
// checked just before it can be used on the next line.
[[noreturn]] void invalidTeamData()
{
    throw ViewerTeamException(ViewerTeamFailure::invalidData);
}

// Returns the same reference it was given, so the result lives only as long as the caller's JSON
// value.
const ordered_json &teamObject(const ordered_json &value)
{
    if (!value.is_object())
        invalidTeamData();
    return value;
}

// Null means the key is missing, while a JSON null gives a pointer to a null value. Helpers for
// required fields refuse both, and absentOrNull treats both alike for optional ones. The pointer
// refers into the object and must not outlive it.
const ordered_json *teamMember(const ordered_json &object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool absentOrNull(const ordered_json *value)
{
    return value == nullptr || value->is_null();
}

// Reads a required text and returns it unchanged, without trimming. The limit counts UTF-16 code
// units and is inclusive: with a limit of 80, a text of 80 units passes and one of 81 is refused.
QString teamText(const ordered_json *value, qsizetype maxLength)
{
    // The type check must come first, because get_ref throws the JSON library's own exception on
    // another type, not the one callers expect.
    if (value == nullptr || !value->is_string())
        invalidTeamData();
    const QString text = QString::fromStdString(value->get_ref<const std::string &>());
    if (isBlankText(text) || text.size() > maxLength || containsControlCharacter(text))
        invalidTeamData();
    return text;
}

// Accepts a UUID with a version digit of 1 to 5 and a variant digit of 8, 9, a or b, in either
// letter case. The text keeps the case it came in, while the id comparisons further down are
// exact.
QString readTeamId(const ordered_json *value)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    // 36 is the full length of the form: 32 hexadecimal digits and 4 hyphens.
    QString text = teamText(value, 36);
    if (!pattern.match(text).hasMatch())
        invalidTeamData();
    return text;
}

bool hasTeamEmailForm(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

// For addresses a record can't do without. shownTeamEmail uses the same length and form but leaves
// a bad address out instead of refusing the reply.
QString teamEmail(const ordered_json *value)
{
    QString text = teamText(value, 254);
    if (!hasTeamEmailForm(text))
        invalidTeamData();
    return text;
}

// An optional text that is only shown: one that breaks its rule (not a string, blank, too long, or
// holding a control, formatting or other invisible character) is left out, and the rest of the
// reply still reads.
std::optional<QString> shownTeamText(const ordered_json *value, qsizetype maxLength)
{
    if (absentOrNull(value) || !value->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value->get_ref<const std::string &>());
    if (isBlankText(text) || text.size() > maxLength || containsInvisibleCharacter(text))
        return std::nullopt;
    return text;
}

// shownTeamText of an address: one without the form of an address is left out too.
std::optional<QString> shownTeamEmail(const ordered_json *value)
{
    std::optional<QString> text = shownTeamText(value, 254);
    if (text && !hasTeamEmailForm(*text))
        return std::nullopt;
    return text;
}

// Only a missing or null date gives none. A date that is present but malformed still refuses the
// record, so "no expiry" can't come from a garbled expiry.
std::optional<Timestamp> optionalTeamDate(const ordered_json *value)
{
    if (absentOrNull(value))
        return std::nullopt;
    if (!value->is_string())
        invalidTeamData();
    const QString text = QString::fromStdString(value->get_ref<const std::string &>());
    // Bounds the length before the parser sees the text.
    if (text.size() > kMaxDateLength)
        invalidTeamData();
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(text);
    if (!parsed)
        invalidTeamData();
    return parsed;
}

// Builds on optionalTeamDate, so here a missing or null date is refused just like a malformed one.
Timestamp requiredTeamDate(const ordered_json *value)
{
    const std::optional<Timestamp> date = optionalTeamDate(value);
    if (!date)
        invalidTeamData();
    return *date;
}

// A JSON integer (never 1.0) in minimum..1000000000; absent or null gives the fallback.
qint64 optionalTeamInt(const ordered_json *value, qint64 fallback, qint64 minimum)
{
    if (absentOrNull(value))
        return fallback;
    qint64 number = 0;
    // The unsigned case must be tested first, because is_number_integer is also true for unsigned
    // values. Comparing before the cast keeps a number above the signed 64-bit range from wrapping
    // to a negative one.
    if (value->is_number_unsigned()) {
        const auto unsignedNumber = value->get<std::uint64_t>();
        if (unsignedNumber > static_cast<std::uint64_t>(kMaxInteger))
            invalidTeamData();
        number = static_cast<qint64>(unsignedNumber);
    } else if (value->is_number_integer()) {
        number = value->get<std::int64_t>();
    } else {
        // Reached by floating-point numbers, strings, booleans and containers; nothing is
        // converted to an integer.
        invalidTeamData();
    }
    // The fallback returns earlier and does not pass this check, so callers choose one that
    // already fits their range.
    if (number < minimum || number > kMaxInteger)
        invalidTeamData();
    return number;
}

bool teamBool(const ordered_json *value)
{
    if (value == nullptr || !value->is_boolean())
        invalidTeamData();
    return value->get<bool>();
}

// Reads a required array in its order. An empty array is fine, a missing or null one is refused,
// and so is one with 1001 elements. An exception from read leaves the function, so one bad element
// discards the whole list.
template <typename Record>
QList<Record> teamList(const ordered_json *value, const std::function<Record(const ordered_json &)> &read)
{
    if (value == nullptr || !value->is_array() || static_cast<qsizetype>(value->size()) > kMaxListLength)
        invalidTeamData();
    QList<Record> records;
    records.reserve(static_cast<qsizetype>(value->size()));
    for (const ordered_json &element : *value)
        records.append(read(element));
    return records;
}

// Works for record types that have a static fromJson. The key must be present, so a caller with an
// optional list has to test for it first, as the invitation reader does with its email history.
template <typename Record> QList<Record> teamRecords(const ordered_json &object, std::string_view key)
{
    return teamList<Record>(teamMember(object, key), [](const ordered_json &element) { return Record::fromJson(element); });
}

// Differs from teamEnum only in that a missing or null status means notSent. An unknown word is
// still refused.
ViewerTeamEmailStatus teamEmailStatus(const ordered_json *value)
{
    if (absentOrNull(value))
        return ViewerTeamEmailStatus::notSent;
    if (!value->is_string())
        invalidTeamData();
    const std::string &text = value->get_ref<const std::string &>();
    for (const ViewerTeamEmailStatus status : enumValues<ViewerTeamEmailStatus>()) {
        if (enumNameView(status) == text)
            return status;
    }
    invalidTeamData();
}

// Matches the exact JSON names from EnumNames, case included: "owner" gives ViewerTeamRole::owner,
// while "Owner" is refused. There is no fallback, so a new name in replies needs a new enumerator
// here first.
template <typename E> E teamEnum(const ordered_json *value)
{
    if (value == nullptr || !value->is_string())
        invalidTeamData();
    const std::string &text = value->get_ref<const std::string &>();
    for (const E candidate : enumValues<E>()) {
        if (enumNameView(candidate) == text)
            return candidate;
    }
    invalidTeamData();
}

} // namespace

ViewerTeam ViewerTeam::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeam team;
    team.id = readTeamId(teamMember(object, "id"));
    team.name = teamText(teamMember(object, "name"), 80);
    team.role = teamEnum<ViewerTeamRole>(teamMember(object, "role"));
    return team;
}

ViewerTeamProjectRef ViewerTeamProjectRef::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamProjectRef ref;
    ref.ownerId = readTeamId(teamMember(object, "owner_id"));
    ref.projectId = teamText(teamMember(object, "project_id"), 100);
    ref.projectName = teamText(teamMember(object, "project_name"), 80);
    ref.expiresAt = optionalTeamDate(teamMember(object, "expires_at"));
    return ref;
}

// An owner id that came through fromJson is a UUID and holds no slash, so the first slash always
// ends it, even if the project id contains slashes. The admin snapshot builds the same form by
// hand for its grants, so both must change together.
QString ViewerTeamProjectRef::identity() const
{
    return ownerId + QLatin1Char('/') + projectId;
}

// Not the inverse of fromJson, which requires a project name and would refuse this object.
ordered_json ViewerTeamProjectRef::toJson() const
{
    ordered_json object = ordered_json::object();
    object["owner_id"] = ownerId.toStdString();
    object["project_id"] = projectId.toStdString();
    if (expiresAt)
        object["expires_at"] = expiresAt->toIso8601Utc().toStdString();
    return object;
}

ViewerTeamEmailAttempt ViewerTeamEmailAttempt::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamEmailAttempt attempt;
    attempt.attemptedAt = requiredTeamDate(teamMember(object, "attempted_at"));
    attempt.status = teamEmailStatus(teamMember(object, "status"));
    attempt.isReminder = teamBool(teamMember(object, "is_reminder"));
    // These two dates are checked and then dropped: a malformed one still refuses the attempt, a
    // missing one doesn't.
    optionalTeamDate(teamMember(object, "finished_at"));
    optionalTeamDate(teamMember(object, "sent_at"));
    return attempt;
}

ViewerTeamInvitation ViewerTeamInvitation::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamInvitation invitation;
    invitation.status = teamEnum<ViewerTeamInvitationStatus>(teamMember(object, "status"));
    // Read before the count below, which is compared with the length of this list.
    invitation.projects = teamRecords<ViewerTeamProjectRef>(object, "projects");
    const ordered_json *count = teamMember(object, "project_count");
    // The count is optional, but when given it must match the list: a project_count of 3 with two
    // projects refuses the invitation.
    if (!absentOrNull(count) && optionalTeamInt(count, 0, 0) != invitation.projects.size())
        invalidTeamData();
    invitation.id = readTeamId(teamMember(object, "id"));
    invitation.teamId = readTeamId(teamMember(object, "team_id"));
    invitation.teamName = teamText(teamMember(object, "team_name"), 80);
    invitation.email = teamEmail(teamMember(object, "email"));
    invitation.expiresAt = requiredTeamDate(teamMember(object, "expires_at"));
    invitation.emailStatus = teamEmailStatus(teamMember(object, "email_status"));
    invitation.emailSentAt = optionalTeamDate(teamMember(object, "email_sent_at"));
    // Missing means 1, and 1 is also the minimum, so an explicit 0 is refused.
    invitation.version = optionalTeamInt(teamMember(object, "version"), 1, 1);
    invitation.createdAt = optionalTeamDate(teamMember(object, "created_at"));
    invitation.emailLastSentAt = optionalTeamDate(teamMember(object, "email_last_sent_at"));
    invitation.emailNextReminderAt = optionalTeamDate(teamMember(object, "email_next_reminder_at"));
    invitation.emailReminderCount = optionalTeamInt(teamMember(object, "email_reminder_count"), 0, 0);
    const ordered_json *history = teamMember(object, "email_history");
    // teamRecords would refuse a missing list, so an absent or null history is caught here and
    // leaves the list empty. A history of any other kind must be a valid array.
    if (!absentOrNull(history))
        invitation.emailHistory = teamRecords<ViewerTeamEmailAttempt>(object, "email_history");
    invitation.invitedByEmail = shownTeamEmail(teamMember(object, "invited_by_email"));
    // Checked for form only; no field keeps these dates.
    for (const char *key : { "updated_at", "accepted_at", "revoked_at", "email_attempted_at" })
        optionalTeamDate(teamMember(object, key));
    return invitation;
}

// The stored status alone is not enough, since an invitation can pass its expiry while its status
// still says pending. The comparison is strict: an invitation that expires at 12:00 is no longer
// pending at exactly 12:00.
bool ViewerTeamInvitation::isPending(Timestamp now) const
{
    return status == ViewerTeamInvitationStatus::pending && expiresAt > now;
}

// True for both kinds of expiry: the status says expired, or it says pending but the time has run
// out. At one moment an invitation is never both pending and renewable, and accepted or revoked
// ones are neither.
bool ViewerTeamInvitation::canRenew(Timestamp now) const
{
    return status == ViewerTeamInvitationStatus::expired
        || (status == ViewerTeamInvitationStatus::pending && !isPending(now));
}

// Needs an email that was sent, fewer than three reminders so far and a known next reminder time
// that has been reached. With that time at 12:00, the answer turns true at 12:00 itself; without
// such a time it stays false.
bool ViewerTeamInvitation::canRemind(Timestamp now) const
{
    return isPending(now) && emailStatus == ViewerTeamEmailStatus::sent && emailReminderCount < 3
        && emailNextReminderAt && !(*emailNextReminderAt > now);
}

// Editing is held back while an email is under way or its outcome is unknown. The states notSent,
// sent and failed allow it.
bool ViewerTeamInvitation::canEditProjects(Timestamp now) const
{
    return isPending(now) && emailStatus != ViewerTeamEmailStatus::sending
        && emailStatus != ViewerTeamEmailStatus::uncertain;
}

// Covers a first email or another try after a failure. After sent, canRemind decides instead;
// sending and uncertain allow neither.
bool ViewerTeamInvitation::canSendEmail(Timestamp now) const
{
    return isPending(now)
        && (emailStatus == ViewerTeamEmailStatus::notSent || emailStatus == ViewerTeamEmailStatus::failed);
}

ViewerTeamOverview ViewerTeamOverview::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamOverview overview;
    overview.teams = teamRecords<ViewerTeam>(object, "teams");
    overview.invitations = teamRecords<ViewerTeamInvitation>(object, "invitations");
    return overview;
}

// The project's own fields lie flat in the same object as the team fields, while the backup is a
// nested object. The project must be read first, because its owner id is passed to the backup
// reader.
ViewerTeamSharedProject ViewerTeamSharedProject::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamSharedProject shared;
    shared.project = ViewerTeamProjectRef::fromJson(object);
    const ordered_json *backup = teamMember(object, "backup");
    if (backup == nullptr || !backup->is_object())
        invalidTeamData();
    shared.backup = ViewerCloudBackup::fromJson(*backup, shared.project.ownerId);
    // Ties the backup to the project around it; otherwise a record could name one project and
    // carry the revision of another.
    if (shared.backup.projectId != shared.project.projectId)
        invalidTeamData();
    // The list is required, though it may be empty. It is read by hand because it has its own
    // larger limit and holds plain strings instead of records.
    const ordered_json *archived = teamMember(object, "archived_photo_ids");
    if (archived == nullptr || !archived->is_array() || static_cast<qsizetype>(archived->size()) > kMaxArchivedPhotoIds)
        invalidTeamData();
    shared.archivedPhotoIds.reserve(static_cast<qsizetype>(archived->size()));
    for (const ordered_json &element : *archived) {
        if (!element.is_string())
            invalidTeamData();
        QString photoId = QString::fromStdString(element.get_ref<const std::string &>());
        if (photoId.isEmpty() || photoId.size() > kMaxArchivedPhotoIdLength)
            invalidTeamData();
        // A set, so a repeated id collapses into one and the set can be smaller than the array.
        shared.archivedPhotoIds.insert(std::move(photoId));
    }
    shared.teamId = readTeamId(teamMember(object, "team_id"));
    shared.teamName = teamText(teamMember(object, "team_name"), 80);
    // Separate from project.expiresAt, which the project reader takes from "expires_at" in the
    // same object.
    shared.accessExpiresAt = optionalTeamDate(teamMember(object, "access_expires_at"));
    return shared;
}

// The team id comes first because the same project can be shared through two teams; those are two
// shared projects with the same project.identity().
QString ViewerTeamSharedProject::identity() const
{
    return teamId + QLatin1Char('/') + project.identity();
}

ViewerTeamEmailResult ViewerTeamEmailResult::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamEmailResult result;
    result.status = teamEmailStatus(teamMember(object, "status"));
    // Leaves out notSent and failed. As a missing status reads as notSent, a result without a
    // status is refused here too.
    if (result.status != ViewerTeamEmailStatus::sending && result.status != ViewerTeamEmailStatus::sent
        && result.status != ViewerTeamEmailStatus::uncertain)
        invalidTeamData();
    const ordered_json *sentAt = teamMember(object, "sent_at");
    // A sent result must say when. For sending and uncertain the date may be missing, but a
    // malformed one is still refused.
    result.sentAt = result.status == ViewerTeamEmailStatus::sent ? requiredTeamDate(sentAt) : optionalTeamDate(sentAt);
    return result;
}

ViewerTeamMember ViewerTeamMember::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamMember member;
    member.userId = readTeamId(teamMember(object, "user_id"));
    member.email = teamEmail(teamMember(object, "email"));
    member.role = teamEnum<ViewerTeamRole>(teamMember(object, "role"));
    const ordered_json *status = teamMember(object, "status");
    if (status == nullptr || !status->is_string())
        invalidTeamData();
    const std::string &statusText = status->get_ref<const std::string &>();
    // Both words are checked before they become a boolean; otherwise an unknown status would
    // silently read as not active.
    if (statusText != "active" && statusText != "revoked")
        invalidTeamData();
    member.active = statusText == "active";
    member.joinedAt = optionalTeamDate(teamMember(object, "joined_at"));
    optionalTeamDate(teamMember(object, "revoked_at"));
    return member;
}

ViewerTeamGrant ViewerTeamGrant::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamGrant grant;
    grant.userId = readTeamId(teamMember(object, "user_id"));
    grant.ownerId = readTeamId(teamMember(object, "owner_id"));
    grant.projectId = teamText(teamMember(object, "project_id"), 100);
    grant.expiresAt = optionalTeamDate(teamMember(object, "expires_at"));
    return grant;
}

// No date means the grant doesn't run out. The end is exclusive, as with invitations: at the exact
// expiry time the grant is no longer active.
bool ViewerTeamGrant::isActive(Timestamp now) const
{
    return !expiresAt || *expiresAt > now;
}

ViewerTeamAuditEntry ViewerTeamAuditEntry::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamAuditEntry entry;
    // The action and its time are required, so an entry without them refuses the list it is in.
    entry.action = teamText(teamMember(object, "action"), 80);
    entry.createdAt = requiredTeamDate(teamMember(object, "created_at"));
    // Who acted, on whom and on which project are only shown: a broken one is left out.
    entry.actorEmail = shownTeamText(teamMember(object, "actor_email"), 254);
    entry.targetEmail = shownTeamText(teamMember(object, "target_email"), 254);
    entry.projectName = shownTeamText(teamMember(object, "project_name"), 80);
    return entry;
}

// Reads all lists first and then checks that they fit together, so later code can look up a
// grant's member and project and find them.
ViewerTeamAdminSnapshot ViewerTeamAdminSnapshot::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamAdminSnapshot snapshot;
    // A missing team becomes a JSON null, which the team reader refuses like any other non-object.
    snapshot.team = ViewerTeam::fromJson(teamMember(object, "team") ? *teamMember(object, "team") : ordered_json());
    // This snapshot is for owners and admins, so a plain member's role contradicts the reply.
    if (snapshot.team.role == ViewerTeamRole::member)
        invalidTeamData();
    snapshot.members = teamRecords<ViewerTeamMember>(object, "members");
    snapshot.invitations = teamRecords<ViewerTeamInvitation>(object, "invitations");
    snapshot.projects = teamRecords<ViewerTeamProjectRef>(object, "projects");
    snapshot.grants = teamRecords<ViewerTeamGrant>(object, "grants");
    snapshot.audit = teamRecords<ViewerTeamAuditEntry>(object, "audit");
    for (const ViewerTeamInvitation &invitation : std::as_const(snapshot.invitations)) {
        if (invitation.teamId != snapshot.team.id)
            invalidTeamData();
    }
    // The ids go into sets so that each grant takes two lookups instead of a scan of both lists.
    // Revoked members are included, so a grant may still name one.
    QSet<QString> members;
    members.reserve(snapshot.members.size());
    for (const ViewerTeamMember &member : std::as_const(snapshot.members))
        members.insert(member.userId);
    QSet<QString> projects;
    projects.reserve(snapshot.projects.size());
    for (const ViewerTeamProjectRef &project : std::as_const(snapshot.projects))
        projects.insert(project.identity());
    for (const ViewerTeamGrant &grant : std::as_const(snapshot.grants)) {
        // One grant that names an unlisted user or project refuses the whole snapshot. The key
        // must have the same form as ViewerTeamProjectRef::identity.
        if (!members.contains(grant.userId) || !projects.contains(grant.ownerId + QLatin1Char('/') + grant.projectId))
            invalidTeamData();
    }
    return snapshot;
}

// Several grants may cover the same user and project with different expiry times; one active grant
// is enough. The project's name and its own expiry play no part.
bool ViewerTeamAdminSnapshot::hasAccess(const QString &userId, const ViewerTeamProjectRef &project, Timestamp now) const
{
    for (const ViewerTeamGrant &grant : grants) {
        if (grant.userId == userId && grant.ownerId == project.ownerId && grant.projectId == project.projectId
            && grant.isActive(now))
            return true;
    }
    return false;
}

ViewerTeamAccessSource ViewerTeamAccessSource::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamAccessSource source;
    source.teamName = teamText(teamMember(object, "team_name"), 80);
    source.expiresAt = optionalTeamDate(teamMember(object, "expires_at"));
    // The team id must be present and well formed, though the record doesn't keep it.
    readTeamId(teamMember(object, "team_id"));
    return source;
}

ViewerTeamProjectAccessReview ViewerTeamProjectAccessReview::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamProjectAccessReview review;
    // The project fields share the object with the flags and the list of other teams.
    review.project = ViewerTeamProjectRef::fromJson(object);
    review.isOwner = teamBool(teamMember(object, "is_owner"));
    review.otherTeams = teamRecords<ViewerTeamAccessSource>(object, "other_teams");
    review.otherAccessMayExist = teamBool(teamMember(object, "other_access_may_exist"));
    return review;
}

ViewerTeamAccessReview ViewerTeamAccessReview::fromJson(const ordered_json &value)
{
    const ordered_json &object = teamObject(value);
    ViewerTeamAccessReview review;
    review.teamId = readTeamId(teamMember(object, "team_id"));
    review.userId = readTeamId(teamMember(object, "user_id"));
    review.projects = teamRecords<ViewerTeamProjectAccessReview>(object, "projects");
    return review;
}

ViewerTeamOpenedProject::ViewerTeamOpenedProject(ViewerTeamSharedProject project, QString file, ReleaseRoutine release)
    : m_project(std::move(project))
    , m_file(std::move(file))
    , m_release(std::move(release))
{
}

// Swaps in newer details, such as names, expiry times or archived photos, while the downloaded
// file stays. The compared fields pin the revision the file came from; if one differs, the new
// data would describe another package than the one on disk. A failed call leaves the old data in
// place.
void ViewerTeamOpenedProject::updateValidatedProjectMetadata(ViewerTeamSharedProject project)
{
    const ViewerCloudBackup &current = m_project.backup;
    if (m_releaseStarted || project.identity() != m_project.identity() || project.backup.id != current.id
        || project.backup.sha256 != current.sha256 || project.backup.byteLength != current.byteLength
        || project.backup.storagePath != current.storagePath)
        throw ViewerTeamException(ViewerTeamFailure::conflict);
    // Comes after the comparison, because current refers into the object replaced here.
    m_project = std::move(project);
}

QCoro::Task<> ViewerTeamOpenedProject::dispose()
{
    if (m_releaseStarted) {
        // The future is copied into the coroutine, so waiting on it doesn't read the object again.
        const QFuture<void> released = m_released;
        co_await released;
        co_return;
    }
    // Set before anything can suspend, so a second call during the release takes the branch above
    // and metadata updates are refused from now on.
    m_releaseStarted = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_released = promise->future();
    // A copy kept in the coroutine, so the routine and whatever it captured last until it ends.
    // Nothing after the await touches a member, so the release can finish even if the object is
    // destroyed meanwhile.
    ReleaseRoutine release = m_release;
    if (release) {
        try {
            co_await release();
        } catch (...) {
            // Releasing never fails on its own; what the routine could not delete stays behind.
        }
    }
    // Reached after success, after an exception and when there is no routine, so callers waiting
    // on the future resume in each case.
    promise->finish();
}
