/*
 * MagneticTest.cpp - "read" and "enco" against the simulated printer: track
 * selections, the "OK" rule, early stops and the track text limits.
 */

#include "MaintenanceFixture.h"

namespace
{

using MagneticTest = MaintenanceTest;

// Drives "read" and "enco" with chosen check boxes and track texts, then compares the commands the
// printer received, the three result fields, the status and the outcome. A selection is a bit
// mask, and the same 0-based track index picks the check box, result field, data field and fetch
// command from the arrays below, so their order must match. Some tests change single entries of
// the fixture's answers table, others replace the printer's handler, either to answer everything
// "OK" or to make one chosen write fail. Failures fall into two kinds: those that end the
// operation without Pem;0 and those after which Pem;0 is still sent.
const std::int32_t kChecks[] = {kCheckTrack1, kCheckTrack2, kCheckTrack3};
// These receive the fetched tracks in "read" and the printer's answers in "enco".
const std::int32_t kResults[] = {kFieldTrack1Result, kFieldTrack2Result, kFieldTrack3Result};
const std::int32_t kData[] = {kFieldTrack1Data, kFieldTrack2Data, kFieldTrack3Data};
const char *const kReads[] = {kUsbReadTrack1, kUsbReadTrack2, kUsbReadTrack3};

/* The write command of track t (0-based) with its text. */
std::string WriteCommand(int t, const std::string &text)
{
    // The octal escapes are the bytes 0x1C 0x1E 0x1B. WriteCommand(1, "123") gives those three,
    // then "Dm;2;123" and CR. The frame adds 9 bytes to the text, so 245 characters make 254
    // bytes.
    return std::string("\034\036\033Dm;") + char('1' + t) + ";" + text + "\r";
}

/* The test name of a selection of tracks: bit t = track t + 1. */
std::string TracksName(const ::testing::TestParamInfo<int> &info)
{
    // Mask 5 (binary 101) gives "Tracks13". GoogleTest needs a different name for each parameter
    // of a suite, and the digits of the set bits provide that.
    std::string name = "Tracks";
    for (int t = 0; t < 3; t++)
        if ((info.param >> t) & 1) name += char('1' + t);
    return info.param == 0 ? "NoTrack" : name;
}

/* Each combination of selected tracks fetches exactly those, in track order. */
using ReadSelectionTest = MaintenanceTableTest<int>;

// For mask 5 the printer must get the open command, the read trigger, the fetches of tracks 1 and
// 3, and the close. Mask 0 still sends the trigger, with no fetch after it.
TEST_P(ReadSelectionTest, FetchesSelectedTracksInOrder)
{
    const int mask = GetParam();
    addPrinter();
    std::vector<std::string> expected = {kUsbOpenSession, kUsbMagRead};
    for (int t = 0; t < 3; t++) {
        setOn(kChecks[t], (mask >> t) & 1);
        // An unselected track must end up empty, so this old text shows that its result is cleared
        // and not just skipped.
        setText(kResults[t], "old");
        if ((mask >> t) & 1) expected.push_back(kReads[t]);
    }
    expected.push_back(kUsbCloseSession);
    send(kCommandRead);
    EXPECT_EQ(commands(), expected);
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(text(kResults[t]), ((mask >> t) & 1) ? answers.at(kReads[t]) : "")
            << "track " << t + 1;
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

// The end of Range is exclusive: masks 0 to 7, which are all the combinations of three boxes.
INSTANTIATE_TEST_SUITE_P(EverySelection, ReadSelectionTest, ::testing::Range(0, 8), TracksName);

/* The track-2 fetch carries the pair 0x1C 0x1E twice: 11 bytes. */
TEST_F(MagneticTest, TrackTwoReadCarriesPrefixTwice)
{
    addPrinter();
    setOn(kCheckTrack2);
    send(kCommandRead);
    // Open, trigger, fetch and close. The assertion stops the test here if there are fewer, so
    // that index 2 below exists.
    ASSERT_EQ(commands().size(), 4u);
    EXPECT_EQ(commands()[2], std::string("\x1c\x1e\x1c\x1e\x1bRmb;2\r"));
}

/* A partly checked box is not on. */
TEST_F(MagneticTest, PartlyCheckedBoxIsNotSelected)
{
    addPrinter();
    // Goes to the store directly because setOn can set only Checked or Unchecked.
    store.setCheckState(kCheckTrack1, TovCheckState::PartiallyChecked);
    send(kCommandRead);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{kUsbOpenSession, kUsbMagRead, kUsbCloseSession}));
}

/* A read trigger answered otherwise than "OK": the read report in the three results, then Pem;0. */
struct TriggerAnswerRow {
    const char *name;
    const char *answer;
};

