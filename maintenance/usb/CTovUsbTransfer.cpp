/*
 * CTovUsbTransfer.cpp - CMacToviraUsb's bulk transfers with their counted
 * time budgets.
 *
 * The time of a transfer is counted, not measured: each wait between two
 * calls adds its nominal length to the count, and the budget lTimeout
 * bounds the number of attempts.  One libusb call waits at most
 * kReadCallTimeoutMs (a read that times out is a pass in which nothing, or
 * what came so far, arrived) or kWriteCallTimeoutMs and 1 ms per 64 bytes.
 */

#include "CTovUsb.h"

#include "TovTicks.h"
#include "TovUsbMessage.h"

#include <climits>
#include <cstring>

namespace
{

/* Waits between write attempts, and the read steps. */
constexpr unsigned long kWriteDelayTicks = 8;
constexpr std::uint32_t kWriteDelayMs = 133;
constexpr unsigned long kLongReadDelayTicks = 60;
constexpr std::uint32_t kLongReadDelayMs = 1000;
constexpr unsigned long kShortReadDelayTicks = 12;
constexpr std::uint32_t kShortReadDelayMs = 200;
/* Budgets above this use the long read step. */
constexpr std::uint32_t kLongReadAbove = 5000;
/* Room offered to one read, and the answer bytes that cAnswer keeps before its NUL
 * (TovAnswer.h, as the printer application reads them). */
constexpr std::uint32_t kReadSize = kTovReadPacket;
constexpr std::uint32_t kAnswerMax = kTovMaxAnswer;
/* The longest wait of one libusb call. */
constexpr unsigned kReadCallTimeoutMs = 100;
constexpr unsigned kWriteCallTimeoutMs = 5000;

const char kWriteResetFailed[] = "Unable to do bulk write Reset (%08x)\n";
const char kReadResetFailed[] = "Unable to do bulk read Reset (%08x)\n";

/*
 * Writes the read report line; an answer too long for the 511 characters is
 * shown cut so that the whole line, with its end, still fits.
 */
void ReadMessage(char *buffer, std::uint32_t count, const char *answer)
{
    char head[64];
    const int headLength =
        std::snprintf(head, sizeof head, "Read %ld character : ", static_cast<long>(count));
    static const char tail[] = " from bulk endpoint\n";
    const int room = static_cast<int>(kAnswerMax) - headLength - static_cast<int>(sizeof tail - 1);
    std::snprintf(buffer, 512, "%s%.*s%s", head, room, answer, tail);
}

/* The bytes of a caller's buffer as libusb takes them (it only reads OUT data). */
unsigned char *Bytes(const char *buffer)
{
    return reinterpret_cast<unsigned char *>(const_cast<char *>(buffer));
}

} // namespace

bool CMacToviraUsb::stalled(std::uint8_t endpoint, int &kr)
{
    bool halted = false;
    kr = TovUsb().get_halt(dev, endpoint, &halted);
    if (kr != LIBUSB_SUCCESS || !halted) return false;
    kr = LIBUSB_ERROR_PIPE;
    return true;
}

bool CMacToviraUsb::clearHalt(std::uint8_t endpoint, const char *failure, int &kr)
{
    kr = TovUsb().clear_halt(dev, endpoint);
    if (kr == LIBUSB_SUCCESS) return true;
    Message(cError, failure, Hex(kr));
    return false;
}

/*
 * The write discipline: an attempt every 8 ticks (counted as 133 ms) while
 * the count is below the budget.  A halted pipe is cleared and the attempt
 * ends without writing; otherwise the attempt runs.  3 when a clear fails,
 * 4 when the budget is used up (with the last attempt's status).
 */
long CMacToviraUsb::writeWithinBudget(const char *buffer, std::uint32_t size, WriteAttempt attempt)
{
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    int kr = LIBUSB_SUCCESS; /* status of the last attempt; 0 when the budget allowed none */

    while (delayDuration < lTimeout) {
        if (stalled(outPipeRef, kr)) {
            if (!clearHalt(outPipeRef, kWriteResetFailed, kr)) return 3;
        } else if (const std::optional<long> result = (this->*attempt)(buffer, size, kr)) {
            return *result;
        }
        TovDelay(kWriteDelayTicks, &delayFinal);
        delayDuration += kWriteDelayMs;
    }
    Message(cError, "Unable to do bulk write Timeout ellapsed (%08x)\n", Hex(kr));
    return 4;
}

