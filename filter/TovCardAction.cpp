/*
 * TovCardAction.cpp - card actions and magnetic encoding within a job.
 */

#include "TovCardAction.h"
#include "TovCommands.h"
#include "TovGlobals.h"
#include "TovLog.h"

#include <csignal>

/*
 * 'SendTrackData()' - Send the track-data commands of the job, in track order.
 */

void SendTrackData()
{
    for (int track = 0; track < 3; track++)
        if (cTrackMask & (1u << track)) output("%s", cTrackData[track]);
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
    while (cupsRasterReadHeader2(ras, header))
        ;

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
