/*
 * MagneticTest.cpp - "read" and "enco" against the simulated printer: track
 * selections, the "OK" rule, early stops and the track text limits.
 */

#include "MaintenanceFixture.h"

namespace
{

using MagneticTest = MaintenanceTest;

const std::int32_t kChecks[] = {kCheckTrack1, kCheckTrack2, kCheckTrack3};
const std::int32_t kResults[] = {kFieldTrack1Result, kFieldTrack2Result, kFieldTrack3Result};
const std::int32_t kData[] = {kFieldTrack1Data, kFieldTrack2Data, kFieldTrack3Data};
const char *const kReads[] = {kUsbReadTrack1, kUsbReadTrack2, kUsbReadTrack3};

/* The write command of track t (0-based) with its text. */
std::string WriteCommand(int t, const std::string &text)
{
    return std::string("\034\036\033Dm;") + char('1' + t) + ";" + text + "\r";
}

/* Each combination of selected tracks fetches exactly those, in track order. */
TEST_F(MagneticTest, ReadFetchesSelectedTracksInOrder)
{
    for (int mask = 0; mask < 8; mask++) {
        SCOPED_TRACE("tracks mask " + std::to_string(mask));
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond([this](const std::string &command) { return answers.at(command); });
        std::vector<std::string> expected = {kUsbOpenSession, kUsbMagRead};
        for (int t = 0; t < 3; t++) {
            setOn(kChecks[t], (mask >> t) & 1);
            setText(kResults[t], "old");
            if ((mask >> t) & 1) expected.push_back(kReads[t]);
        }
        expected.push_back(kUsbCloseSession);
        send(kCommandRead);
        EXPECT_EQ(printer.commands(), expected);
        for (int t = 0; t < 3; t++)
            EXPECT_EQ(text(kResults[t]), ((mask >> t) & 1) ? answers.at(kReads[t]) : "")
                << "track " << t + 1;
        EXPECT_EQ(text(kFieldStatus), "PEM0");
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
    }
}

/* The track-2 fetch carries the pair 0x1C 0x1E twice: 11 bytes. */
TEST_F(MagneticTest, TrackTwoReadCarriesPrefixTwice)
{
    addPrinter();
    setOn(kCheckTrack2);
    send(kCommandRead);
    ASSERT_EQ(commands().size(), 4u);
    EXPECT_EQ(commands()[2], std::string("\x1c\x1e\x1c\x1e\x1bRmb;2\r"));
}

/* A mixed-state check box is not on. */
TEST_F(MagneticTest, MixedCheckBoxIsNotSelected)
{
    addPrinter();
    setOn(kCheckTrack1, 2);
    send(kCommandRead);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{kUsbOpenSession, kUsbMagRead, kUsbCloseSession}));
}

/* A read trigger answered otherwise than "OK": the read report in the three results, then Pem;0. */
TEST_F(MagneticTest, ReadTriggerNotOkShowsReportAndClosesSession)
{
    const char *const answersToSmr[] = {"", "NO", "OK\r", "ok"};
    for (const char *answer : answersToSmr) {
        SCOPED_TRACE(std::string("answer \"") + answer + "\"");
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        answers[kUsbMagRead] = answer;
        printer.respond([this](const std::string &command) { return answers.at(command); });
        for (const std::int32_t check : kChecks)
            setOn(check);
        send(kCommandRead);
        EXPECT_EQ(printer.commands(),
                  (std::vector<std::string>{kUsbOpenSession, kUsbMagRead, kUsbCloseSession}));
        for (const std::int32_t result : kResults)
            EXPECT_EQ(text(result), ReadReport(answer));
        EXPECT_EQ(text(kFieldStatus), "PEM0");
        EXPECT_EQ(store.lastOutcome(), kTovOutcomePrinterRefused);
    }
}

