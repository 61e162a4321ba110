/*
 * EmulatedPrinter.h - a printer-class USB device emulated with umockdev for
 * tests of the libusb layer: one bulk IN and one bulk OUT endpoint, answering
 * each command (the bytes up to a CR) from a callback.  The test binary runs
 * under umockdev-wrapper; the emulator answers the program's usbdevfs
 * requests on umockdev's worker thread.
 */

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovemu
{

class EmulatedPrinter
{
  public:
    /* Adds the device with these IDs to a new test bed. */
    EmulatedPrinter(std::uint16_t vendorId, std::uint16_t productId);
    ~EmulatedPrinter();
    EmulatedPrinter(const EmulatedPrinter &) = delete;
    EmulatedPrinter &operator=(const EmulatedPrinter &) = delete;

    /* Whether the process runs with umockdev's preload library. */
    static bool underWrapper();

    /* The answer to each command; "" = the printer stays silent. */
    void respond(std::function<std::string(const std::string &command)> responder);
    /* Halts an endpoint (0x81 IN, 0x02 OUT) until a clear-halt. */
    void halt(std::uint8_t endpoint);
    bool halted(std::uint8_t endpoint) const;
    /* The next IN transfer completes with no data. */
    void zeroLengthNext();
    /* The printer leaves the bus after this many more commands have been received. */
    void vanishAfterCommands(int commands);
    /* The printer leaves the bus now. */
    void vanish();

    /* Every byte received on the OUT endpoint, and the commands (CR-terminated) among them. */
    std::string received() const;
    std::vector<std::string> commands() const;
    /*
     * Every request seen but the collections, one line each: "control 00:
     * <setup bytes>", "bulk out 02: <data>", "bulk in 81: <room>",
     * "clear_halt 81", "claim 00", "release 00", "discard".
     */
    std::vector<std::string> transcript() const;
    /* Clear-halt requests seen, per endpoint. */
    int clearHalts(std::uint8_t endpoint) const;
    /* Whether the interface is claimed now, and how often it was claimed. */
    bool claimed() const;
    int claims() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace tovemu
