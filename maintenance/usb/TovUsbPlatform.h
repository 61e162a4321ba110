/*
 * TovUsbPlatform.h - the thin USB platform layer under CMacToviraUsb.
 *
 * The link logic is written once over this layer.  It offers the handful of
 * operations the logic relies on: a master port, matching devices by vendor
 * and product ID, device and interface user clients with open/close and
 * reference-counted release, configuration count and descriptor, interface
 * iteration, pipes indexed from 1 in descriptor order, pipe status with a
 * stalled code, pipe reset, synchronous and asynchronous bulk transfers and
 * an event source that delivers the asynchronous completions from the
 * application's event loop.
 *
 * One implementation runs over libusb-1.0 (TovLibusbPlatform).  Tests install
 * another with TovSetUsbPlatform.  Every status is a 32-bit code, 0 for
 * success; over libusb the codes are libusb's error codes (negative numbers,
 * printed by the link as 32-bit values with "%08x"), except the pipe-stalled
 * code kTovPipeStalled.
 *
 * Handles are opaque pointers; null means none.  Each handle type belongs to
 * the implementation that made it.
 */

#pragma once

#include <cstdint>

/* A 32-bit platform status: 0 for success. */
using TovReturn = std::int32_t;

inline constexpr TovReturn kTovSuccess = 0;
/* Pipe status of a halted (stalled) pipe. */
inline constexpr TovReturn kTovPipeStalled = static_cast<TovReturn>(0xE000404Fu);

/* libusb's error codes, the statuses of the libusb implementation. */
inline constexpr TovReturn kTovErrorIo = -1;
inline constexpr TovReturn kTovErrorInvalidParam = -2;
inline constexpr TovReturn kTovErrorAccess = -3;
inline constexpr TovReturn kTovErrorNoDevice = -4;
inline constexpr TovReturn kTovErrorNotFound = -5;
inline constexpr TovReturn kTovErrorBusy = -6;
inline constexpr TovReturn kTovErrorTimeout = -7;
inline constexpr TovReturn kTovErrorOverflow = -8;
inline constexpr TovReturn kTovErrorPipe = -9;
inline constexpr TovReturn kTovErrorInterrupted = -10;
inline constexpr TovReturn kTovErrorNoMem = -11;
inline constexpr TovReturn kTovErrorNotSupported = -12;
inline constexpr TovReturn kTovErrorOther = -99;

/* Pipe directions and the bulk transfer type, as the pipe properties give them. */
inline constexpr std::uint8_t kTovDirectionOut = 0;
inline constexpr std::uint8_t kTovDirectionIn = 1;
inline constexpr std::uint8_t kTovTransferControl = 0;
inline constexpr std::uint8_t kTovTransferIsochronous = 1;
inline constexpr std::uint8_t kTovTransferBulk = 2;
inline constexpr std::uint8_t kTovTransferInterrupt = 3;

/* "Any" for each field of an interface request. */
inline constexpr std::uint16_t kTovDontCare = 0xFFFF;

struct TovUsbPort;        /* master port (over libusb: a context) */
struct TovUsbMatching;    /* matching dictionary: a class name and ID keys */
struct TovUsbNumber;      /* a signed 32-bit number object */
struct TovUsbIterator;    /* iterator over registry handles */
struct TovUsbService;     /* registry handle of a device or an interface */
struct TovUsbPlugIn;      /* plug-in from which a user client is obtained */
struct TovUsbDevice;      /* device user client ("dev") */
struct TovUsbInterface;   /* interface user client ("intf") */
struct TovUsbEventSource; /* event source of an interface's completions */

/* Which user client a plug-in is made for. */
enum class TovUserClient { Device, Interface };

/* The interface request of an interface iterator; kTovDontCare matches any. */
struct TovInterfaceRequest {
    std::uint16_t bInterfaceClass = kTovDontCare;
    std::uint16_t bInterfaceSubClass = kTovDontCare;
    std::uint16_t bInterfaceProtocol = kTovDontCare;
    std::uint16_t bAlternateSetting = kTovDontCare;
};

/* The properties of one pipe. */
struct TovPipeProperties {
    std::uint8_t direction = 0;    /* kTovDirectionOut or kTovDirectionIn */
    std::uint8_t number = 0;       /* endpoint number without the direction bit */
    std::uint8_t transferType = 0; /* kTovTransferBulk for a bulk pipe */
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

/* Completion routine of an asynchronous transfer. */
using TovCompletion = void (*)(void *refCon, TovReturn result, void *arg0);

/*
 * The operations of the layer.  The link calls them in the order of its
 * algorithms; an implementation may rely on that order only as far as the
 * comments below say.
 */
class TovUsbPlatform
{
  public:
    virtual ~TovUsbPlatform() = default;

    /* The master port; *port is set on status 0. */
    virtual TovReturn masterPort(TovUsbPort **port) = 0;
    /* Gives the master port back. */
    virtual void deallocatePort(TovUsbPort *port) = 0;

