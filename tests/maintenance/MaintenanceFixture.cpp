/*
 * MaintenanceFixture.cpp - the headless window over the simulated printer.
 */

#include "MaintenanceFixture.h"

std::map<std::string, std::string> PrinterAnswers()
{
    return {
        {kUsbOpenSession, "PEM2"},     {kUsbCloseSession, "PEM0"},   {kUsbReadType, "TOVIRA T2"},
        {kUsbReadSerial, "SN00042"},   {kUsbReadKey, "KN17"},        {kUsbReadFirmware, "FW 3.10"},
        {kUsbEject, "EJECTED"},        {kUsbMagRead, "OK"},          {kUsbReadTrack1, "%B1234^T1?"},
        {kUsbReadTrack2, ";5678=22?"}, {kUsbReadTrack3, ";333333?"}, {kUsbMagWrite, "WRITTEN"},
        {"\033Rfv\r", "FW 3.10"},
    };
}

std::string ReadReport(const std::string &answer)
{
    return "Read " + std::to_string(answer.size()) + " character : " + answer +
           " from bulk endpoint\n";
}

MaintenanceTest::MaintenanceTest()
{
    previous_ = TovGetApplication();
    TovSetApplication(&application);
    if (gNavEventProc == nullptr) gNavEventProc = NewNavEventUPP(NavEventProc);
    const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(&store, MainWindowCommandHandler, 1, &commandEvent, &store);
}

MaintenanceTest::~MaintenanceTest()
{
    TovSetApplication(previous_);
    EXPECT_TRUE(bus.leaks().empty()) << ::testing::PrintToString(bus.leaks());
    EXPECT_TRUE(bus.errors().empty()) << ::testing::PrintToString(bus.errors());
}

tovfake::FakeUsbPrinter &MaintenanceTest::addPrinter(std::int32_t productId)
{
    auto &printer = bus.addPrinter(productId);
    printer.respond([this](const std::string &command) {
        if (++seen_ == failFrom_) bus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
        const auto it = answers.find(command);
        return it != answers.end() ? it->second : std::string("OK");
    });
    return printer;
}

void MaintenanceTest::failFromCommand(std::size_t n)
{
    failFrom_ = n;
    if (n == 0) bus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
}

void MaintenanceTest::setText(std::int32_t id, const QString &text)
{
    store.control(ControlID{kToviSignature, id})->setText(text);
}

void MaintenanceTest::setOn(std::int32_t id, std::int32_t value)
{
    store.control(ControlID{kToviSignature, id})->setValue(value);
}

std::string MaintenanceTest::text(std::int32_t id)
{
    return store.control(ControlID{kToviSignature, id})->text().toLatin1().toStdString();
}

std::vector<std::string> MaintenanceTest::commands()
{
    return bus.printer(0).commands();
}
