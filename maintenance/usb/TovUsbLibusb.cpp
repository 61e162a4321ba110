/*
 * TovUsbLibusb.cpp - the USB platform layer over libusb-1.0.
 *
 * Mapping: the master port is a libusb context; the matching devices are the
 * context's device list filtered by the device descriptor's vendor and
 * product IDs; a device's interfaces are those of its active configuration
 * (alternate setting 0); pipes are that setting's endpoints in descriptor
 * order, indexed from 1.  Opening an interface claims it with the kernel
 * driver (usblp) detached automatically and given back on release.  The
 * pipe status is the endpoint's halt bit (GET_STATUS), the pipe reset is a
 * clear-halt.  Statuses are libusb's error codes.
 *
 * No call blocks for ever: a synchronous bulk read waits at most
 * kReadCallTimeoutMs, a bulk write kWriteCallTimeoutMs plus 1 ms per 64
 * bytes, a control request kControlTimeoutMs.  A read that times out with
 * nothing received reports 0 bytes and status 0 (nothing arrived), so the
 * link's counted budget decides when to give up.
 *
 * Reads go through a buffer of whole packets of the endpoint, so that a
 * device with packets larger than the link's 64-byte reads (high speed) does
 * not overflow; bytes beyond what one read asked for are kept for the next.
 *
 * Asynchronous transfers complete from the context's event source: socket
 * notifiers on libusb's file descriptors in the calling thread's Qt event
 * loop, which let libusb handle its events without blocking.
 *
 * The objects hold shared references to what they depend on, so that the
 * context outlives every handle made from it and a device handle outlives
 * the interfaces claimed on it, whatever order the link gives them back in.
 */

#include "TovUsbPlatform.h"

#include <libusb.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Context;
} // namespace

/* The event source of one context: notifiers on libusb's descriptors. */
struct TovUsbEventSource {
    Context *context = nullptr;
    bool added = false;
    std::map<int, std::unique_ptr<QSocketNotifier>> readers;
    std::map<int, std::unique_ptr<QSocketNotifier>> writers;
    std::unique_ptr<QTimer> timer; /* only when libusb needs its time-outs handled */
};

namespace
{

constexpr unsigned kReadCallTimeoutMs = 100;
constexpr unsigned kWriteCallTimeoutMs = 5000;
constexpr unsigned kControlTimeoutMs = 1000;
/* How long closing an interface waits for its cancelled transfers. */
constexpr int kCancelWaitMs = 1000;

struct Context;
struct Handle;

/* A libusb context; libusb_exit when the last holder lets go. */
struct Context {
    libusb_context *ctx = nullptr;
    std::unique_ptr<TovUsbEventSource> source;
    ~Context();
};

/* An open device handle; closed when the device and its interfaces let go. */
struct Handle {
    std::shared_ptr<Context> context;
    libusb_device_handle *handle = nullptr;
    ~Handle()
    {
        if (handle != nullptr) libusb_close(handle);
    }
};

/* One endpoint of an interface's alternate setting. */
struct Endpoint {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

/* One asynchronous transfer in flight. */
struct Async {
    libusb_transfer *transfer = nullptr;
    std::shared_ptr<Handle> handle;   /* keeps the handle and context alive */
    TovUsbInterface *owner = nullptr; /* null once the interface let go */
    bool silent = false;              /* cancelled by the interface's close: no completion */
    TovCompletion completion = nullptr;
    void *refCon = nullptr;
    void *userBuffer = nullptr; /* where a read delivers */
    std::uint32_t userSize = 0;
    std::vector<unsigned char> buffer;
    bool done = false;
};

TovReturn FromTransferStatus(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kTovSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT: return kTovErrorTimeout;
    case LIBUSB_TRANSFER_CANCELLED: return kTovErrorInterrupted;
    case LIBUSB_TRANSFER_STALL: return kTovErrorPipe;
    case LIBUSB_TRANSFER_NO_DEVICE: return kTovErrorNoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return kTovErrorOverflow;
    default: return kTovErrorIo;
    }
}

} // namespace

struct TovUsbPort {
    std::shared_ptr<Context> context;
};

struct TovUsbMatching {
    std::string className;
    bool hasVendor = false;
    bool hasProduct = false;
    std::int32_t vendor = 0;
    std::int32_t product = 0;
};

