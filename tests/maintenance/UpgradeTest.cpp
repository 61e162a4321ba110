/*
 * UpgradeTest.cpp - "upgr": the file dialog and the Open command, the
 * download frame on the wire, the pause, and the outcome reported outside
 * the window's fields.
 */

#include "MaintenanceFixture.h"

#include "TovTestSupport.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace
{

/* A download through the window, with a scripted file dialog. */
template <typename Base> class UpgradeFixture : public MaintenanceFixture<Base>
{
  protected:
    std::string dir = tovtest::tempDir();
    std::vector<bool> openEnabledDuringDialog;
    std::vector<QString> titles;

    /* The dialog chooses this file, or is cancelled when path is empty. */
    void choose(const std::string &path)
    {
        this->store.chooser = [this, path](const QString &title) -> std::optional<std::string> {
            titles.push_back(title);
            openEnabledDuringDialog.push_back(this->store.isCommandEnabled(kCommandOpen));
            if (path.empty()) return std::nullopt;
            return path;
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
        for (const std::int32_t id : TextFieldIds())
            this->setText(id, QStringLiteral("field %1").arg(id));
    }

    void expectFieldsUnchanged()
    {
        for (const std::int32_t id : TextFieldIds())
            EXPECT_EQ(this->text(id), "field " + std::to_string(id));
    }

    /* The last reported download. */
    TovDownloadReport report()
    {
        EXPECT_FALSE(this->store.downloads().empty());
        return this->store.downloads().empty() ? TovDownloadReport{}
                                               : this->store.downloads().back();
    }
};

using UpgradeTest = UpgradeFixture<::testing::Test>;
template <typename Row> using UpgradeTableTest = UpgradeFixture<::testing::TestWithParam<Row>>;

/* The frame on the wire: ESC "Df;", the length in at least six digits, ";", the bytes,
 * ";", XOR, CR, in one transfer; then the pause, and no answer is read. */
struct WireFrameRow {
    const char *name;
    std::string content;
    std::string frame;
};

using FirmwareOnTheWireTest = UpgradeTableTest<WireFrameRow>;

TEST_P(FirmwareOnTheWireTest, SendsFrameInOneTransferThenPauses)
{
    const WireFrameRow &row = GetParam();
    auto &printer = addPrinter();
    fillFields();
    choose(file("fw.bin", row.content));
    EXPECT_TRUE(send(kCommandUpgr));
    ASSERT_EQ(printer.writes().size(), 1u) << "one transfer";
    EXPECT_TRUE(printer.writes()[0].bytes == row.frame) << "frame of " << row.frame.size();
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>{kTovFirmwarePauseTicks});
    EXPECT_EQ(printer.reads(), 0) << "no answer is read";
    EXPECT_FALSE(printer.claimed());
    expectFieldsUnchanged();
    EXPECT_EQ(report().outcome, kTovOutcomeDone);
    EXPECT_EQ(report().status, kDownloadSent);
    EXPECT_TRUE(report().message.startsWith("Firmware sent: ")) << report().message.toStdString();
}

/* A million bytes of varied values and its frame, built by hand. */
WireFrameRow MillionBytes()
{
    std::string million(1000000, '\0');
    for (std::size_t i = 0; i < million.size(); i++)
        million[i] = char(i * 7 + 3);
    unsigned char check = 0;
    for (const char c : million)
        check ^= static_cast<unsigned char>(c);
    return WireFrameRow{.name = "a million bytes",
                        .content = million,
                        .frame = "\033Df;1000000;" + million + ";" + char(check) + "\r"};
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareOnTheWireTest,
    ::testing::Values(
        WireFrameRow{.name = "abc",
                     .content = "abc",
                     .frame = std::string("\x1b\x44\x66\x3b\x30\x30\x30\x30\x30\x33\x3b\x61\x62\x63"
                                          "\x3b\x60\x0d",
                                          17)},
        WireFrameRow{.name = "zero check byte",
                     .content = "aa",
                     .frame = std::string("\033Df;000002;aa;\0\r", 16)},
        WireFrameRow{
            .name = "empty file", .content = "", .frame = std::string("\033Df;000000;;\0\r", 14)},
        MillionBytes()),
    ByRowName());

/* Open is off while the dialog is up and while the file goes out, and on again after. */
TEST_F(UpgradeTest, OpenCommandIsOffWhileTheDialogAndDownloadRun)
{
    auto &printer = addPrinter();
    std::vector<bool> openEnabledDuringDownload;
    clock.onWait = [&](unsigned long) {
        openEnabledDuringDownload.push_back(store.isCommandEnabled(kCommandOpen));
    };
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_EQ(titles, std::vector<QString>{QStringLiteral("Choose a firmware file")});
    EXPECT_EQ(openEnabledDuringDialog, std::vector<bool>{false});
    ASSERT_FALSE(openEnabledDuringDownload.empty());
    EXPECT_EQ(openEnabledDuringDownload.back(), false) << "during the pause";
    EXPECT_TRUE(store.isCommandEnabled(kCommandOpen));
    EXPECT_EQ(printer.writes().size(), 1u);
}

TEST_F(UpgradeTest, CancelledDialogSendsNothing)
{
    addPrinter();
    fillFields();
    choose("");
    EXPECT_TRUE(send(kCommandUpgr));
    EXPECT_TRUE(bus.printer(0).writes().empty());
    EXPECT_FALSE(linkStarted()) << "no link was made";
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(openEnabledDuringDialog, std::vector<bool>{false});
    EXPECT_TRUE(store.isCommandEnabled(kCommandOpen));
    EXPECT_TRUE(store.downloads().empty());
    expectFieldsUnchanged();
}

/* No printer: the file is read, nothing is sent and there is no pause. */
TEST_F(UpgradeTest, NoPrinterSendsNothingWithoutPause)
{
    fillFields();
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_EQ(searches(), 1) << "only the default product ID";
    EXPECT_TRUE(clock.waits().empty());
    expectFieldsUnchanged();
    EXPECT_EQ(report().outcome, kTovOutcomeNoPrinter);
    EXPECT_EQ(report().status, kDownloadIoFailed);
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
    failFromCommand(0);
    choose(file("fw.bin", "abc"));
    send(kCommandUpgr);
    EXPECT_TRUE(commands().empty());
    ASSERT_FALSE(clock.waits().empty());
    EXPECT_EQ(clock.waits().back(), kTovFirmwarePauseTicks);
    EXPECT_EQ(clock.waits().size(), 453u) << "452 write attempts of 60000 ms, then the pause";
    EXPECT_FALSE(bus.printer(0).claimed());
    EXPECT_EQ(report().outcome, kTovOutcomeExchangeFailed);
    EXPECT_EQ(report().status, kDownloadIoFailed);
    EXPECT_EQ(report().message.toStdString(),
              "Firmware not sent: Unable to do bulk write Timeout ellapsed (ffffffff)");
}

/* The file that is opened and reported is the chosen one's real path. */
TEST_F(UpgradeTest, ReportsTheRealPath)
{
    addPrinter();
    const std::string path = file("fw.bin", "x");
    char *real = realpath(path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string resolved = real;
    free(real);
    choose(dir + "/./fw.bin");
    send(kCommandUpgr);
    EXPECT_EQ(report().message.toStdString(),
              "Firmware sent: " + resolved + " (1 bytes); the printer is taking it in");
}

/* Files that cannot be read whole, or are too large, send nothing and open no link. */
struct FileProblemRow {
    const char *name;
    std::string file; /* relative to the test's directory; "/..." is absolute */
    TovDownloadStatus status;
    const char *says; /* part of the reported message */
};

using FileProblemTest = UpgradeTableTest<FileProblemRow>;

TEST_P(FileProblemTest, SendsNothingAndSaysWhy)
{
    const FileProblemRow &row = GetParam();
    const std::string large = dir + "/large.bin";
    {
        const int fd = open(large.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(kTovMaxFirmwareBytes) + 1), 0); /* sparse */
        close(fd);
    }
    auto &printer = addPrinter();
    choose(row.file.rfind("/", 0) == 0 ? row.file : dir + "/" + row.file);
    send(kCommandUpgr);
    EXPECT_TRUE(printer.writes().empty());
    EXPECT_FALSE(linkStarted());
    EXPECT_EQ(report().outcome, kTovOutcomeFileFailed);
    EXPECT_EQ(report().status, row.status);
    EXPECT_TRUE(report().message.startsWith("Firmware not sent: "))
        << report().message.toStdString();
    EXPECT_TRUE(report().message.contains(row.says)) << report().message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, FileProblemTest,
                         ::testing::Values(FileProblemRow{.name = "missing file",
                                                          .file = "missing.bin",
                                                          .status = kDownloadNotFound,
                                                          .says = "cannot be found (-43)"},
                                           FileProblemRow{.name = "a directory",
                                                          .file = ".",
                                                          .status = kDownloadNotAFile,
                                                          .says = "is a directory"},
                                           FileProblemRow{.name = "larger than the limit",
                                                          .file = "large.bin",
                                                          .status = kDownloadTooLarge,
                                                          .says = "is too large"},
                                           FileProblemRow{.name = "a file that cannot be read",
                                                          .file = "/proc/self/mem",
                                                          .status = kDownloadNoLength,
                                                          .says = "cannot find the length"}),
                         ByRowName());

} // namespace
