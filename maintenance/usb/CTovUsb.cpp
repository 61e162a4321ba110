/*
 * CTovUsb.cpp - CMacToviraUsb: finding the printer on the USB bus, opening
 * its device, interface and bulk pipes, and the bulk transfers with their
 * counted time budgets.
 *
 * The time of a transfer is counted, not measured: each wait between two
 * platform calls adds its nominal length to the count, and the budget
 * lTimeout bounds the number of attempts.
 */

#include "CTovUsb.h"

#include "TovTicks.h"

#include <cstdarg>
#include <cstdio>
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
/* Room offered to one read. */
constexpr std::uint32_t kReadSize = 64;
/* Answer bytes that cAnswer keeps before its NUL. */
constexpr std::uint32_t kAnswerMax = 511;

/* Replaces the text of a message buffer of 512 bytes. */
void Message(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Message(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 512, format, args);
    va_end(args);
}

/* A status as the unsigned 32-bit value that "%08x" prints. */
unsigned Hex(TovReturn status)
{
    return static_cast<unsigned>(static_cast<std::uint32_t>(status));
}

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

} // namespace

/*
 * Sets every field to its starting value: nothing held, the maker's vendor
 * ID, the first product ID, empty texts and a budget of 30 s.
 */
CMacToviraUsb::CMacToviraUsb()
    : idProduct(kTovUsbProductIds[0]), usbInterfaceRef(nullptr), usbDeviceRef(nullptr),
      inPipeRef(0), outPipeRef(0), masterPort(nullptr), dev(nullptr), intf(nullptr),
      idVendor(TovUsbVendorId()), bInterfaceOpen(false), bDeviceOpen(false), lTimeout(30000)
{
    std::memset(cEscCde, 0, sizeof cEscCde);
    std::memset(cAnswer, 0, sizeof cAnswer);
    std::memset(cError, 0, sizeof cError);
}

/*
 * Closes and releases what the object still holds (interface, device,
 * master port), each once; results are ignored and no message is written.
 */
CMacToviraUsb::~CMacToviraUsb()
{
    TovUsbPlatform &usb = TovUsb();
    if (bInterfaceOpen) {
        usb.interfaceClose(intf);
        usb.interfaceRelease(intf);
        intf = nullptr;
    }
    if (bDeviceOpen) {
        usb.deviceClose(dev);
        usb.deviceRelease(dev);
        dev = nullptr;
    }
    if (masterPort != nullptr) usb.deallocatePort(masterPort);
    masterPort = nullptr;
    inPipeRef = 0;
    outPipeRef = 0;
    bInterfaceOpen = false;
    bDeviceOpen = false;
}

/*
 * Finds the printer whose vendor and product IDs match and opens it.  The
 * first matching printer that opens with both bulk pipes is kept; further
 * matching printers are left alone, and a printer without a usable interface
 * is closed again before the next one is tried.  True when a device and an
 * interface are open; the master port is then held until Close.
 */
