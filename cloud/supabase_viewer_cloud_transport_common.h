#pragma once

// Values shared by the source files of SupabaseViewerCloudTransport.

#include <QString>

namespace supabase_transport {

inline constexpr const char *kBucket = "zorvel-project-backups";

inline QString closedText()
{
    return QStringLiteral("Zorvel Cloud window is closed.");
}

} // namespace supabase_transport
