/*
 * TovLog.h - the filter's log on standard error and its command output on
 * standard output.
 *
 * Log lines carry the spooler's prefixes: "ERROR: " for error and fatal,
 * "INFO: " for info, "DEBUG: " for debug; the page accounting line has none.
 * fatal also marks the job as failed (its STATUS 1).  Track data never reach
 * the log: every line has them masked (MaskTrackData).
 */

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#define TOV_PRINTF(f, a) __attribute__((format(printf, f, a)))

struct Job;

int error(const char *format, ...) TOV_PRINTF(1, 2);
int fatal(Job &job, const char *format, ...) TOV_PRINTF(2, 3);
int debug(const char *format, ...) TOV_PRINTF(1, 2);
int info(const char *format, ...) TOV_PRINTF(1, 2);
int accounting(const char *format, ...) TOV_PRINTF(1, 2);
int output(const char *format, ...) TOV_PRINTF(1, 2);

/*
 * The text with the data of every track-data command replaced by its
 * length: "\eDm;1;<37 characters>\r".  The digits after "Dm;" may be any.
 */
std::string MaskTrackData(std::string_view text);

/* Writes raw bytes (panel blocks, the filler) to standard output in one write. */
std::size_t outputRaw(const void *data, std::size_t size);

/* Log lines for the SIGTERM handler: write(2) only, no stdio, no allocation. */
void signalSafeLog(const char *prefix, const char *message);
