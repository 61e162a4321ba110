/*
 * TovCardAction.cpp - card actions and magnetic encoding within a job.
 */

#include "TovCardAction.h"
#include <TovCard.h>
#include <TovCommands.h>
#include "TovJob.h"
#include "TovJobFlow.h"
#include "TovLog.h"

#include <csignal>
#include <cstdint>

/*
 * 'SendTrackData()' - Send the track-data commands of the job, in track order.
 */

void SendTrackData(const TrackData &tracks)
{
    for (int track = 0; track < 3; track++)
        if (tracks.cTrackMask & (1u << track)) output("%s", tracks.cTrackData[track]);
}

/*
 * 'OnlyEncode()' - Encode the stripe of the card without printing it.  A
 * canceled job sends no command after the one in hand.
 */

static void OnlyEncode(const Job &job)
{
    if (job.tracks.cTrackMask == 0) return;
    output("%s", kCmdStartCard);
    if (JobCanceled()) return;
    SendTrackData(job.tracks);
    if (JobCanceled()) return;
    output("%s", kCmdMagWrite);
    if (JobCanceled()) return;
    if (job.options.KeepCard == "FALSE") {
        info("Eject card after encoding.");
        output("%s", kCmdEject);
    } else {
        info("Keep card after encoding.");
        output("%s", kCmdKeepCard);
    }
}

/*
 * 'RunCardAction()' - A card-action job: drain the raster, then do the action.
 * A refused page header ends the job without the action.
 */

void RunCardAction(Job &job, cups_raster_t *ras, cups_page_header2_t *header)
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

    /* A refused page ends the job: its stream cannot be followed further. */
    job.page = 1;
    int drained = 0;
    do {
        if (!AcceptPageHeader(job, *header, ++drained)) {
            WriteFiller();
            return;
        }
        DrainPage(ras, *header);
    } while (cupsRasterReadHeader2(ras, header));

    signal(SIGTERM, CancelJob);
    info("StartPage()");

    if (JobCanceled()) {
        /* SIGTERM came before the action: nothing of it is sent. */
    } else if (job.options.EjectCard == "ONLYENCO") {
        info("Only encoding.");
        OnlyEncode(job);
    } else {
        for (const auto &a : actions)
            if (job.options.EjectCard == a.name) {
                info("%s", a.message);
                output("%s", a.command);
                break;
            }
    }

    if (JobCanceled()) info("Job canceled, no further card command sent.");
    WriteFiller();
    EndPage();
}
