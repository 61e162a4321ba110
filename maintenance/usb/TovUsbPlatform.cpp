/*
 * TovUsbPlatform.cpp - the platform layer in use, and the printers' USB IDs.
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
TovUsbPlatform *gUsbPlatform = nullptr; /* installed layer, null for the libusb one */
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

/* The vendor ID of the printers, a build setting. */
std::int32_t TovUsbVendorId()
{
    return TOVIRA_USB_VENDOR_ID;
}

/* The product IDs of the models, in the order the operations try them (a build setting). */
const std::int32_t kTovUsbProductIds[] = {TOVIRA_USB_PRODUCT_IDS};
const unsigned kTovUsbProductIdCount = sizeof kTovUsbProductIds / sizeof kTovUsbProductIds[0];
