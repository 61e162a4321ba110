/*
 * FakeUsbPrinter.cpp - the in-memory USB bus, its simulated printers and
 * the fake clock.
 */

#include "FakeUsbPrinter.h"

#include "TovTicks.h"

#include <algorithm>
#include <cstring>

namespace tovfake
{

/* One handle of the simulated bus, whatever its kind. */
struct FakeUsbBus::Object {
    std::string kind;
    FakeUsbPrinter *printer = nullptr;
    int interfaceIndex = -1;
    TovUserClient type = TovUserClient::Device;
    bool open = false;
    std::int32_t value = 0; /* a number */
    bool hasVendor = false, hasProduct = false;
    std::int32_t vendor = 0, product = 0; /* a matching dictionary */
    std::deque<Object *> items;           /* an iterator */
};

namespace
{

/* A handle of the layer's types as the bus's object, and back. */
template <typename T> FakeUsbBus::Object *Obj(T *handle)
{
    return reinterpret_cast<FakeUsbBus::Object *>(handle);
}
template <typename T> T *Handle(FakeUsbBus::Object *object)
{
    return reinterpret_cast<T *>(object);
}

} // namespace

/* The TovUsbPlatform member of an operation. */
const char *opName(Op op)
{
    switch (op) {
    case Op::MasterPort: return "masterPort";
    case Op::ServiceMatching: return "serviceMatching";
    case Op::NumberCreateVendor:
    case Op::NumberCreateProduct: return "numberCreate";
    case Op::GetMatchingServices: return "getMatchingServices";
    case Op::CreateDevicePlugIn:
    case Op::CreateInterfacePlugIn: return "createPlugIn";
    case Op::QueryDevice: return "queryDevice";
    case Op::QueryInterface: return "queryInterface";
    case Op::DeviceOpen: return "deviceOpen";
    case Op::DeviceClose: return "deviceClose";
    case Op::DeviceRelease: return "deviceRelease";
    case Op::NumberOfConfigurations: return "numberOfConfigurations";
    case Op::ConfigurationDescriptor: return "configurationDescriptor";
    case Op::CreateInterfaceIterator: return "createInterfaceIterator";
    case Op::InterfaceOpen: return "interfaceOpen";
    case Op::InterfaceClose: return "interfaceClose";
    case Op::InterfaceRelease: return "interfaceRelease";
    case Op::NumEndpoints: return "numEndpoints";
    case Op::PipeProperties: return "pipeProperties";
    case Op::PipeStatus: return "pipeStatus";
    case Op::ResetPipe: return "resetPipe";
    case Op::WritePipe: return "writePipe";
    case Op::ReadPipe: return "readPipe";
    case Op::WritePipeAsync: return "writePipeAsync";
    case Op::ReadPipeAsync: return "readPipeAsync";
    case Op::CreateAsyncEventSource: return "createAsyncEventSource";
    }
    return "?";
}

/* A bulk IN pipe (number 1) then a bulk OUT pipe (number 2). */
std::vector<FakePipe> printerPipes()
{
    return {FakePipe{kTovDirectionIn, 1, kTovTransferBulk, 64, 0},
            FakePipe{kTovDirectionOut, 2, kTovTransferBulk, 64, 0}};
}

/* ---- FakeUsbPrinter ---- */

FakeUsbPrinter::FakeUsbPrinter(std::int32_t vendor, std::int32_t product)
    : vendorId(vendor), productId(product), interfaces{printerPipes()}
{
}

/* Queues the answer to the next write. */
FakeUsbPrinter &FakeUsbPrinter::queueAnswer(const std::string &answer, std::uint32_t chunkSize)
{
    answers_.push_back(Answer{answer, chunkSize});
    return *this;
}

/* Sets the answers of writes without a queued answer. */
FakeUsbPrinter &
FakeUsbPrinter::respond(std::function<std::string(const std::string &command)> responder)
{
    responder_ = std::move(responder);
    return *this;
}

/* Adds one read result after the data already pending. */
FakeUsbPrinter &FakeUsbPrinter::pushRead(TovReturn status, const std::string &bytes)
{
    pending_.push_back(FakeRead{status, bytes});
    return *this;
}

/* Halts a pipe until it is reset. */
FakeUsbPrinter &FakeUsbPrinter::stall(std::uint8_t pipe)
{
    stalled_[pipe] = true;
    return *this;
}

/* Halts a pipe after n more successful transfers on it. */
FakeUsbPrinter &FakeUsbPrinter::stallAfter(std::uint8_t pipe, int n)
{
    stallAfter_[pipe] = n;
    if (n == 0) stalled_[pipe] = true;
    return *this;
}

/* The printer leaves the bus. */
void FakeUsbPrinter::unplug()
{
    present_ = false;
}

/* The printer leaves the bus after n more successful transfers. */
void FakeUsbPrinter::unplugAfterTransfers(int n)
{
    unplugAfter_ = n;
    if (n == 0) present_ = false;
}

bool FakeUsbPrinter::stalled(std::uint8_t pipe) const
{
    auto found = stalled_.find(pipe);
    return found != stalled_.end() && found->second;
}

/* The bytes of each successful write. */
std::vector<std::string> FakeUsbPrinter::commands() const
{
    std::vector<std::string> result;
    for (const FakeWrite &write : writes_)
        if (write.status == kTovSuccess) result.push_back(write.bytes);
    return result;
}

/* Answer bytes still waiting to be read. */
std::size_t FakeUsbPrinter::pendingBytes() const
{
    std::size_t total = 0;
    for (const FakeRead &read : pending_)
        if (read.status == kTovSuccess) total += read.bytes.size();
    return total;
}

/* Turns the answer to one command into pending read data. */
void FakeUsbPrinter::answerWrite(const std::string &bytes)
{
    Answer answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    } else if (responder_) {
        answer.bytes = responder_(bytes);
    }
    if (answer.bytes.empty()) return;
    if (answer.chunk == 0) {
        pending_.push_back(FakeRead{kTovSuccess, answer.bytes});
        return;
    }
    for (std::size_t at = 0; at < answer.bytes.size(); at += answer.chunk)
        pending_.push_back(FakeRead{kTovSuccess, answer.bytes.substr(at, answer.chunk)});
}

