/*
 * TovCli.h - the command-line mode: one operation run against the headless
 * field store, the fields printed, the outcome as exit status.
 */

#pragma once

#include <QString>

#include <string>
#include <vector>

#include <optional>

/* Exit status of a command line that cannot be understood. */
inline constexpr int kTovCliUsageError = 64;
/* Exit status when the window cannot open: no display to show it on. */
inline constexpr int kTovCliNoDisplay = 69;

/* The text of --help, for the program as it was called ("tovira-maintenance"). */
std::string TovCliUsage(const std::string &program = "maintenance");

/*
 * The command line before anything starts: --help, --version, an unknown option
 * and a window start without a display are answered here (texts into out and err)
 * with the exit status; no value means the program goes on (--cli or the window).
 * env looks up an environment variable (null when unset).
 */
std::optional<int> TovCliPreflight(int argc, char **argv, std::string &out, std::string &err,
                                   const char *(*env)(const char *) = nullptr);

/*
 * Makes a failing start of Qt's platform (no display reachable) end the program
 * with a message and kTovCliNoDisplay instead of an abort.
 */
void TovCliGuardPlatformStart(const char *program);

/* A field's text for printing: ESC, CR, LF as \e \r \n, other control and non-ASCII bytes as \xHH.
 */
std::string TovEscapeText(const QString &text);

/*
 * Runs "--cli" with these arguments (those after "--cli"): the fields are printed
 * into out, messages into err; returns the exit status.
 */
int TovCliRun(const std::vector<std::string> &args, std::string &out, std::string &err);
