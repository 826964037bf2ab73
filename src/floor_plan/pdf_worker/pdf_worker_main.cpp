// The PDF worker: renders one page of the PDF on its standard input for the viewer, which runs it
// under limits of time and memory (see src/floor_plan/pdf_page_worker.h).

#include "src/floor_plan/pdf_page_worker.h"

#include <QGuiApplication>

#include <vector>

int main(int argc, char **argv)
{
    // No window system: the page is rendered into an image.
    std::vector<char *> arguments { argv[0], const_cast<char *>("-platform"), const_cast<char *>("offscreen") };
    int count = int(arguments.size());
    QGuiApplication application(count, arguments.data());
    return runViewerPdfWorker(argc, argv);
}