/* ---- FakeUsbBus: bookkeeping ---- */

FakeUsbBus::FakeUsbBus()
{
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
    printers_.push_back(std::unique_ptr<FakeUsbPrinter>(new FakeUsbPrinter(vendorId, productId)));
    return *printers_.back();
}

FakeUsbBus &FakeUsbBus::fail(Op op, std::vector<TovReturn> statuses)
{
    auto &queue = script_[op];
    queue.insert(queue.end(), statuses.begin(), statuses.end());
    return *this;
}

FakeUsbBus &FakeUsbBus::failAlways(Op op, TovReturn status)
{
    if (status == kTovSuccess)
        always_.erase(op);
    else
        always_[op] = status;
    return *this;
}

FakeUsbBus &FakeUsbBus::nullPlugIn(TovUserClient type)
{
    nullPlugIn_[type] = true;
    return *this;
}

FakeUsbBus &FakeUsbBus::nullUserClient(TovUserClient type)
{
    nullUserClient_[type] = true;
    return *this;
}

int FakeUsbBus::calls(const std::string &name) const
{
    auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
}

/* Handles still alive by kind (event sources live with the event loop and are not counted). */
std::vector<std::string> FakeUsbBus::leaks() const
{
    std::map<std::string, int> alive;
    for (const auto &entry : objects_)
        if (entry.second->kind != "source") alive[entry.second->kind]++;
    std::vector<std::string> result;
    for (const auto &entry : alive)
        result.push_back(entry.first + " " + std::to_string(entry.second));
    return result;
}

void FakeUsbBus::record(const std::string &name, int pipe)
{
    counts_[name]++;
    log_.push_back(pipe < 0 ? name : name + " " + std::to_string(pipe));
}