using ReadTriggerNotOkTest = MaintenanceTableTest<TriggerAnswerRow>;

// The trigger's answer must be exactly "OK": a trailing CR or lower case counts as a refusal. For
// "OK\r" each result shows "Read 3 character : " and so on. No fetch is sent, but the session is
// closed, so the status reads "PEM0" while the outcome still tells of the refusal.
TEST_P(ReadTriggerNotOkTest, ShowsReportAndClosesSession)
{
    const TriggerAnswerRow &row = GetParam();
    addPrinter();
    answers[kUsbMagRead] = row.answer;
    for (const std::int32_t check : kChecks)
        setOn(check);
    send(kCommandRead);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{kUsbOpenSession, kUsbMagRead, kUsbCloseSession}));
    for (const std::int32_t result : kResults)
        EXPECT_EQ(text(result), ReadReport(row.answer));
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomePrinterRefused);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadTriggerNotOkTest,
                         ::testing::Values(TriggerAnswerRow{.name = "empty", .answer = ""},
                                           TriggerAnswerRow{.name = "NO", .answer = "NO"},
                                           TriggerAnswerRow{.name = "OK and CR", .answer = "OK\r"},
                                           TriggerAnswerRow{.name = "lower case ok",
                                                            .answer = "ok"}),
                         ByRowName());

/*
 * The early stops of "read" and "enco": a failed exchange or a track write not
 * answered "OK" ends the operation at once, without Pem;0; the link is closed.
 */
struct EarlyStopRow {
    const char *name;
    TovCommandId command;
    int tracks = 7;                    /* the selected tracks: bit t = track t + 1 */
    // The default is never reached by the fixture's command count, so a row that leaves it out has
    // no failing write.
    std::size_t failing = SIZE_MAX;    /* the command whose exchange fails, from 0 */
    // Has to match the bytes sent exactly, since it is used as a key of the answers table. Empty
    // means that no answer is changed.
    std::string refused{};             /* a command answered "E12" instead of "OK" */
    std::vector<std::string> sent;     /* every command that reached the printer */
    // Must hold three entries, because the test indexes it by track without checking its size.
    std::vector<std::string> results;  /* fields 136, 138, 140 afterwards */
    std::string status = kWriteFailed; /* field 130 afterwards */
    TovOutcome outcome = kTovOutcomeExchangeFailed;
};

using MagneticEarlyStopTest = MaintenanceTableTest<EarlyStopRow>;

// With tracks = 7 and failing = 2, "enco" opens the session, writes track 1 and fails on track 2.
// Two commands are recorded and the results are "OK", "" and "". Pem;0 must be missing from the
// list in every row.
TEST_P(MagneticEarlyStopTest, StopsWithoutClosingSession)
{
    const EarlyStopRow &row = GetParam();
    auto &printer = addPrinter();
    failFromCommand(row.failing);
    if (!row.refused.empty()) answers[row.refused] = "E12";
    for (int t = 0; t < 3; t++) {
        setOn(kChecks[t], (row.tracks >> t) & 1);
        // Gives "111", "222" and "333", the texts that the rows pass to WriteCommand.
        setText(kData[t], QString(3, QLatin1Char('1' + t)));
        setText(kResults[t], "old");
    }
    send(row.command);
    EXPECT_EQ(printer.commands(), row.sent);
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(text(kResults[t]), row.results[std::size_t(t)]) << "track " << t + 1;
    EXPECT_EQ(text(kFieldStatus), row.status);
    EXPECT_EQ(store.lastOutcome(), row.outcome);
    EXPECT_FALSE(printer.claimed());
}

