/*
 * JournalTest.cpp - the print run's journal: what it writes and reads back,
 * a last line cut short, journals it refuses, and what a new run decides
 * for each row from the journal and from the printers' answers.
 */

#include "TovBatchJournal.h"
#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace tovbatch;

namespace
{

const std::string kFingerprint(64, 'a');
const std::string kPrinter = "ipp://localhost:8000/ipp/print/card one";

class JournalFile : public ::testing::Test
{
  protected:
    std::string dir = tovtest::tempDir();
    std::string path = dir + "/run.journal";
};

TEST_F(JournalFile, WritesTheEventsAndReadsThemBack)
{
    {
        Journal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
        EXPECT_EQ(journal.Nonce().size(), 16u);
        ASSERT_TRUE(journal.Start(3, 1, error));
        ASSERT_TRUE(journal.Intent(1, kPrinter, error));
        ASSERT_TRUE(journal.Job(1, kPrinter, 7, error));
        ASSERT_TRUE(journal.Sent(1, kPrinter, 7, error));
        ASSERT_TRUE(journal.End(1, kPrinter, 7, EndState::Completed, error));
        ASSERT_TRUE(journal.Intent(2, kPrinter, error));
        ASSERT_TRUE(journal.Job(2, kPrinter, 8, error));
        ASSERT_TRUE(journal.Intent(3, kPrinter, error));
    }
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = tovtest::readFile(path);
    EXPECT_EQ(text.rfind("tovira-batch-journal 1 fingerprint=" + kFingerprint + " nonce=", 0), 0u);
    /* The printer's space stays inside its field. */
    EXPECT_NE(text.find("printer=ipp://localhost:8000/ipp/print/card%20one"), std::string::npos);

    Journal again;
    std::string error;
    ASSERT_TRUE(again.Open(path, kFingerprint, error)) << error;
    auto rows = again.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].Completed());
    ASSERT_EQ(rows[1].attempts.size(), 1u);
    EXPECT_EQ(rows[1].attempts[0].printer, kPrinter);
    EXPECT_EQ(rows[1].attempts[0].job, 7);
    EXPECT_TRUE(rows[1].attempts[0].sent);
    EXPECT_EQ(rows[2].Last()->job, 8);
    EXPECT_FALSE(rows[2].Last()->sent);
    EXPECT_FALSE(rows[2].Last()->end);
    EXPECT_EQ(rows[3].Last()->job, 0);
}

TEST_F(JournalFile, LeavesOutALastLineCutShortAndCutsItOff)
{
    std::string nonce;
    {
        Journal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
        ASSERT_TRUE(journal.Intent(1, kPrinter, error));
        ASSERT_TRUE(journal.Job(1, kPrinter, 4, error));
        nonce = journal.Nonce();
    }
    /* Killed in the middle of the end line. */
    const std::string whole = tovtest::readFile(path);
    tovtest::writeFile(path, whole + "2027-01-01T00:00:00Z end row=1 printer=ipp://x job=4 st");
    chmod(path.c_str(), 0600);
    {
        Journal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
        EXPECT_EQ(journal.Nonce(), nonce);
        auto rows = journal.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows[1].Last()->end);
        EXPECT_EQ(tovtest::readFile(path), whole);
        ASSERT_TRUE(journal.End(1, kPrinter, 4, EndState::Completed, error));
    }
    Journal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
    EXPECT_TRUE(journal.Rows()[1].Completed());
}

TEST_F(JournalFile, StartsAJournalWhoseFirstLineWasCutShort)
{
    tovtest::writeFile(path, "tovira-batch-journal 1 fingerp");
    chmod(path.c_str(), 0600);
    Journal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
    EXPECT_TRUE(journal.Rows().empty());
    EXPECT_EQ(
        tovtest::readFile(path).rfind("tovira-batch-journal 1 fingerprint=" + kFingerprint, 0), 0u);
}

/* Journals that a run must not take. */
struct Refusal {
    const char *name;
    std::string text; /* the file's text; empty: a journal of kFingerprint */
    mode_t mode;
    const char *says;
};

