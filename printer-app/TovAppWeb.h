/*
 * TovAppWeb.h - what the maintenance pages offer the rest of the printer
 * application: reading a printer's identification over its device and
 * showing it in the printer's IPP attributes.
 */

#ifndef TOVAPPWEB_H
#define TOVAPPWEB_H

#include "TovAppWebOps.h"

#include <pappl/pappl.h>

#include <string>

/*
 * Reads the identification answers (the "iden" exchange) over the printer's
 * device and, when all came, shows them in the printer's IPP attributes.
 * False with a message when the device is busy or cannot be opened, or an
 * exchange failed.  Blocks while the printer answers (up to about 10 s per
 * command when it stays silent); never call it from a job's thread.
 */
bool TovAppWebReadIdentity(pappl_printer_t *printer, tovweb::Identity &identity,
                           std::string &message);

/*
 * Shows identification answers in the printer's IPP attributes:
 * printer-make-and-model from the type (Rtp), printer-serial-number (Rsn) and
 * printer-firmware-string-version (Rfv).
 */
void TovAppWebApplyIdentity(pappl_printer_t *printer, const tovweb::Identity &identity);

#endif
