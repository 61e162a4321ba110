/*
 * ProcessTest.cpp - the real maintenance program as a subprocess: --help and
 * the command-line mode over the real USB layer, with no printer attached.
 */

#include "TovTestSupport.h"

#include <gtest/gtest.h>

namespace
{

tovtest::RunResult RunMaintenance(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {TOV_MAINTENANCE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    tovtest::RunOptions options;
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    return tovtest::run(argv, options);
}

TEST(MaintenanceProcess, HelpDocumentsCommandLineMode)
{
    const auto result = RunMaintenance({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *word : {"Usage: maintenance", "--cli iden", "--cli ejec", "--cli exec TEXT",
                             "--cli read [1] [2] [3]", "--cli enco [1=TEXT] [2=TEXT] [3=TEXT]",
                             "--cli upgr FILE", "ID: TEXT", "Exit status"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

/* Without a printer the command-line mode ends with status 1 and shows why in field 130. */
TEST(MaintenanceProcess, CommandLineWithoutPrinter)
{
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--cli", "iden"}, {"--cli", "read", "1"}}) {
        const auto result = RunMaintenance(args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.out.rfind("130: ", 0), 0u) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
    }
}

TEST(MaintenanceProcess, CommandLineUsageErrors)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--cli"}, {"--cli", "eject"}, {"--cli", "exec"}, {"--cli", "read", "0"}}) {
        const auto result = RunMaintenance(args);
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
    }
}

} // namespace
