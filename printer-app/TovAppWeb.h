/*
 * TovAppWeb.h - what the web pages offer the rest of the printer
 * application: reading a printer's identification over its device and
 * showing it in the printer's IPP attributes, and the words for the vendor
 * attributes (TovAppStrings.cpp).
 */

#ifndef TOVAPPWEB_H
#define TOVAPPWEB_H

#include "TovAppWebOps.h"

#include <TovMaintenanceOps.h>
#include <pappl/pappl.h>

#include <string>
#include <vector>

/*
 * Shows identification answers in the printer's IPP attributes:
 * printer-make-and-model from the type (Rtp), printer-serial-number (Rsn) and
 * printer-firmware-string-version (Rfv).
 */
void TovAppWebApplyIdentity(pappl_printer_t *printer, const TovIdentity &identity);

/* One value of a vendor attribute in words. */
struct TovSettingValue {
    const char *keyword; /* the IPP keyword, e.g. "ymcko" */
    const char *text;    /* its name, the PPD's choice text */
    const char *note;    /* what it does where the name does not say it, or "" */
};

/* One vendor attribute in words. */
struct TovSettingText {
    const char *attr;                    /* the IPP attribute, e.g. "tovira-ribbon" */
    const char *name;                    /* its name, the PPD's option text */
    const char *description;             /* what it does */
    const char *note;                    /* a restriction, or "" */
    std::vector<TovSettingValue> values; /* the named values (keywords, or numbers with a name) */
};

/* Every vendor attribute in words, in the order of the printing defaults page. */
const std::vector<TovSettingText> &TovAppSettingTexts();

/* The words of one vendor attribute, or nullptr. */
const TovSettingText *TovAppFindSettingText(const std::string &attr);

/* The words as a strings file: "attr" = "name"; and "attr.keyword" = "text"; */
std::string TovAppStringsData();

/*
 * Gives PAPPL the words of the vendor attributes as a strings resource, for its
 * printing defaults page and for IPP clients.  Call it before the system runs.
 */
void TovAppWebAddStrings(pappl_system_t *system);

/*
 * Puts a banner on a printer's printing defaults page (printingPath) that links the
 * page explaining the settings (settingsPath), through PAPPL's strings for a path.
 * Once for each path; later calls for the same path keep the first banner.
 */
void TovAppWebAddPrintingBanner(pappl_system_t *system, const std::string &printingPath,
                                const std::string &settingsPath);

#endif