/* Early stops of "read": the session is left without Pem;0 and field 130 shows why. */
TEST_F(MagneticTest, ReadEarlyStops)
{
    struct Row {
        const char *name;
        std::size_t failing; /* the command that fails, counted from 0 */
        std::vector<std::string> sent;
        std::string track1;
    };
    const Row rows[] = {
        {"Pem;2 fails", 0, {}, ""},
        {"track 1 fetch fails", 2, {kUsbOpenSession, kUsbMagRead}, ""},
        {"track 3 fetch fails",
         4,
         {kUsbOpenSession, kUsbMagRead, kUsbReadTrack1, kUsbReadTrack2},
         answers.at(kUsbReadTrack1)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        std::size_t seen = 0;
        printer.respond([&](const std::string &command) {
            if (++seen == row.failing) rowBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
            return answers.at(command);
        });
        if (row.failing == 0) rowBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
        for (const std::int32_t check : kChecks)
            setOn(check);
        for (const std::int32_t result : kResults)
            setText(result, "old");
        send(kCommandRead);
        EXPECT_EQ(printer.commands(), row.sent);
        EXPECT_EQ(text(kFieldStatus), kWriteFailed);
        EXPECT_EQ(text(kFieldTrack1Result), row.track1);
        EXPECT_EQ(text(kFieldTrack3Result), "");
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
        EXPECT_FALSE(printer.claimed());
    }
}

/* A failed read trigger is shown, then replaced by the answer to Pem;0, which is still sent. */
TEST_F(MagneticTest, ReadTriggerExchangeFailsStillClosesSession)
{
    auto &printer = addPrinter();
    printer.respond([this](const std::string &command) {
        if (command == kUsbOpenSession) /* the 31 attempts of the next write fail */
            bus.fail(tovfake::Op::BulkOut, std::vector<int>(31, LIBUSB_ERROR_IO));
        return answers.at(command);
    });
    setOn(kCheckTrack1);
    send(kCommandRead);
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
    setText(kFieldTrack1Data, "not selected");
    send(kCommandEnco);
    EXPECT_EQ(commands(), (std::vector<std::string>{kUsbOpenSession,
                                                    std::string("\x1c\x1e\x1b"
                                                                "Dm;2;123\r"),
                                                    kUsbMagWrite, kUsbCloseSession}));
    for (const std::int32_t result : kResults)
        EXPECT_EQ(text(result), "WRITTEN");
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

/* Every selection: the write commands in order, one write trigger, the session around them. */
TEST_F(MagneticTest, EncodeSelectionsAndTexts)
{
    const std::string texts[] = {"%B1234567^DOE/J?", "", std::string(245, '7')};
    for (int mask = 0; mask < 8; mask++) {
        SCOPED_TRACE("tracks mask " + std::to_string(mask));
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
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
        EXPECT_EQ(printer.commands(), expected);
        for (const std::int32_t result : kResults)
            EXPECT_EQ(text(result), mask != 0 ? "OK" : "");
    }
}

/* A track answered otherwise than "OK" stops everything after it. */
TEST_F(MagneticTest, EncodeStopsAtTrackNotOk)
{
    addPrinter();
    answers[WriteCommand(0, "AAA")] = "E12";
    setOn(kCheckTrack1);
    setOn(kCheckTrack2);
    setText(kFieldTrack1Data, "AAA");
    setText(kFieldTrack2Data, "BBB");
    send(kCommandEnco);
    EXPECT_EQ(commands(), (std::vector<std::string>{kUsbOpenSession, WriteCommand(0, "AAA")}));
    EXPECT_EQ(text(kFieldTrack1Result), "E12");
    EXPECT_EQ(text(kFieldTrack2Result), "");
    EXPECT_EQ(text(kFieldStatus), "PEM2");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomePrinterRefused);
}

/* A failed write trigger shows the message until Pem;0's answer replaces it; the OKs stay. */
TEST_F(MagneticTest, EncodeFailedWriteTriggerGoesOn)
{
    auto &printer = addPrinter();
    printer.respond([this](const std::string &command) {
        if (command == WriteCommand(0, "X"))
            bus.fail(tovfake::Op::BulkOut, std::vector<int>(31, LIBUSB_ERROR_IO));
        const auto it = answers.find(command);
        return it != answers.end() ? it->second : std::string("OK");
    });
    setOn(kCheckTrack1);
    setText(kFieldTrack1Data, "X");
    send(kCommandEnco);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{kUsbOpenSession, WriteCommand(0, "X"), kUsbCloseSession}));
    EXPECT_EQ(text(kFieldTrack1Result), "OK");
    EXPECT_EQ(text(kFieldTrack2Result), "");
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

/* A failed track write: the message in 130, no trigger, no Pem;0. */
TEST_F(MagneticTest, EncodeFailedTrackExchangeStops)
{
    addPrinter();
    failFromCommand(1);
    setOn(kCheckTrack3);
    setText(kFieldTrack3Data, "333");
    send(kCommandEnco);
    EXPECT_EQ(commands(), std::vector<std::string>{kUsbOpenSession});
    EXPECT_EQ(text(kFieldStatus), kWriteFailed);
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

/* Track text that cannot go out whole is refused; the earlier tracks stay loaded. */
TEST_F(MagneticTest, EncodeRefusesTrackTextThatDoesNotFit)
{
    struct Row {
        const char *name;
        QString text;
        std::string status;
    };
    const Row rows[] = {
        {"246 characters", QString(246, QLatin1Char('7')),
         "Track 2 not written: the text is longer than 245 characters\n"},
        {"250 characters", QString(250, QLatin1Char('7')),
         "Track 2 not written: the text is longer than 245 characters\n"},
        {"1000 characters", QString(1000, QLatin1Char('7')),
         "Track 2 not written: the text is longer than 245 characters\n"},
        {"not ASCII", QStringLiteral("12\u00e93"),
         "Track 2 not written: the text holds a character that is not ASCII\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond([](const std::string &) { return std::string("OK"); });
        setOn(kCheckTrack1);
        setOn(kCheckTrack2);
        setOn(kCheckTrack3);
        setText(kFieldTrack1Data, "111");
        setText(kFieldTrack2Data, row.text);
        setText(kFieldTrack3Data, "333");
        send(kCommandEnco);
        EXPECT_EQ(printer.commands(),
                  (std::vector<std::string>{kUsbOpenSession, WriteCommand(0, "111")}));
        EXPECT_EQ(text(kFieldStatus), row.status);
        EXPECT_EQ(text(kFieldTrack1Result), "OK");
        EXPECT_EQ(text(kFieldTrack2Result), "");
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeTextRefused);
        EXPECT_FALSE(printer.claimed());
    }
}

/* A track text holding '%' is sent as it is, not read as a format. */
TEST_F(MagneticTest, EncodeTextWithPercentIsSentUnchanged)
{
    addPrinter();
    setOn(kCheckTrack1);
    setText(kFieldTrack1Data, "%s%n%B1^X?");
    send(kCommandEnco);
    ASSERT_GE(commands().size(), 2u);
    EXPECT_EQ(commands()[1], WriteCommand(0, "%s%n%B1^X?"));
}

} // namespace