/* The next scripted status of an operation, 0 when none. */
TovReturn FakeUsbBus::scripted(Op op)
{
    auto &queue = script_[op];
    if (!queue.empty()) {
        const TovReturn status = queue.front();
        queue.pop_front();
        return status;
    }
    auto found = always_.find(op);
    return found == always_.end() ? kTovSuccess : found->second;
}

FakeUsbBus::Object *FakeUsbBus::make(const char *kind)
{
    auto object = std::make_unique<Object>();
    object->kind = kind;
    Object *raw = object.get();
    objects_[raw] = std::move(object);
    return raw;
}

/* The live object of a handle of that kind, or null (recorded as misuse). */
FakeUsbBus::Object *FakeUsbBus::check(const void *handle, const char *kind, const char *what)
{
    auto found = objects_.find(static_cast<Object *>(const_cast<void *>(handle)));
    if (handle == nullptr || found == objects_.end()) {
        errors_.push_back(std::string(what) + " on a " + (handle == nullptr ? "null" : "dead") +
                          " " + kind);
        return nullptr;
    }
    if (found->second->kind != kind) {
        errors_.push_back(std::string(what) + " on a " + found->second->kind + " for a " + kind);
        return nullptr;
    }
    return found->second.get();
}

/* Gives an object back for good. */
void FakeUsbBus::give(Object *object, const char *what)
{
    (void)what;
    objects_.erase(object);
}

FakeUsbPrinter *FakeUsbBus::printerOf(Object *object)
{
    return object != nullptr ? object->printer : nullptr;
}

/* Whether a transfer can reach the printer: the interface is open and the printer there. */
TovReturn FakeUsbBus::transferState(Object *intf, std::uint8_t pipe, const char *what)
{
    if (intf == nullptr) return kTovErrorInvalidParam;
    if (!intf->open) {
        errors_.push_back(std::string(what) + " on a closed interface");
        return kTovErrorInvalidParam;
    }
    FakeUsbPrinter *printer = intf->printer;
    if (!printer->present_) return kTovErrorNoDevice;
    const auto &pipes = printer->interfaces.at(static_cast<std::size_t>(intf->interfaceIndex));
    if (pipe == 0 || pipe > pipes.size()) {
        errors_.push_back(std::string(what) + " on pipe " + std::to_string(pipe));
        return kTovErrorInvalidParam;
    }
    return kTovSuccess;
}

/* Counts one successful transfer for the printer's planned stalls and unplug. */
void FakeUsbBus::countTransfer(FakeUsbPrinter *printer, std::uint8_t pipe)
{
    auto stall = printer->stallAfter_.find(pipe);
    if (stall != printer->stallAfter_.end() && stall->second > 0 && --stall->second == 0)
        printer->stalled_[pipe] = true;
    if (printer->unplugAfter_ > 0 && --printer->unplugAfter_ == 0) printer->present_ = false;
}

/* Takes at most *size bytes of the printer's pending read data. */
TovReturn FakeUsbBus::deliver(FakeUsbPrinter *printer, void *buffer, std::uint32_t *size)
{
    const std::uint32_t room = *size;
    *size = 0;
    if (printer->pending_.empty()) return kTovSuccess;
    FakeRead &front = printer->pending_.front();
    if (front.status != kTovSuccess) {
        const TovReturn status = front.status;
        printer->pending_.pop_front();
        return status;
    }
    const std::size_t n = std::min<std::size_t>(room, front.bytes.size());
    std::memcpy(buffer, front.bytes.data(), n);
    front.bytes.erase(0, n);
    if (front.bytes.empty()) printer->pending_.pop_front();
    *size = static_cast<std::uint32_t>(n);
    return kTovSuccess;
}