class RefusedJournal : public JournalFile, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusedJournal, IsNotOpened)
{
    const Refusal &c = GetParam();
    if (c.text.empty()) {
        Journal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(path, kFingerprint, error)) << error;
        ASSERT_TRUE(journal.Intent(1, kPrinter, error));
    } else {
        tovtest::writeFile(path, c.text);
    }
    chmod(path.c_str(), c.mode);
    const std::string before = tovtest::readFile(path);
    Journal journal;
    std::string error;
    EXPECT_FALSE(journal.Open(
        path, c.text.empty() && c.mode == 0600 ? std::string(64, 'b') : kFingerprint, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(tovtest::readFile(path), before);
}

const std::string kHead = "tovira-batch-journal 1 fingerprint=" + kFingerprint + " nonce=00\n";

INSTANTIATE_TEST_SUITE_P(
    Journal, RefusedJournal,
    ::testing::Values(
        Refusal{"OfAnotherRun", "", 0600, "of another run"},
        Refusal{"OthersMayWrite", "", 0666, "others may write"},
        Refusal{"GroupMayWrite", "", 0620, "others may write"},
        Refusal{"NotAJournal", "number,name\n1,Al\n", 0600, "not a tovira-batch journal"},
        Refusal{"OfAnotherFormat", "tovira-batch-journal 2 fingerprint=x nonce=y\n", 0600,
                "of format 2"},
        Refusal{"DamagedInside",
                kHead + "2027-01-01T00:00:00Z intent row=x printer=ipp://p\n"
                        "2027-01-01T00:00:00Z intent row=2 printer=ipp://p\n",
                0600, "line 2 is damaged"},
        Refusal{"UnknownEndState",
                kHead + "2027-01-01T00:00:00Z end row=2 printer=ipp://p job=3 "
                        "state=printed\n",
                0600, "line 2 is damaged"},
        Refusal{"JobWithoutId", kHead + "2027-01-01T00:00:00Z job row=2 printer=ipp://p job=-\n",
                0600, "line 2 is damaged"}),
    [](const auto &info) { return info.param.name; });

TEST_F(JournalFile, IsHeldByOneRunAtATime)
{
    Journal first, second;
    std::string error;
    ASSERT_TRUE(first.Open(path, kFingerprint, error)) << error;
    EXPECT_FALSE(second.Open(path, kFingerprint, error));
    EXPECT_NE(error.find("another run is using this journal"), std::string::npos) << error;
}

TEST_F(JournalFile, RefusesALink)
{
    const std::string target = dir + "/elsewhere";
    tovtest::writeFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    Journal journal;
    std::string error;
    EXPECT_FALSE(journal.Open(path, kFingerprint, error));
}

/* ---- Rows from lines ---- */

TEST(JournalLines, TriesOfARowFollowEachOther)
{
    std::map<std::size_t, RowRecord> rows;
    for (const char *line : {
             "T intent row=5 printer=ipp://a",
             "T job row=5 printer=ipp://a job=3",
             "T end row=5 printer=ipp://a job=3 state=aborted",
             "T intent row=5 printer=ipp://b",
             "T end row=5 printer=ipp://b job=- state=no-job",
             "T intent row=5 printer=ipp://b",
             "T job row=5 printer=ipp://b job=9",
             "T start rows=9 printers=2",
         })
        ASSERT_TRUE(ApplyJournalLine(line, rows)) << line;
    ASSERT_EQ(rows[5].attempts.size(), 3u);
    EXPECT_EQ(rows[5].attempts[0].end, EndState::Aborted);
    EXPECT_EQ(rows[5].attempts[1].end, EndState::NoJob);
    EXPECT_EQ(rows[5].attempts[2].printer, "ipp://b");
    EXPECT_EQ(rows[5].attempts[2].job, 9);
    EXPECT_FALSE(rows[5].attempts[2].end);
    EXPECT_FALSE(rows[5].Completed());
}

TEST(JournalLines, NeverHoldAnythingButTheirFields)
{
    const std::string line =
        JournalLine("end", 12, "ipp://h/ipp/print/p\nx", 40, EndState::Canceled);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(" end row=12 printer=ipp://h/ipp/print/p%0Ax job=40 state=canceled\n"),
              std::string::npos)
        << line;
    std::map<std::size_t, RowRecord> rows;
    ASSERT_TRUE(ApplyJournalLine(line.substr(0, line.size() - 1), rows));
    EXPECT_EQ(rows[12].Last()->printer, "ipp://h/ipp/print/p\nx");
}

/* ---- What a new run does with each row ---- */

struct JournalCase {
    const char *name;
    std::vector<Attempt> attempts;
    Verdict plain, reprinting; /* without and with --reprint-failed */
};

Attempt Try(int job, std::optional<EndState> end, bool sent = false)
{
    return Attempt{"ipp://p", job, sent, end};
}

