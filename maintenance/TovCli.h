/*
 * TovCli.h - the command-line mode: one operation run against the headless
 * field store, the fields printed, the outcome as exit status.
 */

#pragma once

#include <QString>

#include <string>
#include <vector>

/* Exit status of a command line that cannot be understood. */
inline constexpr int kTovCliUsageError = 64;

/* The text of --help. */
std::string TovCliUsage();

/* A field's text for printing: ESC, CR, LF as \e \r \n, other control and non-ASCII bytes as \xHH.
 */
std::string TovEscapeText(const QString &text);

/*
 * Runs "--cli" with these arguments (those after "--cli"): the fields are printed
 * into out, messages into err; returns the exit status.
 */
int TovCliRun(const std::vector<std::string> &args, std::string &out, std::string &err);
