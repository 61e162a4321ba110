/*
 * MaintenanceFixture.h - a headless window (the field store) wired to the
 * command dispatch, over the in-memory USB bus and the fake tick clock.
 */

#pragma once

#include "FakeUsbPrinter.h"
#include <TovCommands.h>
#include "TovFieldStore.h"
#include "TovMaintenance.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

/* The answers of the simulated printer, by command; any other command gets "OK". */
std::map<std::string, std::string> PrinterAnswers();

/* The failure message of a write that kept failing with LIBUSB_ERROR_IO. */
inline const std::string kWriteFailed = "Unable to do bulk write Timeout ellapsed (ffffffff)\n";
inline const std::string kNotFound = "Could not find Marlin Device\n";

/* The read report line for an answer. */
std::string ReadReport(const std::string &answer);

class MaintenanceTest : public ::testing::Test
{
  protected:
    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    TovFieldStore store;
    TovHeadlessApplication application;
    std::map<std::string, std::string> answers = PrinterAnswers();

    MaintenanceTest();
    ~MaintenanceTest() override;

    /* Adds a printer that answers from the answers table. */
    tovfake::FakeUsbPrinter &addPrinter(std::int32_t productId = 0x0100);
    /* From the n-th command (counted from 0) on, every write fails. */
    void failFromCommand(std::size_t n);

    void setText(std::int32_t id, const QString &text);
    void setOn(std::int32_t id, std::int32_t value = 1);
    std::string text(std::int32_t id);
    /* Sends a command id through the window's dispatch. */
    OSStatus send(FourCharCode commandID) { return store.sendCommand(commandID); }
    /* The bytes of every successful write of the first printer. */
    std::vector<std::string> commands();

  private:
    std::size_t failFrom_ = SIZE_MAX;
    std::size_t seen_ = 0;
    TovApplication *previous_ = nullptr;
};