/* Completes every started transfer, as the event loop would with a source on it. */
int FakeUsbBus::runEventLoop()
{
    if (sourcesAdded_ == 0) return 0;
    int done = 0;
    while (!async_.empty()) {
        Pending job = async_.front();
        async_.pop_front();
        FakeUsbPrinter *printer = job.intf->printer;
        TovReturn status = printer->present_ ? kTovSuccess : kTovErrorNoDevice;
        std::uint32_t size = job.size;
        if (status == kTovSuccess && job.in) {
            status = deliver(printer, job.buffer, &size);
        } else if (status == kTovSuccess) {
            printer->answerWrite(std::string(static_cast<const char *>(job.buffer), job.size));
        }
        if (status != kTovSuccess) size = 0;
        if (status == kTovSuccess) countTransfer(printer, job.pipe);
        if (job.completion != nullptr)
            job.completion(job.refCon, status,
                           reinterpret_cast<void *>(static_cast<std::uintptr_t>(size)));
        done++;
    }
    return done;
}

/* ---- FakeUsbBus: the platform operations ---- */

TovReturn FakeUsbBus::masterPort(TovUsbPort **port)
{
    record("masterPort");
    const TovReturn status = scripted(Op::MasterPort);
    if (status != kTovSuccess) return status;
    *port = Handle<TovUsbPort>(make("port"));
    return kTovSuccess;
}

void FakeUsbBus::deallocatePort(TovUsbPort *port)
{
    record("deallocatePort");
    if (Object *object = check(port, "port", "deallocatePort")) give(object, "deallocatePort");
}

TovUsbMatching *FakeUsbBus::serviceMatching(const char *className)
{
    record("serviceMatching");
    numberIsProduct_ = false;
    if (scripted(Op::ServiceMatching) != kTovSuccess) return nullptr;
    Object *matching = make("matching");
    if (className == nullptr || std::strcmp(className, "IOUSBDevice") != 0)
        errors_.push_back("serviceMatching of another class");
    return Handle<TovUsbMatching>(matching);
}

TovUsbNumber *FakeUsbBus::numberCreate(std::int32_t value)
{
    record("numberCreate");
    const Op op = numberIsProduct_ ? Op::NumberCreateProduct : Op::NumberCreateVendor;
    numberIsProduct_ = true;
    if (scripted(op) != kTovSuccess) return nullptr;
    Object *number = make("number");
    number->value = value;
    return Handle<TovUsbNumber>(number);
}

void FakeUsbBus::dictionaryAddValue(TovUsbMatching *matching, const char *key, TovUsbNumber *number)
{
    record("dictionaryAddValue");
    Object *dict = check(matching, "matching", "dictionaryAddValue");
    Object *value = check(number, "number", "dictionaryAddValue");
    if (dict == nullptr || value == nullptr || key == nullptr) return;
    if (std::strcmp(key, "idVendor") == 0) {
        dict->hasVendor = true;
        dict->vendor = value->value;
    } else if (std::strcmp(key, "idProduct") == 0) {
        dict->hasProduct = true;
        dict->product = value->value;
    } else {
        errors_.push_back(std::string("dictionaryAddValue with key ") + key);
    }
}

void FakeUsbBus::numberRelease(TovUsbNumber *number)
{
    record("numberRelease");
    if (Object *object = check(number, "number", "numberRelease")) give(object, "numberRelease");
}

void FakeUsbBus::matchingRelease(TovUsbMatching *matching)
{
    record("matchingRelease");
    if (Object *object = check(matching, "matching", "matchingRelease"))
        give(object, "matchingRelease");
}

TovReturn FakeUsbBus::getMatchingServices(TovUsbPort *port, TovUsbMatching *matching,
                                          TovUsbIterator **iterator)
{
    record("getMatchingServices");
    *iterator = nullptr;
    check(port, "port", "getMatchingServices");
    Object *dict = check(matching, "matching", "getMatchingServices");
    if (dict == nullptr) return kTovErrorInvalidParam;
    const bool hasVendor = dict->hasVendor, hasProduct = dict->hasProduct;
    const std::int32_t vendor = dict->vendor, product = dict->product;
    give(dict, "getMatchingServices");
    const TovReturn status = scripted(Op::GetMatchingServices);
    if (status != kTovSuccess) return status;
    Object *list = make("iterator");
    for (auto &printer : printers_) {
        if (!printer->present_) continue;
        if (hasVendor && printer->vendorId != vendor) continue;
        if (hasProduct && printer->productId != product) continue;
        Object *service = make("service");
        service->printer = printer.get();
        service->type = TovUserClient::Device;
        list->items.push_back(service);
    }
    *iterator = Handle<TovUsbIterator>(list);
    return kTovSuccess;
}