// The failing index counts commands sent, not tracks: with track 3 alone selected, its write is
// command 1. Where a write is answered "E12", the status stays "PEM2", the answer to the opening
// command, because no later exchange replaces it. A failing read trigger is not listed here, since
// it does not stop the session from being closed.
INSTANTIATE_TEST_SUITE_P(
    ReadAndEnco, MagneticEarlyStopTest,
    ::testing::Values(EarlyStopRow{.name = "read Pem2 fails",
                                   .command = kCommandRead,
                                   .failing = 0,
                                   .sent = {},
                                   .results = {"", "", ""}},
                      EarlyStopRow{.name = "read track 1 fetch fails",
                                   .command = kCommandRead,
                                   .failing = 2,
                                   .sent = {kUsbOpenSession, kUsbMagRead},
                                   .results = {"", "", ""}},
                      EarlyStopRow{
                          .name = "read track 3 fetch fails",
                          .command = kCommandRead,
                          .failing = 4,
                          .sent = {kUsbOpenSession, kUsbMagRead, kUsbReadTrack1, kUsbReadTrack2},
                          .results = {PrinterAnswers().at(kUsbReadTrack1),
                                      PrinterAnswers().at(kUsbReadTrack2), ""}},
                      EarlyStopRow{.name = "enco Pem2 fails",
                                   .command = kCommandEnco,
                                   .failing = 0,
                                   .sent = {},
                                   .results = {"", "", ""}},
                      EarlyStopRow{.name = "enco track 2 write fails",
                                   .command = kCommandEnco,
                                   .failing = 2,
                                   .sent = {kUsbOpenSession, WriteCommand(0, "111")},
                                   .results = {"OK", "", ""}},
                      EarlyStopRow{.name = "enco track 3 alone fails",
                                   .command = kCommandEnco,
                                   .tracks = 4,
                                   .failing = 1,
                                   .sent = {kUsbOpenSession},
                                   .results = {"", "", ""}},
                      EarlyStopRow{.name = "enco track 1 not OK",
                                   .command = kCommandEnco,
                                   .tracks = 3,
                                   .refused = WriteCommand(0, "111"),
                                   .sent = {kUsbOpenSession, WriteCommand(0, "111")},
                                   .results = {"E12", "", ""},
                                   .status = "PEM2",
                                   .outcome = kTovOutcomePrinterRefused},
                      EarlyStopRow{.name = "enco track 3 not OK",
                                   .command = kCommandEnco,
                                   .refused = WriteCommand(2, "333"),
                                   .sent = {kUsbOpenSession, WriteCommand(0, "111"),
                                            WriteCommand(1, "222"), WriteCommand(2, "333")},
                                   .results = {"OK", "OK", "E12"},
                                   .status = "PEM2",
                                   .outcome = kTovOutcomePrinterRefused}),
    ByRowName());

/* A failed read trigger is shown, then replaced by the answer to Pem;0, which is still sent. */
TEST_F(MagneticTest, ReadTriggerExchangeFailsStillClosesSession)
{
    auto &printer = addPrinter();
    // The failure is armed while the opening command is being answered, so it hits the next write,
    // the read trigger. failNextWrite is used because failAlways would also block the closing
    // command that this test expects.
    printer.respond([this](const std::string &command) {
        if (command == kUsbOpenSession) failNextWrite();
        return answers.at(command);
    });
    setOn(kCheckTrack1);
    send(kCommandRead);
    // The failed trigger is not recorded, and track 1 is not fetched although its box is on.
    EXPECT_EQ(commands(), (std::vector<std::string>{kUsbOpenSession, kUsbCloseSession}));
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(text(kFieldTrack1Result), "");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

TEST_F(MagneticTest, EncodeTrackTwoOnly)
{
    addPrinter();
    setOn(kCheckTrack2);
    setText(kFieldTrack2Data, "123");
    // Text in a data field whose box is off must not be sent.
    setText(kFieldTrack1Data, "not selected");
    send(kCommandEnco);
    // The literal is split after \x1b because a hex escape takes as many hex digits as follow, and
    // the D of "Dm" would be read as one of them.
    EXPECT_EQ(commands(), (std::vector<std::string>{kUsbOpenSession,
                                                    std::string("\x1c\x1e\x1b"
                                                                "Dm;2;123\r"),
                                                    kUsbMagWrite, kUsbCloseSession}));
    // The write trigger's answer goes to all three results, selected or not, and replaces the "OK"
    // that track 2 got for its own write.
    for (const std::int32_t result : kResults)
        EXPECT_EQ(text(result), "WRITTEN");
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

/* Every selection: the write commands in order, one write trigger, the session around them. */
using EncodeSelectionTest = MaintenanceTableTest<int>;

// Mask 6 expects open, the writes of tracks 2 and 3, one trigger and close. Mask 0 expects open
// and close alone, and empty results because no trigger was answered.
TEST_P(EncodeSelectionTest, WritesSelectedTracksThenTrigger)
{
    const int mask = GetParam();
    // Track 2 has an empty text, which is still written when selected, as "Dm;2;" and CR. Track 3
    // has 245 characters, the longest text accepted.
    const std::string texts[] = {"%B1234567^DOE/J?", "", std::string(245, '7')};
    auto &printer = addPrinter();
    printer.respond([](const std::string &) { return std::string("OK"); });
    std::vector<std::string> expected = {kUsbOpenSession};
    for (int t = 0; t < 3; t++) {
        setOn(kChecks[t], (mask >> t) & 1);
        setText(kData[t], QString::fromLatin1(texts[t].c_str()));
        if ((mask >> t) & 1) expected.push_back(WriteCommand(t, texts[t]));
    }
    if (mask != 0) expected.push_back(kUsbMagWrite);
    expected.push_back(kUsbCloseSession);
    send(kCommandEnco);
    EXPECT_EQ(commands(), expected);
    for (const std::int32_t result : kResults)
        EXPECT_EQ(text(result), mask != 0 ? "OK" : "");
}

INSTANTIATE_TEST_SUITE_P(EverySelection, EncodeSelectionTest, ::testing::Range(0, 8), TracksName);

/* A failed write trigger shows the message until Pem;0's answer replaces it; the OKs stay. */
TEST_F(MagneticTest, EncodeFailedWriteTriggerGoesOn)
{
    auto &printer = addPrinter();
    printer.respond([this](const std::string &command) {
        // Armed by the track write itself, so that write succeeds and the trigger after it fails.
        if (command == WriteCommand(0, "X")) failNextWrite();
        // A track write is not in the answers table, so find with a fallback is needed; at() would
        // throw.
        const auto it = answers.find(command);
        return it != answers.end() ? it->second : std::string("OK");
    });
    setOn(kCheckTrack1);
    setText(kFieldTrack1Data, "X");
    send(kCommandEnco);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{kUsbOpenSession, WriteCommand(0, "X"), kUsbCloseSession}));
    EXPECT_EQ(text(kFieldTrack1Result), "OK");
    // Only the trigger's answer would have filled this field, and that answer never came.
    EXPECT_EQ(text(kFieldTrack2Result), "");
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

/*
 * Track text that cannot go out whole is refused.  Every selected track is
 * checked before anything is sent: nothing goes to the printer, not even the
 * session command, and no track is loaded.
 */
struct RefusedTrackRow {
    const char *name;
    QString text;
    std::string status;
};

using EncodeRefusesTrackTextTest = MaintenanceTableTest<RefusedTrackRow>;

TEST_P(EncodeRefusesTrackTextTest, SendsNothing)
{
    const RefusedTrackRow &row = GetParam();
    auto &printer = addPrinter();
    printer.respond([](const std::string &) { return std::string("OK"); });
    for (const std::int32_t check : kChecks)
        setOn(check);
    setText(kFieldTrack1Data, "111");
    setText(kFieldTrack2Data, row.text);
    setText(kFieldTrack3Data, "333");
    setText(kFieldTrack1Result, "old");
    send(kCommandEnco);
    EXPECT_TRUE(printer.writes().empty());
    EXPECT_EQ(text(kFieldStatus), row.status);
    for (const std::int32_t result : kResults)
        EXPECT_EQ(text(result), "");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeTextRefused);
    EXPECT_FALSE(printer.claimed());
}

