#include "contract/private_folder.h"

#include <cerrno>
#include <sys/stat.h>

int ensurePrivateFolder(const QByteArray &path)
{
    struct stat status{};
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int parentError = ensurePrivateFolder(path.left(slash)))
            return parentError;
    }
    if (::mkdir(path.constData(), 0700) == 0)
        return 0;
    const int error = errno;
    // Someone else may have made it meanwhile.
    return error == EEXIST && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) ? 0 : error;
}