TovUsbService *FakeUsbBus::iteratorNext(TovUsbIterator *iterator)
{
    record("iteratorNext");
    Object *list = check(iterator, "iterator", "iteratorNext");
    if (list == nullptr || list->items.empty()) return nullptr;
    Object *next = list->items.front();
    list->items.pop_front();
    return Handle<TovUsbService>(next);
}

void FakeUsbBus::objectRelease(TovUsbService *service)
{
    record("objectRelease");
    if (Object *object = check(service, "service", "objectRelease")) give(object, "objectRelease");
}

void FakeUsbBus::iteratorRelease(TovUsbIterator *iterator)
{
    record("iteratorRelease");
    Object *list = check(iterator, "iterator", "iteratorRelease");
    if (list == nullptr) return;
    for (Object *item : list->items)
        give(item, "iteratorRelease");
    give(list, "iteratorRelease");
}

TovReturn FakeUsbBus::createPlugIn(TovUsbService *service, TovUserClient type,
                                   TovUsbPlugIn **plugIn)
{
    record("createPlugIn");
    *plugIn = nullptr;
    Object *from = check(service, "service", "createPlugIn");
    if (from == nullptr) return kTovErrorInvalidParam;
    if (from->type != type) errors_.push_back("createPlugIn of the wrong user-client type");
    const TovReturn status = scripted(type == TovUserClient::Device ? Op::CreateDevicePlugIn
                                                                    : Op::CreateInterfacePlugIn);
    if (nullPlugIn_[type]) {
        nullPlugIn_[type] = false;
        return status;
    }
    if (status != kTovSuccess) return status;
    Object *made = make("plugin");
    made->printer = from->printer;
    made->interfaceIndex = from->interfaceIndex;
    made->type = type;
    *plugIn = Handle<TovUsbPlugIn>(made);
    return kTovSuccess;
}

TovReturn FakeUsbBus::queryDevice(TovUsbPlugIn *plugIn, TovUsbDevice **dev)
{
    record("queryDevice");
    *dev = nullptr;
    Object *from = check(plugIn, "plugin", "queryDevice");
    if (from == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::QueryDevice);
    if (nullUserClient_[TovUserClient::Device]) {
        nullUserClient_[TovUserClient::Device] = false;
        return status;
    }
    if (status != kTovSuccess) return status;
    Object *made = make("device");
    made->printer = from->printer;
    *dev = Handle<TovUsbDevice>(made);
    return kTovSuccess;
}

TovReturn FakeUsbBus::queryInterface(TovUsbPlugIn *plugIn, TovUsbInterface **intf)
{
    record("queryInterface");
    *intf = nullptr;
    Object *from = check(plugIn, "plugin", "queryInterface");
    if (from == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::QueryInterface);
    if (nullUserClient_[TovUserClient::Interface]) {
        nullUserClient_[TovUserClient::Interface] = false;
        return status;
    }
    if (status != kTovSuccess) return status;
    Object *made = make("interface");
    made->printer = from->printer;
    made->interfaceIndex = from->interfaceIndex;
    *intf = Handle<TovUsbInterface>(made);
    return kTovSuccess;
}

void FakeUsbBus::plugInRelease(TovUsbPlugIn *plugIn)
{
    record("plugInRelease");
    if (Object *object = check(plugIn, "plugin", "plugInRelease")) give(object, "plugInRelease");
}

