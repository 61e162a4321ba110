/*
 * TovLog.h - the filter's log on standard error and its command output on
 * standard output.
 *
 * Log lines carry the spooler's prefixes: "ERROR: " for error, fatal and
 * info, "DEBUG: " for debug.  fatal also marks the job as failed (STATUS 1).
 */

#pragma once

#include <cstddef>

#define TOV_PRINTF(f, a) __attribute__((format(printf, f, a)))

int error(const char *format, ...) TOV_PRINTF(1, 2);
int fatal(const char *format, ...) TOV_PRINTF(1, 2);
int debug(const char *format, ...) TOV_PRINTF(1, 2);
int info(const char *format, ...) TOV_PRINTF(1, 2);
int output(const char *format, ...) TOV_PRINTF(1, 2);

/* Writes raw bytes (panel blocks, the filler) to standard output in one write. */
std::size_t outputRaw(const void *data, std::size_t size);

/* Log lines for the SIGTERM handler: write(2) only, no stdio, no allocation. */
void signalSafeLog(const char *prefix, const char *message);
