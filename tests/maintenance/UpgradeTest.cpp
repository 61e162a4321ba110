/*
 * UpgradeTest.cpp - "upgr": the dialog protocol, the download frame, the
 * pause, and the outcome reported outside the window's fields.
 */

#include "MaintenanceFixture.h"

#include "TovTestSupport.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace
{

class UpgradeTest : public MaintenanceTest
{
  protected:
    std::string dir = tovtest::tempDir();
    std::vector<bool> openEnabledDuringDialog;
    NavDialogCreationOptions seenOptions;

    /* The dialog chooses this file (Open), or is cancelled when path is empty. */
    void choose(const std::string &path)
    {
        application.chooser = [this, path](const NavDialogCreationOptions &options,
                                           TovFileChoice *choice) {
            seenOptions = options;
            openEnabledDuringDialog.push_back(application.isMenuCommandEnabled(kHICommandOpen));
            choice->userAction = path.empty() ? kNavUserActionCancel : kNavUserActionOpen;
            if (!path.empty()) choice->paths = {path};
            return noErr;
        };
    }

    /* A file with these bytes; returns its path. */
    std::string file(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        tovtest::writeFile(path, bytes);
        return path;
    }

    /* Fills every text field so that a change would show. */
    void fillFields()
    {
        for (const TovContractControl &c : kTovContract)
            if (c.kind != TovControlKind::CheckBox)
                setText(c.id, QStringLiteral("field %1").arg(c.id));
    }

    void expectFieldsUnchanged()
    {
        for (const TovContractControl &c : kTovContract)
            if (c.kind != TovControlKind::CheckBox) {
                EXPECT_EQ(text(c.id), "field " + std::to_string(c.id));
            }
    }

    /* The last reported download. */
    TovDownloadReport report()
    {
        EXPECT_FALSE(application.downloads().empty());
        return application.downloads().empty() ? TovDownloadReport{}
                                               : application.downloads().back();
    }
};

/* The frame: ESC "Df;", the length in at least six digits, ";", the bytes, ";", XOR, CR. */
TEST_F(UpgradeTest, FrameOfEachFile)
{
    struct Row {
        const char *name;
        std::string content;
        std::string frame;
    };
    std::string million(1000000, '\0');
    for (std::size_t i = 0; i < million.size(); i++)
        million[i] = char(i * 7 + 3);
    unsigned char millionCheck = 0;
    for (const char c : million)
        millionCheck ^= static_cast<unsigned char>(c);
    const Row rows[] = {
        {"abc, the 17-byte example", "abc",
         std::string("\x1b\x44\x66\x3b\x30\x30\x30\x30\x30\x33\x3b\x61\x62\x63\x3b\x60\x0d", 17)},
        {"zero check byte", "aa", std::string("\033Df;000002;aa;\0\r", 16)},
        {"empty file", "", std::string("\033Df;000000;;\0\r", 14)},
        {"NUL, CR and ; bytes", std::string("\0\r;\033x", 5),
         std::string("\033Df;000005;\0\r;\033x;", 17) + char(0x00 ^ 0x0d ^ 0x3b ^ 0x1b ^ 'x') +
             "\r"},
        {"a million bytes: seven digits", million,
         "\033Df;1000000;" + million + ";" + char(millionCheck) + "\r"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        clock.clear();
        fillFields();
        choose(file("fw.bin", row.content));
        EXPECT_EQ(send(kCommandUpgr), noErr);
        ASSERT_EQ(printer.writes().size(), 1u) << "one transfer";
        EXPECT_TRUE(printer.writes()[0].bytes == row.frame) << "frame of " << row.frame.size();
        EXPECT_EQ(printer.writes()[0].bytes.size(),
                  row.content.size() + 8 + (row.content.size() >= 1000000 ? 7 : 6));
        EXPECT_EQ(clock.waits(), std::vector<unsigned long>{kTovFirmwarePauseTicks});
        EXPECT_EQ(printer.reads(), 0) << "no answer is read";
        EXPECT_FALSE(printer.claimed());
        expectFieldsUnchanged();
        EXPECT_EQ(report().outcome, kTovOutcomeDone);
        EXPECT_EQ(report().status, noErr);
        EXPECT_TRUE(report().message.startsWith("Firmware sent: "))
            << report().message.toStdString();
        EXPECT_TRUE(rowBus.leaks().empty());
    }
}

/* The dialog: one file of any kind, modal, Open off while it is up and on again after. */
TEST_F(UpgradeTest, DialogOptionsAndOpenCommand)
{
    addPrinter();
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_EQ(openEnabledDuringDialog, std::vector<bool>{false});
    EXPECT_TRUE(application.isMenuCommandEnabled(kHICommandOpen));
    EXPECT_EQ(seenOptions.optionFlags & kNavAllowMultipleFiles, 0u);
    EXPECT_EQ(seenOptions.modality, kWindowModalityAppModal);
    EXPECT_EQ(seenOptions.preferenceKey, 1);
}

TEST_F(UpgradeTest, CancelledDialogSendsNothing)
{
    addPrinter();
    fillFields();
    choose("");
    EXPECT_EQ(send(kCommandUpgr), noErr);
    EXPECT_TRUE(bus.printer(0).writes().empty());
    EXPECT_EQ(bus.calls("init"), 0) << "no link was made";
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(openEnabledDuringDialog, std::vector<bool>{false});
    EXPECT_TRUE(application.isMenuCommandEnabled(kHICommandOpen));
    EXPECT_TRUE(application.downloads().empty());
    expectFieldsUnchanged();
}

/* A dialog that cannot run releases its record, enables Open again and says so. */
TEST_F(UpgradeTest, DialogThatCannotRun)
{
    application.chooser = nullptr;
    EXPECT_EQ(DoOpenDocument(), kNavInvalidSystemConfigErr);
    EXPECT_TRUE(application.isMenuCommandEnabled(kHICommandOpen));
    send(kCommandUpgr);
    EXPECT_EQ(report().outcome, kTovOutcomeNotRun);
    EXPECT_EQ(report().status, kNavInvalidSystemConfigErr);
}

/* No printer: the file is read, nothing is sent and there is no pause. */
TEST_F(UpgradeTest, NoPrinterSendsNothingWithoutPause)
{
    fillFields();
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_EQ(bus.calls("get_device_list"), 1) << "only the default product ID";
    EXPECT_TRUE(clock.waits().empty());
    expectFieldsUnchanged();
    EXPECT_EQ(report().outcome, kTovOutcomeNoPrinter);
    EXPECT_EQ(report().status, ioErr);
    EXPECT_EQ(report().message.toStdString(), "Firmware not sent: Could not find Marlin Device");
}

/* Only the default product ID is tried: a printer under another is not found. */
TEST_F(UpgradeTest, OnlyDefaultProductIdIsTried)
{
    addPrinter(kTovUsbProductIds[1]);
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(report().outcome, kTovOutcomeNoPrinter);
}

/* A failed transfer still closes the link and still pauses. */
TEST_F(UpgradeTest, FailedTransferClosesAndPauses)
{
    addPrinter();
    bus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_TRUE(commands().empty());
    ASSERT_FALSE(clock.waits().empty());
    EXPECT_EQ(clock.waits().back(), kTovFirmwarePauseTicks);
    EXPECT_EQ(clock.waits().size(), 453u) << "452 write attempts of 60000 ms, then the pause";
    EXPECT_FALSE(bus.printer(0).claimed());
    EXPECT_EQ(report().outcome, kTovOutcomeExchangeFailed);
    EXPECT_EQ(report().status, ioErr);
    EXPECT_EQ(report().message.toStdString(),
              "Firmware not sent: Unable to do bulk write Timeout ellapsed (ffffffff)");
}

/* Files that cannot be read whole, or are too large, send nothing and open no link. */
TEST_F(UpgradeTest, FileProblemsSendNothing)
{
    const std::string large = dir + "/large.bin";
    {
        const int fd = open(large.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(kTovMaxFirmwareBytes) + 1), 0); /* sparse */
        close(fd);
    }
    struct Row {
        const char *name;
        std::string path;
        OSStatus status;
        const char *says; /* part of the reported message */
    };
    const Row rows[] = {
        {"missing file", dir + "/missing.bin", fnfErr, "cannot be found"},
        {"a directory", dir, notAFileErr, "is a directory"},
        {"larger than the limit", large, memFullErr, "is too large"},
        {"a file that cannot be read", "/proc/self/mem", posErr, "cannot find the length"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        application.chooser = [&row](const NavDialogCreationOptions &, TovFileChoice *choice) {
            choice->userAction = kNavUserActionOpen;
            choice->paths = {row.path};
            return noErr;
        };
        send(kCommandUpgr);
        EXPECT_TRUE(printer.writes().empty());
        EXPECT_EQ(rowBus.calls("masterPort"), 0);
        EXPECT_EQ(report().outcome, kTovOutcomeFileFailed);
        if (row.status != 0) {
            EXPECT_EQ(report().status, row.status);
        }
        EXPECT_NE(report().status, noErr);
        EXPECT_TRUE(report().message.startsWith("Firmware not sent: "))
            << report().message.toStdString();
        EXPECT_TRUE(report().message.contains(row.says)) << report().message.toStdString();
    }
}

/* The file reference of a chosen item, by the item's type. */
TEST_F(UpgradeTest, FileReferenceOfItem)
{
    const std::string path = file("fw.bin", "x");
    char *real = realpath(path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string resolved = real;
    free(real);
    struct Row {
        const char *name;
        AEDesc item;
        OSStatus status;
        std::string fileSpec;
    };
    const Row rows[] = {
        {"file reference item", AEDesc{typeFSS, "/any/path"}, noErr, "/any/path"},
        {"file reference", AEDesc{typeFSRef, dir + "/./fw.bin"}, noErr, resolved},
        {"file reference to nothing", AEDesc{typeFSRef, dir + "/none"}, fnfErr, ""},
        {"other type", AEDesc{TovFourCC("TEXT"), path}, errAECoercionFail, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AEDesc item = row.item;
        FSSpec fileSpec;
        EXPECT_EQ(GetFSSpecInfo(&item, &fileSpec), row.status);
        EXPECT_EQ(fileSpec.path, row.fileSpec);
    }
}

} // namespace