TovReturn FakeUsbBus::deviceOpen(TovUsbDevice *dev)
{
    record("deviceOpen");
    Object *device = check(dev, "device", "deviceOpen");
    if (device == nullptr) return kTovErrorInvalidParam;
    if (!device->printer->present_) return kTovErrorNoDevice;
    const TovReturn status = scripted(Op::DeviceOpen);
    if (status != kTovSuccess) return status;
    if (device->open) errors_.push_back("deviceOpen of an open device");
    device->open = true;
    device->printer->opens_++;
    return kTovSuccess;
}

TovReturn FakeUsbBus::deviceClose(TovUsbDevice *dev)
{
    record("deviceClose");
    Object *device = check(dev, "device", "deviceClose");
    if (device == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::DeviceClose);
    if (status != kTovSuccess) return status;
    if (!device->open) {
        errors_.push_back("deviceClose of a closed device");
        return kTovErrorInvalidParam;
    }
    device->open = false;
    device->printer->opens_--;
    return kTovSuccess;
}

std::uint32_t FakeUsbBus::deviceRelease(TovUsbDevice *dev)
{
    record("deviceRelease");
    Object *device = check(dev, "device", "deviceRelease");
    if (device == nullptr) return 0;
    const TovReturn extra = scripted(Op::DeviceRelease);
    if (device->open) device->printer->opens_--;
    give(device, "deviceRelease");
    return static_cast<std::uint32_t>(extra);
}

TovReturn FakeUsbBus::numberOfConfigurations(TovUsbDevice *dev, std::uint8_t *count)
{
    record("numberOfConfigurations");
    *count = 0;
    Object *device = check(dev, "device", "numberOfConfigurations");
    if (device == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::NumberOfConfigurations);
    if (status != kTovSuccess) return status;
    *count = device->printer->numConfigurations;
    return kTovSuccess;
}

TovReturn FakeUsbBus::configurationDescriptor(TovUsbDevice *dev, std::uint8_t index,
                                              const void **descriptor)
{
    static const unsigned char kConfig[9] = {9, 2, 32, 0, 1, 1, 0, 0xC0, 1};
    record("configurationDescriptor");
    *descriptor = nullptr;
    if (check(dev, "device", "configurationDescriptor") == nullptr) return kTovErrorInvalidParam;
    if (index != 0) errors_.push_back("configurationDescriptor of index " + std::to_string(index));
    const TovReturn status = scripted(Op::ConfigurationDescriptor);
    if (status != kTovSuccess) return status;
    *descriptor = kConfig;
    return kTovSuccess;
}

TovReturn FakeUsbBus::createInterfaceIterator(TovUsbDevice *dev, const TovInterfaceRequest &request,
                                              TovUsbIterator **iterator)
{
    record("createInterfaceIterator");
    *iterator = nullptr;
    Object *device = check(dev, "device", "createInterfaceIterator");
    if (device == nullptr) return kTovErrorInvalidParam;
    if (!device->open) errors_.push_back("createInterfaceIterator on a closed device");
    if (request.bInterfaceClass != kTovDontCare || request.bInterfaceSubClass != kTovDontCare ||
        request.bInterfaceProtocol != kTovDontCare || request.bAlternateSetting != kTovDontCare)
        errors_.push_back("createInterfaceIterator with a narrowed request");
    const TovReturn status = scripted(Op::CreateInterfaceIterator);
    if (status != kTovSuccess) return status;
    Object *list = make("iterator");
    for (std::size_t i = 0; i < device->printer->interfaces.size(); i++) {
        Object *service = make("service");
        service->printer = device->printer;
        service->interfaceIndex = static_cast<int>(i);
        service->type = TovUserClient::Interface;
        list->items.push_back(service);
    }
    *iterator = Handle<TovUsbIterator>(list);
    return kTovSuccess;
}

TovReturn FakeUsbBus::interfaceOpen(TovUsbInterface *intf)
{
    record("interfaceOpen");
    Object *object = check(intf, "interface", "interfaceOpen");
    if (object == nullptr) return kTovErrorInvalidParam;
    if (!object->printer->present_) return kTovErrorNoDevice;
    const TovReturn status = scripted(Op::InterfaceOpen);
    if (status != kTovSuccess) return status;
    if (object->open) errors_.push_back("interfaceOpen of an open interface");
    object->open = true;
    object->printer->claims_++;
    return kTovSuccess;
}

