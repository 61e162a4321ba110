/*
 * LibusbLinkTest.cpp - CMacToviraUsb over the real libusb layer against a
 * printer emulated by umockdev: enumeration by IDs, open and claim, a whole
 * exchange, stalls cleared by the reset, a zero-length read, a read that
 * times out, the printer vanishing mid-exchange, and no printer at all.
 * Runs under umockdev-wrapper; the waits between passes go through the fake
 * clock, only the libusb calls' own bounded waits take real time.
 */

#include "CTovUsb.h"
#include "EmulatedPrinter.h"
#include "FakeUsbPrinter.h"
#include "TovQtUsbEvents.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

using tovemu::EmulatedPrinter;

namespace
{

// The wire form of these seven bytes is 1c 1e 1b 52 66 76 0d, as the Exchange row below expects.
const char kReadFirmware[] = "\034\036\033Rfv\r";

/* The link and the fake clock, under umockdev. */
struct LibusbFixture : testing::Test {
    // Declared before the link so that it is destroyed after it: the clock has to outlive any
    // CMacToviraUsb that may still wait.
    tovfake::FakeClock clock;
    // Held in an optional so that a test can destroy the link early with reset(), while its
    // emulated printer or testbed still exists.
    std::optional<CMacToviraUsb> link{std::in_place};

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so nothing goes on to open a
        // device outside the wrapper.
        ASSERT_TRUE(EmulatedPrinter::underWrapper()) << "run this test through umockdev-wrapper";
        link->setTimeout(2000);
    }
    // strcpy stops at the first NUL, so this suits commands without NUL bytes, and the text must
    // fit in cEscCde. Data containing a NUL goes through WriteHuge with an explicit length.
    void command(const char *text) { std::strcpy(link->cEscCde, text); }
};

/* The printer answers the firmware query, and "OK" to anything else. */
std::string Answer(const std::string &command)
{
    // Compares the whole command, lead bytes and closing \r included; a firmware query without its
    // first two bytes would get "OK\r".
    return command == kReadFirmware ? "FW 2.05\r" : "OK\r";
}

TEST_F(LibusbFixture, FindsOpensAndClaimsThePrinterAndExchangesACommand)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;
    // A successful Open leaves text in cError as well, so callers must judge by the return value
    // and not by whether cError is empty.
    EXPECT_STREQ(link->cError,
                 "Grabbing BULK OUT pipe index 2, number 2, maxPacketSize 64, interval 0\n");
    EXPECT_TRUE(printer.claimed());

    command(kReadFirmware);
    EXPECT_EQ(link->WriteRead(), 0) << link->cError;
    EXPECT_STREQ(link->cAnswer, "FW 2.05\r");
    EXPECT_STREQ(link->cError, "Read 8 character : FW 2.05\r from bulk endpoint\n");
    EXPECT_EQ(printer.received(), kReadFirmware);
    // One wait of 12 ticks belongs to one read pass; the eight-byte answer fits in a single read.
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>{12});

    EXPECT_TRUE(link->Close()) << link->cError;
    EXPECT_FALSE(printer.claimed());
}

TEST_F(LibusbFixture, ALongAnswerArrivesOverSeveralReads)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    const std::string answer = std::string(150, 'x') + "\r";
    // The lambda holds a reference, so answer must stay alive until the last command has been
    // answered.
    printer.respond([&answer](const std::string &) { return answer; });
    ASSERT_TRUE(link->Open()) << link->cError;
    command("\033Rkn\r");
    EXPECT_EQ(link->WriteRead(), 0) << link->cError;
    EXPECT_EQ(std::string(link->cAnswer), answer);
    // 151 bytes in reads of at most 64 arrive as 64, 64 and 23, which makes three passes and three
    // waits.
    EXPECT_EQ(clock.waits().size(), 3u);
    EXPECT_TRUE(link->Close());
}

