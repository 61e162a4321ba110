/*
 * TovAppWeb.cpp - the maintenance pages of each printer in the web interface.
 */

#include "TovApp.h"

/*
 * 'TovAppAddMaintenancePages()' - Register the printer's maintenance pages.
 */

void TovAppAddMaintenancePages(pappl_system_t *system, pappl_printer_t *printer)
{
    (void)system;
    (void)printer;
}
