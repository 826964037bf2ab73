#include "contract/private_folder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray withoutTrailingSlashes(QByteArray path)
{
    // "folder/" would resolve a symbolic link in the folder's place.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Creates the folder and its missing parents (0700); an existing one only has to be a folder.
int createFolderChain(const QByteArray &path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int parentError = createFolderChain(path.left(slash)))
            return parentError;
    }
    if (::mkdir(path.constData(), 0700) == 0)
        return 0;
    // Someone else may have made it meanwhile; the caller checks what is there.
    return errno == EEXIST ? 0 : errno;
}

} // namespace

int checkPrivateFolder(const QByteArray &nativePath)
{
    const QByteArray path = withoutTrailingSlashes(nativePath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode))
        return ELOOP;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPERM;
    return 0;
}

int ensurePrivateFolder(const QByteArray &nativePath)
{
    const QByteArray path = withoutTrailingSlashes(nativePath);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int parentError = createFolderChain(path.left(slash)))
            return parentError;
    }
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        if (errno != ENOENT)
            return errno;
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return checkPrivateFolder(path);
}
