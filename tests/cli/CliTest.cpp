/*
 * CliTest.cpp - the command lines of tovira-preview and the maintenance
 * utility, run as programs: what they print, where, and their exit status.
 * None of these may open a window or wait for a printer.
 */

#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Runs two command-line programs as child processes and compares each one's exit status, standard
// output and standard error with a table row. The enumerator in a row picks the program, whose
// path comes from a macro; the maintenance tests skip themselves where that macro is not defined.
// The table becomes one test per row. A separate test starts the maintenance window on Qt's
// offscreen platform and expects it to be still running at the time limit.
enum class Program { Preview, Maintenance };

// Rows use designated initializers, so they must name the fields in the order declared here. env
// has a default, so a row may leave it out.
struct CliCase {
    const char *name;
    Program program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env = {}; /* "" unsets */
    int status;
    std::string out; /* text standard output holds; empty: output must be empty */
    std::string err; /* text standard error holds; empty: must be empty */
};

// GoogleTest finds this through the namespace of CliCase, so the two must stay together; without
// it a failure would dump the row's bytes.
void PrintTo(const CliCase &c, std::ostream *os)
{
    *os << c.name;
}

/* No display at all: what a server or a CI machine gives the program. */
const std::map<std::string, std::string> kNoDisplay = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

// The newline is part of the match, so nothing may follow the version: were TOV_VERSION 1.2, a
// program that prints 1.2.1 would fail.
const std::string kVersionLine = std::string(" ") + TOV_VERSION + "\n";

class Cli : public ::testing::TestWithParam<CliCase>
{
};

TEST_P(Cli, AnswersWithItsStatusAndTexts)
{
    const CliCase &c = GetParam();
    std::string path;
    if (c.program == Program::Preview) {
        path = TOV_PREVIEW_PATH;
    } else {
#ifdef TOV_MAINTENANCE_PATH
        path = TOV_MAINTENANCE_PATH;
#else
        // The skip returns from the test body, so the run below is not reached with an empty path.
        GTEST_SKIP() << "the maintenance utility is not built (TOVIRA_BUILD_MAINTENANCE=OFF)";
#endif
    }
    // The path comes first, then the row's arguments in order; a row without arguments starts the
    // bare program, which asks for the window.
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    tovtest::RunOptions options;
    options.env = c.env;
    // A program that wrongly opens a window or waits is killed at this limit and then fails the
    // signal check.
    options.timeoutSeconds = 60;
    const tovtest::RunResult r = tovtest::run(argv, options);
    // These checks are EXPECT, not ASSERT, so one run reports a wrong status together with wrong
    // texts.
    EXPECT_EQ(r.signal, 0) << "ended by a signal; stderr: " << r.err;
    EXPECT_EQ(r.exitCode, c.status) << "stdout: " << r.out << "\nstderr: " << r.err;
    // The empty case needs its own branch: a search for an empty text succeeds at position 0 of
    // whatever was printed, so it would pass on unwanted output.
    if (c.out == "")
        EXPECT_EQ(r.out, "");
    else
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.err == "")
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// The row's name ends the test's name, as in
// Programs/Cli.AnswersWithItsStatusAndTexts/PreviewHelp, so it must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, Cli,
    ::testing::Values(
        CliCase{.name = "PreviewHelp",
                .program = Program::Preview,
                .args = {"--help"},
                .status = 0,
                .out = "usage: tovira-preview",
                .err = ""},
        CliCase{.name = "PreviewShortHelp",
                .program = Program::Preview,
                .args = {"-h"},
                .status = 0,
                .out = "--version",
                .err = ""},
        CliCase{.name = "PreviewVersion",
                .program = Program::Preview,
                .args = {"--version"},
                .status = 0,
                .out = "tovira-preview" + kVersionLine,
                .err = ""},
        CliCase{.name = "PreviewUnknownOption",
                .program = Program::Preview,
                .args = {"--bogus"},
                .status = 64,
                .out = "",
                .err = "unknown option \"--bogus\""},
        CliCase{.name = "PreviewTwoFiles",
                .program = Program::Preview,
                .args = {"a", "b"},
                .status = 64,
                .out = "",
                .err = "usage: tovira-preview"},
        CliCase{.name = "PreviewOutputWithoutDirectory",
                .program = Program::Preview,
                .args = {"-o"},
                .status = 64,
                .out = "",
                .err = "-o needs a directory"},
        CliCase{.name = "MaintenanceHelp",
                .program = Program::Maintenance,
                .args = {"--help"},
                .env = kNoDisplay,
                .status = 0,
                .out = "--version",
                .err = ""},
        CliCase{.name = "MaintenanceVersion",
                .program = Program::Maintenance,
                .args = {"--version"},
                .env = kNoDisplay,
                .status = 0,
                .out = "maintenance" + kVersionLine,
                .err = ""},
        CliCase{.name = "MaintenanceUnknownOption",
                .program = Program::Maintenance,
                .args = {"--bogus"},
                .env = kNoDisplay,
                .status = 64,
                .out = "",
                .err = "unknown argument \"--bogus\""},
        CliCase{.name = "MaintenanceUnknownWord",
                .program = Program::Maintenance,
                .args = {"iden"},
                .env = kNoDisplay,
                .status = 64,
                .out = "",
                .err = "Usage: maintenance"},
        CliCase{.name = "MaintenanceWindowWithoutDisplay",
                .program = Program::Maintenance,
                .args = {},
                .env = kNoDisplay,
                .status = 69,
                .out = "",
                .err = "no display to open the window on"},
        /* A display that is named but cannot be reached: Qt's platform fails to start. */
        CliCase{.name = "MaintenanceWindowUnreachableDisplay",
                .program = Program::Maintenance,
                .args = {},
                .env = {{"DISPLAY", ":7031"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}},
                .status = 69,
                .out = "",
                .err = "no display to open the window on"},
        CliCase{.name = "MaintenanceCliStillRunsWithoutDisplay",
                .program = Program::Maintenance,
                .args = {"--cli", "exec"},
                .env = kNoDisplay,
                .status = 64,
                .out = "",
                .err = "exec takes one argument"}),
    [](const ::testing::TestParamInfo<CliCase> &info) { return std::string(info.param.name); });

/* With a display the window still starts: on Qt's offscreen platform it keeps
 * running until it is ended (here by the time limit), rather than failing. */
TEST(MaintenanceWindow, StartsWhenThereIsADisplay)
{
#ifndef TOV_MAINTENANCE_PATH
    GTEST_SKIP() << "the maintenance utility is not built (TOVIRA_BUILD_MAINTENANCE=OFF)";
#else
    tovtest::RunOptions options;
    options.env = kNoDisplay;
    // This replaces the entry that kNoDisplay unsets; DISPLAY and WAYLAND_DISPLAY stay unset, so
    // no real screen is used.
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    // A passing run takes the whole five seconds, because the window is not expected to end by
    // itself.
    options.timeoutSeconds = 5;
    const tovtest::RunResult r = tovtest::run({TOV_MAINTENANCE_PATH}, options);
    // Signal 9 is the kill at the time limit. A program that exits early, even with status 0,
    // fails here.
    EXPECT_EQ(r.signal, 9) << "status " << r.exitCode << "; stderr: " << r.err;
    EXPECT_EQ(r.err.find("no display"), std::string::npos) << r.err;
#endif
}

} // namespace
