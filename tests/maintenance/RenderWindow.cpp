/*
 * RenderWindow.cpp - renders the maintenance window to a PNG file, after an
 * "iden" and a "read" of tracks 1 and 2 against a simulated printer, for the
 * README (docs/maintenance-window.png).  Fails when the picture is missing
 * or blank.
 *
 * Usage: tovmaintenance_render OUTPUT.png
 */

#include "FakeUsbPrinter.h"
#include <TovCommands.h>
#include "TovMaintenance.h"
#include "TovQtWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <map>

/*
 * 'main()' - starts the window offscreen, runs the two operations, saves the picture.
 */
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    const std::map<std::string, std::string> answers = {
        {kUsbOpenSession, "OK"},
        {kUsbCloseSession, "OK"},
        {kUsbReadType, "TOVIRA T2"},
        {kUsbReadSerial, "T2-004217"},
        {kUsbReadKey, "0042"},
        {kUsbReadFirmware, "3.10"},
        {kUsbMagRead, "OK"},
        {kUsbReadTrack1, "%B4970123456789^DOE/J^2812?"},
        {kUsbReadTrack2, ";4970123456789=2812?"},
    };
    bus.addPrinter().respond([&answers](const std::string &command) {
        const auto it = answers.find(command);
        return it != answers.end() ? it->second : std::string("OK");
    });

    TovStartUpError error{};
    const std::unique_ptr<TovQtWindow> window = TovStartUp("main", &error);
    if (window == nullptr) {
        std::fprintf(stderr, "start-up failed: %d\n", int(error));
        return 1;
    }
    QMainWindow *mainWindow = window->widget();
    mainWindow->findChild<QCheckBox *>("tovi_141")->setChecked(true);
    mainWindow->findChild<QCheckBox *>("tovi_142")->setChecked(true);
    mainWindow->findChild<QLineEdit *>("tovi_128")->setText("Rfv");
    window->sendCommand(kCommandIden);
    window->sendCommand(kCommandRead);
    QApplication::processEvents();

    const QImage image = mainWindow->grab().toImage();
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 4)
        for (int x = 0; x < image.width() && !varied; x += 4)
            varied = image.pixel(x, y) != image.pixel(0, 0);
    if (image.isNull() || !varied || !image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not render the window to %s\n", argv[1]);
        return 1;
    }
    const QImage saved(QString::fromLocal8Bit(argv[1]));
    return saved.size() == image.size() ? 0 : 1;
}
