/*
 * TovMagHandlers.cpp - reading and writing the magnetic stripe, track by
 * track, for the tracks whose check boxes are on.  The commands and the
 * stops are the maintenance core's (TovMaintenanceOps.h).
 */

#include "TovLinkSteps.h"

namespace
{

/* Empties the three track result fields. */
void EmptyResults(TovWindow &window)
{
    for (const TovTrackFields &track : kTovTrackFields)
        FieldUpdate(window, track.result, nullptr);
}

} // namespace

/*
 * 'ReadHandler()' - "read": makes the printer read the stripe and, when it answers
 * "OK", fetches each selected track into its result field.  A refused read trigger
 * shows the read report in the three result fields and still closes the session.
 */
void ReadHandler(TovWindow &window)
{
    EmptyResults(window);
    TovTrack tracks[3];
    for (int i = 0; i < 3; i++)
        tracks[i].selected = GetCheckField(window, kTovTrackFields[i].check);

    TovRunOnPrinter(window, 4000, [&tracks](TovLink &link, const TovStepShown &show) {
        return TovMagRead(link, tracks, show);
    });
}

/*
 * 'EncodeHandler()' - "enco": loads the text of each selected track into the printer
 * (each answered "OK"), then makes it write the stripe.  A track answered otherwise
 * stops the work: no further track, no write trigger, no closing session command.
 * The text of every selected track is checked before anything is sent: text that is
 * not printable ASCII or longer than 245 characters sends nothing, and the status
 * field says why.
 */
void EncodeHandler(TovWindow &window)
{
    EmptyResults(window);
    TovTrack tracks[3];
    for (int i = 0; i < 3; i++) {
        tracks[i].selected = GetCheckField(window, kTovTrackFields[i].check);
        if (tracks[i].selected) tracks[i].text = TovFieldBytes(window, kTovTrackFields[i].data);
    }

    TovRunOnPrinter(window, 4000, [&tracks](TovLink &link, const TovStepShown &show) {
        return TovMagWrite(link, tracks, show);
    });
}
