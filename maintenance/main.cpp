/*
 * main.cpp - entry of the maintenance utility.
 */

#include "TovCli.h"
#include "TovMaintenance.h"

#include <cstdio>

/*
 * 'main()' - answers --help, --version and a wrong command line at once, then
 * runs --cli or starts the window.
 */
int main(int argc, char **argv)
{
    std::string out, err;
    if (const std::optional<int> status = TovCliPreflight(argc, argv, out, err)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return *status;
    }
    TovCliGuardPlatformStart(argc > 0 ? argv[0] : nullptr);
    return MaintenanceMain(argc, argv);
}
