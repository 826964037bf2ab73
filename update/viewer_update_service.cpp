#include "update/viewer_update_service.h"

QCoro::Task<QStringList> ViewerUpdateService::consumeRelaunchPaths()
{
    co_return QStringList();
}
