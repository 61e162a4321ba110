/*
 * CTovUsb.cpp - CMacToviraUsb: finding the printer on the USB bus, opening
 * its device, claiming its interface and choosing its bulk endpoints, and
 * letting go of them again.  The transfers are in CTovUsbTransfer.cpp.
 */

#include "CTovUsb.h"

#include "TovUsbMessage.h"

#include <cstring>

/*
 * Sets every field to its starting value: nothing held, the maker's vendor
 * ID, the first product ID, empty texts and a budget of 30 s.
 */
CMacToviraUsb::CMacToviraUsb()
    : idProduct(kTovUsbProductIds[0]), usbInterfaceRef(nullptr), usbDeviceRef(nullptr),
      inPipeRef(0), outPipeRef(0), ctx(nullptr), dev(nullptr), intf(0), idVendor(TovUsbVendorId()),
      bInterfaceOpen(false), bDeviceOpen(false), lTimeout(30000)
{
    std::memset(cEscCde, 0, sizeof cEscCde);
    std::memset(cAnswer, 0, sizeof cAnswer);
    std::memset(cError, 0, sizeof cError);
}

/* Lets go of what the object still holds, each once; no message is written. */
CMacToviraUsb::~CMacToviraUsb()
{
    if (bInterfaceOpen) closeInterface();
    if (bDeviceOpen) closeDevice();
    endContext();
    inPipeRef = 0;
    outPipeRef = 0;
}

/* Releases the claimed interface (result ignored). */
void CMacToviraUsb::closeInterface()
{
    TovUsb().release_interface(dev, intf);
    bInterfaceOpen = false;
}

/* Closes the open device. */
void CMacToviraUsb::closeDevice()
{
    TovUsb().close(dev);
    dev = nullptr;
    bDeviceOpen = false;
}

/* Ends the context, if one is held. */
void CMacToviraUsb::endContext()
{
    if (ctx != nullptr) TovUsb().exit(ctx);
    ctx = nullptr;
}

/*
 * Finds the printer whose vendor and product IDs match and opens it.  The
 * first matching printer that opens with both bulk endpoints is kept;
 * further matching printers are left alone, and a printer without a usable
 * interface is closed again before the next one is tried.  True when a
 * device is open and an interface claimed; the context is then held until
 * Close.
 */
bool CMacToviraUsb::Open()
{
    TovUsbPlatform &usb = TovUsb();

    ctx = nullptr;
    const int kr = usb.init(&ctx);
    if (kr != LIBUSB_SUCCESS) {
        ctx = nullptr;
        Message(cError, "Could not create master port, err = %08x\n", Hex(kr));
        return false;
    }

    /* A failed search yields no device; its status is not examined. */
    std::vector<TovUsbDevice> devices;
    usb.get_device_list(ctx, static_cast<std::uint16_t>(idVendor),
                        static_cast<std::uint16_t>(idProduct), &devices);
    for (const TovUsbDevice &device : devices) {
        if (bDeviceOpen && bInterfaceOpen) break; /* keep the first printer */
        usbDeviceRef = &device;
        const bool result = dealWithDevice();
        usbDeviceRef = nullptr;
        if (!result) break;
        if (bDeviceOpen && !bInterfaceOpen) closeDevice(); /* no usable interface */
    }

    if (bDeviceOpen && bInterfaceOpen) return true;

    Message(cError, "Could not find Marlin Device\n");
    endContext();
    return false;
}

/*
 * Opens the device in usbDeviceRef and walks the interfaces of its active
 * configuration until one is claimed with both bulk endpoints.  False when
 * the device itself could not be opened or examined (it is then closed
 * again); true otherwise, also when no interface was usable.
 */
bool CMacToviraUsb::dealWithDevice()
{
    TovUsbPlatform &usb = TovUsb();

    int kr = usb.open(ctx, *usbDeviceRef, &dev);
    if (kr != LIBUSB_SUCCESS) {
        dev = nullptr;
        Message(cError, "Unable to open device. ret = %08x\n", Hex(kr));
        return false;
    }
    bDeviceOpen = true;

    if (usbDeviceRef->bNumConfigurations == 0) {
        Message(cError, "Unable to obtain the number of configurations. ret = %08x\n",
                Hex(LIBUSB_SUCCESS));
        closeDevice();
        return false;
    }

    /* The device keeps the configuration that it has. */
    std::vector<TovUsbInterface> interfaces;
    kr = usb.get_active_config_descriptor(dev, &interfaces);
    if (kr != LIBUSB_SUCCESS) {
        Message(cError, "Unable to get config descriptor for index 0\n");
        closeDevice();
        return false;
    }

    for (const TovUsbInterface &interface : interfaces) {
        usbInterfaceRef = &interface;
        const bool result = dealWithInterface();
        usbInterfaceRef = nullptr;
        if (result) break;
    }
    return true;
}

/*
 * Claims the interface in usbInterfaceRef and chooses its bulk endpoints.
 * An interface without both a bulk IN and a bulk OUT endpoint is released
 * again, and the choice is cleared for the next one.
 */
bool CMacToviraUsb::dealWithInterface()
{
    const int kr = TovUsb().claim_interface(dev, usbInterfaceRef->bInterfaceNumber);
    if (kr != LIBUSB_SUCCESS) {
        Message(cError, "Unable to open interface. ret = %08x\n", Hex(kr));
        return false;
    }
    intf = usbInterfaceRef->bInterfaceNumber;
    bInterfaceOpen = true;

    const std::size_t count = usbInterfaceRef->endpoints.size();
    if (dealWithPipes(static_cast<std::uint8_t>(count < 255 ? count : 255))) return true;

    closeInterface();
    inPipeRef = 0;
    outPipeRef = 0;
    return false;
}

/*
 * Takes the lowest-indexed bulk IN and bulk OUT endpoints among the first
 * numPipes endpoints of usbInterfaceRef (pipe index = position + 1); true
 * when both were found.
 */
bool CMacToviraUsb::dealWithPipes(std::uint8_t numPipes)
{
    const std::size_t count = usbInterfaceRef->endpoints.size();
    for (int i = 1; i <= numPipes && static_cast<std::size_t>(i) <= count; i++) {
        const TovUsbEndpoint &pipe = usbInterfaceRef->endpoints[static_cast<std::size_t>(i - 1)];
        if ((pipe.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
            Message(cError, "Skipping pipe %d because it is not a bulk pipe\n", i);
            continue;
        }
        const bool in = (pipe.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        std::uint8_t &chosen = in ? inPipeRef : outPipeRef;
        if (chosen != 0) continue;
        Message(cError,
                "Grabbing BULK %s pipe index %d, number %d, maxPacketSize %d, interval %d\n",
                in ? "IN" : "OUT", i, pipe.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK,
                pipe.wMaxPacketSize, pipe.bInterval);
        chosen = pipe.bEndpointAddress;
    }
    return inPipeRef != 0 && outPipeRef != 0;
}

/*
 * Releases the interface, closes the device and ends the context.  When the
 * release fails, nothing is let go and false is returned; the destructor
 * then tries again.
 */
bool CMacToviraUsb::Close()
{
    const int kr = TovUsb().release_interface(dev, intf);
    if (kr != LIBUSB_SUCCESS) {
        Message(cError, "Unable to close interface. ret = %08x\n", Hex(kr));
        return false;
    }
    bInterfaceOpen = false;
    closeDevice();
    endContext();
    inPipeRef = 0;
    outPipeRef = 0;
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
