/*
 * EmulatedPrinter.cpp - the umockdev device description and the usbdevfs
 * request handler of the emulated printer.
 *
 * libusb submits every transfer (control and bulk) as a URB and collects it
 * without waiting; the handler keeps each URB until it has an outcome and
 * hands it back, with status, length and data written into the program's
 * memory, when it is collected.  An IN URB waits until an answer is there,
 * or until libusb discards it at its time-out.
 */

#include "EmulatedPrinter.h"

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace tovemu
{

namespace
{

// Bit 7 of an endpoint address is the direction, set for IN. Descriptors() announces these two
// addresses, and feedIn() serves only kInEndpoint.
constexpr std::uint8_t kInEndpoint = 0x81;
constexpr std::uint8_t kOutEndpoint = 0x02;
// The constructor passes this path without its first four characters ("/sys") on the P: line;
// vanish() needs the full path to remove the device.
const char kSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Must name the same node as the N: and DEVNAME lines of the description, because the ioctl
// handler is attached to this path.
const char kDevNode[] = "/dev/bus/usb/001/002";

/* The device descriptor and the one configuration, little-endian. */
std::vector<std::uint8_t> Descriptors(std::uint16_t vendor, std::uint16_t product)
{
    // Each ID is split low byte first, so 0x1234 becomes 34 12. The total length in the
    // configuration must follow any change to its parts: 9 + 9 + 7 + 7 = 32 bytes. With the 18
    // device bytes in front, 50 bytes are returned.
    return {/* device */
            18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<std::uint8_t>(vendor & 0xFF),
            static_cast<std::uint8_t>(vendor >> 8), static_cast<std::uint8_t>(product & 0xFF),
            static_cast<std::uint8_t>(product >> 8), 0x00, 0x01, 0, 0, 0, 1,
            /* configuration: 32 bytes in all, one interface */
            9, 2, 32, 0, 1, 1, 0, 0xC0, 50,
            /* interface 0: printer class, bidirectional, two endpoints */
            9, 4, 0, 0, 2, 7, 1, 2, 0,
            /* bulk IN 0x81 and bulk OUT 0x02, 64-byte packets */
            7, 5, kInEndpoint, 2, 64, 0, 0, 7, 5, kOutEndpoint, 2, 64, 0, 0};
}

/* Bytes as lower-case hexadecimal pairs separated by spaces. */
std::string HexBytes(const guint8 *data, std::size_t size)
{
    std::string text;
    // Room for a space, two digits and the terminating null.
    char pair[4];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", data[i]);
        text += pair;
    }
    return text;
}

/* One URB held between its submission and its collection. */
struct Urb {
    // Holds a reference until release(). Its client_addr is the URB's address in the program,
    // which a discard request is matched against.
    UMockdevIoctlData *urbData = nullptr; /* the program's struct usbdevfs_urb */
    // Stays null for a URB with no data length, so each user checks it first.
    UMockdevIoctlData *buffer = nullptr;  /* its data buffer */
    std::uint8_t endpoint = 0;
    std::uint8_t type = 0;
    // A finished URB stays in State::urbs until the program collects it.
    bool done = false;
    // 0 or a negative errno value, the convention of the status field in usbdevfs_urb.
    int status = 0;
    // Kept apart from data.size() because the two can differ: an OUT URB reports the bytes taken
    // but delivers none, and a GET_STATUS reply delivers 10 bytes but reports 2.
    int actual = 0;
    std::string data; /* what an IN URB delivers */
};

} // namespace

// Holds everything shared between the test's thread and the thread that serves requests. A
// submitted URB is queued in urbs, gets its outcome through finish(), directly or by way of
// control(), feedIn() or leave(), and is written back by deliver() when collected. Only handle()
// and the public methods of EmulatedPrinter take the mutex; the other helpers expect it to be held
// and must not lock it again.
struct EmulatedPrinter::State {
    mutable std::mutex mutex;
    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *handler = nullptr;
    // Runs inside take() with the mutex held, so it must not call those methods of EmulatedPrinter
    // that lock.
    std::function<std::string(const std::string &)> responder;
    std::string received;
    std::string partial; /* command bytes not yet ended by CR */
    std::vector<std::string> commands;
    std::string answer; /* answer bytes not yet read */
    // In order of submission: the oldest waiting IN URB is fed first, and the oldest finished URB
    // is collected first.
    std::deque<Urb *> urbs;
    std::map<std::uint8_t, bool> halted;
    std::map<std::uint8_t, int> clearHalts;
    std::vector<std::string> transcript;
    bool zeroLengthNext = false;
    // A positive value counts the commands still to come, -1 means no departure is planned, and -2
    // means the last counted command has arrived and handle() is to call leave().
    int vanishAfter = -1;
    bool gone = false;
    bool claimed = false;
    int claims = 0;

