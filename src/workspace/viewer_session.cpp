/*
 * Answers small questions about workspace tabs: unsaved edits, the title, the paths to reopen and
 * whether an invitation id is usable.
 */
#include "src/workspace/viewer_session.h"

#include <QRegularExpression>

bool ViewerSession::isDirty() const
{
    for (const auto &editor : state.editors)
        if (editor && editor->isDirty())
            return true;
    return false;
}

QString viewerSessionTitle(const ViewerProjectPackage *package, const QString &path)
{
    if (package)
        return package->project.name;
    // Both separators count. Without either, both searches give -1, so mid(0) returns the whole
    // path.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

QStringList viewerOpenPaths(const QList<std::shared_ptr<ViewerSession>> &sessions, int activeIndex)
{
    QStringList paths;
    for (const auto &session : sessions)
        if (!session->state.sharedProject)
            paths.append(session->path);
    // An index outside the list, such as -1 for no active tab, leaves the tab order as it is.
    // Otherwise paths a, b, c with a active become b, c, a.
    if (activeIndex >= 0 && activeIndex < sessions.size() && !sessions[activeIndex]->state.sharedProject) {
        const QString active = sessions[activeIndex]->path;
        paths.removeAt(paths.indexOf(active));
        paths.append(active);
    }
    return paths;
}

std::optional<QString> viewerPendingInvitationId(const std::optional<QString> &invitationId)
{
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // An id with upper-case digits or surrounding spaces is refused, not normalized.
    if (invitationId && invitationId->size() == 36 && uuid.match(*invitationId).hasMatch())
        return invitationId;
    return std::nullopt;
}
