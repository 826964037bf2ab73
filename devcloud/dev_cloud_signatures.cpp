// The declared parameters of the procedures that the loopback back end runs over its models. As
// the schema cache does, a call whose argument names are not exactly those of the declaration
// (an undeclared one, or a declared one left out: none has a default) finds no function.

#include "devcloud/dev_cloud_server.h"

#include <QHash>
#include <QStringList>

#include <vector>

using nlohmann::ordered_json;

namespace {

// Compares the argument names of a procedure call with a fixed table and words the 404 reply for a
// call that does not match. signatureCheck looks the procedure up, sorts both lists of names and
// compares them; on a difference it passes the sorted declaration to functionNotFound, which
// builds the texts and hands them to restError. Only names count here, so a null or a value of the
// wrong type gets past this check. An entry has to change together with its procedure's
// parameters, or calls that use the new names end in 404.
const QHash<QString, std::vector<const char *>> &declaredParameters()
{
    // Built once, on the first call, and shared from then on. Handing out the same object each
    // time matters: signatureCheck compares an iterator from one call with the end from another,
    // which is valid only within one container. An empty list declares a procedure without
    // parameters, which differs from having no entry at all.
    static const QHash<QString, std::vector<const char *>> table = {
        { QStringLiteral("viewer_team_list"), {} },
        { QStringLiteral("viewer_team_shared_projects"), {} },
        { QStringLiteral("viewer_team_resolve_project"), { "p_team_id", "p_owner_id", "p_project_id" } },
        { QStringLiteral("viewer_team_project_preview"), { "p_team_id", "p_owner_id", "p_project_id" } },
        { QStringLiteral("viewer_team_admin_snapshot"), { "p_team_id" } },
        { QStringLiteral("viewer_team_create"), { "p_name" } },
        { QStringLiteral("viewer_team_accept"), { "p_invitation_id" } },
        { QStringLiteral("viewer_team_invite"), { "p_team_id", "p_email", "p_projects" } },
        { QStringLiteral("viewer_team_update_invitation"), { "p_invitation_id", "p_expected_version", "p_projects" } },
        { QStringLiteral("viewer_team_renew_invitation"), { "p_invitation_id", "p_expected_version", "p_projects" } },
        { QStringLiteral("viewer_team_revoke_invitation"), { "p_invitation_id" } },
        { QStringLiteral("viewer_team_prepare_invitation_reminder"), { "p_invitation_id" } },
        { QStringLiteral("viewer_team_attach_project"), { "p_team_id", "p_owner_id", "p_project_id" } },
        { QStringLiteral("viewer_team_set_project_access"),
            { "p_team_id", "p_user_id", "p_owner_id", "p_project_id", "p_allowed" } },
        { QStringLiteral("viewer_team_set_project_access_until"),
            { "p_team_id", "p_user_id", "p_owner_id", "p_project_id", "p_expires_at" } },
        { QStringLiteral("viewer_team_review_member_access"), { "p_team_id", "p_user_id" } },
        { QStringLiteral("viewer_team_set_member"), { "p_team_id", "p_user_id", "p_role" } },
        { QStringLiteral("is_zorvel_viewer_admin"), {} },
        { QStringLiteral("list_zorvel_viewer_users"), { "p_query", "p_offset", "p_limit" } },
        { QStringLiteral("viewer_admin_list_app_invitations"), { "p_query", "p_offset", "p_limit" } },
        { QStringLiteral("viewer_admin_prepare_app_invitation"),
            { "p_invitation_id", "p_recipient_email", "p_recipient_name", "p_personal_message" } },
        { QStringLiteral("admin_review_zorvel_account"), { "p_user_id" } },
        { QStringLiteral("publish_zorvel_viewer_revision"),
            { "p_project_id", "p_project_name", "p_storage_path", "p_revision_key", "p_byte_length", "p_sha256",
                "p_project_updated_at", "p_expected_revision_key", "p_writer_device_id", "p_mutation_kind" } },
        { QStringLiteral("set_zorvel_viewer_archive_item"), { "p_project_id", "p_item_type", "p_item_id", "p_archived" } },
        { QStringLiteral("publish_zorvel_viewer_capture_move"), { "p_request_id", "p_source", "p_target", "p_capture_ids" } },
        { QStringLiteral("publish_zorvel_viewer_preview"),
            { "p_backup_id", "p_project_id", "p_revision_key", "p_storage_path", "p_byte_length", "p_sha256",
                "p_media_type", "p_width", "p_height", "p_capture_count", "p_variant_version" } },
        { QStringLiteral("set_zorvel_viewer_card_image"),
            { "p_project_id", "p_source_backup_id", "p_source_revision_key", "p_capture_id", "p_storage_path",
                "p_byte_length", "p_sha256", "p_media_type", "p_width", "p_height", "p_variant_version",
                "p_expected_generation" } },
        { QStringLiteral("clear_zorvel_viewer_card_image"), { "p_project_id", "p_expected_generation" } },
    };
    return table;
}

// The names come back in sorted order, so two lists can be compared whatever order the caller
// wrote its arguments in. Anything but a JSON object gives an empty list and so counts as a call
// without arguments.
QStringList sortedKeys(const ordered_json &arguments)
{
    QStringList keys;
    if (arguments.is_object()) {
        for (const auto &item : arguments.items())
            keys.append(QString::fromStdString(item.key()));
    }
    keys.sort();
    return keys;
}

} // namespace