    /* Gives a finished URB its outcome. */
    static void finish(Urb *urb, int status, const std::string &data)
    {
        // The length defaults to the size of data; callers that must report another length set
        // actual afterwards.
        urb->done = true;
        urb->status = status;
        urb->data = data;
        urb->actual = static_cast<int>(data.size());
    }

    /* Completes waiting IN URBs from the pending answer. */
    void feedIn()
    {
        // Runs at the end of each submission, so an answer can reach an IN URB that was submitted
        // before the command. Waiting URBs share one answer in turn: 100 pending bytes and two
        // URBs with room for 64 give 64 and then 36.
        for (Urb *urb : urbs) {
            if (urb->done || urb->endpoint != kInEndpoint) continue;
            // A stall uses up neither the answer nor the zero-length request; both are still there
            // once the halt is cleared.
            if (halted[kInEndpoint]) {
                finish(urb, -EPIPE, "");
            } else if (zeroLengthNext) {
                // Cleared at once so that a single URB completes empty; the pending answer is left
                // for the next one.
                zeroLengthNext = false;
                finish(urb, 0, "");
            } else if (!answer.empty()) {
                gint length = 0;
                // The bytes are copied out because data is a plain byte buffer, not a usbdevfs_urb
                // object.
                std::memcpy(&length, urb->urbData->data + offsetof(usbdevfs_urb, buffer_length),
                            sizeof length);
                // Bytes that do not fit stay in answer for a later URB.
                const std::size_t n = std::min<std::size_t>(answer.size(), length);
                finish(urb, 0, answer.substr(0, n));
                answer.erase(0, n);
            }
        }
    }

    /* The printer leaves: waiting URBs end with -ENODEV. */
    void leave()
    {
        // URBs that already have an outcome keep it, and handle() still lets the program collect
        // them after gone is set.
        gone = true;
        for (Urb *urb : urbs)
            if (!urb->done) finish(urb, -ENODEV, "");
    }

    /* Takes in the bytes of an OUT URB and answers each complete command. */
    void take(const std::string &bytes)
    {
        received += bytes;
        // Commands need not line up with URBs: "AB\rCD" yields the command "AB\r" and leaves "CD"
        // here until a later URB brings its CR.
        partial += bytes;
        std::size_t end;
        while ((end = partial.find('\r')) != std::string::npos) {
            const std::string command = partial.substr(0, end + 1);
            partial.erase(0, end + 1);
            // The stored command, like the one given to the responder, includes the CR.
            commands.push_back(command);
            if (responder) answer += responder(command);
            // Only marks the departure. The rest of these bytes is still handled and the OUT URB
            // still succeeds before handle() acts on -2.
            if (vanishAfter > 0 && --vanishAfter == 0) vanishAfter = -2;
        }
    }

    /* A control URB: GET_STATUS of an endpoint is answered, anything else stalls. */
    void control(Urb *urb)
    {
        // Without a full setup packet the zeros stay, match no supported request and lead to the
        // stall below.
        std::uint8_t setup[8] = {};
        if (urb->buffer != nullptr && urb->buffer->data_len >= 8)
            std::memcpy(setup, urb->buffer->data, 8);
        // 0x82 is a standard device-to-host request addressed to an endpoint, and request 0x00 is
        // GET_STATUS. The low byte of wIndex, setup[4], names the endpoint.
        if (setup[0] == 0x82 && setup[1] == 0x00) {
            const std::uint8_t ep = setup[4];
            // The status word is two bytes, low byte first, with the halt flag in bit 0.
            const std::string status{static_cast<char>(halted[ep] ? 1 : 0), 0};
            // The buffer of a control URB begins with the 8 setup bytes and deliver() writes from
            // offset 0, so eight filler bytes put the status behind them.
            finish(urb, 0, std::string(8, '\0') + status);
            // The length of a control transfer leaves out the setup bytes, so finish()'s count of
            // 10 is replaced.
            urb->actual = 2;
            return;
        }
        finish(urb, -EPIPE, "");
    }