TEST_F(LibusbFixture, OnlyTheMatchingProductIdIsFound)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0300);
    printer.respond(Answer);
    for (std::int32_t product : {0x0100, 0x0200}) {
        link->idProduct = product;
        EXPECT_FALSE(link->Open());
        EXPECT_STREQ(link->cError, "Could not find Marlin Device\n");
    }
    // A failed Open must not have touched the interface of the printer with the other product ID.
    EXPECT_EQ(printer.claims(), 0);
    link->idProduct = 0x0300;
    ASSERT_TRUE(link->Open()) << link->cError;
    EXPECT_TRUE(printer.claimed());
    // Destroys the link without a Close while the printer still exists, so that the release can be
    // observed on it.
    link.reset();
    EXPECT_FALSE(printer.claimed()) << "the destructor gives the interface back";
}

TEST_F(LibusbFixture, AnotherVendorIsNotFound)
{
    // Same product ID as the default but a different vendor, so the vendor comparison alone has to
    // reject it.
    EmulatedPrinter printer(0x1d6b, 0x0100);
    EXPECT_FALSE(link->Open());
    EXPECT_STREQ(link->cError, "Could not find Marlin Device\n");
}

TEST_F(LibusbFixture, NoPrinterAtAll)
{
    // A testbed to which no device is added gives libusb an empty bus to list.
    UMockdevTestbed *testbed = umockdev_testbed_new();
    EXPECT_FALSE(link->Open());
    EXPECT_STREQ(link->cError, "Could not find Marlin Device\n");
    // The link goes first, so that it lets go of libusb while the testbed is still in place.
    link.reset();
    g_object_unref(testbed);
}

/* A halted endpoint, cleared by the link's reset before the exchange goes on. */
struct StallCase {
    // Also becomes the suffix of the test name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char *name;
    std::uint8_t endpoint;
    int passes; /* read steps */
    // Number of 8-tick waits expected before the read passes, one for a write that has to be tried
    // again.
    int writeWaits;
};

/* Rows print as their names. */
void PrintTo(const StallCase &row, std::ostream *os)
{
    *os << row.name;
}

class StallTest : public LibusbFixture, public testing::WithParamInterface<StallCase>
{
};

TEST_P(StallTest, IsClearedByTheReset)
{
    const StallCase &row = GetParam();
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;
    // Halted after Open, so it is the exchange itself that meets the stall.
    printer.halt(row.endpoint);
    command(kReadFirmware);
    EXPECT_EQ(link->WriteRead(), 0) << link->cError;
    EXPECT_STREQ(link->cAnswer, "FW 2.05\r");
    EXPECT_EQ(printer.clearHalts(row.endpoint), 1);
    EXPECT_FALSE(printer.halted(row.endpoint));
    // Builds the expected waits with the write's first: BulkOut gives {8, 12} and BulkIn gives
    // {12, 12}.
    std::vector<unsigned long> waits(static_cast<std::size_t>(row.writeWaits), 8);
    waits.insert(waits.end(), static_cast<std::size_t>(row.passes), 12);
    EXPECT_EQ(clock.waits(), waits);
    // The retry after the reset must not deliver the command twice; the printer sees it once in
    // both rows.
    EXPECT_EQ(printer.commands().size(), 1u);
    EXPECT_TRUE(link->Close());
}

// With the IN endpoint halted, the first pass is spent on clearing it and the second fetches the
// answer. With OUT halted, the extra work falls before the write, so one read pass is enough.
INSTANTIATE_TEST_SUITE_P(Libusb, StallTest,
                         testing::Values(StallCase{"BulkIn", 0x81, 2, 0},
                                         StallCase{"BulkOut", 0x02, 1, 1}),
                         [](const testing::TestParamInfo<StallCase> &info) {
                             return info.param.name;
                         });

/* What one exchange puts on the wire, request by request. */
struct WireCase {
    const char *name;
    // Runs on a link that is already open and must leave it open, since the test itself closes it
    // and expects the release last.
    std::function<void(EmulatedPrinter &, CMacToviraUsb &)> exchange;
    std::vector<std::string> transcript; /* after the claim, up to the release */
};

/* Rows print as their names. */
void PrintTo(const WireCase &row, std::ostream *os)
{
    *os << row.name;
}

class WireTest : public LibusbFixture, public testing::WithParamInterface<WireCase>
{
};

