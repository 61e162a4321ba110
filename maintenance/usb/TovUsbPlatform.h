/*
 * TovUsbPlatform.h - the thin USB layer under CMacToviraUsb, in libusb's
 * shape.
 *
 * The link logic is written once over these operations: a context, the
 * devices with given vendor and product IDs, opening one, the interfaces of
 * its active configuration with their endpoint descriptors, claiming and
 * releasing an interface, bulk transfers (synchronous, and submitted with a
 * completion), an endpoint's halt status, clearing a halt, closing.
 *
 * One implementation runs over libusb-1.0 (TovLibusbPlatform); tests install
 * another with TovSetUsbPlatform.  Results are libusb's codes: 0
 * (LIBUSB_SUCCESS) or a negative LIBUSB_ERROR_*, which the link prints as
 * 32-bit values with "%08x".  Handles are opaque pointers owned by the
 * implementation that made them; null means none.
 */

#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

/* One endpoint of an interface, as its descriptor gives it. */
struct TovUsbEndpoint {
    std::uint8_t bEndpointAddress = 0; /* number, with LIBUSB_ENDPOINT_IN for IN */
    std::uint8_t bmAttributes = 0;     /* transfer type in the low two bits */
    std::uint16_t wMaxPacketSize = 0;
    std::uint8_t bInterval = 0;
};

/* One interface of the active configuration (its alternate setting 0). */
struct TovUsbInterface {
    std::uint8_t bInterfaceNumber = 0;
    std::vector<TovUsbEndpoint> endpoints; /* in descriptor order */
};

/* One device with the IDs asked for; valid until its context exits. */
struct TovUsbDevice {
    void *device = nullptr; /* the implementation's device */
    std::uint8_t bNumConfigurations = 0;
};

struct TovUsbContext;      /* libusb_context and what the layer keeps with it */
struct TovUsbDeviceHandle; /* an open device */

/* Completion of a submitted transfer: the reference given, libusb's status, the length moved. */
using TovUsbCompletion = void (*)(void *refCon, int status, void *arg0);

class TovUsbPlatform
{
  public:
    virtual ~TovUsbPlatform() = default;

    /* A new context; *ctx is set on 0. */
    virtual int init(TovUsbContext **ctx) = 0;
    /* Ends the context: its device list and event source go with it. */
    virtual void exit(TovUsbContext *ctx) = 0;

    /* The devices whose descriptor has both IDs, in bus order. */
    virtual int get_device_list(TovUsbContext *ctx, std::uint16_t idVendor, std::uint16_t idProduct,
                                std::vector<TovUsbDevice> *devices) = 0;
    /* Opens a device; a kernel driver is detached while an interface is claimed. */
    virtual int open(TovUsbContext *ctx, const TovUsbDevice &device,
                     TovUsbDeviceHandle **handle) = 0;
    /* The interfaces of the device's active configuration (the device keeps its configuration). */
    virtual int get_active_config_descriptor(TovUsbDeviceHandle *handle,
                                             std::vector<TovUsbInterface> *interfaces) = 0;
    virtual int claim_interface(TovUsbDeviceHandle *handle, int interfaceNumber) = 0;
    /* Cancels the interface's submitted transfers (without completion), then releases it. */
    virtual int release_interface(TovUsbDeviceHandle *handle, int interfaceNumber) = 0;
    virtual void close(TovUsbDeviceHandle *handle) = 0;

    /*
     * One bulk transfer, at most timeout ms (libusb_bulk_transfer).  An IN
     * transfer asks the device for whole packets of the endpoint and keeps
     * what does not fit into length for the next IN transfer.
     */
    virtual int bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint,
                              unsigned char *data, int length, int *transferred,
                              unsigned timeout) = 0;
    /* The endpoint's halt bit (GET_STATUS); *halted is set on 0. */
    virtual int get_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint, bool *halted) = 0;
    virtual int clear_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint) = 0;

    /*
     * Starts a bulk transfer without a time-out; 0 when started.  OUT data is
     * copied; IN data is stored into data when the transfer completes, and
     * the completion runs from the context's event source.
     */
    virtual int submit_bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint,
                                     unsigned char *data, int length, TovUsbCompletion completion,
                                     void *refCon) = 0;
    /*
     * Puts the context's event source on the calling thread's event loop (once
     * per context); LIBUSB_ERROR_NOT_SUPPORTED when there is no event loop.
     */
    virtual int add_event_source(TovUsbContext *ctx) = 0;
};

/* The layer in use: the one installed by TovSetUsbPlatform, else the libusb one. */
TovUsbPlatform &TovUsb();

/* Installs a layer (null reinstalls the libusb one); returns the previous one. */
TovUsbPlatform *TovSetUsbPlatform(TovUsbPlatform *platform);

/* The layer over libusb-1.0. */
TovUsbPlatform &TovLibusbPlatform();

/*
 * Where the libusb layer's event sources go: an application's event loop
 * that handles a context's events whenever its descriptors are ready.
 * Without one installed, add_event_source gives LIBUSB_ERROR_NOT_SUPPORTED.
 */
class TovUsbEventLoop
{
  public:
    virtual ~TovUsbEventLoop() = default;
    /* Starts handling ctx's events on the calling thread's loop; 0 or a libusb error. */
    virtual int watch(libusb_context *ctx) = 0;
    /* Stops it, before ctx exits. */
    virtual void forget(libusb_context *ctx) = 0;
};

/* Installs the event loop (null for none); returns the previous one. */
TovUsbEventLoop *TovSetUsbEventLoop(TovUsbEventLoop *loop);

/* The printers' USB vendor ID (a build setting) and the models' product IDs
   (the model table's, in its order). */
std::int32_t TovUsbVendorId();
extern const std::int32_t *const kTovUsbProductIds;
extern const unsigned kTovUsbProductIdCount;
