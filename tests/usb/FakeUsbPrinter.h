/*
 * FakeUsbPrinter.h - an in-memory USB bus with simulated TOVIRA printers
 * behind the USB platform layer, and a fake clock, for tests of anything
 * that talks to the printer through CMacToviraUsb.
 *
 * Usage:
 *
 *     tovfake::FakeClock clock;          // TovDelay now counts, never sleeps
 *     tovfake::FakeUsbBus bus;           // installed as the platform layer
 *     auto &printer = bus.addPrinter();  // product 0x0100, bulk IN 1, OUT 2
 *     printer.respond([](const std::string &cmd) { return std::string("OK\r"); });
 *     ... run the code under test ...
 *     EXPECT_EQ(printer.writes().size(), 2u);
 *     EXPECT_TRUE(bus.leaks().empty());  // every handle given back
 *
 * Both objects install themselves in their constructor and restore the
 * previous platform layer / wait in their destructor; make them live longer
 * than any CMacToviraUsb under test.  Everything runs on the calling thread.
 *
 * The printer's answers: each successful write (synchronous or asynchronous)
 * takes the next answer of the queue (queueAnswer), or else asks the
 * responder (respond), and appends it to the printer's pending IN data.
 * Each read takes at most the bytes asked for (the link asks 64) from the
 * front of the pending data; an answer queued with chunks is delivered one
 * chunk per read at most.  With nothing pending a read delivers 0 bytes and
 * status 0 ("the printer delivers nothing").  pushRead adds one scripted read
 * result (a status and bytes) to the pending data.
 *
 * Faults: fail(op, statuses) scripts the statuses of the next calls of one
 * platform operation (0 = behave normally); failAlways(op, status) makes
 * every later call fail.  For operations that return a pointer
 * (serviceMatching, numberCreate) a non-zero status means null; for the
 * releases it is the count of references reported as still held.  Separate
 * switches give a null plug-in or user client with status 0.  stall(pipe)
 * halts a pipe until it is reset; unplug() makes the printer vanish (every
 * later call on its objects fails with kTovErrorNoDevice and it is no longer
 * listed).  With no printer added, the bus lists nothing.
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

/* The platform operations whose outcome a test can script. */
enum class Op {
    MasterPort,
    ServiceMatching,
    NumberCreateVendor, /* the first number made after a dictionary (the vendor) */
    NumberCreateProduct,
    GetMatchingServices,
    CreateDevicePlugIn,
    CreateInterfacePlugIn,
    QueryDevice,
    QueryInterface,
    DeviceOpen,
    DeviceClose,
    DeviceRelease, /* status = extra references reported as still held */
    NumberOfConfigurations,
    ConfigurationDescriptor,
    CreateInterfaceIterator,
    InterfaceOpen,
    InterfaceClose,
    InterfaceRelease, /* status = extra references reported as still held */
    NumEndpoints,
    PipeProperties,
    PipeStatus, /* a scripted status is returned as the pipe's status */
    ResetPipe,
    WritePipe,
    ReadPipe,
    WritePipeAsync,
    ReadPipeAsync,
    CreateAsyncEventSource,
};

/* The TovUsbPlatform member of an operation, as named in the call log. */
const char *opName(Op op);

/* One pipe of a simulated interface, in descriptor order (pipe index = position + 1). */
struct FakePipe {
    std::uint8_t direction = kTovDirectionIn;
    std::uint8_t number = 1;
    std::uint8_t transferType = kTovTransferBulk;
    std::uint16_t maxPacketSize = 64;
    std::uint8_t interval = 0;
};

/* A bulk IN pipe (number 1) then a bulk OUT pipe (number 2). */
std::vector<FakePipe> printerPipes();

/* One recorded write: the pipe index and the bytes of that one call. */
struct FakeWrite {
    std::uint8_t pipe = 0;
    std::string bytes;
    bool async = false;
    TovReturn status = kTovSuccess; /* what the call returned (0 = the printer got the bytes) */
};

