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
class CommandLineWithoutPrinterTest : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(CommandLineWithoutPrinterTest, EndsWithStatusOne)
{
    const auto result = RunMaintenance(GetParam());
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out.rfind("130: ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
}

INSTANTIATE_TEST_SUITE_P(MaintenanceProcess, CommandLineWithoutPrinterTest,
                         ::testing::Values(std::vector<std::string>{"--cli", "iden"},
                                           std::vector<std::string>{"--cli", "read", "1"}));

/* A command line that cannot be understood: status 64, the reason on standard error. */
class CommandLineUsageErrorTest : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(CommandLineUsageErrorTest, EndsWithStatus64)
{
    const auto result = RunMaintenance(GetParam());
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_TRUE(result.out.empty());
    EXPECT_FALSE(result.err.empty());
}

INSTANTIATE_TEST_SUITE_P(MaintenanceProcess, CommandLineUsageErrorTest,
                         ::testing::Values(std::vector<std::string>{"--cli"},
                                           std::vector<std::string>{"--cli", "eject"},
                                           std::vector<std::string>{"--cli", "exec"},
                                           std::vector<std::string>{"--cli", "read", "0"}));

} // namespace
