/*
 * TovCardAction.cpp - card actions and magnetic encoding within a job.
 */

#include "TovCardAction.h"
#include <TovCard.h>
#include <TovCommands.h>
#include "TovGlobals.h"
#include "TovLog.h"

#include <csignal>
#include <cstdint>

/*
 * 'SendTrackData()' - Send the track-data commands of the job, in track order.
 */

void SendTrackData()
{
    for (int track = 0; track < 3; track++)
        if (cTrackMask & (1u << track)) output("%s", cTrackData[track]);
}

/*
 * 'DrainPage()' - Read and drop a page's pixel data; stops at the end of the
 * stream.  Reading the whole stream matters in a spooler: the filter before
 * this one fails its job when its output is not read.
 */

void DrainPage(cups_raster_t *ras, const cups_page_header2_t &header)
{
    unsigned char chunk[65536];
    std::uint64_t left = std::uint64_t(header.cupsBytesPerLine) * header.cupsHeight;
    while (left > 0) {
        unsigned n = unsigned(left < sizeof chunk ? left : sizeof chunk);
        if (cupsRasterReadPixels(ras, chunk, n) == 0) break;
        left -= n;
    }
}

/*
 * 'WriteFiller()' - End the job's stream with its zero bytes.
 */

void WriteFiller()
{
    static const char filler[kJobFillerSize] = {};
    if (outputRaw(filler, sizeof filler) < sizeof filler) debug("Error: fails print end usb ...\n");
}

/*
 * 'OnlyEncode()' - Encode the stripe of the card without printing it.
 */

static void OnlyEncode()
{
    if (cTrackMask == 0) return;
    output("%s", kCmdStartCard);
    SendTrackData();
    output("%s", kCmdMagWrite);
    if (KeepCard == "FALSE") {
        info("Eject card after encoding.");
        output("%s", kCmdEject);
    } else {
        info("Keep card after encoding.");
        output("%s", kCmdKeepCard);
    }
}

/*
 * 'RunCardAction()' - A card-action job: drain the raster, then do the action.
 */

void RunCardAction(cups_raster_t *ras, cups_page_header2_t *header)
{
    static const struct {
        const char *name;    /* EjectCard value */
        const char *message; /* log line */
        const char *command; /* printer command */
    } actions[] = {
        {"ISMART", "Inserting smart card.", kCmdInsertSmart},
        {"ICTLESS", "Inserting contactless card.", kCmdInsertContactless},
        {"EJECT", "Ejecting card.", kCmdEject},
        {"REJECT", "Rejecting card.", kCmdReject},
        {"TEST", "Self test card.", kCmdSelfTest},
        {"CLEAN", "Self cleaning card.", kCmdSelfClean},
        {"AJUST", "Self adjusment.", kCmdSelfAdjust},
        {"SELFMAG", "Self magnetique adjusment.", kCmdSelfMagAdjust},
    };

    page = 1;
    do
        DrainPage(ras, *header);
    while (cupsRasterReadHeader2(ras, header));

    signal(SIGTERM, CancelJob);
    info("StartPage()");

    if (EjectCard == "ONLYENCO") {
        info("Only encoding.");
        OnlyEncode();
    } else {
        for (const auto &a : actions)
            if (EjectCard == a.name) {
                info("%s", a.message);
                output("%s", a.command);
                break;
            }
    }

    WriteFiller();
    EndPage(header);
}