    /* A new matching dictionary for the class ("IOUSBDevice"), or null. */
    virtual TovUsbMatching *serviceMatching(const char *className) = 0;
    /* A new number object, or null. */
    virtual TovUsbNumber *numberCreate(std::int32_t value) = 0;
    /* The dictionary keeps the number under the key ("idVendor" or "idProduct"). */
    virtual void dictionaryAddValue(TovUsbMatching *matching, const char *key,
                                    TovUsbNumber *number) = 0;
    /* Drops the caller's reference to a number. */
    virtual void numberRelease(TovUsbNumber *number) = 0;
    /* Drops a dictionary that was not handed to getMatchingServices. */
    virtual void matchingRelease(TovUsbMatching *matching) = 0;
    /* An iterator over the devices whose keyed IDs all match; takes over the dictionary. */
    virtual TovReturn getMatchingServices(TovUsbPort *port, TovUsbMatching *matching,
                                          TovUsbIterator **iterator) = 0;
    /* The next registry handle, null at the end. */
    virtual TovUsbService *iteratorNext(TovUsbIterator *iterator) = 0;
    /* Gives back a registry handle. */
    virtual void objectRelease(TovUsbService *service) = 0;
    /* Gives back an iterator (and the handles it has not yet given out). */
    virtual void iteratorRelease(TovUsbIterator *iterator) = 0;

    /* The plug-in for a device or interface handle; *plugIn is set (maybe null). */
    virtual TovReturn createPlugIn(TovUsbService *service, TovUserClient type,
                                   TovUsbPlugIn **plugIn) = 0;
    /* The device user client of a device plug-in; *dev is set (maybe null). */
    virtual TovReturn queryDevice(TovUsbPlugIn *plugIn, TovUsbDevice **dev) = 0;
    /* The interface user client of an interface plug-in; *intf is set (maybe null). */
    virtual TovReturn queryInterface(TovUsbPlugIn *plugIn, TovUsbInterface **intf) = 0;
    /* Drops the plug-in; the user client obtained from it stays valid. */
    virtual void plugInRelease(TovUsbPlugIn *plugIn) = 0;

    virtual TovReturn deviceOpen(TovUsbDevice *dev) = 0;
    virtual TovReturn deviceClose(TovUsbDevice *dev) = 0;
    /* Drops a reference; returns the references still held, 0 when the object is gone. */
    virtual std::uint32_t deviceRelease(TovUsbDevice *dev) = 0;
    virtual TovReturn numberOfConfigurations(TovUsbDevice *dev, std::uint8_t *count) = 0;
    /* The descriptor of the configuration of that index (the device's active one over libusb). */
    virtual TovReturn configurationDescriptor(TovUsbDevice *dev, std::uint8_t index,
                                              const void **descriptor) = 0;
    /* An iterator over the device's interfaces that match the request (device open). */
    virtual TovReturn createInterfaceIterator(TovUsbDevice *dev, const TovInterfaceRequest &request,
                                              TovUsbIterator **iterator) = 0;

    /* Opening an interface claims it (a kernel driver is detached, and given back on close). */
    virtual TovReturn interfaceOpen(TovUsbInterface *intf) = 0;
    virtual TovReturn interfaceClose(TovUsbInterface *intf) = 0;
    /* Drops a reference; returns the references still held, 0 when the object is gone. */
    virtual std::uint32_t interfaceRelease(TovUsbInterface *intf) = 0;
    /* The number of the interface's pipes (its endpoints), indexed from 1. */
    virtual TovReturn numEndpoints(TovUsbInterface *intf, std::uint8_t *count) = 0;
    virtual TovReturn pipeProperties(TovUsbInterface *intf, std::uint8_t pipe,
                                     TovPipeProperties *properties) = 0;

    /* 0 for a usable pipe, kTovPipeStalled for a halted one, or another code. */
    virtual TovReturn pipeStatus(TovUsbInterface *intf, std::uint8_t pipe) = 0;
    /* Clears the pipe's halt; 0 when it can be used again. */
    virtual TovReturn resetPipe(TovUsbInterface *intf, std::uint8_t pipe) = 0;
    /* Sends the whole buffer in one call; 0 only when all of it was sent. */
    virtual TovReturn writePipe(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                                std::uint32_t size) = 0;
    /* Stores at most *size bytes; *size is set to the bytes delivered. */
    virtual TovReturn readPipe(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                               std::uint32_t *size) = 0;
    /* Starts a write; 0 when started.  The completion runs later from the event source. */
    virtual TovReturn writePipeAsync(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                                     std::uint32_t size, TovCompletion completion,
                                     void *refCon) = 0;
    /* Starts a read of at most size bytes; 0 when started. */
    virtual TovReturn readPipeAsync(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                                    std::uint32_t size, TovCompletion completion, void *refCon) = 0;
    /* An event source that delivers the interface's completions; *source set on status 0. */
    virtual TovReturn createAsyncEventSource(TovUsbInterface *intf, TovUsbEventSource **source) = 0;
    /* Puts the source on the calling thread's event loop. */
    virtual void addEventSource(TovUsbEventSource *source) = 0;
};

/* The layer in use: the one installed by TovSetUsbPlatform, else the libusb one. */
TovUsbPlatform &TovUsb();

/* Installs a layer (null reinstalls the libusb one); returns the previous one. */
TovUsbPlatform *TovSetUsbPlatform(TovUsbPlatform *platform);

/* The layer over libusb-1.0. */
TovUsbPlatform &TovLibusbPlatform();

/* The printers' USB vendor ID and the product IDs of the four models (build settings). */
std::int32_t TovUsbVendorId();
extern const std::int32_t kTovUsbProductIds[];
extern const unsigned kTovUsbProductIdCount;