/*
 * The read discipline: one read step (60 ticks counted as 1000 ms above a
 * budget of 5000, else 12 ticks counted as 200 ms) before each pass, passes
 * while a whole 64 bytes (or nothing) arrived and the count is below the
 * budget.  A halted pipe is cleared and the pass counts as one in which
 * nothing arrived.  0 when the count ends within the budget, else 1.
 *
 * Packets end the answer as TovReadAnswer's do, but a pass that brought
 * nothing does not: here each pass waits only 100 ms, and the printer may
 * still be working on its answer, so the counted budget decides when to stop.
 * The printer application's device read waits by itself, and there a read
 * that brings nothing ends the answer.
 */
long CMacToviraUsb::readWithinBudget(ReadAttempt attempt)
{
    const bool longStep = lTimeout > kLongReadAbove;
    const unsigned long stepTicks = longStep ? kLongReadDelayTicks : kShortReadDelayTicks;
    const std::uint32_t stepMs = longStep ? kLongReadDelayMs : kShortReadDelayMs;
    std::uint32_t numBytesReaden = 0;
    std::uint32_t numBytesRead = 0;
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    int kr = LIBUSB_SUCCESS;

    std::memset(cAnswer, 0, kAnswerMax);
    do {
        TovDelay(stepTicks, &delayFinal);
        delayDuration += stepMs;
        if (stalled(inPipeRef, kr)) {
            if (!clearHalt(inPipeRef, kReadResetFailed, kr)) return 1;
            numBytesRead = 0;
        } else if (const std::optional<long> result =
                       (this->*attempt)(numBytesReaden, numBytesRead)) {
            return *result;
        }
        if (numBytesRead == 0) numBytesRead = kReadSize;
    } while (numBytesRead >= kReadSize && delayDuration < lTimeout);

    if (delayDuration <= lTimeout) {
        ReadMessage(cError, numBytesReaden, cAnswer);
        return 0;
    }
    if (stalled(inPipeRef, kr)) {
        Message(cError, "Unable to do bulk read Stalled (%08x) \n", Hex(kr));
        clearHalt(inPipeRef, kReadResetFailed, kr);
        return 1;
    }
    Message(cError, "Unable to do bulk read Timeout ellasped (%08x)\n", Hex(kr));
    return 1;
}

/* Sends the whole buffer in one call: 0 when all of it went, else try again. */
std::optional<long> CMacToviraUsb::writeOnce(const char *buffer, std::uint32_t size, int &kr)
{
    if (size > static_cast<std::uint32_t>(INT_MAX) || (buffer == nullptr && size != 0)) {
        kr = LIBUSB_ERROR_INVALID_PARAM;
    } else {
        int transferred = 0;
        kr = TovUsb().bulk_transfer(dev, outPipeRef, Bytes(buffer), static_cast<int>(size),
                                    &transferred, kWriteCallTimeoutMs + size / 64);
        if (kr == LIBUSB_SUCCESS && static_cast<std::uint32_t>(transferred) != size)
            kr = LIBUSB_ERROR_IO;
    }
    if (kr == LIBUSB_SUCCESS) {
        Message(cError, "Write to bulk pipe (%08x)\n", Hex(kr));
        return 0;
    }
    Message(cError, "Unable to do bulk write (%08x)\n", Hex(kr));
    return std::nullopt;
}

/*
 * Starts the write, with the context's event source on the event loop:
 * 0 started, 5 no event source, else try again.
 */
std::optional<long> CMacToviraUsb::writeAsyncOnce(const char *buffer, std::uint32_t size, int &kr)
{
    TovUsbPlatform &usb = TovUsb();
    kr = usb.add_event_source(ctx);
    if (kr != LIBUSB_SUCCESS) {
        Message(cError, "Unable to create asynchronous event source (%08x)\n", Hex(kr));
        return 5;
    }
    kr = usb.submit_bulk_transfer(dev, outPipeRef, Bytes(buffer), static_cast<int>(size),
                                  WriteCompletion, cError);
    if (kr == LIBUSB_SUCCESS) {
        Message(cError, "Start bulk asynchronous write (%08x)\n", Hex(kr));
        return 0;
    }
    Message(cError, "Unable to do bulk asynchronous write (%08x)\n", Hex(kr));
    return std::nullopt;
}

/*
 * Reads up to 64 bytes into cAnswer at numBytesReaden; bytes beyond the 511
 * that cAnswer keeps are read and dropped, so an over-long answer is cut and
 * does not spill into the next one.  A failed read clears the pipe's halt
 * (1 when that fails) and counts as a pass in which nothing arrived.
 */
