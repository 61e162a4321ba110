/*
 * TovUsbPlatform.cpp - the USB layer and event loop in use, and the printers' USB IDs.
 */

#include "TovUsbPlatform.h"

#ifndef TOVIRA_USB_VENDOR_ID
#error "TOVIRA_USB_VENDOR_ID must be defined by the build"
#endif
#ifndef TOVIRA_USB_PRODUCT_IDS
#error "TOVIRA_USB_PRODUCT_IDS must be defined by the build"
#endif

namespace
{
TovUsbPlatform *gUsbPlatform = nullptr;   /* installed layer, null for the libusb one */
TovUsbEventLoop *gUsbEventLoop = nullptr; /* where the libusb layer's event sources go */
} // namespace

/* The layer in use. */
TovUsbPlatform &TovUsb()
{
    return gUsbPlatform != nullptr ? *gUsbPlatform : TovLibusbPlatform();
}

/* Installs a layer; returns the one installed before (null for the libusb one). */
TovUsbPlatform *TovSetUsbPlatform(TovUsbPlatform *platform)
{
    TovUsbPlatform *previous = gUsbPlatform;
    gUsbPlatform = platform;
    return previous;
}

/* Installs the event loop of the libusb layer; returns the one installed before. */
TovUsbEventLoop *TovSetUsbEventLoop(TovUsbEventLoop *loop)
{
    TovUsbEventLoop *previous = gUsbEventLoop;
    gUsbEventLoop = loop;
    return previous;
}

/* The event loop installed, or null (used by the libusb layer). */
TovUsbEventLoop *TovInstalledUsbEventLoop()
{
    return gUsbEventLoop;
}

/* The vendor ID of the printers, a build setting. */
std::int32_t TovUsbVendorId()
{
    return TOVIRA_USB_VENDOR_ID;
}

/* The product IDs of the models, in the order the operations try them (a build setting). */
const std::int32_t kTovUsbProductIds[] = {TOVIRA_USB_PRODUCT_IDS};
const unsigned kTovUsbProductIdCount = sizeof kTovUsbProductIds / sizeof kTovUsbProductIds[0];
