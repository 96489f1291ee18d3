// The program as started: the command line. It links neither Qt Gui nor Widgets, so its runs and
// every worker start and stay small; with no subcommand it becomes the window program.
#include "app/StandardStreams.h"
#include "app/WindowHandOver.h"
#include "program/CommandLine.h"

int main(int argc, char** argv)
{
    using namespace tovrel;
    keepStandardStreamsOpen();
    if (const auto exitCode = CommandLine::run(argc, argv))
        return *exitCode;
    return handOverToWindow(argv);
}