TEST_P(WireTest, SendsTheseRequestsInThisOrder)
{
    const WireCase &row = GetParam();
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;
    row.exchange(printer, *link);
    // Closed before the transcript is compared, so that the release is part of it. The comparison
    // covers the full list, so an extra, missing or reordered request fails the test.
    EXPECT_TRUE(link->Close()) << link->cError;
    std::vector<std::string> expected{"claim 00"};
    expected.insert(expected.end(), row.transcript.begin(), row.transcript.end());
    expected.push_back("release 00");
    EXPECT_EQ(printer.transcript(), expected);
}

// The eight bytes of a standard USB GET_STATUS request to an endpoint: the fifth byte names the
// endpoint, 02 here and 81 below, and the seventh asks for two bytes of status. The link sends it
// before a transfer to learn whether the endpoint is halted.
const char kStatusOut[] = "control 00: 82 00 00 00 02 00 02 00";
const char kStatusIn[] = "control 00: 82 00 00 00 81 00 02 00";

INSTANTIATE_TEST_SUITE_P(
    Libusb, WireTest,
    testing::Values(WireCase{.name = "Exchange",
                             .exchange =
                                 [](EmulatedPrinter &, CMacToviraUsb &usb) {
                                     std::strcpy(usb.cEscCde, kReadFirmware);
                                     EXPECT_EQ(usb.WriteRead(), 0) << usb.cError;
                                 },
                             .transcript = {kStatusOut, "bulk out 02: 1c 1e 1b 52 66 76 0d",
                                            kStatusIn, "bulk in 81: 64"}},
                    WireCase{.name = "StalledAnswerPipe",
                             .exchange =
                                 [](EmulatedPrinter &printer, CMacToviraUsb &usb) {
                                     // The status request reveals the halt, so the link clears it
                                     // and asks again before it submits a read; no bulk read is
                                     // spent on the halted pipe.
                                     printer.halt(0x81);
                                     std::strcpy(usb.cEscCde, "\033Se\r");
                                     EXPECT_EQ(usb.WriteRead(), 0) << usb.cError;
                                 },
                             .transcript = {kStatusOut, "bulk out 02: 1b 53 65 0d", kStatusIn,
                                            "clear_halt 81", kStatusIn, "bulk in 81: 64"}},
                    WireCase{.name = "SilentPrinter",
                             .exchange =
                                 [](EmulatedPrinter &, CMacToviraUsb &usb) {
                                     // A budget of 400 allows two read steps. Each finds nothing
                                     // and is discarded when its own time runs out, and the status
                                     // is asked again before the second.
                                     usb.setTimeout(400);
                                     EXPECT_EQ(usb.Read(), 0) << usb.cError;
                                 },
                             .transcript = {kStatusIn, "bulk in 81: 64", "discard", kStatusIn,
                                            "bulk in 81: 64", "discard"}},
                    WireCase{.name = "FirmwareImage",
                             .exchange =
                                 [](EmulatedPrinter &, CMacToviraUsb &usb) {
                                     const char image[] = "\033Df;\0\xff\r";
                                     // The literal holds seven bytes, including an embedded NUL,
                                     // and the compiler's terminating NUL makes eight. Passing 8
                                     // therefore sends the terminator too, which is the last 00 in
                                     // the transcript.
                                     usb.setTimeout(60000);
                                     EXPECT_EQ(usb.WriteHuge(image, 8), 0) << usb.cError;
                                 },
                             .transcript = {kStatusOut, "bulk out 02: 1b 44 66 3b 00 ff 0d 00"}}),
    [](const testing::TestParamInfo<WireCase> &info) { return info.param.name; });

TEST_F(LibusbFixture, AZeroLengthReadCountsAsAPassWithNothing)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;
    printer.zeroLengthNext();
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteRead(), 0) << link->cError;
    EXPECT_STREQ(link->cAnswer, "OK\r");
    // The first pass takes the empty packet and the second takes "OK\r", so an empty read neither
    // ends the exchange nor counts as an error.
    EXPECT_EQ(clock.waits(), (std::vector<unsigned long>{12, 12}));
    EXPECT_TRUE(link->Close());
}

