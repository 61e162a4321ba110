/*
 * TovUsbLibusb.cpp - the USB layer over libusb-1.0.
 *
 * The operations are libusb's, with three additions the link relies on:
 * the device list is filtered by the descriptor's IDs and kept with the
 * context; an IN transfer asks for whole packets of the endpoint and keeps
 * what did not fit for the next one (a high-speed printer's 512-byte packet
 * never overflows the link's 64-byte reads); a submitted IN transfer stores
 * into the caller's buffer when it completes.  The halt status is the
 * endpoint's GET_STATUS, the reset a clear-halt.  Kernel drivers (usblp) are
 * detached on claim and given back on release.
 *
 * The objects hold shared references to what they depend on, so that the
 * context outlives every handle made from it and a transfer still in flight
 * outlives the handle that started it.
 */

#include "TovUsbPlatform.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

TovUsbEventLoop *TovInstalledUsbEventLoop();

namespace
{

constexpr unsigned kControlTimeoutMs = 1000;
/* How long releasing an interface waits for its cancelled transfers. */
constexpr int kCancelWaitMs = 1000;

/* A libusb context, its device list and whether an event loop watches it. */
struct Context {
    libusb_context *ctx = nullptr;
    std::vector<libusb_device *> devices; /* one reference each */
    TovUsbEventLoop *loop = nullptr;      /* watching, or null */
    ~Context()
    {
        if (loop != nullptr) loop->forget(ctx);
        for (libusb_device *device : devices)
            libusb_unref_device(device);
        if (ctx != nullptr) libusb_exit(ctx);
    }
};

/* An open libusb device handle; closed when the last holder lets go. */
struct Handle {
    std::shared_ptr<Context> context;
    libusb_device_handle *handle = nullptr;
    ~Handle()
    {
        if (handle != nullptr) libusb_close(handle);
    }
};

struct Async;

} // namespace

struct TovUsbContext {
    std::shared_ptr<Context> context;
};

struct TovUsbDeviceHandle {
    std::shared_ptr<Handle> handle;
    std::map<std::uint8_t, std::uint16_t> packetSize;           /* per endpoint address */
    std::map<std::uint8_t, std::deque<unsigned char>> leftover; /* IN bytes not yet delivered */
    std::vector<Async *> pending;                               /* submitted, not completed */
};

namespace
{

/* One submitted transfer. */
struct Async {
    libusb_transfer *transfer = nullptr;
    std::shared_ptr<Handle> handle;      /* keeps the handle and context alive */
    TovUsbDeviceHandle *owner = nullptr; /* null once the handle let go */
    bool silent = false;                 /* cancelled by a release: no completion */
    TovUsbCompletion completion = nullptr;
    void *refCon = nullptr;
    unsigned char *userData = nullptr; /* where an IN transfer delivers */
    std::uint32_t userSize = 0;
    std::vector<unsigned char> buffer;
};

int FromTransferStatus(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
    }
}

