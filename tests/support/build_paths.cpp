/*
 * Turns the path macros supplied by the build into strings. QStringLiteral needs each to be a
 * string literal, as does the sample path's concatenation.
 */
#include "tests/support/build_paths.h"

QString builtSourceRoot()
{
    return QStringLiteral(ZORVEL_SOURCE_DIR);
}

QString builtSampleProject()
{
    return QStringLiteral(ZORVEL_SOURCE_DIR "/samples/sample-project.zorvel");
}

QString builtViewerProgram()
{
    return QStringLiteral(ZORVEL_VIEWER_PROGRAM);
}

QString builtDevCloudProgram()
{
    return QStringLiteral(ZORVEL_DEVCLOUD_PROGRAM);
}

QString builtPdfWorkerProgram()
{
    return QStringLiteral(ZORVEL_PDF_WORKER_PROGRAM);
}
