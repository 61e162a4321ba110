/*
 * TovAppValues.h - the one place where the values of the app's attributes
 * are checked: vendor attributes against the printer's supported values,
 * track data against what the track command can carry, names against
 * IPP's length.  Every way in (a job request, a printer's defaults over IPP
 * or the web page, the state file) goes through these checks, so no value
 * that the filter would misread reaches its options or the state file.
 */

#ifndef TOVAPPVALUES_H
#define TOVAPPVALUES_H

#include "TovAppOptions.h"

#include <string>

/* The vendor attribute of a name (without "-default"); nullptr if not ours. */
const TovVendorOption *TovAppFindVendorOption(const char *name);

/* Track 0 to 2 of a track data attribute name; -1 if it is not one. */
int TovAppTrackIndex(const char *name);

/*
 * Whether 'value' is one of the printer's values of the vendor attribute:
 * a keyword of its -supported list, or an integer within its -supported
 * range.  'driverAttrs' are the printer's driver attributes.  Writes why not
 * into 'why'.
 */
bool TovAppVendorValueValid(ipp_t *driverAttrs, const TovVendorOption &opt, const char *value,
                            std::string &why);

/*
 * The exact characters of a track data attribute: its text, name, keyword
 * or octetString value, or an integer in decimal; false (and why) for any
 * other form or more than one value.  The characters are not yet checked.
 */
bool TovAppTrackText(ipp_attribute_t *attr, std::string &text, std::string &why);

/* An attribute's value as IPP text (several values comma-separated); the
   empty text for none. */
std::string TovAppValueText(ipp_attribute_t *attr);

/* The sides keyword of PAPPL's value ("one-sided" for any other), and the
   value of a keyword (false for one that is not a sides keyword). */
const char *TovAppSidesKeyword(pappl_sides_t sides);
bool TovAppSidesValue(const std::string &keyword, pappl_sides_t &sides);

/* Whether a text holds a byte below 0x20 or 0x7f. */
bool TovAppHasControlByte(const char *text, std::size_t length);

/* Longest name value (job-name, document-name) IPP allows, in octets. */
constexpr std::size_t kTovMaxNameOctets = 255;

/* Longest such name on a printer with a file:// device, whose file is named
   after the job. */
constexpr std::size_t kTovMaxFileDeviceName = 240;

/* The text cut to at most 'max' octets, at a UTF-8 character boundary. */
std::string TovAppCutUtf8(const std::string &text, std::size_t max);

#endif
