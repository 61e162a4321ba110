/*
 * TovOptions.h - the job options: read once per job into the option globals.
 */

#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>
#include <string_view>

/* Upper-cases a NUL-terminated text in place: bytes above 96 (as signed char) lose 32. */
void upper(char *text);

/* True when the text holds a byte below 0x20 or the byte 0x7F. */
bool HasControlBytes(std::string_view text);

/*
 * Adds the track data handed over on an inherited descriptor to the job's
 * options: when TOVIRA_TRACK_FD names one, its text (the spooler's option
 * syntax, Track1Data to Track3Data only) is read to its end.  A job run by
 * the spooler has no such descriptor and keeps its options as given.
 */
int ReadTrackDataDescriptor(int numOptions, cups_option_t **options);

/*
 * Reads the 40 job options in their order (job value, PPD default, built-in
 * default), logs each, prepares the track data and sends the magnetic set-up
 * commands when the magnetic gate is open.
 */
void ReadJobOptions(int numOptions, cups_option_t *options, ppd_file_t *ppd);
