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

#include <cstdint>

class CMacToviraUsb
{
  public:
    char cEscCde[255];      /* command to send, NUL-terminated, at most 254 characters */
    char cAnswer[512];      /* the printer's answer, at most 511 bytes and a NUL */
    char cError[512];       /* message of the last event */
    std::int32_t idProduct; /* USB product ID that Open matches */

    /* Sets the fields to their defaults (product 0x0100, budget 30000 ms). */
    CMacToviraUsb();
    /* Releases whatever the object still holds. */
    ~CMacToviraUsb();

    CMacToviraUsb(const CMacToviraUsb &) = delete;
    CMacToviraUsb &operator=(const CMacToviraUsb &) = delete;

    /* Finds the printer, opens its device and interface and chooses the bulk pipes. */
    bool Open();
    /* Closes and releases the interface and the device, gives back the master port. */
    bool Close();
    /* Step of Open for the device in usbDeviceRef. */
    bool dealWithDevice();
    /* Step of dealWithDevice for the interface in usbInterfaceRef. */
    bool dealWithInterface();
    /* Chooses the bulk IN and bulk OUT pipes among pipes 1 to numPipes. */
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
    TovUsbService *usbInterfaceRef; /* interface examined during Open */
    TovUsbService *usbDeviceRef;    /* device examined during Open */
    std::uint8_t inPipeRef;         /* bulk IN pipe index, 0 for none */
    std::uint8_t outPipeRef;        /* bulk OUT pipe index, 0 for none */
    TovUsbPort *masterPort;         /* master port, null for none */
    TovUsbDevice *dev;              /* device user client, valid while bDeviceOpen */
    TovUsbInterface *intf;          /* interface user client, valid while bInterfaceOpen */
    std::int32_t idVendor;          /* the printers' vendor ID */
    bool bInterfaceOpen;            /* intf is open and held */
    bool bDeviceOpen;               /* dev is open and held */
    std::uint32_t lTimeout;         /* budget of one transfer in milliseconds */
};

/* Completion of an asynchronous read: reports the result into refCon (a cError). */
void ReadCompletion(void *refCon, TovReturn result, void *arg0);
/* Completion of an asynchronous write: does nothing. */
void WriteCompletion(void *refCon, TovReturn result, void *arg0);
