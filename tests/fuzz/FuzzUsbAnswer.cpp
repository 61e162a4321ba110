/*
 * FuzzUsbAnswer.cpp - the USB link's answer handling fed arbitrary printer
 * behaviour: answers of any length and content (past 511 bytes, without a
 * NUL, empty), read and write failures, stalled pipes, any budget.
 *
 * Input layout: byte 0 picks the budget, byte 1 the command length; then
 * records of [kind][length][bytes...] scripting what the printer does.
 * After each exchange cAnswer and cError must still be NUL-terminated
 * within their 512 bytes.
 */

#include "CTovUsb.h"
#include "FakeUsbPrinter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static void CheckBuffers(const CMacToviraUsb &usb)
{
    if (strnlen(usb.cAnswer, sizeof usb.cAnswer) >= sizeof usb.cAnswer) abort();
    if (strnlen(usb.cError, sizeof usb.cError) >= sizeof usb.cError) abort();
    if (strnlen(usb.cEscCde, sizeof usb.cEscCde) >= sizeof usb.cEscCde) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    static const unsigned long budgets[] = {0, 200, 1000, 2000, 2500, 4000, 5000, 5001, 30000};
    const unsigned long budget = budgets[data[0] % (sizeof budgets / sizeof budgets[0])];
    const size_t commandLength = data[1] % 255;

    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    tovfake::FakeUsbPrinter &printer = bus.addPrinter();

    size_t at = 2;
    while (at + 2 <= size) {
        const uint8_t kind = data[at], length = data[at + 1];
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        const std::string bytes(reinterpret_cast<const char *>(data + at), n);
        at += n;
        switch (kind % 6) {
        case 0: printer.pushRead(0, bytes); break;
        case 1: printer.pushRead(-1 - length % 12, bytes); break; /* a libusb error */
        case 2: printer.queueAnswer(bytes + bytes + bytes + bytes, length % 70); break;
        case 3: printer.stallAfter(0x81, length % 4); break;
        case 4: printer.stallAfter(0x02, length % 4); break;
        case 5: bus.fail(tovfake::Op::ClearHalt, length & 1 ? LIBUSB_ERROR_NO_DEVICE : 0); break;
        }
    }

    CMacToviraUsb usb;
    usb.setTimeout(budget);
    if (!usb.Open()) {
        CheckBuffers(usb);
        return 0;
    }
    memset(usb.cEscCde, 'A', commandLength);
    usb.cEscCde[commandLength] = '\0';
    usb.WriteRead();
    CheckBuffers(usb);
    usb.Read();
    CheckBuffers(usb);
    usb.ReadAsync();
    bus.runEventLoop();
    CheckBuffers(usb);
    usb.Close();
    CheckBuffers(usb);
    return 0;
}