bool CMacToviraUsb::Open()
{
    TovUsbPlatform &usb = TovUsb();

    masterPort = nullptr;
    TovReturn kr = usb.masterPort(&masterPort);
    if (kr != kTovSuccess) {
        masterPort = nullptr;
        Message(cError, "Could not create master port, err = %08x\n", Hex(kr));
        return false;
    }

    TovUsbMatching *matching = usb.serviceMatching("IOUSBDevice");
    if (matching == nullptr) {
        Message(cError, "Could not create matching dictionary\n");
        usb.deallocatePort(masterPort);
        masterPort = nullptr;
        return false;
    }

    TovUsbNumber *number = usb.numberCreate(idVendor);
    if (number == nullptr) {
        Message(cError, "Could not create CFNumberRef for vendor\n");
        usb.matchingRelease(matching);
        usb.deallocatePort(masterPort);
        masterPort = nullptr;
        return false;
    }
    usb.dictionaryAddValue(matching, "idVendor", number);
    usb.numberRelease(number);

    number = usb.numberCreate(idProduct);
    if (number == nullptr) {
        Message(cError, "Could not create CFNumberRef for product\n");
        usb.matchingRelease(matching);
        usb.deallocatePort(masterPort);
        masterPort = nullptr;
        return false;
    }
    usb.dictionaryAddValue(matching, "idProduct", number);
    usb.numberRelease(number);

    /* A failed search yields no device; its status is not examined. */
    TovUsbIterator *iterator = nullptr;
    usb.getMatchingServices(masterPort, matching, &iterator);

    if (iterator != nullptr) {
        while ((usbDeviceRef = usb.iteratorNext(iterator)) != nullptr) {
            if (bDeviceOpen && bInterfaceOpen) {
                /* A printer is open already: keep it, pass over the others. */
                usb.objectRelease(usbDeviceRef);
                continue;
            }
            const bool result = dealWithDevice();
            usb.objectRelease(usbDeviceRef);
            if (!result) break;
            if (bDeviceOpen && !bInterfaceOpen) {
                /* No usable interface on this device: let it go before the next one. */
                usb.deviceClose(dev);
                usb.deviceRelease(dev);
                dev = nullptr;
                bDeviceOpen = false;
            }
        }
        usbDeviceRef = nullptr;
        usb.iteratorRelease(iterator);
    }

    if (bDeviceOpen && bInterfaceOpen) return true;

    Message(cError, "Could not find Marlin Device\n");
    usb.deallocatePort(masterPort);
    masterPort = nullptr;
    return false;
}

/*
 * Opens the device in usbDeviceRef and walks its interfaces until one
 * opens with both bulk pipes.  False when the device itself could not be
 * opened or examined (it is then closed and released again); true
 * otherwise, also when no interface was usable.
 */
bool CMacToviraUsb::dealWithDevice()
{
    TovUsbPlatform &usb = TovUsb();

    TovUsbPlugIn *plugIn = nullptr;
    TovReturn kr = usb.createPlugIn(usbDeviceRef, TovUserClient::Device, &plugIn);
    if (kr != kTovSuccess || plugIn == nullptr) {
        Message(cError, "Unable to create plugin. ret = %08x, iodev = %p\n", Hex(kr),
                static_cast<void *>(plugIn));
        if (plugIn != nullptr) usb.plugInRelease(plugIn);
        return false;
    }

    dev = nullptr;
    kr = usb.queryDevice(plugIn, &dev);
    usb.plugInRelease(plugIn);
    if (kr != kTovSuccess || dev == nullptr) {
        Message(cError, "Unable to create a device interface. ret = %08x, dev = %p\n", Hex(kr),
                static_cast<void *>(dev));
        if (dev != nullptr) usb.deviceRelease(dev);
        dev = nullptr;
        return false;
    }

    kr = usb.deviceOpen(dev);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to open device. ret = %08x\n", Hex(kr));
        usb.deviceRelease(dev);
        dev = nullptr;
        return false;
    }
    bDeviceOpen = true;

    std::uint8_t numConfig = 0;
    kr = usb.numberOfConfigurations(dev, &numConfig);
    if (kr != kTovSuccess || numConfig == 0) {
        Message(cError, "Unable to obtain the number of configurations. ret = %08x\n", Hex(kr));
        usb.deviceClose(dev);
        usb.deviceRelease(dev);
        dev = nullptr;
        bDeviceOpen = false;
        return false;
    }

    /* The descriptor is only checked for; the device keeps its configuration. */
    const void *configDesc = nullptr;
    kr = usb.configurationDescriptor(dev, 0, &configDesc);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to get config descriptor for index 0\n");
        usb.deviceClose(dev);
        usb.deviceRelease(dev);
        dev = nullptr;
        bDeviceOpen = false;
        return false;
    }

    TovInterfaceRequest request;
    request.bInterfaceClass = kTovDontCare;
    request.bInterfaceSubClass = kTovDontCare;
    request.bInterfaceProtocol = kTovDontCare;
    request.bAlternateSetting = kTovDontCare;
    TovUsbIterator *iterator = nullptr;
    kr = usb.createInterfaceIterator(dev, request, &iterator);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to create interface iterator\n");
        if (iterator != nullptr) usb.iteratorRelease(iterator);
        usb.deviceClose(dev);
        usb.deviceRelease(dev);
        dev = nullptr;
        bDeviceOpen = false;
        return false;
    }

    if (iterator != nullptr) {
        while ((usbInterfaceRef = usb.iteratorNext(iterator)) != nullptr) {
            const bool result = dealWithInterface();
            usb.objectRelease(usbInterfaceRef);
            if (result) break;
        }
        usbInterfaceRef = nullptr;
        usb.iteratorRelease(iterator);
    }
    return true;
}