TovReturn FakeUsbBus::interfaceClose(TovUsbInterface *intf)
{
    record("interfaceClose");
    Object *object = check(intf, "interface", "interfaceClose");
    if (object == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::InterfaceClose);
    if (status != kTovSuccess) return status;
    if (!object->open) {
        errors_.push_back("interfaceClose of a closed interface");
        return kTovErrorInvalidParam;
    }
    object->open = false;
    object->printer->claims_--;
    std::erase_if(async_, [object](const Pending &job) { return job.intf == object; });
    return kTovSuccess;
}

std::uint32_t FakeUsbBus::interfaceRelease(TovUsbInterface *intf)
{
    record("interfaceRelease");
    Object *object = check(intf, "interface", "interfaceRelease");
    if (object == nullptr) return 0;
    const TovReturn extra = scripted(Op::InterfaceRelease);
    if (object->open) object->printer->claims_--;
    std::erase_if(async_, [object](const Pending &job) { return job.intf == object; });
    give(object, "interfaceRelease");
    return static_cast<std::uint32_t>(extra);
}

TovReturn FakeUsbBus::numEndpoints(TovUsbInterface *intf, std::uint8_t *count)
{
    record("numEndpoints");
    *count = 0;
    Object *object = check(intf, "interface", "numEndpoints");
    if (object == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::NumEndpoints);
    if (status != kTovSuccess) return status;
    *count = static_cast<std::uint8_t>(
        object->printer->interfaces.at(static_cast<std::size_t>(object->interfaceIndex)).size());
    return kTovSuccess;
}

TovReturn FakeUsbBus::pipeProperties(TovUsbInterface *intf, std::uint8_t pipe,
                                     TovPipeProperties *properties)
{
    record("pipeProperties", pipe);
    Object *object = check(intf, "interface", "pipeProperties");
    if (object == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::PipeProperties);
    if (status != kTovSuccess) return status;
    const auto &pipes =
        object->printer->interfaces.at(static_cast<std::size_t>(object->interfaceIndex));
    if (pipe == 0 || pipe > pipes.size()) {
        errors_.push_back("pipeProperties of pipe " + std::to_string(pipe));
        return kTovErrorInvalidParam;
    }
    const FakePipe &p = pipes[pipe - 1];
    properties->direction = p.direction;
    properties->number = p.number;
    properties->transferType = p.transferType;
    properties->maxPacketSize = p.maxPacketSize;
    properties->interval = p.interval;
    return kTovSuccess;
}

TovReturn FakeUsbBus::pipeStatus(TovUsbInterface *intf, std::uint8_t pipe)
{
    record("pipeStatus", pipe);
    Object *object = check(intf, "interface", "pipeStatus");
    const TovReturn state = transferState(object, pipe, "pipeStatus");
    if (state != kTovSuccess) return state;
    const TovReturn status = scripted(Op::PipeStatus);
    if (status != kTovSuccess) return status;
    return object->printer->stalled(pipe) ? kTovPipeStalled : kTovSuccess;
}

TovReturn FakeUsbBus::resetPipe(TovUsbInterface *intf, std::uint8_t pipe)
{
    record("resetPipe", pipe);
    Object *object = check(intf, "interface", "resetPipe");
    const TovReturn state = transferState(object, pipe, "resetPipe");
    if (state != kTovSuccess) return state;
    const TovReturn status = scripted(Op::ResetPipe);
    if (status != kTovSuccess) return status;
    object->printer->stalled_[pipe] = false;
    return kTovSuccess;
}

