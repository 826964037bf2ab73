#pragma once

// The administrator check of a settings entry: the entry is hidden while a check runs and shown only
// after a check that answered true for the account that is still signed in (its id taken before and
// compared after the check); a failure counts as false, and a check that a newer one has overtaken
// changes nothing. A check runs when bound, at every account event, and whenever the owner asks (after
// its dialog closes). UI thread.

#include "src/admin/viewer_cloud_administration.h"

#include <QObject>
#include <QPointer>
#include <qcorotask.h>

class QWidget;

// The id of the account signed in to `administration`; none without one (or with an empty id).
std::optional<QString> viewerAdminSignedInId(const ViewerAdministration *administration);

class ViewerAdminEntryCheck : public QObject
{
    Q_OBJECT

public:
    // Shows and hides `entry`, which also owns the check.
    explicit ViewerAdminEntryCheck(QWidget *entry);
    ~ViewerAdminEntryCheck() override;

    // Follows the account changes of `administration` (none: the entry stays hidden) and checks.
    void bind(ViewerAdministration *administration);
    QCoro::Task<> verify();
    // The entry closes: a running check changes nothing.
    void close();

    ViewerAdministration *administration() const { return m_administration; }
    // What the entry's dialog opens over: the dialog that holds the entry, else its window.
    QWidget *dialogContext() const;
    int generation() const { return m_generation; }

private:
    QWidget *m_entry;
    QPointer<ViewerAdministration> m_administration;
    QMetaObject::Connection m_subscription;
    int m_generation = 0;
    bool m_closed = false;
};