/*
 * Opens the interface in usbInterfaceRef and chooses its bulk pipes.  An
 * interface that does not give both a bulk IN and a bulk OUT pipe is closed
 * and released again, and the pipe choice is cleared for the next one.
 */
bool CMacToviraUsb::dealWithInterface()
{
    TovUsbPlatform &usb = TovUsb();

    TovUsbPlugIn *plugIn = nullptr;
    TovReturn kr = usb.createPlugIn(usbInterfaceRef, TovUserClient::Interface, &plugIn);
    if (kr != kTovSuccess || plugIn == nullptr) {
        Message(cError, "Unable to create plugin. ret = %08x, iodev = %p\n", Hex(kr),
                static_cast<void *>(plugIn));
        if (plugIn != nullptr) usb.plugInRelease(plugIn);
        return false;
    }

    intf = nullptr;
    kr = usb.queryInterface(plugIn, &intf);
    usb.plugInRelease(plugIn);
    if (kr != kTovSuccess || intf == nullptr) {
        Message(cError, "Unable to create a device interface. ret = %08x, intf = %p\n", Hex(kr),
                static_cast<void *>(intf));
        if (intf != nullptr) usb.interfaceRelease(intf);
        intf = nullptr;
        return false;
    }

    kr = usb.interfaceOpen(intf);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to open interface. ret = %08x\n", Hex(kr));
        usb.interfaceRelease(intf);
        intf = nullptr;
        return false;
    }
    bInterfaceOpen = true;

    std::uint8_t numPipes = 0;
    kr = usb.numEndpoints(intf, &numPipes);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to get number of endpoints. ret = %08x\n", Hex(kr));
        usb.interfaceClose(intf);
        usb.interfaceRelease(intf);
        intf = nullptr;
        bInterfaceOpen = false;
        return false;
    }

    if (dealWithPipes(numPipes)) return true;

    usb.interfaceClose(intf);
    usb.interfaceRelease(intf);
    intf = nullptr;
    bInterfaceOpen = false;
    inPipeRef = 0;
    outPipeRef = 0;
    return false;
}

/*
 * Takes the lowest-indexed bulk IN and bulk OUT pipes among pipes 1 to
 * numPipes; true when both were found.
 */
bool CMacToviraUsb::dealWithPipes(std::uint8_t numPipes)
{
    TovUsbPlatform &usb = TovUsb();

    for (int i = 1; i <= numPipes; i++) {
        TovPipeProperties pipe;
        const TovReturn kr = usb.pipeProperties(intf, static_cast<std::uint8_t>(i), &pipe);
        if (kr != kTovSuccess) {
            Message(cError, "Unable to get pipe properties for pipe %d, err = %08x\n", i, Hex(kr));
            return false;
        }
        if (pipe.transferType != kTovTransferBulk) {
            Message(cError, "Skipping pipe %d because it is not a bulk pipe\n", i);
            continue;
        }
        if (pipe.direction == kTovDirectionIn && inPipeRef == 0) {
            Message(cError,
                    "Grabbing BULK IN pipe index %d, number %d, maxPacketSize %d, interval %d\n", i,
                    pipe.number, pipe.maxPacketSize, pipe.interval);
            inPipeRef = static_cast<std::uint8_t>(i);
        }
        if (pipe.direction == kTovDirectionOut && outPipeRef == 0) {
            Message(cError,
                    "Grabbing BULK OUT pipe index %d, number %d, maxPacketSize %d, interval %d\n",
                    i, pipe.number, pipe.maxPacketSize, pipe.interval);
            outPipeRef = static_cast<std::uint8_t>(i);
        }
    }
    return inPipeRef != 0 && outPipeRef != 0;
}