TovReturn FakeUsbBus::writePipe(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                                std::uint32_t size)
{
    record("writePipe", pipe);
    Object *object = check(intf, "interface", "writePipe");
    const std::string bytes(static_cast<const char *>(buffer), size);
    TovReturn status = transferState(object, pipe, "writePipe");
    if (status == kTovSuccess) status = scripted(Op::WritePipe);
    if (status == kTovSuccess && object->printer->stalled(pipe)) status = kTovErrorPipe;
    if (object == nullptr) return status;
    object->printer->writes_.push_back(FakeWrite{pipe, bytes, false, status});
    if (status != kTovSuccess) return status;
    object->printer->answerWrite(bytes);
    countTransfer(object->printer, pipe);
    return kTovSuccess;
}

TovReturn FakeUsbBus::readPipe(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                               std::uint32_t *size)
{
    record("readPipe", pipe);
    Object *object = check(intf, "interface", "readPipe");
    const std::uint32_t room = *size;
    *size = 0;
    TovReturn status = transferState(object, pipe, "readPipe");
    if (status != kTovSuccess) return status;
    object->printer->reads_++;
    status = scripted(Op::ReadPipe);
    if (status != kTovSuccess) return status;
    if (object->printer->stalled(pipe)) return kTovErrorPipe;
    *size = room;
    status = deliver(object->printer, buffer, size);
    if (status == kTovSuccess && *size > 0) countTransfer(object->printer, pipe);
    return status;
}

TovReturn FakeUsbBus::writePipeAsync(TovUsbInterface *intf, std::uint8_t pipe, const void *buffer,
                                     std::uint32_t size, TovCompletion completion, void *refCon)
{
    record("writePipeAsync", pipe);
    Object *object = check(intf, "interface", "writePipeAsync");
    TovReturn status = transferState(object, pipe, "writePipeAsync");
    if (status == kTovSuccess) status = scripted(Op::WritePipeAsync);
    if (object == nullptr) return status;
    object->printer->writes_.push_back(
        FakeWrite{pipe, std::string(static_cast<const char *>(buffer), size), true, status});
    if (status != kTovSuccess) return status;
    async_.push_back(
        Pending{object, pipe, false, const_cast<void *>(buffer), size, completion, refCon});
    return kTovSuccess;
}

TovReturn FakeUsbBus::readPipeAsync(TovUsbInterface *intf, std::uint8_t pipe, void *buffer,
                                    std::uint32_t size, TovCompletion completion, void *refCon)
{
    record("readPipeAsync", pipe);
    Object *object = check(intf, "interface", "readPipeAsync");
    TovReturn status = transferState(object, pipe, "readPipeAsync");
    if (status != kTovSuccess) return status;
    object->printer->reads_++;
    status = scripted(Op::ReadPipeAsync);
    if (status != kTovSuccess) return status;
    async_.push_back(Pending{object, pipe, true, buffer, size, completion, refCon});
    return kTovSuccess;
}

TovReturn FakeUsbBus::createAsyncEventSource(TovUsbInterface *intf, TovUsbEventSource **source)
{
    record("createAsyncEventSource");
    *source = nullptr;
    if (check(intf, "interface", "createAsyncEventSource") == nullptr) return kTovErrorInvalidParam;
    const TovReturn status = scripted(Op::CreateAsyncEventSource);
    if (status != kTovSuccess) return status;
    *source = Handle<TovUsbEventSource>(make("source"));
    return kTovSuccess;
}

void FakeUsbBus::addEventSource(TovUsbEventSource *source)
{
    record("addEventSource");
    if (check(source, "source", "addEventSource") != nullptr) sourcesAdded_++;
}

/* ---- FakeClock ---- */

FakeClock::FakeClock()
{
    TovSetDelayHook(&FakeClock::hook, this);
}

FakeClock::~FakeClock()
{
    TovSetDelayHook(nullptr, nullptr);
}

void FakeClock::hook(unsigned long ticks, unsigned long *finalTicks, void *context)
{
    auto *clock = static_cast<FakeClock *>(context);
    clock->ticks_ += ticks;
    clock->waits_.push_back(ticks);
    if (finalTicks != nullptr) *finalTicks = clock->ticks_;
    if (clock->onWait) clock->onWait(clock->ticks_);
}

} // namespace tovfake
