/*
 * CupsdTest.cpp - jobs through a real cupsd of the test's own: a queue per
 * model added with lpadmin, the sample card submitted with lp and options,
 * waited for, and the printer stream that the backend received checked; a
 * job cancelled in the middle of its panels ends cleanly.
 */

#include "CupsHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{

using tovcups::Options;
using tovcups::PrinterStream;
namespace sample = tovcups::sample;

/* A cupsd with one queue per model and one queue whose backend never reads. */
class Spooler : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(server.Start(why)) << why;
        for (const char *model : {"tovmarl", "tovhero", "tovospr", "tovkest"})
            ASSERT_TRUE(
                server.AddQueue(model, tovcups::PpdPath(std::string(model) + ".ppd"), false, why))
                << why;
        ASSERT_TRUE(server.AddQueue("held", tovcups::PpdPath("tovmarl.ppd"), true, why)) << why;
    }

    /* The job's log lines that tell of a program of its chain failing. */
    std::vector<std::string> Failures(int job) const
    {
        std::vector<std::string> failures;
        for (const std::string &line : server.JobLog(job))
            if (line.find("stopped with status") != std::string::npos ||
                line.find("crashed") != std::string::npos)
                failures.push_back(line);
        return failures;
    }

    /* The job's filter line in the cupsd log: how rastertotovira ended. */
    std::string FilterEnd(int job) const
    {
        for (const std::string &line : server.JobLog(job))
            if (line.find("/rastertotovira) ") != std::string::npos) return line;
        return "";
    }

    /* The job's lines that cupsd logged at error level. */
    std::vector<std::string> ErrorLines(int job) const
    {
        std::vector<std::string> errors;
        for (const std::string &line : server.JobLog(job))
            if (line.rfind("E ", 0) == 0) errors.push_back(line);
        return errors;
    }

    /* The page_log lines of a job ("queue user job-id [time] page copies ..."). */
    std::vector<std::string> PageLog(const std::string &queue, int job) const
    {
        std::vector<std::string> pages;
        const std::string start = queue + " ";
        const std::string id = " " + std::to_string(job) + " ";
        for (const std::string &line :
             tovtest::lines(tovtest::readFile(server.dir() + "/log/page_log")))
            if (line.rfind(start, 0) == 0 && line.find(id) != std::string::npos)
                pages.push_back(line);
        return pages;
    }

    tovcups::CupsServer server;
};

/* One job: queue, sample file, lp options, copies, and the checks of its stream. */
struct SpoolerJob {
    const char *queue;
    const char *input;
    Options options;
    int copies;
    std::function<void(const PrinterStream &)> check;
};

