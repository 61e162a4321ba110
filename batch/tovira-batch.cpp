/*
 * tovira-batch.cpp - personalised card runs from a design and a table.
 *
 *   tovira-batch check    checks every row before a card is printed
 *   tovira-batch preview  draws a contact sheet of the cards
 *   tovira-batch print    prints each card once over one or more printers
 */

#include "TovBatch.h"

#include <cstdio>
#include <cstring>

#ifndef TOVIRA_VERSION
#define TOVIRA_VERSION "unknown"
#endif

/*
 * 'main()' - Reads the command line and runs its command.
 */
int main(int argc, char **argv)
{
    tovbatch::CommandLine line;
    std::string error;
    if (!tovbatch::ParseCommandLine(argc - 1, argv + 1, line, error)) {
        std::fprintf(stderr, "tovira-batch: %s\n%s", error.c_str(),
                     tovbatch::UsageText(line.command).c_str());
        return tovbatch::kExitUsage;
    }
    if (line.version) {
        std::printf("tovira-batch %s\n", TOVIRA_VERSION);
        return 0;
    }
    if (line.help) {
        std::fputs(tovbatch::UsageText(line.command).c_str(), stdout);
        return 0;
    }
    if (line.command == "check") return tovbatch::CommandCheck(line);
    if (line.command == "preview") return tovbatch::CommandPreview(line);
    if (line.command == "print") return tovbatch::CommandPrint(line);
    std::fprintf(stderr, "tovira-batch: %s is not in this build\n", line.command.c_str());
    return tovbatch::kExitUsage;
}