struct TovUsbNumber {
    std::int32_t value = 0;
};

struct TovUsbService {
    TovUserClient type = TovUserClient::Device;
    std::shared_ptr<Context> context;
    libusb_device *device = nullptr; /* a device: one reference held */
    std::shared_ptr<Handle> handle;  /* an interface: the open device */
    int interfaceNumber = 0;
    int alternateSetting = 0;
    std::vector<Endpoint> endpoints;
    ~TovUsbService()
    {
        if (device != nullptr) libusb_unref_device(device);
    }
};

struct TovUsbIterator {
    std::deque<TovUsbService *> services;
};

struct TovUsbPlugIn {
    TovUsbService service; /* a copy of the handle it was made for */
};

struct TovUsbDevice {
    std::shared_ptr<Context> context;
    libusb_device *device = nullptr;
    std::shared_ptr<Handle> handle; /* while open */
    libusb_config_descriptor *config = nullptr;
    std::uint32_t refs = 1;
    ~TovUsbDevice()
    {
        if (config != nullptr) libusb_free_config_descriptor(config);
        if (device != nullptr) libusb_unref_device(device);
    }
};

struct TovUsbInterface {
    std::shared_ptr<Handle> handle;
    int interfaceNumber = 0;
    int alternateSetting = 0;
    std::vector<Endpoint> endpoints;
    bool claimed = false;
    std::uint32_t refs = 1;
    std::map<std::uint8_t, std::deque<unsigned char>> leftover; /* per pipe */
    std::vector<Async *> pending;
};

namespace
{

/* Drops the event source's notifiers, then ends the libusb context. */
Context::~Context()
{
    if (ctx != nullptr) libusb_set_pollfd_notifiers(ctx, nullptr, nullptr, nullptr);
    source.reset();
    if (ctx != nullptr) libusb_exit(ctx);
}

/* Lets libusb handle whatever is ready, without waiting. */
void HandleReadyEvents(Context *context)
{
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(context->ctx, &zero, nullptr);
}

/* Adds the notifiers of one libusb descriptor to the event loop. */
void WatchDescriptor(TovUsbEventSource *source, int fd, short events)
{
    if ((events & POLLIN) != 0 && source->readers.count(fd) == 0) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Context *context = source->context;
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [context]() { HandleReadyEvents(context); });
        source->readers[fd] = std::move(notifier);
    }
    if ((events & POLLOUT) != 0 && source->writers.count(fd) == 0) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        Context *context = source->context;
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [context]() { HandleReadyEvents(context); });
        source->writers[fd] = std::move(notifier);
    }
}

/* Drops a notifier later: it may be the one whose signal is running. */
void Unwatch(std::map<int, std::unique_ptr<QSocketNotifier>> &notifiers, int fd)
{
    auto found = notifiers.find(fd);
    if (found == notifiers.end()) return;
    found->second->setEnabled(false);
    found->second.release()->deleteLater();
    notifiers.erase(found);
}

void PollfdAdded(int fd, short events, void *user)
{
    auto *source = static_cast<TovUsbEventSource *>(user);
    if (source->added) WatchDescriptor(source, fd, events);
}

void PollfdRemoved(int fd, void *user)
{
    auto *source = static_cast<TovUsbEventSource *>(user);
    Unwatch(source->readers, fd);
    Unwatch(source->writers, fd);
}

