// The whole package reader: the input is written to a ".zorvel" file and opened. Every opening
// must end with a package or a refusal, and a refusal must leave no extraction folder behind.

#include "contract/file_system_exception.h"
#include "fuzz/fuzz_support.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_package_exception.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdlib>

using namespace fuzz_support;

namespace {

// A private temporary folder for this process; extraction folders are made in it too.
QString g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("TZ", "Europe/Ljubljana");
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/zorvel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        fault("no temporary folder", pattern.toStdString());
    g_folder = QString::fromLocal8Bit(pattern);
    qputenv("TMPDIR", pattern);
    std::atexit([] { QDir(g_folder).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = g_folder + QStringLiteral("/input.zorvel");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fault("cannot write the input file", path.toStdString());
    }
    bool opened = false;
    try {
        opened = ZorvelViewerPackageReader::openBlocking(path) != nullptr;
    } catch (const ViewerPackageException &) {
    } catch (const FileSystemException &) {
    }
    // The package, when one was opened, has gone again and taken its folder with it.
    const QStringList left = QDir(g_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (left != QStringList{QStringLiteral("input.zorvel")})
        fault(opened ? "an opened package left its folder behind" : "a refused package left a folder behind",
              left.join(u' ').toStdString());
    return 0;
}
