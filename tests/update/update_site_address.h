#pragma once

// The address of the update site the tests' shipped policies trust.

#include <QString>
#include <QUrl>

namespace update_site {

inline const QUrl kSite(QStringLiteral("https://updates.zorvel.example"));

} // namespace update_site