std::optional<long> CMacToviraUsb::readOnce(std::uint32_t &numBytesReaden,
                                            std::uint32_t &numBytesRead)
{
    unsigned char packet[kReadSize];
    int got = 0;
    int kr = TovUsb().bulk_transfer(dev, inPipeRef, packet, static_cast<int>(kReadSize), &got,
                                    kReadCallTimeoutMs);
    if (kr == LIBUSB_ERROR_TIMEOUT) kr = LIBUSB_SUCCESS;
    if (kr == LIBUSB_SUCCESS) {
        numBytesRead = got < 0 ? 0 : static_cast<std::uint32_t>(got);
        if (numBytesRead > kReadSize) numBytesRead = kReadSize;
        std::size_t held = numBytesReaden;
        TovKeepPacket(cAnswer, held, reinterpret_cast<const char *>(packet), numBytesRead);
        numBytesReaden = static_cast<std::uint32_t>(held);
        return std::nullopt;
    }
    if (!clearHalt(inPipeRef, kReadResetFailed, kr)) return 1;
    numBytesRead = 0;
    return std::nullopt;
}

/* Starts a read of 64 bytes into cAnswer at numBytesReaden: 0 started, else try again. */
std::optional<long> CMacToviraUsb::readAsyncOnce(std::uint32_t &numBytesReaden,
                                                 std::uint32_t &numBytesRead)
{
    const int kr = TovUsb().submit_bulk_transfer(
        dev, inPipeRef, reinterpret_cast<unsigned char *>(cAnswer + numBytesReaden),
        static_cast<int>(kReadSize), ReadCompletion, cError);
    if (kr == LIBUSB_SUCCESS) {
        Message(cError, "Start bulk asynchronous read (%08x)\n", Hex(kr));
        return 0;
    }
    Message(cError, "Unable to do bulk asynchronous read (%08x)\n", Hex(kr));
    numBytesRead = 0;
    return std::nullopt;
}

/* Sends the text of cEscCde (without its NUL): 0 sent, 3 reset failed, 4 budget used up. */
long CMacToviraUsb::Write()
{
    return writeWithinBudget(cEscCde, static_cast<std::uint32_t>(strnlen(cEscCde, sizeof cEscCde)),
                             &CMacToviraUsb::writeOnce);
}

/* Sends numBytesToWrite bytes of cOutBuf in one call per attempt; results as Write. */
long CMacToviraUsb::WriteHuge(const char *cOutBuf, long numBytesToWrite)
{
    return writeWithinBudget(cOutBuf, static_cast<std::uint32_t>(numBytesToWrite),
                             &CMacToviraUsb::writeOnce);
}

/*
 * Starts sending the text of cEscCde; the transfer ends later, from the
 * event loop, and cEscCde may change meanwhile (the data is copied).
 * Results as Write, and 5 when there is no event loop to finish it.
 */
long CMacToviraUsb::WriteAsync()
{
    return writeWithinBudget(cEscCde, static_cast<std::uint32_t>(strnlen(cEscCde, sizeof cEscCde)),
                             &CMacToviraUsb::writeAsyncOnce);
}

/* Reads the printer's answer into cAnswer: 0 complete or budget reached exactly, 1 failure. */
long CMacToviraUsb::Read()
{
    return readWithinBudget(&CMacToviraUsb::readOnce);
}

/*
 * Starts reading the answer into the start of cAnswer; the data and
 * ReadCompletion's message arrive later, from the event loop.  0 started
 * (or the budget reached exactly without a start), 1 failure.
 */
long CMacToviraUsb::ReadAsync()
{
    return readWithinBudget(&CMacToviraUsb::readAsyncOnce);
}

/* Sends cEscCde, then reads the answer: 0 done, 1 the write failed, 2 the read failed. */
long CMacToviraUsb::WriteRead()
{
    if (Write() != 0) return 1;
    if (Read() != 0) return 2;
    return 0;
}

/* Reports the end of an asynchronous read into the cError given as refCon. */
void ReadCompletion(void *refCon, int result, void *arg0)
{
    (void)arg0;
    char *error = static_cast<char *>(refCon);
    if (error == nullptr) return;
    if (result != LIBUSB_SUCCESS)
        Message(error, "Unable to do asynchronous bulk read (%08x)\n", Hex(result));
    else
        Message(error, "Asynchronous Read Done (%08x)\n", Hex(result));
}

/* End of an asynchronous write: nothing to do. */
void WriteCompletion(void *refCon, int result, void *arg0)
{
    (void)refCon;
    (void)result;
    (void)arg0;
}