/*
 * Closes and releases the interface, then the device, then gives back the
 * master port.  The first failing step ends it with false; what it has not
 * released stays flagged for the destructor.
 */
bool CMacToviraUsb::Close()
{
    TovUsbPlatform &usb = TovUsb();

    TovReturn kr = usb.interfaceClose(intf);
    if (kr != kTovSuccess) {
        Message(cError, "Unable to close interface. ret = %08x\n", Hex(kr));
        return false;
    }
    std::uint32_t refs = usb.interfaceRelease(intf);
    intf = nullptr;
    bInterfaceOpen = false;
    if (refs != 0) {
        Message(cError, "Unable to release interface. ret = %08x\n", refs);
        return false;
    }

    kr = usb.deviceClose(dev);
    if (kr != kTovSuccess) {
        Message(cError, "Error closing device - %08x\n", Hex(kr));
        usb.deviceRelease(dev);
        dev = nullptr;
        bDeviceOpen = false;
        return false;
    }
    refs = usb.deviceRelease(dev);
    dev = nullptr;
    bDeviceOpen = false;
    if (refs != 0) {
        Message(cError, "Error releasing device - %08x\n", refs);
        return false;
    }

    usb.deallocatePort(masterPort);
    masterPort = nullptr;
    inPipeRef = 0;
    outPipeRef = 0;
    bInterfaceOpen = false;
    bDeviceOpen = false;
    return true;
}

/* Sets the budget of one transfer (milliseconds, kept as 32 bits); always true. */
bool CMacToviraUsb::setTimeout(unsigned long value)
{
    lTimeout = static_cast<std::uint32_t>(value);
    return true;
}

/* The budget of one transfer in milliseconds. */
unsigned long CMacToviraUsb::getTimeout()
{
    return lTimeout;
}

/* Sends the text of cEscCde (without its NUL) as WriteHuge does. */
long CMacToviraUsb::Write()
{
    return WriteHuge(cEscCde, static_cast<long>(strnlen(cEscCde, sizeof cEscCde)));
}

/*
 * Sends numBytesToWrite bytes of cOutBuf to the bulk OUT pipe in one call
 * per attempt, retrying every 8 ticks (counted as 133 ms) within the budget.
 * A stalled pipe is reset and the attempt ends without writing.  0 sent,
 * 3 reset failed, 4 budget used up.
 */
long CMacToviraUsb::WriteHuge(const char *cOutBuf, long numBytesToWrite)
{
    TovUsbPlatform &usb = TovUsb();
    const std::uint32_t size = static_cast<std::uint32_t>(numBytesToWrite);
    [[maybe_unused]] std::uint32_t numBytesWritten = 0; /* counted as in Write, not reported */
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    /* Status of the last attempt; 0 when the budget allowed none. */
    TovReturn kr = kTovSuccess;

    while (delayDuration < lTimeout) {
        kr = usb.pipeStatus(intf, outPipeRef);
        if (kr == kTovPipeStalled) {
            kr = usb.resetPipe(intf, outPipeRef);
            if (kr != kTovSuccess) {
                Message(cError, "Unable to do bulk write Reset (%08x)\n", Hex(kr));
                return 3;
            }
        } else {
            kr = usb.writePipe(intf, outPipeRef, cOutBuf, size);
            if (kr == kTovSuccess) {
                numBytesWritten += size;
                Message(cError, "Write to bulk pipe (%08x)\n", Hex(kr));
                return 0;
            }
            Message(cError, "Unable to do bulk write (%08x)\n", Hex(kr));
        }
        TovDelay(kWriteDelayTicks, &delayFinal);
        delayDuration += kWriteDelayMs;
    }
    Message(cError, "Unable to do bulk write Timeout ellapsed (%08x)\n", Hex(kr));
    return 4;
}

/*
 * Reads the printer's answer into cAnswer, 64 bytes per pass, one read step
 * before each pass, until a short read ends the answer or the budget is
 * reached.  Bytes beyond the 511 that cAnswer keeps are read and dropped, so
 * an over-long answer is cut and does not spill into the next answer.
 * 0 answer complete or budget reached exactly, 1 failure.
 */