/* One read result that the printer delivers. */
struct FakeRead {
    TovReturn status = kTovSuccess;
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
    /* The interfaces and their pipes; default: one interface with printerPipes(). */
    std::vector<std::vector<FakePipe>> interfaces;

    /* The next write's answer; with chunkSize > 0 it is delivered chunkSize bytes per read. */
    FakeUsbPrinter &queueAnswer(const std::string &answer, std::uint32_t chunkSize = 0);
    /* Answers for writes without a queued answer ("" = no answer). */
    FakeUsbPrinter &respond(std::function<std::string(const std::string &command)> responder);
    /* One scripted read result, after the data already pending. */
    FakeUsbPrinter &pushRead(TovReturn status, const std::string &bytes = "");
    /* Halts a pipe (by index) until resetPipe. */
    FakeUsbPrinter &stall(std::uint8_t pipe);
    /* Halts a pipe after the next n successful reads/writes on it. */
    FakeUsbPrinter &stallAfter(std::uint8_t pipe, int n);
    /* The printer vanishes from the bus. */
    void unplug();
    /* The printer vanishes after this many more successful platform transfers. */
    void unplugAfterTransfers(int n);

    bool stalled(std::uint8_t pipe) const;
    bool present() const { return present_; }

    /* Every write call, in order. */
    const std::vector<FakeWrite> &writes() const { return writes_; }
    /* The bytes of every successful write, one string per call. */
    std::vector<std::string> commands() const;
    /* Reads asked of the printer (ReadPipe and ReadPipeAsync calls). */
    int reads() const { return reads_; }
    /* Answer bytes not yet read. */
    std::size_t pendingBytes() const;
    /* Whether an interface is claimed (open) now. */
    bool claimed() const { return claims_ > 0; }
    /* Whether the device is open now. */
    bool opened() const { return opens_ > 0; }

  private:
    friend class FakeUsbBus;
    explicit FakeUsbPrinter(std::int32_t vendor, std::int32_t product);
    void answerWrite(const std::string &bytes);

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
    int reads_ = 0;
    int claims_ = 0;
    int opens_ = 0;
    int unplugAfter_ = -1;
    bool present_ = true;
};

