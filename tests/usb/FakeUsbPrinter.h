/*
 * FakeUsbPrinter.h - an in-memory USB bus with simulated TOVIRA printers
 * behind the USB layer, and a fake clock, for tests of anything that talks
 * to the printer through CMacToviraUsb.
 *
 * Usage:
 *
 *     tovfake::FakeClock clock;          // TovDelay now counts, never sleeps
 *     tovfake::FakeUsbBus bus;           // installed as the USB layer
 *     auto &printer = bus.addPrinter();  // product 0x0100, bulk IN 0x81, OUT 0x02
 *     printer.respond([](const std::string &cmd) { return std::string("OK\r"); });
 *     ... run the code under test ...
 *     EXPECT_EQ(printer.writes().size(), 2u);
 *     EXPECT_TRUE(bus.leaks().empty());  // every context, device and interface let go
 *
 * Both objects install themselves in their constructor and restore the
 * previous layer / wait in their destructor; make them live longer than any
 * CMacToviraUsb under test.  Everything runs on the calling thread.
 *
 * The printer's answers: each successful OUT transfer (synchronous or
 * submitted) takes the next answer of the queue (queueAnswer), or else asks
 * the responder (respond), and appends it to the printer's pending IN data.
 * Each IN transfer takes at most the bytes asked for from the front of the
 * pending data; an answer queued with chunks is delivered one chunk per
 * transfer at most.  With nothing pending an IN transfer ends as libusb's
 * does after its time-out: LIBUSB_ERROR_TIMEOUT and 0 bytes.  pushRead adds
 * one scripted IN result (a status and bytes) to the pending data.
 *
 * Faults: fail(op, statuses) scripts the results of the next calls of one
 * operation (0 = behave normally); failAlways(op, status) makes every later
 * call fail.  For get_halt a scripted kFakeHalted reports the endpoint
 * halted.  stall(endpoint) halts an endpoint until clear_halt; unplug()
 * makes the printer vanish (every later call on it fails with
 * LIBUSB_ERROR_NO_DEVICE and it is no longer listed).
 */

#pragma once

