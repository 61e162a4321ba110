/*
 * TovUsbPlatform.cpp - the USB layer and event loop in use, and the printers' USB IDs.
 */

#include "TovUsbPlatform.h"

#include <TovModels.h>

#include <array>

#ifndef TOVIRA_USB_VENDOR_ID
#error "TOVIRA_USB_VENDOR_ID must be defined by the build"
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

/* The product IDs of the models, in the model table's order, which the
   operations try in turn. */
static constexpr auto kProductIds = [] {
    std::array<std::int32_t, kTovModelCount> ids{};
    for (std::size_t i = 0; i < kTovModelCount; i++)
        ids[i] = static_cast<std::int32_t>(kTovModels[i].usbProductId);
    return ids;
}();
const std::int32_t *const kTovUsbProductIds = kProductIds.data();
const unsigned kTovUsbProductIdCount = kTovModelCount;