TEST_F(LibusbFixture, ASilentPrinterEndsInTheReadTimeout)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    ASSERT_TRUE(link->Open()) << link->cError;
    link->setTimeout(500);
    command("\034\036\033Se\r");
    // 2 reports a failed read after a write that succeeded; a failed write gives 1, as the
    // vanishing printer test shows.
    EXPECT_EQ(link->WriteRead(), 2);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Timeout ellasped (00000000)\n");
    EXPECT_STREQ(link->cAnswer, "");
    // A budget of 500 is not used up after two steps, so a third pass starts and overruns it. That
    // overrun is what turns silence into an error.
    EXPECT_EQ(clock.waits(), (std::vector<unsigned long>{12, 12, 12}));

    link->setTimeout(400);
    // Two steps use up 400 exactly, so Read returns 0 with nothing read. A result of 0 therefore
    // does not prove that data arrived.
    EXPECT_EQ(link->Read(), 0) << "a budget that is a whole number of steps ends within it";
    EXPECT_STREQ(link->cError, "Read 0 character :  from bulk endpoint\n");
    EXPECT_TRUE(link->Close());
}

TEST_F(LibusbFixture, WithoutAnEventLoopNoAsynchronousWriteIsStarted)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    ASSERT_TRUE(link->Open()) << link->cError;
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteAsync(), 5);
    // fffffff4 is -12, libusb's LIBUSB_ERROR_NOT_SUPPORTED, printed as unsigned hex.
    EXPECT_STREQ(link->cError, "Unable to create asynchronous event source (fffffff4)\n");
    EXPECT_TRUE(link->Close());
    EXPECT_TRUE(printer.commands().empty());
}

/* Runs the event loop until done() or a few seconds have passed. */
template <typename Done> bool RunEventsUntil(Done done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more after the loop, so a condition met during the last round of events still
    // counts as success.
    return done();
}

TEST_F(LibusbFixture, AsynchronousTransfersCompleteFromTheEventLoop)
{
    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so these locals must outlive app;
    // declaring them first ensures that.
    char name[] = "tovusb_umockdev_tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Installed once the application object exists and before the link opens, so that the
    // asynchronous calls below find an event loop.
    TovInstallQtUsbEvents();
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;

    command(kReadFirmware);
    ASSERT_EQ(link->WriteAsync(), 0) << link->cError;
    EXPECT_STREQ(link->cError, "Start bulk asynchronous write (00000000)\n");
    EXPECT_TRUE(RunEventsUntil([&] { return printer.commands().size() == 1; }));

    ASSERT_EQ(link->ReadAsync(), 0) << link->cError;
    EXPECT_STREQ(link->cError, "Start bulk asynchronous read (00000000)\n");
    EXPECT_TRUE(RunEventsUntil([&] {
        // The completion is recognised by the text it leaves in cError, so the exact wording
        // matters here.
        return std::strcmp(link->cError, "Asynchronous Read Done (00000000)\n") == 0;
    })) << link->cError;
    EXPECT_STREQ(link->cAnswer, "FW 2.05\r");

    /* A read still waiting when the link closes is cancelled without a report. */
    printer.respond(nullptr);
    ASSERT_EQ(link->ReadAsync(), 0);
    EXPECT_TRUE(link->Close()) << link->cError;
    EXPECT_FALSE(printer.claimed());
    // The link is destroyed before the event loop is taken away and before app ends. Removing the
    // loop then keeps this test's setup from reaching tests that expect none.
    link.reset();
    TovSetUsbEventLoop(nullptr);
}

TEST_F(LibusbFixture, APrinterVanishingMidExchangeFailsTheRead)
{
    EmulatedPrinter printer(static_cast<std::uint16_t>(TovUsbVendorId()), 0x0100);
    printer.respond(Answer);
    ASSERT_TRUE(link->Open()) << link->cError;
    // The one command still gets through, so the first exchange fails in its read and the next one
    // already in its write.
    printer.vanishAfterCommands(1);
    command(kReadFirmware);
    EXPECT_EQ(link->WriteRead(), 2);
    // fffffffc is -4, libusb's LIBUSB_ERROR_NO_DEVICE.
    EXPECT_STREQ(link->cError, "Unable to do bulk read Reset (fffffffc)\n");
    EXPECT_EQ(link->WriteRead(), 1);
    EXPECT_STREQ(link->cError, "Unable to do bulk write Timeout ellapsed (fffffffc)\n");
    // Close must still succeed with the device gone, so that callers can clean up as usual.
    EXPECT_TRUE(link->Close()) << link->cError;
    link.reset();
}

} // namespace