/*
 * The simulated bus: the platform layer installed while the object lives.
 * It hands out handles for the printers, keeps count of every handle that
 * is alive, and records misuse (a handle given back twice or unknown).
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

    /* The next calls of op return these statuses in turn (0 = normal). */
    FakeUsbBus &fail(Op op, std::vector<TovReturn> statuses);
    FakeUsbBus &fail(Op op, TovReturn status) { return fail(op, std::vector<TovReturn>{status}); }
    /* Every later call of op returns status (0 ends it). */
    FakeUsbBus &failAlways(Op op, TovReturn status);
    /* The next plug-in / user client is null with status 0. */
    FakeUsbBus &nullPlugIn(TovUserClient type);
    FakeUsbBus &nullUserClient(TovUserClient type);

    /* Calls of a platform operation so far, by its TovUsbPlatform member name. */
    int calls(const std::string &name) const;
    /* Every call in order, by member name (with " <pipe>" after pipe operations). */
    const std::vector<std::string> &log() const { return log_; }
    /* Handles still alive, as "kind count" lines; empty when nothing leaks. */
    std::vector<std::string> leaks() const;
    /* Misuse seen: handles given back twice, unknown handles, calls on closed objects. */
    const std::vector<std::string> &errors() const { return errors_; }

    /* Event sources added to the event loop so far. */
    int eventSourcesAdded() const { return sourcesAdded_; }
    /* Asynchronous transfers started and not yet completed. */
    std::size_t pendingAsync() const { return async_.size(); }
    /* Runs the completions of the started transfers, as the event loop would; returns how many. */
    int runEventLoop();

    /* TovUsbPlatform */
    TovReturn masterPort(TovUsbPort **port) override;
    void deallocatePort(TovUsbPort *port) override;
    TovUsbMatching *serviceMatching(const char *className) override;
    TovUsbNumber *numberCreate(std::int32_t value) override;
    void dictionaryAddValue(TovUsbMatching *matching, const char *key,
                            TovUsbNumber *number) override;
    void numberRelease(TovUsbNumber *number) override;
    void matchingRelease(TovUsbMatching *matching) override;
    TovReturn getMatchingServices(TovUsbPort *port, TovUsbMatching *matching,
                                  TovUsbIterator **iterator) override;
    TovUsbService *iteratorNext(TovUsbIterator *iterator) override;
    void objectRelease(TovUsbService *service) override;
    void iteratorRelease(TovUsbIterator *iterator) override;
    TovReturn createPlugIn(TovUsbService *service, TovUserClient type,
                           TovUsbPlugIn **plugIn) override;
    TovReturn queryDevice(TovUsbPlugIn *plugIn, TovUsbDevice **dev) override;
    TovReturn queryInterface(TovUsbPlugIn *plugIn, TovUsbInterface **intf) override;
    void plugInRelease(TovUsbPlugIn *plugIn) override;
    TovReturn deviceOpen(TovUsbDevice *dev) override;
    TovReturn deviceClose(TovUsbDevice *dev) override;
    std::uint32_t deviceRelease(TovUsbDevice *dev) override;
    TovReturn numberOfConfigurations(TovUsbDevice *dev, std::uint8_t *count) override;
    TovReturn configurationDescriptor(TovUsbDevice *dev, std::uint8_t index,
                                      const void **descriptor) override;
    TovReturn createInterfaceIterator(TovUsbDevice *dev, const TovInterfaceRequest &request,
                                      TovUsbIterator **iterator) override;
    TovReturn interfaceOpen(TovUsbInterface *intf) override;
    TovReturn interfaceClose(TovUsbInterface *intf) override;
    std::uint32_t interfaceRelease(TovUsbInterface *intf) override;
    TovReturn numEndpoints(TovUsbInterface *intf, std::uint8_t *count) override;
    TovReturn pipeProperties(TovUsbInterface *intf, std::uint8_t pipe,
                             TovPipeProperties *properties) override;
    TovReturn pipeStatus(TovUsbInterface *intf, std::uint8_t pipe) override;
    TovReturn resetPipe(TovUsbInterface *intf, std::uint8_t pipe) override;
    TovReturn writePipe(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                        std::uint32_t size) override;
    TovReturn readPipe(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                       std::uint32_t *size) override;
    TovReturn writePipeAsync(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                             std::uint32_t size, TovCompletion completion, void *refCon) override;
    TovReturn readPipeAsync(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                            std::uint32_t size, TovCompletion completion, void *refCon) override;
    TovReturn createAsyncEventSource(TovUsbInterface *intf, TovUsbEventSource **source) override;
    void addEventSource(TovUsbEventSource *source) override;

    struct Object; /* one handle of any kind (internal) */

  private:
    TovReturn scripted(Op op);
    Object *make(const char *kind);
    Object *check(const void *handle, const char *kind, const char *what);
    void give(Object *object, const char *what);
    FakeUsbPrinter *printerOf(Object *object);
    TovReturn transferState(Object *intf, std::uint8_t pipe, const char *what);
    void countTransfer(FakeUsbPrinter *printer, std::uint8_t pipe);
    TovReturn deliver(FakeUsbPrinter *printer, void *buffer, std::uint32_t *size);
    void record(const std::string &name, int pipe = -1);

    struct Pending {
        Object *intf;
        std::uint8_t pipe;
        bool in;
        void *buffer;
        std::uint32_t size;
        TovCompletion completion;
        void *refCon;
    };

    std::vector<std::unique_ptr<FakeUsbPrinter>> printers_;
    std::map<Object *, std::unique_ptr<Object>> objects_;
    std::map<Op, std::deque<TovReturn>> script_;
    std::map<Op, TovReturn> always_;
    std::map<TovUserClient, bool> nullPlugIn_, nullUserClient_;
    std::vector<std::string> log_;
    std::map<std::string, int> counts_;
    std::vector<std::string> errors_;
    std::deque<Pending> async_;
    bool numberIsProduct_ = false;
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