#include "TovUsbPlatform.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovfake
{

/* The operations whose outcome a test can script. */
enum class Op {
    Init,
    GetDeviceList,
    Open,
    GetActiveConfigDescriptor,
    ClaimInterface,
    ReleaseInterface,
    BulkOut, /* bulk_transfer to an OUT endpoint */
    BulkIn,  /* bulk_transfer from an IN endpoint */
    GetHalt, /* a scripted kFakeHalted reports the endpoint halted */
    ClearHalt,
    SubmitOut,
    SubmitIn,
    AddEventSource,
};

/* The scripted get_halt result that reports a halted endpoint. */
inline constexpr int kFakeHalted = 1;

/* Endpoints of the default printer: bulk IN 1 then bulk OUT 2, 64-byte packets. */
inline constexpr TovUsbEndpoint kFakeBulkIn{0x81, LIBUSB_TRANSFER_TYPE_BULK, 64, 0};
inline constexpr TovUsbEndpoint kFakeBulkOut{0x02, LIBUSB_TRANSFER_TYPE_BULK, 64, 0};

/* One recorded OUT transfer: the endpoint, the bytes of that one call, its time-out. */
struct FakeWrite {
    std::uint8_t endpoint = 0;
    std::string bytes;
    bool async = false;
    int status = LIBUSB_SUCCESS; /* what the call gave (0 = the printer got the bytes) */
    unsigned timeout = 0;        /* of a synchronous transfer */
};

/* One IN result that the printer delivers. */
struct FakeRead {
    int status = LIBUSB_SUCCESS;
    std::string bytes; /* delivered on status 0 (at most the count asked for) */
};

class FakeUsbBus;

/* One simulated printer on the bus. */
class FakeUsbPrinter
{
  public:
    std::int32_t vendorId;
    std::int32_t productId;
    std::uint8_t numConfigurations = 1;
    /* The interfaces (numbered by position) and their endpoints; default: bulk IN, bulk OUT. */
    std::vector<std::vector<TovUsbEndpoint>> interfaces;

    /* The next write's answer; with chunkSize > 0 it is delivered chunkSize bytes per read. */
    FakeUsbPrinter &queueAnswer(const std::string &answer, std::uint32_t chunkSize = 0);
    /* Answers for writes without a queued answer ("" = no answer). */
    FakeUsbPrinter &respond(std::function<std::string(const std::string &command)> responder);
    /* One scripted IN result, after the data already pending. */
    FakeUsbPrinter &pushRead(int status, const std::string &bytes = "");
    /* Halts an endpoint until clear_halt. */
    FakeUsbPrinter &stall(std::uint8_t endpoint);
    /* Halts an endpoint after the next n successful transfers on it. */
    FakeUsbPrinter &stallAfter(std::uint8_t endpoint, int n);
    /* The printer vanishes from the bus. */
    void unplug();
    /* The printer vanishes after this many more successful transfers. */
    void unplugAfterTransfers(int n);

    bool stalled(std::uint8_t endpoint) const;
    bool present() const { return present_; }

    /* Every OUT transfer, in order. */
    const std::vector<FakeWrite> &writes() const { return writes_; }
    /* The bytes of every successful OUT transfer, one string per call. */
    std::vector<std::string> commands() const;
    /* IN transfers asked of the printer (synchronous and submitted). */
    int reads() const { return static_cast<int>(readTimeouts_.size()); }
    /* The time-out of each IN transfer (0 for a submitted one). */
    const std::vector<unsigned> &readTimeouts() const { return readTimeouts_; }
    /* Answer bytes not yet read. */
    std::size_t pendingBytes() const;
    /* Whether an interface is claimed now. */
    bool claimed() const { return claims_ > 0; }
    /* Whether the device is open now. */
    bool opened() const { return opens_ > 0; }

  private:
    friend class FakeUsbBus;
    FakeUsbPrinter(std::int32_t vendor, std::int32_t product);
    void answerWrite(const std::string &bytes);
    void countTransfer(std::uint8_t endpoint);
    int deliver(unsigned char *data, int length, int *transferred);

    struct Answer {
        std::string bytes;
        std::uint32_t chunk = 0;
    };
    std::deque<Answer> answers_;
    std::deque<FakeRead> pending_;
    std::function<std::string(const std::string &)> responder_;
    std::map<std::uint8_t, bool> stalled_;
    std::map<std::uint8_t, int> stallAfter_;
    std::vector<FakeWrite> writes_;
    std::vector<unsigned> readTimeouts_;
    int claims_ = 0;
    int opens_ = 0;
    int unplugAfter_ = -1;
    bool present_ = true;
};

/*
 * The simulated bus: the USB layer installed while the object lives.  It
 * keeps count of every context, device handle and claim that is alive, and
 * records misuse (a handle used after it was given back, a transfer on an
 * interface not claimed).
 */
class FakeUsbBus : public TovUsbPlatform
{
  public:
    FakeUsbBus();
    ~FakeUsbBus() override;
    FakeUsbBus(const FakeUsbBus &) = delete;
    FakeUsbBus &operator=(const FakeUsbBus &) = delete;

    /* Adds a printer (the build's vendor ID unless given). */
    FakeUsbPrinter &addPrinter(std::int32_t productId = 0x0100);
    FakeUsbPrinter &addPrinter(std::int32_t productId, std::int32_t vendorId);
    FakeUsbPrinter &printer(std::size_t index = 0) { return *printers_.at(index); }

    /* The next calls of op give these results in turn (0 = normal). */
    FakeUsbBus &fail(Op op, std::vector<int> statuses);
    FakeUsbBus &fail(Op op, int status) { return fail(op, std::vector<int>{status}); }
    /* Every later call of op gives status (0 ends it). */
    FakeUsbBus &failAlways(Op op, int status);

    /* Calls of an operation so far, by its name ("bulk_transfer", "claim_interface", ...). */
    int calls(const std::string &name) const;
    /* Every call in order, by name (with the endpoint, e.g. "bulk_transfer 0x81"). */
    const std::vector<std::string> &log() const { return log_; }
    /* What is still alive, as "kind count" lines; empty when nothing leaks. */
    std::vector<std::string> leaks() const;
    /* Misuse seen. */
    const std::vector<std::string> &errors() const { return errors_; }

    /* Event sources added to the event loop so far. */
    int eventSourcesAdded() const { return sourcesAdded_; }
    /* Submitted transfers not yet completed. */
    std::size_t pendingAsync() const { return async_.size(); }
    /*
     * Completes the submitted transfers that can complete, as the event loop
     * would with a source on it (an IN transfer waits for data); returns how many.
     */
    int runEventLoop();

    /* TovUsbPlatform */
    int init(TovUsbContext **ctx) override;
    void exit(TovUsbContext *ctx) override;
    int get_device_list(TovUsbContext *ctx, std::uint16_t idVendor, std::uint16_t idProduct,
                        std::vector<TovUsbDevice> *devices) override;
    int open(TovUsbContext *ctx, const TovUsbDevice &device, TovUsbDeviceHandle **handle) override;
    int get_active_config_descriptor(TovUsbDeviceHandle *handle,
                                     std::vector<TovUsbInterface> *interfaces) override;
    int claim_interface(TovUsbDeviceHandle *handle, int interfaceNumber) override;
    int release_interface(TovUsbDeviceHandle *handle, int interfaceNumber) override;
    void close(TovUsbDeviceHandle *handle) override;
    int bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint, unsigned char *data,
                      int length, int *transferred, unsigned timeout) override;
    int get_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint, bool *halted) override;
    int clear_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint) override;
    int submit_bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint, unsigned char *data,
                             int length, TovUsbCompletion completion, void *refCon) override;
    int add_event_source(TovUsbContext *ctx) override;

    struct Device; /* one open device handle (internal) */

  private:
    int scripted(Op op);
    void record(const std::string &name, int endpoint = -1);
    Device *device(TovUsbDeviceHandle *handle, const char *what);
    int reach(Device *device, std::uint8_t endpoint, const char *what);

    struct Pending {
        Device *device;
        std::uint8_t endpoint;
        std::string out;     /* the bytes of an OUT transfer */
        unsigned char *data; /* where an IN transfer delivers */
        int length;
        TovUsbCompletion completion;
        void *refCon;
    };

    std::vector<std::unique_ptr<FakeUsbPrinter>> printers_;
    std::map<TovUsbContext *, int> contexts_;
    std::map<TovUsbDeviceHandle *, std::unique_ptr<Device>> devices_;
    std::map<Op, std::deque<int>> script_;
    std::map<Op, int> always_;
    std::vector<std::string> log_;
    std::map<std::string, int> counts_;
    std::vector<std::string> errors_;
    std::deque<Pending> async_;
    int nextContext_ = 1;
    int sourcesAdded_ = 0;
    TovUsbPlatform *previous_ = nullptr;
};

/*
 * The fake clock: while it lives TovDelay returns at once and adds the ticks
 * asked for to its count.  onWait (optional) runs after each wait with the
 * total so far, e.g. to let an answer arrive after some time.
 */
class FakeClock
{
  public:
    FakeClock();
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    /* Ticks waited so far. */
    unsigned long ticks() const { return ticks_; }
    /* Each wait's ticks, in order. */
    const std::vector<unsigned long> &waits() const { return waits_; }
    /* Forgets the waits so far. */
    void clear()
    {
        ticks_ = 0;
        waits_.clear();
    }
    std::function<void(unsigned long totalTicks)> onWait;

  private:
    static void hook(unsigned long ticks, unsigned long *finalTicks, void *context);
    unsigned long ticks_ = 0;
    std::vector<unsigned long> waits_;
};

} // namespace tovfake