// Gives a reply only when the call has to be refused; none means that the names raise no
// objection. Procedures without an entry, those marked missing and those in m_catalogs pass
// without a comparison.
std::optional<DevCloudReply> DevCloudServer::signatureCheck(const QString &procedure, const ordered_json &arguments) const
{
    const auto declared = declaredParameters().constFind(procedure);
    // A canned reply stands in for the whole function, its lookup included.
    if (declared == declaredParameters().constEnd() || m_missingProcedures.contains(procedure)
        || m_catalogs.contains(procedure))
        return std::nullopt;
    // Both sides are sorted before they are compared, so equality means the same names and not the
    // same order. For viewer_team_set_member, a call with p_user_id and p_team_id gives two names
    // against p_role, p_team_id, p_user_id and is refused; adding p_role in any position makes the
    // lists equal.
    QStringList wanted;
    for (const char *name : *declared)
        wanted.append(QString::fromLatin1(name));
    wanted.sort();
    if (sortedKeys(arguments) == wanted)
        return std::nullopt;
    // The list goes along in its sorted form, so the hint shows the parameters alphabetically and
    // not in the table's order.
    return functionNotFound(procedure, arguments, wanted);
}

// Needs no entry in the table: without a declared list the reply is the same except that its hint
// is JSON null.
DevCloudReply DevCloudServer::functionNotFound(
    const QString &procedure, const ordered_json &arguments, const std::optional<QStringList> &declared) const
{
    const QString function = QStringLiteral("public.") + procedure;
    const QStringList keys = sortedKeys(arguments);
    // The message and the details word the arguments differently. With p_a and p_b the message has
    // "(p_a, p_b)" and the details " with parameters p_a, p_b"; with one name the details use the
    // singular, and with none both say " without parameters".
    const QString called = keys.isEmpty() ? QStringLiteral(" without parameters")
                                          : u'(' + keys.join(QStringLiteral(", ")) + u')';
    const QString searched = keys.isEmpty()
        ? QStringLiteral(" without parameters")
        : (keys.size() > 1 ? QStringLiteral(" with parameters ") : QStringLiteral(" with parameter "))
            + keys.join(QStringLiteral(", "));
    // An empty declared list still yields a hint, ending in "()", because the test is whether a
    // list was given and not whether it has names.
    const ordered_json hint = declared
        ? ordered_json((QStringLiteral("Perhaps you meant to call the function ") + function + u'('
              + declared->join(QStringLiteral(", ")) + u')')
                  .toStdString())
        : ordered_json(nullptr);
    // Passing both texts to one arg() call replaces %1 and %2 in a single pass, so a percent
    // sequence inside a procedure or argument name stays as it was sent.
    return restError(404, "PGRST202",
        QStringLiteral("Could not find the function %1%2 in the schema cache").arg(function, called),
        (QStringLiteral("Searched for the function ") + function + searched
            + QStringLiteral(" or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache."))
            .toStdString(),
        hint);
}