const std::string kTooLong = "Track 2 not written: the text is longer than 245 characters\n";
const std::string kBadCharacter =
    "Track 2 not written: the text holds a character that is not ASCII\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeRefusesTrackTextTest,
    ::testing::Values(
        RefusedTrackRow{
            .name = "246 characters", .text = QString(246, QLatin1Char('7')), .status = kTooLong},
        RefusedTrackRow{
            .name = "250 characters", .text = QString(250, QLatin1Char('7')), .status = kTooLong},
        RefusedTrackRow{
            .name = "1000 characters", .text = QString(1000, QLatin1Char('7')), .status = kTooLong},
        RefusedTrackRow{
            .name = "not ASCII", .text = QStringLiteral("12\u00e93"), .status = kBadCharacter},
        /* a control byte would end the write command early: refused with the same words */
        RefusedTrackRow{.name = "CR", .text = QStringLiteral("12\r3"), .status = kBadCharacter},
        RefusedTrackRow{.name = "ESC",
                        .text = QStringLiteral("\x1b"
                                               "123"),
                        .status = kBadCharacter},
        RefusedTrackRow{.name = "DEL", .text = QStringLiteral("123\x7f"), .status = kBadCharacter},
        RefusedTrackRow{
            .name = "NUL", .text = QStringLiteral("1") + QChar(0) + "2", .status = kBadCharacter}),
    ByRowName());

/* A track text holding '%' is sent as it is, not read as a format. */
TEST_F(MagneticTest, EncodeTextWithPercentIsSentUnchanged)
{
    addPrinter();
    setOn(kCheckTrack1);
    setText(kFieldTrack1Data, "%s%n%B1^X?");
    send(kCommandEnco);
    // Index 1, the track write after the opening command, is read below and must exist.
    ASSERT_GE(commands().size(), 2u);
    EXPECT_EQ(commands()[1], WriteCommand(0, "%s%n%B1^X?"));
}

} // namespace