bool IsIn(std::uint8_t endpoint)
{
    return (endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

/* A buffer size of whole packets of the endpoint, at least size bytes. */
int WholePackets(const TovUsbDeviceHandle *handle, std::uint8_t endpoint, std::uint32_t size)
{
    const auto found = handle->packetSize.find(endpoint);
    const std::uint32_t packet =
        found == handle->packetSize.end() || found->second == 0 ? 64 : found->second;
    const std::uint32_t want = size == 0 ? 1 : size;
    return static_cast<int>((want + packet - 1) / packet * packet);
}

/* Moves up to room bytes of the endpoint's kept IN data into data. */
int Deliver(TovUsbDeviceHandle *handle, std::uint8_t endpoint, unsigned char *data,
            std::uint32_t room)
{
    auto &rest = handle->leftover[endpoint];
    const auto kept = static_cast<std::uint32_t>(std::min<std::size_t>(rest.size(), room));
    std::copy(rest.begin(), rest.begin() + kept, data);
    rest.erase(rest.begin(), rest.begin() + kept);
    return static_cast<int>(kept);
}

/* Ends one submitted transfer: delivers its data and runs the completion. */
void LIBUSB_CALL TransferDone(libusb_transfer *transfer)
{
    auto *async = static_cast<Async *>(transfer->user_data);
    TovUsbDeviceHandle *owner = async->owner;
    const int status = FromTransferStatus(transfer->status);
    if (owner != nullptr) {
        owner->pending.erase(std::find(owner->pending.begin(), owner->pending.end(), async));
        if (!async->silent) {
            if (IsIn(transfer->endpoint) && status == LIBUSB_SUCCESS) {
                auto &rest = owner->leftover[transfer->endpoint];
                rest.insert(rest.end(), async->buffer.begin(),
                            async->buffer.begin() + transfer->actual_length);
                Deliver(owner, transfer->endpoint, async->userData, async->userSize);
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
 * Cancels the handle's submitted transfers and lets libusb end them,
 * waiting at most kCancelWaitMs.  They end without completion; one that
 * does not end in time frees itself later.
 */
void CancelPending(TovUsbDeviceHandle *handle)
{
    if (handle->pending.empty()) return;
    for (Async *async : handle->pending) {
        async->silent = true;
        libusb_cancel_transfer(async->transfer);
    }
    libusb_context *ctx = handle->handle->context->ctx;
    for (int waited = 0; waited < kCancelWaitMs && !handle->pending.empty(); waited += 10) {
        timeval step{0, 10000};
        libusb_handle_events_timeout_completed(ctx, &step, nullptr);
    }
    for (Async *async : handle->pending)
        async->owner = nullptr;
    handle->pending.clear();
}

class LibusbPlatform : public TovUsbPlatform
{
  public:
    int init(TovUsbContext **ctx) override
    {
        auto context = std::make_shared<Context>();
        const int rc = libusb_init(&context->ctx);
        if (rc != LIBUSB_SUCCESS) {
            context->ctx = nullptr;
            return rc;
        }
        *ctx = new TovUsbContext{context};
        return LIBUSB_SUCCESS;
    }

    void exit(TovUsbContext *ctx) override { delete ctx; }

    int get_device_list(TovUsbContext *ctx, std::uint16_t idVendor, std::uint16_t idProduct,
                        std::vector<TovUsbDevice> *devices) override
    {
        devices->clear();
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx->context->ctx, &list);
        if (count < 0) return static_cast<int>(count);
        for (ssize_t i = 0; i < count; i++) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
            if (desc.idVendor != idVendor || desc.idProduct != idProduct) continue;
            ctx->context->devices.push_back(libusb_ref_device(list[i]));
            devices->push_back(TovUsbDevice{list[i], desc.bNumConfigurations});
        }
        libusb_free_device_list(list, 1);
        return LIBUSB_SUCCESS;
    }

    int open(TovUsbContext *ctx, const TovUsbDevice &device, TovUsbDeviceHandle **handle) override
    {
        libusb_device_handle *raw = nullptr;
        const int rc = libusb_open(static_cast<libusb_device *>(device.device), &raw);
        if (rc != LIBUSB_SUCCESS) return rc;
        libusb_set_auto_detach_kernel_driver(raw, 1);
        auto *made = new TovUsbDeviceHandle;
        made->handle = std::make_shared<Handle>();
        made->handle->context = ctx->context;
        made->handle->handle = raw;
        *handle = made;
        return LIBUSB_SUCCESS;
    }

    int get_active_config_descriptor(TovUsbDeviceHandle *handle,
                                     std::vector<TovUsbInterface> *interfaces) override
    {
        interfaces->clear();
        libusb_config_descriptor *config = nullptr;
        const int rc =
            libusb_get_active_config_descriptor(libusb_get_device(handle->handle->handle), &config);
        if (rc != LIBUSB_SUCCESS) return rc;
        for (int i = 0; i < config->bNumInterfaces; i++) {
            const libusb_interface &group = config->interface[i];
            if (group.num_altsetting < 1) continue;
            const libusb_interface_descriptor &alt = group.altsetting[0];
            TovUsbInterface intf;
            intf.bInterfaceNumber = alt.bInterfaceNumber;
            for (int e = 0; e < alt.bNumEndpoints; e++) {
                const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                const auto size = static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x07FF);
                intf.endpoints.push_back(
                    TovUsbEndpoint{ep.bEndpointAddress, ep.bmAttributes, size, ep.bInterval});
                handle->packetSize[ep.bEndpointAddress] = size;
            }
            interfaces->push_back(intf);
        }
        libusb_free_config_descriptor(config);
        return LIBUSB_SUCCESS;
    }

    int claim_interface(TovUsbDeviceHandle *handle, int interfaceNumber) override
    {
        return libusb_claim_interface(handle->handle->handle, interfaceNumber);
    }

    /* A printer already gone counts as released. */
    int release_interface(TovUsbDeviceHandle *handle, int interfaceNumber) override
    {
        CancelPending(handle);
        handle->leftover.clear();
        const int rc = libusb_release_interface(handle->handle->handle, interfaceNumber);
        return rc == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_SUCCESS : rc;
    }

    void close(TovUsbDeviceHandle *handle) override
    {
        CancelPending(handle);
        delete handle;
    }

    int bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint, unsigned char *data,
                      int length, int *transferred, unsigned timeout) override
    {
        *transferred = 0;
        if (!IsIn(endpoint)) {
            unsigned char empty = 0;
            return libusb_bulk_transfer(handle->handle->handle, endpoint,
                                        length == 0 ? &empty : data, length, transferred, timeout);
        }
        const auto room = static_cast<std::uint32_t>(length);
        int rc = LIBUSB_SUCCESS;
        if (handle->leftover[endpoint].empty()) {
            std::vector<unsigned char> packets(
                static_cast<std::size_t>(WholePackets(handle, endpoint, room)));
            int got = 0;
            rc = libusb_bulk_transfer(handle->handle->handle, endpoint, packets.data(),
                                      static_cast<int>(packets.size()), &got, timeout);
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_TIMEOUT) return rc;
            auto &rest = handle->leftover[endpoint];
            rest.insert(rest.end(), packets.begin(), packets.begin() + got);
        }
        *transferred = Deliver(handle, endpoint, data, room);
        return rc;
    }

    int get_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint, bool *halted) override
    {
        *halted = false;
        unsigned char status[2] = {0, 0};
        const int rc = libusb_control_transfer(
            handle->handle->handle, static_cast<std::uint8_t>(0x82) /* IN, standard, endpoint */,
            LIBUSB_REQUEST_GET_STATUS, 0, endpoint, status, sizeof status, kControlTimeoutMs);
        if (rc < 0) return rc;
        if (rc < 2) return LIBUSB_ERROR_IO;
        *halted = (status[0] & 0x01) != 0;
        return LIBUSB_SUCCESS;
    }

    int clear_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint) override
    {
        return libusb_clear_halt(handle->handle->handle, endpoint);
    }

    int submit_bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint, unsigned char *data,
                             int length, TovUsbCompletion completion, void *refCon) override
    {
        auto async = std::make_unique<Async>();
        if (IsIn(endpoint)) {
            async->buffer.resize(static_cast<std::size_t>(WholePackets(handle, endpoint, length)));
            async->userData = data;
            async->userSize = static_cast<std::uint32_t>(length);
        } else {
            async->buffer.assign(data, data + length);
        }
        async->transfer = libusb_alloc_transfer(0);
        if (async->transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
        async->handle = handle->handle;
        async->owner = handle;
        async->completion = completion;
        async->refCon = refCon;
        libusb_fill_bulk_transfer(async->transfer, handle->handle->handle, endpoint,
                                  async->buffer.empty() ? nullptr : async->buffer.data(),
                                  static_cast<int>(async->buffer.size()), TransferDone, async.get(),
                                  0);
        const int rc = libusb_submit_transfer(async->transfer);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(async->transfer);
            return rc;
        }
        handle->pending.push_back(async.release());
        return LIBUSB_SUCCESS;
    }

    int add_event_source(TovUsbContext *ctx) override
    {
        Context &context = *ctx->context;
        if (context.loop != nullptr) return LIBUSB_SUCCESS;
        TovUsbEventLoop *loop = TovInstalledUsbEventLoop();
        if (loop == nullptr) return LIBUSB_ERROR_NOT_SUPPORTED;
        const int rc = loop->watch(context.ctx);
        if (rc == LIBUSB_SUCCESS) context.loop = loop;
        return rc;
    }
};

} // namespace

/* The layer over libusb-1.0, one for the process. */
TovUsbPlatform &TovLibusbPlatform()
{
    static LibusbPlatform platform;
    return platform;
}
