// Where this build's files lie: the checkout, its sample project and the programs it built. They are
// compiled into a unit of their own, so no other object depends on the checkout's location.
#pragma once

#include <QString>

QString builtSourceRoot();
QString builtSampleProject();
QString builtViewerProgram();
QString builtDevCloudProgram();
QString builtPdfWorkerProgram();