long CMacToviraUsb::Read()
{
    TovUsbPlatform &usb = TovUsb();
    const bool longStep = lTimeout > kLongReadAbove;
    const unsigned long stepTicks = longStep ? kLongReadDelayTicks : kShortReadDelayTicks;
    const std::uint32_t stepMs = longStep ? kLongReadDelayMs : kShortReadDelayMs;
    std::uint32_t numBytesReaden = 0;
    std::uint32_t numBytesRead = 0;
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    TovReturn kr = kTovSuccess;
    char packet[kReadSize];

    std::memset(cAnswer, 0, kAnswerMax);
    do {
        TovDelay(stepTicks, &delayFinal);
        delayDuration += stepMs;

        kr = usb.pipeStatus(intf, inPipeRef);
        if (kr == kTovPipeStalled) {
            kr = usb.resetPipe(intf, inPipeRef);
            if (kr != kTovSuccess) {
                Message(cError, "Unable to do bulk read Reset (%08x)\n", Hex(kr));
                return 1;
            }
            numBytesRead = 0;
        } else {
            numBytesRead = kReadSize;
            kr = usb.readPipe(intf, inPipeRef, packet, &numBytesRead);
            if (kr == kTovSuccess) {
                if (numBytesRead > kReadSize) numBytesRead = kReadSize;
                const std::uint32_t room = kAnswerMax - numBytesReaden;
                const std::uint32_t kept = numBytesRead < room ? numBytesRead : room;
                std::memcpy(cAnswer + numBytesReaden, packet, kept);
                numBytesReaden += kept;
            } else {
                kr = usb.resetPipe(intf, inPipeRef);
                if (kr != kTovSuccess) {
                    Message(cError, "Unable to do bulk read Reset (%08x)\n", Hex(kr));
                    return 1;
                }
                numBytesRead = 0;
            }
        }
        if (numBytesRead == 0) numBytesRead = kReadSize;
    } while (numBytesRead >= kReadSize && delayDuration < lTimeout);

    if (delayDuration <= lTimeout) {
        ReadMessage(cError, numBytesReaden, cAnswer);
        return 0;
    }

    kr = usb.pipeStatus(intf, inPipeRef);
    if (kr == kTovPipeStalled) {
        Message(cError, "Unable to do bulk read Stalled (%08x) \n", Hex(kr));
        const TovReturn reset = usb.resetPipe(intf, inPipeRef);
        if (reset != kTovSuccess)
            Message(cError, "Unable to do bulk read Reset (%08x)\n", Hex(reset));
        return 1;
    }
    Message(cError, "Unable to do bulk read Timeout ellasped (%08x)\n", Hex(kr));
    return 1;
}

/* Sends cEscCde, then reads the answer: 0 done, 1 the write failed, 2 the read failed. */
long CMacToviraUsb::WriteRead()
{
    if (Write() != 0) return 1;
    if (Read() != 0) return 2;
    return 0;
}

/*
 * Starts sending the text of cEscCde; the transfer ends later, from the
 * event loop.  Attempts, waits and stall handling as in Write.  Each attempt
 * puts the interface's event source on the event loop first; when no source
 * can be made nothing is started and the result is 5.
 */
long CMacToviraUsb::WriteAsync()
{
    TovUsbPlatform &usb = TovUsb();
    const std::uint32_t numBytesToWrite =
        static_cast<std::uint32_t>(strnlen(cEscCde, sizeof cEscCde));
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    TovReturn kr = kTovSuccess;

    while (delayDuration < lTimeout) {
        kr = usb.pipeStatus(intf, outPipeRef);
        if (kr == kTovPipeStalled) {
            kr = usb.resetPipe(intf, outPipeRef);
            if (kr != kTovSuccess) {
                Message(cError, "Unable to do bulk write Reset (%08x)\n", Hex(kr));
                return 3;
            }
        } else {
            TovUsbEventSource *source = nullptr;
            kr = usb.createAsyncEventSource(intf, &source);
            if (kr != kTovSuccess || source == nullptr) {
                Message(cError, "Unable to create asynchronous event source (%08x)\n", Hex(kr));
                return 5;
            }
            usb.addEventSource(source);
            kr = usb.writePipeAsync(intf, outPipeRef, cEscCde, numBytesToWrite, WriteCompletion,
                                    cError);
            if (kr == kTovSuccess) {
                Message(cError, "Start bulk asynchronous write (%08x)\n", Hex(kr));
                return 0;
            }
            Message(cError, "Unable to do bulk asynchronous write (%08x)\n", Hex(kr));
        }
        TovDelay(kWriteDelayTicks, &delayFinal);
        delayDuration += kWriteDelayMs;
    }
    Message(cError, "Unable to do bulk write Timeout ellapsed (%08x)\n", Hex(kr));
    return 4;
}