    /* Handles one usbdevfs request of the program. */
    gboolean handle(UMockdevIoctlClient *client)
    {
        // Held for the whole request, so the test sees the state before or after a request but not
        // in the middle of one.
        std::lock_guard<std::mutex> lock(mutex);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        GError *error = nullptr;

        // Must come before the test of gone: the URBs that leave() ended with -ENODEV still have
        // to be collected. Once none is finished, the program gets ENODEV, or EAGAIN while the
        // printer is there.
        if (request == USBDEVFS_REAPURBNDELAY) {
            for (auto it = urbs.begin(); it != urbs.end(); ++it) {
                Urb *urb = *it;
                if (!urb->done) continue;
                // Erasing invalidates the iterator, which is harmless only because this branch
                // returns without advancing it.
                urbs.erase(it);
                deliver(urb);
                // The argument points to a pointer variable of the program; storing the URB's
                // address there tells libusb which transfer has ended.
                UMockdevIoctlData *slot =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
                if (slot != nullptr) {
                    umockdev_ioctl_data_set_ptr(slot, 0, urb->urbData);
                    g_object_unref(slot);
                }
                umockdev_ioctl_client_complete(client, 0, 0);
                // Comes last, since deliver() and the pointer update above both use urbData.
                release(urb);
                return TRUE;
            }
            umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
            return TRUE;
        }
        if (gone) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (request == USBDEVFS_SUBMITURB) {
            auto *urb = new Urb;
            // The argument holds a pointer to the program's URB; resolving it makes the structure
            // available here.
            urb->urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
            if (urb->urbData == nullptr) {
                delete urb;
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            usbdevfs_urb raw;
            std::memcpy(&raw, urb->urbData->data, sizeof raw);
            urb->endpoint = raw.endpoint;
            urb->type = raw.type;
            if (raw.buffer_length > 0)
                urb->buffer =
                    umockdev_ioctl_data_resolve(urb->urbData, offsetof(usbdevfs_urb, buffer),
                                                static_cast<gsize>(raw.buffer_length), &error);
            // Queued before its outcome is known, so that feedIn() and leave() can reach it.
            // Noting it now puts it in the transcript even if it stalls.
            urbs.push_back(urb);
            note(urb);
            // Tested before the direction, because control endpoint 0x00 lacks bit 7 and would
            // otherwise be taken for a bulk OUT.
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
                control(urb);
            } else if (!(urb->endpoint & 0x80)) {
                // The bytes of a stalled URB are dropped: they appear in the transcript but not in
                // received or commands.
                if (halted[urb->endpoint]) {
                    finish(urb, -EPIPE, "");
                } else {
                    const std::string bytes =
                        urb->buffer != nullptr
                            ? std::string(reinterpret_cast<const char *>(urb->buffer->data),
                                          static_cast<std::size_t>(urb->buffer->data_len))
                            : std::string();
                    take(bytes);
                    finish(urb, 0, "");
                    // Set after finish(), which has just put 0 here because there is no data to
                    // hand back.
                    urb->actual = static_cast<int>(bytes.size());
                }
            }
            // Feeding comes before leaving, so the answer to the last command still reaches an IN
            // URB that is waiting; only URBs left without an outcome end with -ENODEV.
            feedIn();
            if (vanishAfter == -2) leave();
            // The submission succeeds even when the URB has failed; the program learns of the
            // failure on collection.
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        if (request == USBDEVFS_DISCARDURB) {
            // Here the argument is the URB's address itself, so it is compared and not followed.
            gulong address = 0;
            if (arg->data_len >= static_cast<gint>(sizeof address))
                std::memcpy(&address, arg->data, sizeof address);
            transcript.push_back("discard");
            for (Urb *urb : urbs) {
                // A discarded URB stays queued and is collected like any other, with -ENOENT. If
                // its answer came first it is already done, and the request fails with EINVAL.
                if (urb->urbData->client_addr == address && !urb->done) {
                    finish(urb, -ENOENT, "");
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return TRUE;
                }
            }
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        // These three share a branch because each passes a pointer to an unsigned number: an
        // endpoint for the clear-halt, an interface for the other two.
        if (request == USBDEVFS_CLEAR_HALT || request == USBDEVFS_CLAIMINTERFACE ||
            request == USBDEVFS_RELEASEINTERFACE) {
            unsigned value = 0;
            UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof value, &error);
            if (data != nullptr) {
                std::memcpy(&value, data->data, sizeof value);
                g_object_unref(data);
            }
            char line[32];
            std::snprintf(line, sizeof line, "%s %02x",
                          request == USBDEVFS_CLEAR_HALT       ? "clear_halt"
                          : request == USBDEVFS_CLAIMINTERFACE ? "claim"
                                                               : "release",
                          value);
            transcript.push_back(line);
            if (request == USBDEVFS_CLEAR_HALT) {
                // Clearing a halt feeds no URB by itself; the next submission does.
                halted[static_cast<std::uint8_t>(value)] = false;
                clearHalts[static_cast<std::uint8_t>(value)]++;
            } else if (request == USBDEVFS_CLAIMINTERFACE) {
                claimed = true;
                claims++;
            } else {
                claimed = false;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        // Claims the interface and detaches its driver in one request. It is noted as a plain
        // claim of interface 0, the only one described, so the transcript reads the same either
        // way.
        if (request == USBDEVFS_DISCONNECT_CLAIM) {
            transcript.push_back("claim 00");
            claimed = true;
            claims++;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        // ENODATA reports that no kernel driver is bound to the interface.
        if (request == USBDEVFS_GETDRIVER) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    /* Notes a submitted URB: control setup bytes, OUT data, or the room of an IN transfer. */
    void note(const Urb *urb)
    {
        char head[32];
        const bool in = (urb->endpoint & 0x80) != 0;
        std::snprintf(head, sizeof head, "%s %02x",
                      urb->type == USBDEVFS_URB_TYPE_CONTROL ? "control"
                      : in                                   ? "bulk in"
                                                             : "bulk out",
                      urb->endpoint);
        std::string line = head;
        const guint8 *data = urb->buffer != nullptr ? urb->buffer->data : nullptr;
        const std::size_t size =
            urb->buffer != nullptr ? static_cast<std::size_t>(urb->buffer->data_len) : 0;
        // The control test comes first, so a control URB shows only its 8 setup bytes, whatever
        // follows them in the buffer.
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && data != nullptr)
            line += ": " + HexBytes(data, std::min<std::size_t>(size, 8));
        else if (in)
            line += ": " + std::to_string(size);
        else if (data != nullptr)
            line += ": " + HexBytes(data, size);
        transcript.push_back(line);
    }

    /* Writes a finished URB's outcome into the program's memory. */
    static void deliver(Urb *urb)
    {
        // The copy is cut to the size of the program's buffer. An OUT or failed URB has no data
        // and skips this step.
        if (urb->buffer != nullptr && !urb->data.empty()) {
            const std::size_t n = std::min<std::size_t>(
                urb->data.size(), static_cast<std::size_t>(urb->buffer->data_len));
            umockdev_ioctl_data_update(
                urb->buffer, 0, reinterpret_cast<guint8 *>(const_cast<char *>(urb->data.data())),
                static_cast<gint>(n));
        }
        // Written for each collected URB, with or without data, because libusb reads the result of
        // the transfer from these two fields.
        gint status = urb->status;
        gint actual = urb->actual;
        umockdev_ioctl_data_update(urb->urbData, offsetof(usbdevfs_urb, status),
                                   reinterpret_cast<guint8 *>(&status), sizeof status);
        umockdev_ioctl_data_update(urb->urbData, offsetof(usbdevfs_urb, actual_length),
                                   reinterpret_cast<guint8 *>(&actual), sizeof actual);
    }

    // Drops the references taken at submission. The URB must already be out of urbs, or the queue
    // must be about to go, as in the destructor.
    static void release(Urb *urb)
    {
        if (urb->buffer != nullptr) g_object_unref(urb->buffer);
        g_object_unref(urb->urbData);
        delete urb;
    }
};

namespace
{

// Passes the signal on to the State given at connection; returning TRUE tells umockdev that the
// request was handled.
gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    return static_cast<EmulatedPrinter::State *>(user)->handle(client);
}

} // namespace

// Describes the device to umockdev, then attaches the request handler to its node. A failure in
// either step aborts the test program, as there is no device to test against.
EmulatedPrinter::EmulatedPrinter(std::uint16_t vendorId, std::uint16_t productId)
    : state_(std::make_unique<State>())
{
    state_->testbed = umockdev_testbed_new();
    std::string hex;
    char two[3];
    for (std::uint8_t byte : Descriptors(vendorId, productId)) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    // In the A: lines the escaped \n belongs to the attribute's value, while the real newline ends
    // the line. The H: line carries the descriptors as hexadecimal digits without spaces.
    const std::string description = std::string("P: ") + (kSysPath + 4) +
                                    "\n"
                                    "N: bus/usb/001/002\n"
                                    "E: SUBSYSTEM=usb\n"
                                    "E: DEVTYPE=usb_device\n"
                                    "E: DEVNAME=/dev/bus/usb/001/002\n"
                                    "E: BUSNUM=001\n"
                                    "E: DEVNUM=002\n"
                                    "A: busnum=1\\n\n"
                                    "A: devnum=2\\n\n"
                                    "A: bConfigurationValue=1\\n\n"
                                    "A: speed=12\\n\n"
                                    "H: descriptors=" +
                                    hex + "\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(state_->testbed, description.c_str(), &error)) {
        std::fprintf(stderr, "umockdev device: %s\n", error != nullptr ? error->message : "?");
        std::abort();
    }
    state_->handler = umockdev_ioctl_base_new();
    // Connected before the node is attached, so the first request already finds its handler.
    g_signal_connect(state_->handler, "handle-ioctl", G_CALLBACK(OnIoctl), state_.get());
    if (!umockdev_testbed_attach_ioctl(state_->testbed, kDevNode, state_->handler, &error)) {
        std::fprintf(stderr, "umockdev ioctl: %s\n", error != nullptr ? error->message : "?");
        std::abort();
    }
}

EmulatedPrinter::~EmulatedPrinter()
{
    // The handler is detached first, before the URBs and the state it works on are released.
    GError *error = nullptr;
    umockdev_testbed_detach_ioctl(state_->testbed, kDevNode, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(state_->handler);
    for (Urb *urb : state_->urbs)
        State::release(urb);
    g_object_unref(state_->testbed);
}

bool EmulatedPrinter::underWrapper()
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void EmulatedPrinter::respond(std::function<std::string(const std::string &)> responder)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->responder = std::move(responder);
}

void EmulatedPrinter::halt(std::uint8_t endpoint)
{
    // Takes effect with the next submission; an IN URB already waiting is not ended by this call
    // alone.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->halted[endpoint] = true;
}

bool EmulatedPrinter::halted(std::uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Looks the endpoint up with find() so that a query adds no entry to the map.
    auto found = state_->halted.find(endpoint);
    return found != state_->halted.end() && found->second;
}

void EmulatedPrinter::zeroLengthNext()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->zeroLengthNext = true;
}

void EmulatedPrinter::vanishAfterCommands(int commands)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->vanishAfter = commands;
}

void EmulatedPrinter::vanish()
{
    // Waiting URBs get their outcome before the device disappears from the test bed. A departure
    // planned with vanishAfterCommands() calls only leave() and keeps the device's entry there.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->leave();
    umockdev_testbed_remove_device(state_->testbed, kSysPath);
}

std::string EmulatedPrinter::received() const
{
    // Returns a copy made under the lock, so the caller can inspect it while further requests
    // arrive.
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received;
}

std::vector<std::string> EmulatedPrinter::commands() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->commands;
}

std::vector<std::string> EmulatedPrinter::transcript() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->transcript;
}

int EmulatedPrinter::clearHalts(std::uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->clearHalts.find(endpoint);
    return found == state_->clearHalts.end() ? 0 : found->second;
}

bool EmulatedPrinter::claimed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->claimed;
}

int EmulatedPrinter::claims() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->claims;
}

} // namespace tovemu
