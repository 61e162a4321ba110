/*
 * FakeUsbPrinter.cpp - the in-memory USB bus, its simulated printers and
 * the fake clock.
 */

#include "FakeUsbPrinter.h"

#include "TovTicks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tovfake
{

/* One open device handle of the simulated bus. */
struct FakeUsbBus::Device {
    // Not owned: the bus keeps its printers in printers_, and an unplugged one stays there, so
    // open handles can still refer to it.
    FakeUsbPrinter *printer = nullptr;
    // Lets exit() notice devices that are still open in the context being closed.
    TovUsbContext *context = nullptr;
    int claimed = -1; /* the claimed interface, -1 for none */
};

namespace
{

bool IsIn(std::uint8_t endpoint)
{
    return (endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

std::string Hex(std::uint8_t endpoint)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", endpoint);
    return text;
}

} // namespace

/* ---- FakeUsbPrinter ---- */

FakeUsbPrinter::FakeUsbPrinter(std::int32_t vendor, std::int32_t product)
    : vendorId(vendor), productId(product), interfaces{{kFakeBulkIn, kFakeBulkOut}}
{
}

// Each write uses up one queued answer, and queued answers go before the responder. A chunkSize of
// 0 delivers the answer in one piece.
FakeUsbPrinter &FakeUsbPrinter::queueAnswer(const std::string &answer, std::uint32_t chunkSize)
{
    answers_.push_back(Answer{answer, chunkSize});
    return *this;
}

FakeUsbPrinter &
FakeUsbPrinter::respond(std::function<std::string(const std::string &command)> responder)
{
    responder_ = std::move(responder);
    return *this;
}

// Adds a read result directly, without a command. A status other than success makes one read fail
// with it, and a success with empty bytes gives one zero-length read.
FakeUsbPrinter &FakeUsbPrinter::pushRead(int status, const std::string &bytes)
{
    pending_.push_back(FakeRead{status, bytes});
    return *this;
}

FakeUsbPrinter &FakeUsbPrinter::stall(std::uint8_t endpoint)
{
    stalled_[endpoint] = true;
    return *this;
}

// With n = 2, two counted transfers go through and the third meets the stall. Zero has to act
// here, because countTransfer() only counts down positive values.
FakeUsbPrinter &FakeUsbPrinter::stallAfter(std::uint8_t endpoint, int n)
{
    stallAfter_[endpoint] = n;
    if (n == 0) stalled_[endpoint] = true;
    return *this;
}

void FakeUsbPrinter::unplug()
{
    // Handles stay open; later transfers on them end with LIBUSB_ERROR_NO_DEVICE.
    present_ = false;
}

void FakeUsbPrinter::unplugAfterTransfers(int n)
{
    // Counts transfers on both endpoints together, unlike stallAfter(). Zero unplugs at once for
    // the same reason as there.
    unplugAfter_ = n;
    if (n == 0) present_ = false;
}

bool FakeUsbPrinter::stalled(std::uint8_t endpoint) const
{
    auto found = stalled_.find(endpoint);
    return found != stalled_.end() && found->second;
}

std::vector<std::string> FakeUsbPrinter::commands() const
{
    // Failed writes are left out. An asynchronous write is listed as soon as its submission
    // succeeds, even if the event loop has not run yet.
    std::vector<std::string> result;
    for (const FakeWrite &write : writes_)
        if (write.status == LIBUSB_SUCCESS) result.push_back(write.bytes);
    return result;
}

std::size_t FakeUsbPrinter::pendingBytes() const
{
    // Entries that stand for a failing read carry a status rather than data, so they are not
    // counted.
    std::size_t total = 0;
    for (const FakeRead &read : pending_)
        if (read.status == LIBUSB_SUCCESS) total += read.bytes.size();
    return total;
}

/* Turns the answer to one command into pending IN data. */
void FakeUsbPrinter::answerWrite(const std::string &bytes)
{
    Answer answer;
    // A queued empty answer still uses up its turn: the printer stays silent for this command and
    // the responder is not asked.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    } else if (responder_) {
        answer.bytes = responder_(bytes);
    }
    if (answer.bytes.empty()) return;
    // An answer of 150 bytes with a chunk of 64 becomes three reads of 64, 64 and 22 bytes. The
    // chunk cannot be 0 here, since empty answers have already returned, so the loop always
    // advances.
    const std::size_t chunk = answer.chunk == 0 ? answer.bytes.size() : answer.chunk;
    for (std::size_t at = 0; at < answer.bytes.size(); at += chunk)
        pending_.push_back(FakeRead{LIBUSB_SUCCESS, answer.bytes.substr(at, chunk)});
}

/* Counts one successful transfer for the planned stalls and unplug. */
void FakeUsbPrinter::countTransfer(std::uint8_t endpoint)
{
    // The count rests at 0 once it has fired, so a stall that has been cleared does not come back
    // by itself.
    auto stall = stallAfter_.find(endpoint);
    if (stall != stallAfter_.end() && stall->second > 0 && --stall->second == 0)
        stalled_[endpoint] = true;
    if (unplugAfter_ > 0 && --unplugAfter_ == 0) present_ = false;
}

/* Takes at most length bytes of the pending IN data; a time-out when there is none. */
int FakeUsbPrinter::deliver(unsigned char *data, int length, int *transferred)
{
    *transferred = 0;
    // With nothing pending the read reports a time-out at once, without waiting; runEventLoop()
    // takes this result as a sign to keep the transfer queued.
    if (pending_.empty()) return LIBUSB_ERROR_TIMEOUT;
    FakeRead &front = pending_.front();
    // A scripted failure is used up by the read that reports it.
    if (front.status != LIBUSB_SUCCESS) {
        const int status = front.status;
        pending_.pop_front();
        return status;
    }
    // One read takes from one entry only. With entries of 64 and 22 bytes, a read of 100 returns
    // 64, while a read of 10 leaves 54 at the front for the next call.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), front.bytes.size());
    std::memcpy(data, front.bytes.data(), n);
    front.bytes.erase(0, n);
    // This also removes an entry that was empty from the start, after it has given a successful
    // read of length 0.
    if (front.bytes.empty()) pending_.pop_front();
    *transferred = static_cast<int>(n);
    return LIBUSB_SUCCESS;
}

/* ---- FakeUsbBus: bookkeeping ---- */

FakeUsbBus::FakeUsbBus()
{
    // From here on the layer's USB calls come to this object. The former platform is kept for the
    // destructor, so nested buses must be destroyed in reverse order of creation.
    previous_ = TovSetUsbPlatform(this);
}

FakeUsbBus::~FakeUsbBus()
{
    TovSetUsbPlatform(previous_);
}

FakeUsbPrinter &FakeUsbBus::addPrinter(std::int32_t productId)
{
    return addPrinter(productId, TovUsbVendorId());
}

FakeUsbPrinter &FakeUsbBus::addPrinter(std::int32_t productId, std::int32_t vendorId)
{
    // Each printer has its own allocation, so the returned reference and the pointers held by open
    // devices stay valid as the list grows.
    printers_.push_back(std::unique_ptr<FakeUsbPrinter>(new FakeUsbPrinter(vendorId, productId)));
    return *printers_.back();
}

FakeUsbBus &FakeUsbBus::fail(Op op, std::vector<int> statuses)
{
    // Each call of the operation takes one entry, in order. A LIBUSB_SUCCESS entry lets a call
    // pass, so success followed by an error makes the second call fail.
    auto &queue = script_[op];
    queue.insert(queue.end(), statuses.begin(), statuses.end());
    return *this;
}

FakeUsbBus &FakeUsbBus::failAlways(Op op, int status)
{
    // Success removes the standing failure. Results queued with fail() are used before a standing
    // one.
    if (status == LIBUSB_SUCCESS)
        always_.erase(op);
    else
        always_[op] = status;
    return *this;
}

int FakeUsbBus::calls(const std::string &name) const
{
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
}

std::vector<std::string> FakeUsbBus::leaks() const
{
    // Empty once each context and device has been closed. A device left open with a claimed
    // interface gives two entries, one for the device and one for the interface.
    std::vector<std::string> result;
    if (!contexts_.empty()) result.push_back("context " + std::to_string(contexts_.size()));
    if (!devices_.empty()) result.push_back("device " + std::to_string(devices_.size()));
    int claims = 0;
    for (const auto &entry : devices_)
        if (entry.second->claimed >= 0) claims++;
    if (claims != 0) result.push_back("interface " + std::to_string(claims));
    return result;
}

void FakeUsbBus::record(const std::string &name, int endpoint)
{
    // Counted under the bare name, so calls() adds up all endpoints, while the log names the
    // endpoint. A negative endpoint stands for an operation that has none.
    counts_[name]++;
    log_.push_back(endpoint < 0 ? name : name + " " + Hex(static_cast<std::uint8_t>(endpoint)));
}

/* The next scripted result of an operation, 0 when none. */
int FakeUsbBus::scripted(Op op)
{
    // Queued results win over the standing one, and a queued success counts as a result too.
    auto &queue = script_[op];
    if (!queue.empty()) {
        const int status = queue.front();
        queue.pop_front();
        return status;
    }
    auto found = always_.find(op);
    return found == always_.end() ? LIBUSB_SUCCESS : found->second;
}

/* The live device of a handle, or null (recorded as misuse). */
FakeUsbBus::Device *FakeUsbBus::device(TovUsbDeviceHandle *handle, const char *what)
{
    // The handle is only compared as a key and not followed, so one that has been closed can be
    // reported instead of being used.
    auto found = devices_.find(handle);
    if (found != devices_.end()) return found->second.get();
    errors_.push_back(std::string(what) + " on a " + (handle == nullptr ? "null" : "closed") +
                      " device");
    return nullptr;
}

/* Whether a transfer reaches the printer: an endpoint of the claimed interface, printer there. */
int FakeUsbBus::reach(Device *dev, std::uint8_t endpoint, const char *what)
{
    // device() has already recorded this misuse, so no second error is added.
    if (dev == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (dev->claimed < 0) {
        errors_.push_back(std::string(what) + " without a claimed interface");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto &endpoints = dev->printer->interfaces.at(static_cast<std::size_t>(dev->claimed));
    // Only endpoints of the claimed interface count; one that belongs to another interface of the
    // same printer is recorded as misuse.
    const bool known = std::any_of(endpoints.begin(), endpoints.end(),
                                   [&](const auto &ep) { return ep.bEndpointAddress == endpoint; });
    if (!known) {
        errors_.push_back(std::string(what) + " on endpoint " + Hex(endpoint));
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Presence is checked last, so wrong use is recorded even when the printer is unplugged.
    return dev->printer->present_ ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

// Carries out the queued transfers and calls their completions, returning how many ended. Nothing
// moves until add_event_source() has succeeded at least once.
int FakeUsbBus::runEventLoop()
{
    if (sourcesAdded_ == 0) return 0;
    int done = 0;
    // IN transfers without data are set aside here so that the loop can end. If an IN was queued
    // before the OUT whose answer it needs, the OUT runs in this call and the IN completes in the
    // next.
    std::deque<Pending> waiting;
    while (!async_.empty()) {
        // Copied and removed before the completion runs, because a completion may submit another
        // transfer. That one joins the end of the queue and is handled in this same call.
        Pending job = async_.front();
        async_.pop_front();
        FakeUsbPrinter *printer = job.device->printer;
        // After an unplug, queued transfers in both directions end with LIBUSB_ERROR_NO_DEVICE
        // instead of waiting on.
        int status = printer->present_ ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
        int length = job.length;
        if (status == LIBUSB_SUCCESS && IsIn(job.endpoint)) {
            status = printer->deliver(job.data, job.length, &length);
            if (status == LIBUSB_ERROR_TIMEOUT) { /* no time-out of its own: it waits */
                waiting.push_back(job);
                continue;
            }
        } else if (status == LIBUSB_SUCCESS) {
            // The answer is made when the OUT is carried out, not when it is submitted.
            printer->answerWrite(job.out);
        }
        if (status != LIBUSB_SUCCESS) length = 0;
        // Counted before the completion is called, so a planned stall or unplug is already in
        // force when the completion runs.
        if (status == LIBUSB_SUCCESS) printer->countTransfer(job.endpoint);
        // The byte count travels in the pointer argument itself; the completion must convert it
        // back and not follow it.
        if (job.completion != nullptr)
            job.completion(job.refCon, status,
                           reinterpret_cast<void *>(static_cast<std::uintptr_t>(length)));
        done++;
    }
    // The transfers set aside keep their order for the next run.
    async_ = std::move(waiting);
    return done;
}

/* ---- FakeUsbBus: the layer's operations ---- */

int FakeUsbBus::init(TovUsbContext **ctx)
{
    record("init");
    // A scripted failure returns before *ctx is written or a context is registered, so leaks() has
    // nothing to report for it.
    const int status = scripted(Op::Init);
    if (status != LIBUSB_SUCCESS) return status;
    *ctx = reinterpret_cast<TovUsbContext *>(static_cast<std::uintptr_t>(nextContext_++ * 16));
    // The context value is a counter times 16 and serves only as a key; there is no object behind
    // it.
    contexts_[*ctx] = 0;
    return LIBUSB_SUCCESS;
}

void FakeUsbBus::exit(TovUsbContext *ctx)
{
    record("exit");
    // Closing a context twice is recorded as misuse, because the first call has removed it.
    if (contexts_.erase(ctx) == 0) errors_.push_back("exit of an unknown context");
    for (const auto &entry : devices_)
        if (entry.second->context == ctx) errors_.push_back("exit with a device open");
}

int FakeUsbBus::get_device_list(TovUsbContext *ctx, std::uint16_t idVendor, std::uint16_t idProduct,
                                std::vector<TovUsbDevice> *devices)
{
    record("get_device_list");
    // Cleared before anything can fail, so the caller gets an empty list together with an error.
    devices->clear();
    // Misuse is recorded but does not stop the call; the test finds it in the error list.
    if (contexts_.count(ctx) == 0) errors_.push_back("get_device_list of an unknown context");
    const int status = scripted(Op::GetDeviceList);
    if (status != LIBUSB_SUCCESS) return status;
    for (const auto &printer : printers_)
        if (printer->present_ && printer->vendorId == idVendor && printer->productId == idProduct)
            devices->push_back(TovUsbDevice{printer.get(), printer->numConfigurations});
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::open(TovUsbContext *ctx, const TovUsbDevice &device, TovUsbDeviceHandle **handle)
{
    record("open");
    const int status = scripted(Op::Open);
    if (status != LIBUSB_SUCCESS) return status;
    // The opaque pointer is the printer that get_device_list() put there, so the entry must come
    // from this bus.
    auto *printer = static_cast<FakeUsbPrinter *>(device.device);
    // Covers a printer that was unplugged between listing and opening.
    if (!printer->present_) return LIBUSB_ERROR_NO_DEVICE;
    auto made = std::make_unique<Device>();
    made->printer = printer;
    made->context = ctx;
    *handle = reinterpret_cast<TovUsbDeviceHandle *>(made.get());
    // The handle is the address of the Device object, taken before the move; moving the unique_ptr
    // leaves the object where it is, so the key remains right.
    devices_[*handle] = std::move(made);
    printer->opens_++;
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::get_active_config_descriptor(TovUsbDeviceHandle *handle,
                                             std::vector<TovUsbInterface> *interfaces)
{
    record("get_active_config_descriptor");
    interfaces->clear();
    Device *dev = device(handle, "get_active_config_descriptor");
    if (dev == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    const int status = scripted(Op::GetActiveConfigDescriptor);
    if (status != LIBUSB_SUCCESS) return status;
    // Interfaces are numbered by their position in the printer's list, and claim_interface() uses
    // the same numbers.
    for (std::size_t i = 0; i < dev->printer->interfaces.size(); i++)
        interfaces->push_back(
            TovUsbInterface{static_cast<std::uint8_t>(i), dev->printer->interfaces[i]});
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::claim_interface(TovUsbDeviceHandle *handle, int interfaceNumber)
{
    record("claim_interface");
    Device *dev = device(handle, "claim_interface");
    if (dev == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    const int status = scripted(Op::ClaimInterface);
    if (status != LIBUSB_SUCCESS) return status;
    if (!dev->printer->present_) return LIBUSB_ERROR_NO_DEVICE;
    if (interfaceNumber < 0 ||
        static_cast<std::size_t>(interfaceNumber) >= dev->printer->interfaces.size())
        return LIBUSB_ERROR_NOT_FOUND;
    // A handle holds one interface at a time; even claiming the same one again is recorded and
    // refused.
    if (dev->claimed >= 0) {
        errors_.push_back("claim_interface with another interface claimed");
        return LIBUSB_ERROR_BUSY;
    }
    dev->claimed = interfaceNumber;
    dev->printer->claims_++;
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::release_interface(TovUsbDeviceHandle *handle, int interfaceNumber)
{
    record("release_interface");
    Device *dev = device(handle, "release_interface");
    if (dev == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // When the release is scripted to fail, the interface stays claimed and its queued transfers
    // stay in place.
    const int status = scripted(Op::ReleaseInterface);
    if (status != LIBUSB_SUCCESS) return status;
    if (dev->claimed != interfaceNumber) {
        errors_.push_back("release_interface of an interface not claimed");
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // Queued transfers of the device are dropped without calling their completions.
    std::erase_if(async_, [dev](const Pending &job) { return job.device == dev; });
    dev->claimed = -1;
    dev->printer->claims_--;
    return LIBUSB_SUCCESS;
}

void FakeUsbBus::close(TovUsbDeviceHandle *handle)
{
    record("close");
    Device *dev = device(handle, "close");
    if (dev == nullptr) return;
    // A claim still held is given back here, so the printer's count stays balanced when the caller
    // closes without releasing.
    if (dev->claimed >= 0) dev->printer->claims_--;
    // Must come before the device is erased, because queued transfers keep a plain pointer to it.
    std::erase_if(async_, [dev](const Pending &job) { return job.device == dev; });
    dev->printer->opens_--;
    devices_.erase(handle);
}

int FakeUsbBus::bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint,
                              unsigned char *data, int length, int *transferred, unsigned timeout)
{
    record("bulk_transfer", endpoint);
    *transferred = 0;
    Device *dev = device(handle, "bulk_transfer");
    // The first obstacle decides the result: misuse or a missing printer, then the script, then a
    // stall. A scripted result is used up only if the transfer reaches the printer.
    int status = reach(dev, endpoint, "bulk_transfer");
    if (dev == nullptr) return status;
    FakeUsbPrinter *printer = dev->printer;
    if (status == LIBUSB_SUCCESS) status = scripted(IsIn(endpoint) ? Op::BulkIn : Op::BulkOut);
    if (status == LIBUSB_SUCCESS && printer->stalled(endpoint)) status = LIBUSB_ERROR_PIPE;
    if (IsIn(endpoint)) {
        // Noted for reads that fail as well, so a test can check the time-out of each attempt.
        printer->readTimeouts_.push_back(timeout);
        if (status == LIBUSB_SUCCESS) status = printer->deliver(data, length, transferred);
        // A read that times out counts towards the planned stalls and unplug, just like one that
        // brings data.
        if (status == LIBUSB_SUCCESS || status == LIBUSB_ERROR_TIMEOUT)
            printer->countTransfer(endpoint);
        return status;
    }
    const std::string bytes(reinterpret_cast<const char *>(data), static_cast<std::size_t>(length));
    // Recorded with its status before the failure return, so refused writes are kept too;
    // commands() filters them out.
    printer->writes_.push_back(FakeWrite{endpoint, bytes, false, status, timeout});
    if (status != LIBUSB_SUCCESS) return status;
    *transferred = length;
    // The answer is pending before the write returns, so the next read finds it. Counting
    // afterwards lets a planned stall or unplug hit the following transfer, not this one.
    printer->answerWrite(bytes);
    printer->countTransfer(endpoint);
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::get_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint, bool *halted)
{
    record("get_halt", endpoint);
    *halted = false;
    Device *dev = device(handle, "get_halt");
    const int reached = reach(dev, endpoint, "get_halt");
    if (reached != LIBUSB_SUCCESS) return reached;
    const int status = scripted(Op::GetHalt);
    // A scripted halt is only reported: the endpoint is not marked as stalled, and transfers on it
    // still work.
    if (status == kFakeHalted) {
        *halted = true;
        return LIBUSB_SUCCESS;
    }
    if (status != LIBUSB_SUCCESS) return status;
    *halted = dev->printer->stalled(endpoint);
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::clear_halt(TovUsbDeviceHandle *handle, std::uint8_t endpoint)
{
    record("clear_halt", endpoint);
    Device *dev = device(handle, "clear_halt");
    const int reached = reach(dev, endpoint, "clear_halt");
    if (reached != LIBUSB_SUCCESS) return reached;
    // A scripted failure leaves the endpoint stalled.
    const int status = scripted(Op::ClearHalt);
    if (status != LIBUSB_SUCCESS) return status;
    dev->printer->stalled_[endpoint] = false;
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::submit_bulk_transfer(TovUsbDeviceHandle *handle, std::uint8_t endpoint,
                                     unsigned char *data, int length, TovUsbCompletion completion,
                                     void *refCon)
{
    // Only queues the transfer; data moves and the completion runs in runEventLoop(). If the
    // submission fails, the completion is not called.
    record("submit_bulk_transfer", endpoint);
    Device *dev = device(handle, "submit_bulk_transfer");
    int status = reach(dev, endpoint, "submit_bulk_transfer");
    if (status == LIBUSB_SUCCESS) status = scripted(IsIn(endpoint) ? Op::SubmitIn : Op::SubmitOut);
    if (IsIn(endpoint)) {
        // No time-out is passed to this call, so 0 is noted for the read.
        if (dev != nullptr) dev->printer->readTimeouts_.push_back(0);
        if (status != LIBUSB_SUCCESS) return status;
        // Keeps the caller's buffer pointer, so the buffer must stay valid until the transfer has
        // completed or been dropped.
        async_.push_back(Pending{dev, endpoint, "", data, length, completion, refCon});
        return LIBUSB_SUCCESS;
    }
    // The bytes are copied now, so the caller may reuse the buffer once this call returns.
    const std::string bytes(reinterpret_cast<const char *>(data), static_cast<std::size_t>(length));
    if (dev != nullptr)
        dev->printer->writes_.push_back(FakeWrite{endpoint, bytes, true, status, 0});
    if (status != LIBUSB_SUCCESS) return status;
    async_.push_back(Pending{dev, endpoint, bytes, nullptr, length, completion, refCon});
    return LIBUSB_SUCCESS;
}

int FakeUsbBus::add_event_source(TovUsbContext *ctx)
{
    record("add_event_source");
    if (contexts_.count(ctx) == 0) errors_.push_back("add_event_source of an unknown context");
    const int status = scripted(Op::AddEventSource);
    if (status != LIBUSB_SUCCESS) return status;
    // This count opens runEventLoop(); a failed call does not raise it.
    sourcesAdded_++;
    return LIBUSB_SUCCESS;
}

/* ---- FakeClock ---- */

FakeClock::FakeClock()
{
    // The hook is global and keeps this object's address, so the clock must stay where it is while
    // installed. The destructor removes the hook rather than restoring an earlier one.
    TovSetDelayHook(&FakeClock::hook, this);
}

FakeClock::~FakeClock()
{
    TovSetDelayHook(nullptr, nullptr);
}

void FakeClock::hook(unsigned long ticks, unsigned long *finalTicks, void *context)
{
    // Time moves only by the ticks asked for, without real waiting: delays of 10 and 20 bring the
    // clock to 30.
    auto *clock = static_cast<FakeClock *>(context);
    clock->ticks_ += ticks;
    clock->waits_.push_back(ticks);
    if (finalTicks != nullptr) *finalTicks = clock->ticks_;
    // Called last, so the callback sees the new time and can change the simulated printer at a
    // chosen moment of a delay loop.
    if (clock->onWait) clock->onWait(clock->ticks_);
}

} // namespace tovfake