/*
 * Starts reading the answer into cAnswer (64 bytes at its start); the data
 * and ReadCompletion's message arrive later, from the event loop.  Passes,
 * waits, stall handling and end rules as in Read: 0 started (or the budget
 * reached exactly without a start), 1 failure.
 */
long CMacToviraUsb::ReadAsync()
{
    TovUsbPlatform &usb = TovUsb();
    const bool longStep = lTimeout > kLongReadAbove;
    const unsigned long stepTicks = longStep ? kLongReadDelayTicks : kShortReadDelayTicks;
    const std::uint32_t stepMs = longStep ? kLongReadDelayMs : kShortReadDelayMs;
    const std::uint32_t numBytesReaden = 0;
    std::uint32_t numBytesRead = 0;
    std::uint32_t delayDuration = 0;
    unsigned long delayFinal = 0;
    TovReturn kr = kTovSuccess;

    std::memset(cAnswer, 0, kAnswerMax);
    do {
        TovDelay(stepTicks, &delayFinal);
        delayDuration += stepMs;

        kr = usb.pipeStatus(intf, inPipeRef);
        if (kr == kTovPipeStalled) {
            kr = usb.resetPipe(intf, inPipeRef);
            if (kr != kTovSuccess) {
                Message(cError, "Unable to do bulk read Reset (%08x)\n", Hex(kr));
                return 1;
            }
            numBytesRead = 0;
        } else {
            numBytesRead = kReadSize;
            kr = usb.readPipeAsync(intf, inPipeRef, cAnswer + numBytesReaden, kReadSize,
                                   ReadCompletion, cError);
            if (kr == kTovSuccess) {
                Message(cError, "Start bulk asynchronous read (%08x)\n", Hex(kr));
                return 0;
            }
            Message(cError, "Unable to do bulk asynchronous read (%08x)\n", Hex(kr));
            numBytesRead = 0;
        }
        if (numBytesRead == 0) numBytesRead = kReadSize;
    } while (numBytesRead >= kReadSize && delayDuration < lTimeout);

    if (delayDuration <= lTimeout) {
        ReadMessage(cError, numBytesReaden, cAnswer);
        return 0;
    }

    kr = usb.pipeStatus(intf, inPipeRef);
    if (kr == kTovPipeStalled) {
        Message(cError, "Unable to do bulk read Stalled (%08x) \n", Hex(kr));
        const TovReturn reset = usb.resetPipe(intf, inPipeRef);
        if (reset != kTovSuccess)
            Message(cError, "Unable to do bulk read Reset (%08x)\n", Hex(reset));
        return 1;
    }
    Message(cError, "Unable to do bulk read Timeout ellasped (%08x)\n", Hex(kr));
    return 1;
}

/* Reports the end of an asynchronous read into the cError given as refCon. */
void ReadCompletion(void *refCon, TovReturn result, void *arg0)
{
    (void)arg0;
    char *error = static_cast<char *>(refCon);
    if (error == nullptr) return;
    if (result != kTovSuccess)
        Message(error, "Unable to do asynchronous bulk read (%08x)\n", Hex(result));
    else
        Message(error, "Asynchronous Read Done (%08x)\n", Hex(result));
}

/* End of an asynchronous write: nothing to do. */
void WriteCompletion(void *refCon, TovReturn result, void *arg0)
{
    (void)refCon;
    (void)result;
    (void)arg0;
}