/* Ends one asynchronous transfer: delivers its data and runs the completion. */
void LIBUSB_CALL TransferDone(libusb_transfer *transfer)
{
    auto *async = static_cast<Async *>(transfer->user_data);
    TovUsbInterface *owner = async->owner;
    const TovReturn status = FromTransferStatus(transfer->status);
    const bool in = (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (owner != nullptr) {
        for (auto it = owner->pending.begin(); it != owner->pending.end(); ++it) {
            if (*it == async) {
                owner->pending.erase(it);
                break;
            }
        }
        if (!async->silent) {
            if (in && status == kTovSuccess) {
                const auto got = static_cast<std::uint32_t>(transfer->actual_length);
                const std::uint32_t kept = got < async->userSize ? got : async->userSize;
                std::memcpy(async->userBuffer, async->buffer.data(), kept);
                auto &rest = owner->leftover[transfer->endpoint];
                rest.insert(rest.end(), async->buffer.begin() + kept, async->buffer.begin() + got);
            }
            if (async->completion != nullptr)
                async->completion(
                    async->refCon, status,
                    reinterpret_cast<void *>(static_cast<std::intptr_t>(transfer->actual_length)));
        }
    }
    libusb_free_transfer(transfer);
    delete async;
}

/*
 * Cancels the interface's transfers in flight and lets libusb end them,
 * waiting at most kCancelWaitMs.  They end without completion; one that
 * does not end in time is left to free itself later.
 */
void CancelPending(TovUsbInterface *intf)
{
    if (intf->pending.empty()) return;
    for (Async *async : intf->pending) {
        async->silent = true;
        libusb_cancel_transfer(async->transfer);
    }
    libusb_context *ctx = intf->handle->context->ctx;
    for (int waited = 0; waited < kCancelWaitMs && !intf->pending.empty(); waited += 10) {
        timeval step{0, 10000};
        libusb_handle_events_timeout_completed(ctx, &step, nullptr);
    }
    for (Async *async : intf->pending)
        async->owner = nullptr;
    intf->pending.clear();
}

/* The endpoint of a pipe index (1-based), or null. */
const Endpoint *PipeEndpoint(TovUsbInterface *intf, std::uint8_t pipe)
{
    if (intf == nullptr || pipe == 0 || pipe > intf->endpoints.size()) return nullptr;
    return &intf->endpoints[pipe - 1];
}

/* The usable handle of a claimed interface, or null. */
libusb_device_handle *Claimed(TovUsbInterface *intf)
{
    if (intf == nullptr || !intf->claimed || !intf->handle) return nullptr;
    return intf->handle->handle;
}

/* A buffer size of whole packets, at least size bytes. */
std::uint32_t WholePackets(std::uint32_t size, std::uint16_t maxPacket)
{
    const std::uint32_t packet = maxPacket == 0 ? 64 : maxPacket;
    const std::uint32_t want = size == 0 ? 1 : size;
    return (want + packet - 1) / packet * packet;
}

/* The layer over libusb. */
class LibusbPlatform : public TovUsbPlatform
{
  public:
    /* A new libusb context. */
    TovReturn masterPort(TovUsbPort **port) override
    {
        auto context = std::make_shared<Context>();
        const int rc = libusb_init(&context->ctx);
        if (rc != LIBUSB_SUCCESS) {
            context->ctx = nullptr;
            return rc;
        }
        *port = new TovUsbPort{context};
        return kTovSuccess;
    }

    /* Drops the port's hold on the context. */
    void deallocatePort(TovUsbPort *port) override { delete port; }

    TovUsbMatching *serviceMatching(const char *className) override
    {
        auto *matching = new TovUsbMatching;
        matching->className = className != nullptr ? className : "";
        return matching;
    }

    TovUsbNumber *numberCreate(std::int32_t value) override { return new TovUsbNumber{value}; }

    /* Keeps the number's value under the key. */
    void dictionaryAddValue(TovUsbMatching *matching, const char *key,
                            TovUsbNumber *number) override
    {
        if (matching == nullptr || key == nullptr || number == nullptr) return;
        if (std::strcmp(key, "idVendor") == 0) {
            matching->hasVendor = true;
            matching->vendor = number->value;
        } else if (std::strcmp(key, "idProduct") == 0) {
            matching->hasProduct = true;
            matching->product = number->value;
        }
    }

    void numberRelease(TovUsbNumber *number) override { delete number; }
    void matchingRelease(TovUsbMatching *matching) override { delete matching; }

    /* The context's devices whose descriptor IDs match; takes over the dictionary. */
    TovReturn getMatchingServices(TovUsbPort *port, TovUsbMatching *matching,
                                  TovUsbIterator **iterator) override
    {
        std::unique_ptr<TovUsbMatching> owned(matching);
        *iterator = nullptr;
        if (port == nullptr || matching == nullptr) return kTovErrorInvalidParam;
        auto result = std::make_unique<TovUsbIterator>();
        if (matching->className != "IOUSBDevice") {
            *iterator = result.release();
            return kTovSuccess;
        }
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(port->context->ctx, &list);
        if (count < 0) return static_cast<TovReturn>(count);
        for (ssize_t i = 0; i < count; i++) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
            if (matching->hasVendor && desc.idVendor != matching->vendor) continue;
            if (matching->hasProduct && desc.idProduct != matching->product) continue;
            auto *service = new TovUsbService;
            service->type = TovUserClient::Device;
            service->context = port->context;
            service->device = libusb_ref_device(list[i]);
            result->services.push_back(service);
        }
        libusb_free_device_list(list, 1);
        *iterator = result.release();
        return kTovSuccess;
    }

    TovUsbService *iteratorNext(TovUsbIterator *iterator) override
    {
        if (iterator == nullptr || iterator->services.empty()) return nullptr;
        TovUsbService *service = iterator->services.front();
        iterator->services.pop_front();
        return service;
    }

    void objectRelease(TovUsbService *service) override { delete service; }

    void iteratorRelease(TovUsbIterator *iterator) override
    {
        if (iterator == nullptr) return;
        for (TovUsbService *service : iterator->services)
            delete service;
        delete iterator;
    }

    /* A plug-in holding a copy of the handle. */
    TovReturn createPlugIn(TovUsbService *service, TovUserClient type,
                           TovUsbPlugIn **plugIn) override
    {
        *plugIn = nullptr;
        if (service == nullptr || service->type != type) return kTovErrorInvalidParam;
        auto *made = new TovUsbPlugIn;
        made->service.type = service->type;
        made->service.context = service->context;
        made->service.device =
            service->device != nullptr ? libusb_ref_device(service->device) : nullptr;
        made->service.handle = service->handle;
        made->service.interfaceNumber = service->interfaceNumber;
        made->service.alternateSetting = service->alternateSetting;
        made->service.endpoints = service->endpoints;
        *plugIn = made;
        return kTovSuccess;
    }

    TovReturn queryDevice(TovUsbPlugIn *plugIn, TovUsbDevice **dev) override
    {
        *dev = nullptr;
        if (plugIn == nullptr || plugIn->service.type != TovUserClient::Device)
            return kTovErrorInvalidParam;
        auto *made = new TovUsbDevice;
        made->context = plugIn->service.context;
        made->device = libusb_ref_device(plugIn->service.device);
        *dev = made;
        return kTovSuccess;
    }

    TovReturn queryInterface(TovUsbPlugIn *plugIn, TovUsbInterface **intf) override
    {
        *intf = nullptr;
        if (plugIn == nullptr || plugIn->service.type != TovUserClient::Interface)
            return kTovErrorInvalidParam;
        auto *made = new TovUsbInterface;
        made->handle = plugIn->service.handle;
        made->interfaceNumber = plugIn->service.interfaceNumber;
        made->alternateSetting = plugIn->service.alternateSetting;
        made->endpoints = plugIn->service.endpoints;
        *intf = made;
        return kTovSuccess;
    }

    void plugInRelease(TovUsbPlugIn *plugIn) override { delete plugIn; }

    /* Opens the device; kernel drivers of its interfaces are detached when claimed. */
    TovReturn deviceOpen(TovUsbDevice *dev) override
    {
        if (dev == nullptr) return kTovErrorInvalidParam;
        if (dev->handle) return kTovErrorBusy;
        libusb_device_handle *raw = nullptr;
        const int rc = libusb_open(dev->device, &raw);
        if (rc != LIBUSB_SUCCESS) return rc;
        libusb_set_auto_detach_kernel_driver(raw, 1);
        auto handle = std::make_shared<Handle>();
        handle->context = dev->context;
        handle->handle = raw;
        dev->handle = handle;
        return kTovSuccess;
    }

    /* Lets go of the device; the handle closes once no interface holds it. */
    TovReturn deviceClose(TovUsbDevice *dev) override
    {
        if (dev == nullptr || !dev->handle) return kTovErrorInvalidParam;
        dev->handle.reset();
        return kTovSuccess;
    }

    std::uint32_t deviceRelease(TovUsbDevice *dev) override
    {
        if (dev == nullptr) return 0;
        if (--dev->refs != 0) return dev->refs;
        delete dev;
        return 0;
    }

    TovReturn numberOfConfigurations(TovUsbDevice *dev, std::uint8_t *count) override
    {
        *count = 0;
        if (dev == nullptr) return kTovErrorInvalidParam;
        libusb_device_descriptor desc;
        const int rc = libusb_get_device_descriptor(dev->device, &desc);
        if (rc != LIBUSB_SUCCESS) return rc;
        *count = desc.bNumConfigurations;
        return kTovSuccess;
    }

    /* The active configuration's descriptor (the device keeps its configuration). */
    TovReturn configurationDescriptor(TovUsbDevice *dev, std::uint8_t index,
                                      const void **descriptor) override
    {
        (void)index;
        *descriptor = nullptr;
        if (dev == nullptr) return kTovErrorInvalidParam;
        if (dev->config == nullptr) {
            const int rc = libusb_get_active_config_descriptor(dev->device, &dev->config);
            if (rc != LIBUSB_SUCCESS) {
                dev->config = nullptr;
                return rc;
            }
        }
        *descriptor = dev->config;
        return kTovSuccess;
    }

    /* The interfaces of the active configuration (setting 0) that match the request. */
    TovReturn createInterfaceIterator(TovUsbDevice *dev, const TovInterfaceRequest &request,
                                      TovUsbIterator **iterator) override
    {
        *iterator = nullptr;
        if (dev == nullptr || !dev->handle) return kTovErrorInvalidParam;
        if (dev->config == nullptr) {
            const int rc = libusb_get_active_config_descriptor(dev->device, &dev->config);
            if (rc != LIBUSB_SUCCESS) {
                dev->config = nullptr;
                return rc;
            }
        }
        auto result = std::make_unique<TovUsbIterator>();
        for (int i = 0; i < dev->config->bNumInterfaces; i++) {
            const libusb_interface &group = dev->config->interface[i];
            if (group.num_altsetting < 1) continue;
            const libusb_interface_descriptor &alt = group.altsetting[0];
            auto any = [](std::uint16_t wanted, std::uint8_t value) {
                return wanted == kTovDontCare || wanted == value;
            };
            if (!any(request.bInterfaceClass, alt.bInterfaceClass) ||
                !any(request.bInterfaceSubClass, alt.bInterfaceSubClass) ||
                !any(request.bInterfaceProtocol, alt.bInterfaceProtocol) ||
                !any(request.bAlternateSetting, alt.bAlternateSetting))
                continue;
            auto *service = new TovUsbService;
            service->type = TovUserClient::Interface;
            service->context = dev->context;
            service->handle = dev->handle;
            service->interfaceNumber = alt.bInterfaceNumber;
            service->alternateSetting = alt.bAlternateSetting;
            for (int e = 0; e < alt.bNumEndpoints; e++) {
                const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                service->endpoints.push_back(
                    Endpoint{ep.bEndpointAddress, ep.bmAttributes,
                             static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x07FF), ep.bInterval});
            }
            result->services.push_back(service);
        }
        *iterator = result.release();
        return kTovSuccess;
    }

    /* Claims the interface (the kernel driver is detached). */
    TovReturn interfaceOpen(TovUsbInterface *intf) override
    {
        if (intf == nullptr || !intf->handle) return kTovErrorInvalidParam;
        if (intf->claimed) return kTovErrorBusy;
        const int rc = libusb_claim_interface(intf->handle->handle, intf->interfaceNumber);
        if (rc != LIBUSB_SUCCESS) return rc;
        intf->claimed = true;
        return kTovSuccess;
    }

    /* Ends its transfers and releases the interface (the kernel driver comes back). */
    TovReturn interfaceClose(TovUsbInterface *intf) override
    {
        if (intf == nullptr || !intf->claimed) return kTovErrorInvalidParam;
        CancelPending(intf);
        intf->leftover.clear();
        intf->claimed = false;
        const int rc = libusb_release_interface(intf->handle->handle, intf->interfaceNumber);
        return rc == LIBUSB_ERROR_NO_DEVICE ? kTovSuccess : rc;
    }

    std::uint32_t interfaceRelease(TovUsbInterface *intf) override
    {
        if (intf == nullptr) return 0;
        if (--intf->refs != 0) return intf->refs;
        CancelPending(intf);
        if (intf->claimed) libusb_release_interface(intf->handle->handle, intf->interfaceNumber);
        delete intf;
        return 0;
    }

    TovReturn numEndpoints(TovUsbInterface *intf, std::uint8_t *count) override
    {
        *count = 0;
        if (intf == nullptr) return kTovErrorInvalidParam;
        *count = static_cast<std::uint8_t>(intf->endpoints.size());
        return kTovSuccess;
    }

    TovReturn pipeProperties(TovUsbInterface *intf, std::uint8_t pipe,
                             TovPipeProperties *properties) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        if (ep == nullptr) return kTovErrorInvalidParam;
        properties->direction =
            (ep->address & LIBUSB_ENDPOINT_IN) != 0 ? kTovDirectionIn : kTovDirectionOut;
        properties->number = ep->address & 0x0F;
        properties->transferType = ep->attributes & 0x03;
        properties->maxPacketSize = ep->maxPacketSize;
        properties->interval = ep->interval;
        return kTovSuccess;
    }

    /* The endpoint's halt bit, read with GET_STATUS. */
    TovReturn pipeStatus(TovUsbInterface *intf, std::uint8_t pipe) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        libusb_device_handle *handle = Claimed(intf);
        if (ep == nullptr || handle == nullptr) return kTovErrorInvalidParam;
        unsigned char status[2] = {0, 0};
        const int rc = libusb_control_transfer(
            handle, static_cast<std::uint8_t>(0x82) /* IN, standard, endpoint */,
            LIBUSB_REQUEST_GET_STATUS, 0, ep->address, status, sizeof status, kControlTimeoutMs);
        if (rc < 0) return rc;
        if (rc < 2) return kTovErrorIo;
        return (status[0] & 0x01) != 0 ? kTovPipeStalled : kTovSuccess;
    }

    TovReturn resetPipe(TovUsbInterface *intf, std::uint8_t pipe) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        libusb_device_handle *handle = Claimed(intf);
        if (ep == nullptr || handle == nullptr) return kTovErrorInvalidParam;
        return libusb_clear_halt(handle, ep->address);
    }

    /* One bulk OUT transfer of the whole buffer; 0 only when all of it went. */
    TovReturn writePipe(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                        std::uint32_t size) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        libusb_device_handle *handle = Claimed(intf);
        if (ep == nullptr || handle == nullptr || (ep->address & LIBUSB_ENDPOINT_IN) != 0)
            return kTovErrorInvalidParam;
        if (size > static_cast<std::uint32_t>(INT_MAX) || (buffer == nullptr && size != 0))
            return kTovErrorInvalidParam;
        unsigned char empty = 0;
        auto *data = size == 0
                         ? &empty
                         : const_cast<unsigned char *>(static_cast<const unsigned char *>(buffer));
        int transferred = 0;
        const unsigned timeout = kWriteCallTimeoutMs + size / 64;
        const int rc = libusb_bulk_transfer(handle, ep->address, data, static_cast<int>(size),
                                            &transferred, timeout);
        if (rc != LIBUSB_SUCCESS) return rc;
        return static_cast<std::uint32_t>(transferred) == size ? kTovSuccess : kTovErrorIo;
    }

    /* One bulk IN transfer of whole packets; at most *size bytes are delivered. */
    TovReturn readPipe(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                       std::uint32_t *size) override
    {
        const std::uint32_t room = *size;
        *size = 0;
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        libusb_device_handle *handle = Claimed(intf);
        if (ep == nullptr || handle == nullptr || (ep->address & LIBUSB_ENDPOINT_IN) == 0)
            return kTovErrorInvalidParam;
        auto &rest = intf->leftover[ep->address];
        if (rest.empty()) {
            std::vector<unsigned char> packets(WholePackets(room, ep->maxPacketSize));
            int transferred = 0;
            const int rc = libusb_bulk_transfer(handle, ep->address, packets.data(),
                                                static_cast<int>(packets.size()), &transferred,
                                                kReadCallTimeoutMs);
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_TIMEOUT) return rc;
            rest.insert(rest.end(), packets.begin(), packets.begin() + transferred);
        }
        const std::uint32_t kept =
            rest.size() < room ? static_cast<std::uint32_t>(rest.size()) : room;
        std::copy(rest.begin(), rest.begin() + kept, static_cast<unsigned char *>(buffer));
        rest.erase(rest.begin(), rest.begin() + kept);
        *size = kept;
        return kTovSuccess;
    }

    TovReturn writePipeAsync(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                             std::uint32_t size, TovCompletion completion, void *refCon) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        if (ep == nullptr || Claimed(intf) == nullptr || (ep->address & LIBUSB_ENDPOINT_IN) != 0)
            return kTovErrorInvalidParam;
        if (size > static_cast<std::uint32_t>(INT_MAX) || (buffer == nullptr && size != 0))
            return kTovErrorInvalidParam;
        auto *async = new Async;
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        async->buffer.assign(bytes, bytes + size);
        return Submit(intf, ep, async, completion, refCon, nullptr, 0);
    }

    TovReturn readPipeAsync(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                            std::uint32_t size, TovCompletion completion, void *refCon) override
    {
        const Endpoint *ep = PipeEndpoint(intf, pipe);
        if (ep == nullptr || Claimed(intf) == nullptr || (ep->address & LIBUSB_ENDPOINT_IN) == 0)
            return kTovErrorInvalidParam;
        auto *async = new Async;
        async->buffer.resize(WholePackets(size, ep->maxPacketSize));
        return Submit(intf, ep, async, completion, refCon, buffer, size);
    }

    /* The context's event source; there is none without a Qt event loop on this thread. */
    TovReturn createAsyncEventSource(TovUsbInterface *intf, TovUsbEventSource **source) override
    {
        *source = nullptr;
        if (intf == nullptr || !intf->handle) return kTovErrorInvalidParam;
        if (QCoreApplication::instance() == nullptr ||
            QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr)
            return kTovErrorNotSupported;
        Context *context = intf->handle->context.get();
        if (!context->source) {
            context->source = std::make_unique<TovUsbEventSource>();
            context->source->context = context;
        }
        *source = context->source.get();
        return kTovSuccess;
    }

    /* Watches libusb's descriptors (and its time-outs when needed) in the event loop. */
    void addEventSource(TovUsbEventSource *source) override
    {
        if (source == nullptr || source->added) return;
        TovUsbEventSource *events = source;
        Context *context = events->context;
        events->added = true;
        libusb_set_pollfd_notifiers(context->ctx, PollfdAdded, PollfdRemoved, events);
        const libusb_pollfd **fds = libusb_get_pollfds(context->ctx);
        if (fds != nullptr) {
            for (int i = 0; fds[i] != nullptr; i++)
                WatchDescriptor(events, fds[i]->fd, fds[i]->events);
            libusb_free_pollfds(fds);
        }
        if (libusb_pollfds_handle_timeouts(context->ctx) == 0) {
            events->timer = std::make_unique<QTimer>();
            events->timer->setInterval(50);
            QObject::connect(events->timer.get(), &QTimer::timeout,
                             [context]() { HandleReadyEvents(context); });
            events->timer->start();
        }
    }

  private:
    /* Submits an asynchronous bulk transfer without a time-out of its own. */
    TovReturn Submit(TovUsbInterface *intf, const Endpoint *ep, Async *async,
                     TovCompletion completion, void *refCon, void *userBuffer,
                     std::uint32_t userSize)
    {
        async->transfer = libusb_alloc_transfer(0);
        if (async->transfer == nullptr) {
            delete async;
            return kTovErrorNoMem;
        }
        async->handle = intf->handle;
        async->owner = intf;
        async->completion = completion;
        async->refCon = refCon;
        async->userBuffer = userBuffer;
        async->userSize = userSize;
        libusb_fill_bulk_transfer(async->transfer, intf->handle->handle, ep->address,
                                  async->buffer.empty() ? nullptr : async->buffer.data(),
                                  static_cast<int>(async->buffer.size()), TransferDone, async, 0);
        const int rc = libusb_submit_transfer(async->transfer);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(async->transfer);
            delete async;
            return rc;
        }
        intf->pending.push_back(async);
        return kTovSuccess;
    }
};

} // namespace

/* The layer over libusb-1.0, one for the process. */
TovUsbPlatform &TovLibusbPlatform()
{
    static LibusbPlatform platform;
    return platform;
}
