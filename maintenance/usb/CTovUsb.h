/*
 * CTovUsb.h - CMacToviraUsb, the maintenance utility's link to the printer.
 *
 * One object serves one operation: construct it, set the time budget (and
 * the product ID), Open, exchange commands through the public buffers, Close
 * after a successful Open, and let it go out of scope.  Every member writes
 * its status or error message into cError; failures are results, never
 * exceptions.
 */

#pragma once

#include "TovUsbPlatform.h"

#include <TovMaintenanceOps.h>

#include <cstdint>
#include <optional>

class CMacToviraUsb
{
  public:
    char cEscCde[kTovMaxCommand + 1]; /* command to send, NUL-terminated, at most 254 characters */
    char cAnswer[kTovMaxAnswer + 1];  /* the printer's answer, at most 511 bytes and a NUL */
    char cError[512];                 /* message of the last event */
    std::int32_t idProduct;           /* USB product ID that Open matches */

    /* Sets the fields to their defaults (product 0x0100, budget 30000 ms). */
    CMacToviraUsb();
    /* Releases whatever the object still holds. */
    ~CMacToviraUsb();

    CMacToviraUsb(const CMacToviraUsb &) = delete;
    CMacToviraUsb &operator=(const CMacToviraUsb &) = delete;

    /* Finds the printer, opens its device, claims its interface and chooses the bulk endpoints. */
    bool Open();
    /* Releases the interface, closes the device and ends the context. */
    bool Close();
    /* Step of Open for the device in usbDeviceRef. */
    bool dealWithDevice();
    /* Step of dealWithDevice for the interface in usbInterfaceRef. */
    bool dealWithInterface();
    /* Chooses the bulk IN and bulk OUT endpoints among the interface's first numPipes. */
    bool dealWithPipes(std::uint8_t numPipes);

    /* Sets the time budget of one transfer in milliseconds; always true. */
    bool setTimeout(unsigned long value);
    /* The time budget of one transfer in milliseconds. */
    unsigned long getTimeout();

    /* Sends cEscCde: 0 sent, 3 reset of a stalled pipe failed, 4 budget used up. */
    long Write();
    /* Starts sending cEscCde: 0 started, 3 reset failed, 4 budget used up, 5 no event source. */
    long WriteAsync();
    /* Sends numBytesToWrite bytes of cOutBuf in one piece; results as Write. */
    long WriteHuge(const char *cOutBuf, long numBytesToWrite);
    /* Reads the answer into cAnswer: 0 complete or budget reached, 1 failure. */
    long Read();
    /* Starts reading the answer into cAnswer: 0 started or budget reached, 1 failure. */
    long ReadAsync();
    /* Write then Read: 0 done, 1 Write failed, 2 Read failed. */
    long WriteRead();

  private:
    const TovUsbInterface *usbInterfaceRef; /* interface examined during Open */
    const TovUsbDevice *usbDeviceRef;       /* device examined during Open */
    std::uint8_t inPipeRef;                 /* bulk IN endpoint address, 0 for none */
    std::uint8_t outPipeRef;                /* bulk OUT endpoint address, 0 for none */
    TovUsbContext *ctx;                     /* the USB context, null for none */
    TovUsbDeviceHandle *dev;                /* the open device, valid while bDeviceOpen */
    int intf;                               /* number of the claimed interface (bInterfaceOpen) */
    std::int32_t idVendor;                  /* the printers' vendor ID */
    bool bInterfaceOpen;                    /* intf is claimed by this object */
    bool bDeviceOpen;                       /* dev is open and held */
    std::uint32_t lTimeout;                 /* budget of one transfer in milliseconds */

    /* One write attempt on a usable pipe: its final result, or nothing to try again. */
    using WriteAttempt = std::optional<long> (CMacToviraUsb::*)(const char *buffer,
                                                                std::uint32_t size, int &kr);
    /* One read pass on a usable pipe: its final result, or nothing; sets the bytes arrived. */
    using ReadAttempt = std::optional<long> (CMacToviraUsb::*)(std::uint32_t &numBytesReaden,
                                                               std::uint32_t &numBytesRead);

    /* The attempts, waits, stall handling and end of every write and read. */
    long writeWithinBudget(const char *buffer, std::uint32_t size, WriteAttempt attempt);
    long readWithinBudget(ReadAttempt attempt);
    std::optional<long> writeOnce(const char *buffer, std::uint32_t size, int &kr);
    std::optional<long> writeAsyncOnce(const char *buffer, std::uint32_t size, int &kr);
    std::optional<long> readOnce(std::uint32_t &numBytesReaden, std::uint32_t &numBytesRead);
    std::optional<long> readAsyncOnce(std::uint32_t &numBytesReaden, std::uint32_t &numBytesRead);
    /* Whether the endpoint is halted; kr gets the status (LIBUSB_ERROR_PIPE when halted). */
    bool stalled(std::uint8_t endpoint, int &kr);
    /* Clears the endpoint's halt; on failure writes the message (with kr) and returns false. */
    bool clearHalt(std::uint8_t endpoint, const char *failure, int &kr);
    void closeInterface();
    void closeDevice();
    void endContext();
};

/* Completion of an asynchronous read: reports the result into refCon (a cError). */
void ReadCompletion(void *refCon, int result, void *arg0);
/* Completion of an asynchronous write: does nothing. */
void WriteCompletion(void *refCon, int result, void *arg0);