TEST_F(Spooler, EveryModelPrintsTheSampleCardWithTheChosenOptions)
{
    const SpoolerJob jobs[] = {
        {"tovmarl",
         "sample-card.pdf",
         {{"sides", "two-sided-long-edge"},
          {"MediaColor", "ymcko"},
          {"ColorSmooth", "VeryHight"},
          {"BlackIn", "All"},
          {"Track2Data", "12345"}},
         1,
         [](const PrinterStream &s) {
             EXPECT_TRUE(
                 s.HasCommands({"\033Pr;ymcko\r", "\033Ss\r", "\033Sr\r", "\033Dm;2;12345\r"}));
             ASSERT_NE(s.Side(1, false), nullptr);
             ASSERT_NE(s.Side(1, true), nullptr);
             EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y128 m128 c128 k o");
             EXPECT_EQ(s.PanelList(*s.Side(1, true)), "y128 m128 c128 k o");
             const auto front = s.Ink(*s.Side(1, false), 'k');
             EXPECT_EQ(tovcups::InkInside(front, sample::kBlack, 255), 1.0);
             EXPECT_EQ(tovcups::InkOutside(front, sample::kBlack, 1), 0.0);
             const auto back = s.Ink(*s.Side(1, true), 'k');
             EXPECT_EQ(tovcups::InkInside(back, sample::kBackBlack, 255), 1.0);
             EXPECT_EQ(tovcups::InkOutside(back, sample::kBackBlack, 1), 0.0);
             EXPECT_EQ(s.Commands().back(), "\033Se\r");
         }},
        {"tovhero",
         "sample-card.png",
         {{"MediaType", "Feeder"}, {"MediaColor", "k"}, {"TreatementK", "LM"}},
         2,
         [](const PrinterStream &s) {
             /* Two copies of a one-sided card: the printer makes the second. */
             EXPECT_TRUE(s.HasCommands({"\033Pmi;F\r"}));
             EXPECT_TRUE(s.HasCommands({"\033Se\r", "\033Sc;1\r"}));
             ASSERT_EQ(s.stream().sides.size(), 1u);
             EXPECT_EQ(s.PanelList(s.stream().sides[0]), "k");
             const auto k = s.Ink(s.stream().sides[0], 'k');
             /* Threshold at grey 126: black prints, mid-grey (128) does not. */
             EXPECT_EQ(tovcups::InkInside(k, sample::kBlack, 255), 1.0);
             EXPECT_EQ(tovcups::InkInside(k, sample::kGrey, 1), 0.0);
             EXPECT_EQ(tovcups::InkInside(k, sample::kYellow, 1), 0.0);
         }},
        {"tovospr",
         "sample-card.pdf",
         {{"MediaType", "Alter"},
          {"OutputType", "AlterH"},
          {"ColorSmooth", "Hight"},
          {"OverlayPannel", "SCI"},
          {"Coercivity", "HiCo"},
          {"Track1Data", "TOVIRA"},
          {"Track3Data", "42"}},
         1,
         [](const PrinterStream &s) {
             ASSERT_FALSE(s.Commands().empty());
             EXPECT_EQ(s.Commands()[0], "\033Pmc;h\r");
             EXPECT_TRUE(s.HasCommands({"\033Piem;3;3\r"}));
             EXPECT_TRUE(
                 s.HasCommands({"\033Ss\r", "\033Sr\r", "\033Dm;1;TOVIRA\r", "\033Dm;3;42\r"}));
             /* Two pages, one-sided: two cards, each with its track data. */
             ASSERT_NE(s.Side(2, false), nullptr);
             EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y64 m64 c64 o");
             /* SCI: rows 71 to 307, columns 329 to 541 left open = design
              * x 71..307, y 106..318. */
             const auto o = s.Ink(*s.Side(1, false), 'o');
             EXPECT_EQ(tovcups::InkInside(o, {71, 106, 237, 213}, 1, 0), 0.0);
             EXPECT_EQ(tovcups::InkOutside(o, {71, 106, 237, 213}, 255, 0), 1.0);
         }},
    };

    std::vector<int> ids;
    for (const SpoolerJob &job : jobs) {
        std::string why;
        const int id =
            server.Submit(job.queue, tovcups::SamplePath(job.input), job.options, why, job.copies);
        ASSERT_GT(id, 0) << job.queue << ": " << why;
        ids.push_back(id);
    }
    for (std::size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(std::string(jobs[i].queue) + " job " + std::to_string(ids[i]));
        EXPECT_EQ(server.WaitJob(ids[i]), "completed");
        EXPECT_NE(FilterEnd(ids[i]).find("exited with no errors"), std::string::npos)
            << FilterEnd(ids[i]);
        EXPECT_EQ(Failures(ids[i]), std::vector<std::string>{});
        /* A good job logs no error, and its pages reach the page accounting. */
        EXPECT_EQ(ErrorLines(ids[i]), std::vector<std::string>{});
        /* The page_log total is what the filter's page lines announced. */
        int announced = 0;
        for (const std::string &line : server.JobLog(ids[i]))
            if (const auto at = line.find("] PAGE: "); at != std::string::npos)
                announced += std::atoi(line.c_str() + line.find(' ', at + 8));
        EXPECT_GT(announced, 0);
        const auto pageLines = PageLog(jobs[i].queue, ids[i]);
        ASSERT_EQ(pageLines.size(), 1u) << tovtest::readFile(server.dir() + "/log/page_log");
        EXPECT_NE(pageLines[0].find("] total " + std::to_string(announced) + " "),
                  std::string::npos)
            << pageLines[0];
        const PrinterStream s(server.Output(ids[i]));
        ASSERT_TRUE(s.ok()) << s.error();
        jobs[i].check(s);

        /* The queue's state message is no error line of the job. */
        const auto state = server.Client({"/usr/bin/lpstat", "-l", "-p", jobs[i].queue});
        for (const std::string &line : tovtest::lines(state.out)) {
            const std::string message = line.substr(
                line.find_first_not_of(" \t") == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(" \t"));
            if (message.empty()) continue;
            for (const std::string &logged : server.JobLog(ids[i]))
                if (logged.rfind("E ", 0) == 0 && logged.size() >= message.size() &&
                    logged.compare(logged.size() - message.size(), message.size(), message) == 0)
                    ADD_FAILURE() << "state message from an error line: " << logged;
        }
    }
}

TEST_F(Spooler, CardActionJobCompletesAndLeavesTheQueueRunning)
{
    /* A card action reads no page: the raster from an image must still be
     * taken whole, or the conversion filter before it fails and stops the queue. */
    std::string why;
    const int job = server.Submit("tovkest", tovcups::SamplePath("sample-card.png"),
                                  {{"EjectCard", "Eject"}}, why);
    ASSERT_GT(job, 0) << why;
    EXPECT_EQ(server.WaitJob(job), "completed");
    EXPECT_EQ(Failures(job), std::vector<std::string>{});
    const PrinterStream s(server.Output(job));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(s.stream().sides.empty());
    ASSERT_FALSE(s.Commands().empty());
    EXPECT_EQ(s.Commands().back(), "\033Se\r");
    const auto state = server.Client({"/usr/bin/lpstat", "-p", "tovkest"});
    EXPECT_NE(state.out.find("idle"), std::string::npos) << state.out;
}

TEST_F(Spooler, CancelledJobEndsCleanlyAndTheNextJobPrints)
{
    std::string why;
    const int held = server.Submit("held", tovcups::SamplePath("sample-card.pdf"),
                                   {{"sides", "two-sided-long-edge"}}, why);
    ASSERT_GT(held, 0) << why;
    /* The backend reads nothing, so the filter is held writing its panels. */
    ASSERT_TRUE(server.WaitBackendStarted(held));
    const auto cancel = server.Client({"/usr/bin/cancel", "held-" + std::to_string(held)});
    ASSERT_EQ(cancel.exitCode, 0) << cancel.err;
    EXPECT_EQ(server.WaitJob(held), "canceled");
    EXPECT_TRUE(server.WaitJobLog(held, "/rastertotovira) "));
    const std::string end = FilterEnd(held);
    EXPECT_NE(end, "") << "the filter has not ended";
    EXPECT_EQ(end.find("crashed"), std::string::npos) << end;
    EXPECT_TRUE(server.Running());

    const int next = server.Submit("tovmarl", tovcups::SamplePath("sample-card.png"), {}, why);
    ASSERT_GT(next, 0) << why;
    EXPECT_EQ(server.WaitJob(next), "completed");
    EXPECT_EQ(Failures(next), std::vector<std::string>{});
    const PrinterStream s(server.Output(next));
    EXPECT_TRUE(s.ok()) << s.error();
}

} // namespace
