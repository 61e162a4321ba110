/*
 * main.cpp - entry of the maintenance utility.
 */

#include "TovMaintenance.h"

/*
 * 'main()' - starts the utility (window, --cli or --help).
 */
int main(int argc, char **argv)
{
    return MaintenanceMain(argc, argv);
}