class FromTheJournal : public ::testing::TestWithParam<JournalCase>
{
};

TEST_P(FromTheJournal, DecidesTheRow)
{
    RowRecord record{GetParam().attempts};
    EXPECT_EQ(JournalVerdict(record, false), GetParam().plain);
    EXPECT_EQ(JournalVerdict(record, true), GetParam().reprinting);
}

INSTANTIATE_TEST_SUITE_P(
    Resume, FromTheJournal,
    ::testing::Values(
        JournalCase{"NeverTried", {}, Verdict::Print, Verdict::Print},
        JournalCase{"Completed", {Try(3, EndState::Completed, true)}, Verdict::Done, Verdict::Done},
        JournalCase{"CompletedThenSomethingElse",
                    {Try(3, EndState::Completed, true), Try(4, EndState::Aborted)},
                    Verdict::Done,
                    Verdict::Done},
        JournalCase{
            "IntentWithoutJob", {Try(0, std::nullopt)}, Verdict::FindByName, Verdict::FindByName},
        JournalCase{"JobNotSent", {Try(3, std::nullopt)}, Verdict::AskJob, Verdict::AskJob},
        JournalCase{"JobSent", {Try(3, std::nullopt, true)}, Verdict::AskJob, Verdict::AskJob},
        JournalCase{"Aborted", {Try(3, EndState::Aborted)}, Verdict::Failed, Verdict::Print},
        JournalCase{"Canceled", {Try(3, EndState::Canceled)}, Verdict::Failed, Verdict::Print},
        JournalCase{
            "ForgottenByThePrinter", {Try(3, EndState::Unknown)}, Verdict::Failed, Verdict::Print},
        JournalCase{"NeverBecameAJob", {Try(0, EndState::NoJob)}, Verdict::Print, Verdict::Print},
        JournalCase{"WithdrawnBeforeItsDocument",
                    {Try(3, EndState::Withdrawn)},
                    Verdict::Print,
                    Verdict::Print},
        JournalCase{"FailedThenOpen",
                    {Try(3, EndState::Aborted), Try(0, std::nullopt)},
                    Verdict::FindByName,
                    Verdict::FindByName}),
    [](const auto &info) { return info.param.name; });

struct AnswerCase {
    const char *name;
    PrinterSays says;
    Verdict plain, reprinting;
};

class FromThePrinter : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(FromThePrinter, DecidesTheRow)
{
    EXPECT_EQ(AnswerVerdict(GetParam().says, false), GetParam().plain);
    EXPECT_EQ(AnswerVerdict(GetParam().says, true), GetParam().reprinting);
}

INSTANTIATE_TEST_SUITE_P(
    Resume, FromThePrinter,
    ::testing::Values(
        AnswerCase{"Pending", PrinterSays::Pending, Verdict::Wait, Verdict::Wait},
        AnswerCase{"Held", PrinterSays::Held, Verdict::Wait, Verdict::Wait},
        AnswerCase{"Processing", PrinterSays::Processing, Verdict::Wait, Verdict::Wait},
        AnswerCase{"Stopped", PrinterSays::Stopped, Verdict::Wait, Verdict::Wait},
        AnswerCase{"Completed", PrinterSays::Completed, Verdict::Done, Verdict::Done},
        AnswerCase{"Aborted", PrinterSays::Aborted, Verdict::Failed, Verdict::Print},
        AnswerCase{"Canceled", PrinterSays::Canceled, Verdict::Failed, Verdict::Print},
        AnswerCase{"NoLongerKnown", PrinterSays::NotKnown, Verdict::Failed, Verdict::Print},
        AnswerCase{"NoJobOfTheName", PrinterSays::NoneFound, Verdict::Print, Verdict::Print},
        AnswerCase{"NoAnswer", PrinterSays::Unreachable, Verdict::Unresolved, Verdict::Unresolved}),
    [](const auto &info) { return info.param.name; });

TEST(RunToken, IsEightHexDigitsOfTheRunAndItsJournal)
{
    const std::string token = RunToken(kFingerprint, "0011223344556677");
    EXPECT_EQ(token.size(), 8u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token, RunToken(kFingerprint, "0011223344556677"));
    EXPECT_NE(token, RunToken(kFingerprint, "0011223344556678"));
    EXPECT_NE(token, RunToken(std::string(64, 'b'), "0011223344556677"));
}

} // namespace
