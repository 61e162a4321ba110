/*
 * MaintenanceFixture.h - a headless window (the field store) wired to the
 * command dispatch, over the in-memory USB bus and the fake tick clock.
 */

#pragma once

#include "FakeUsbPrinter.h"
#include "RowName.h"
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

/* The text fields of the window contract (every control but the check boxes). */
std::vector<std::int32_t> TextFieldIds();

/* The fixture of the headless operations; TEST_P fixtures derive from it with their row. */
template <typename Base> class MaintenanceFixture : public Base
{
  protected:
    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    TovFieldStore store;
    std::map<std::string, std::string> answers = PrinterAnswers();

    MaintenanceFixture() { store.setCommandHandler(MainWindowCommandHandler); }
    ~MaintenanceFixture() override
    {
        EXPECT_TRUE(bus.leaks().empty()) << ::testing::PrintToString(bus.leaks());
        EXPECT_TRUE(bus.errors().empty()) << ::testing::PrintToString(bus.errors());
    }

    /* Adds a printer that answers from the answers table. */
    tovfake::FakeUsbPrinter &addPrinter(std::int32_t productId = 0x0100)
    {
        auto &printer = bus.addPrinter(productId);
        printer.respond([this](const std::string &command) {
            if (++seen_ == failFrom_) bus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
            const auto it = answers.find(command);
            return it != answers.end() ? it->second : std::string("OK");
        });
        return printer;
    }
    /* From the n-th command (counted from 0) on, every write fails. */
    void failFromCommand(std::size_t n)
    {
        failFrom_ = n;
        if (n == 0) bus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
    }
    /* The next exchange's write fails for good (all its attempts within the budget). */
    void failNextWrite() { bus.fail(tovfake::Op::BulkOut, std::vector<int>(31, LIBUSB_ERROR_IO)); }
    /* Closing the link fails. */
    void failClose() { bus.fail(tovfake::Op::ReleaseInterface, LIBUSB_ERROR_IO); }
    /* How many times the bus was searched for a product ID. */
    int searches() { return bus.calls("get_device_list"); }
    /* Whether any link to the bus was started. */
    bool linkStarted() { return bus.calls("init") != 0; }

    void setText(std::int32_t id, const QString &text) { store.setText(id, text); }
    void setOn(std::int32_t id, bool on = true)
    {
        store.setCheckState(id, on ? TovCheckState::Checked : TovCheckState::Unchecked);
    }
    std::string text(std::int32_t id) { return store.text(id).toLatin1().toStdString(); }
    /* Sends a command id through the window's dispatch; true when it was handled. */
    bool send(TovCommandId command) { return store.sendCommand(command); }
    /* The bytes of every successful write of the first printer. */
    std::vector<std::string> commands() { return bus.printer(0).commands(); }

  private:
    std::size_t failFrom_ = SIZE_MAX;
    std::size_t seen_ = 0;
};

using MaintenanceTest = MaintenanceFixture<::testing::Test>;

/* The fixture of a table of cases: GetParam() is the row. */
template <typename Row>
using MaintenanceTableTest = MaintenanceFixture<::testing::TestWithParam<Row>>;
