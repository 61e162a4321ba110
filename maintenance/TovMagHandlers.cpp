/*
 * TovMagHandlers.cpp - reading and writing the magnetic stripe, track by
 * track, for the tracks whose check boxes are on.
 */

#include "TovLinkSteps.h"

#include <TovCommands.h>

#include <cstdio>

namespace
{

/* One track: its check box, data and result fields, read and write commands. */
struct Track {
    int number;
    std::int32_t check;
    std::int32_t data;
    std::int32_t result;
    const char *readCommand;
    std::size_t readSize; /* bytes of the read literal with its NUL */
    const char *writeFormat;
};

const Track kTracks[] = {
    {1, kCheckTrack1, kFieldTrack1Data, kFieldTrack1Result, kUsbReadTrack1, sizeof kUsbReadTrack1,
     kUsbWriteTrack1},
    {2, kCheckTrack2, kFieldTrack2Data, kFieldTrack2Result, kUsbReadTrack2, sizeof kUsbReadTrack2,
     kUsbWriteTrack2},
    {3, kCheckTrack3, kFieldTrack3Data, kFieldTrack3Result, kUsbReadTrack3, sizeof kUsbReadTrack3,
     kUsbWriteTrack3},
};

/* Shows the same text in the three track result fields. */
void ShowInResults(TovWindow &window, const char *text)
{
    for (const Track &track : kTracks)
        FieldUpdate(window, track.result, text);
}

} // namespace

/*
 * 'ReadHandler()' - "read": makes the printer read the stripe and, when it answers
 * "OK", fetches each selected track into its result field.  A refused read trigger
 * shows the read report in the three result fields and still closes the session.
 */
void ReadHandler(TovWindow &window)
{
    TovOutcome outcome = kTovOutcomeDone;
    CMacToviraUsb mUsb;
    mUsb.setTimeout(4000);
    ShowInResults(window, nullptr);

    const bool bFindUsb = TovOpenLinkOrReport(window, mUsb);
    if (!bFindUsb) return;

    if (!TovSendCommand(mUsb, kUsbOpenSession)) {
        FieldUpdate(window, kFieldStatus, mUsb.cError);
        outcome = kTovOutcomeExchangeFailed;
        goto close;
    }
    FieldUpdate(window, kFieldStatus, mUsb.cAnswer);

    if (!TovSendCommand(mUsb, kUsbMagRead)) {
        FieldUpdate(window, kFieldStatus, mUsb.cError);
        outcome = kTovOutcomeExchangeFailed;
    } else if (!TovAnswerIsOk(mUsb)) {
        ShowInResults(window, mUsb.cError);
        outcome = kTovOutcomePrinterRefused;
    } else {
        for (const Track &track : kTracks) {
            if (!GetCheckField(window, track.check)) continue;
            std::memcpy(mUsb.cEscCde, track.readCommand, track.readSize);
            if (mUsb.WriteRead() != 0) {
                FieldUpdate(window, kFieldStatus, mUsb.cError);
                outcome = kTovOutcomeExchangeFailed;
                goto close;
            }
            FieldUpdate(window, track.result, mUsb.cAnswer);
        }
    }

    if (TovSendCommand(mUsb, kUsbCloseSession)) {
        FieldUpdate(window, kFieldStatus, mUsb.cAnswer);
    } else {
        FieldUpdate(window, kFieldStatus, mUsb.cError);
        outcome = kTovOutcomeExchangeFailed;
    }

close:
    if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
        outcome = kTovOutcomeExchangeFailed;
    window.reportOutcome(outcome);
}

/*
 * 'EncodeHandler()' - "enco": loads the text of each selected track into the printer
 * (each answered "OK"), then makes it write the stripe.  A track answered otherwise
 * stops the work: no further track, no write trigger, no closing session command.
 * Track text that is not ASCII or longer than 245 characters is not sent; the status
 * field says why and the work stops the same way.
 */
void EncodeHandler(TovWindow &window)
{
    TovOutcome outcome = kTovOutcomeDone;
    bool bEnco = false;
    char temp[252];

    ShowInResults(window, nullptr);
    CMacToviraUsb mUsb;
    mUsb.setTimeout(4000);

    const bool bFindUsb = TovOpenLinkOrReport(window, mUsb);
    if (!bFindUsb) return;

    if (!TovSendCommand(mUsb, kUsbOpenSession)) {
        FieldUpdate(window, kFieldStatus, mUsb.cError);
        outcome = kTovOutcomeExchangeFailed;
        goto close;
    }
    FieldUpdate(window, kFieldStatus, mUsb.cAnswer);

    for (const Track &track : kTracks) {
        if (!GetCheckField(window, track.check)) continue;
        bEnco = true;
        std::memset(temp, 0, sizeof temp);
        TovFieldText fetched = GetField(window, track.data, temp, 1);
        const std::size_t length = std::strlen(temp); /* ESC, the text, CR */
        if (fetched == TovFieldText::Ok && length - 2 > kTovMaxTrackText)
            fetched = TovFieldText::TooLong;
        if (fetched != TovFieldText::Ok) {
            if (fetched == TovFieldText::NotAscii)
                std::snprintf(mUsb.cError, sizeof mUsb.cError,
                              "Track %d not written: the text holds a character that is not "
                              "ASCII\n",
                              track.number);
            else
                std::snprintf(mUsb.cError, sizeof mUsb.cError,
                              "Track %d not written: the text is longer than %zu characters\n",
                              track.number, kTovMaxTrackText);
            FieldUpdate(window, kFieldStatus, mUsb.cError);
            outcome = kTovOutcomeTextRefused;
            goto close;
        }
        temp[length - 1] = '\0'; /* the text alone: after the ESC, without the CR */
        std::snprintf(mUsb.cEscCde, sizeof mUsb.cEscCde, track.writeFormat, temp + 1);
        if (mUsb.WriteRead() != 0) {
            FieldUpdate(window, kFieldStatus, mUsb.cError);
            outcome = kTovOutcomeExchangeFailed;
            goto close;
        }
        FieldUpdate(window, track.result, mUsb.cAnswer);
        if (!TovAnswerIsOk(mUsb)) {
            outcome = kTovOutcomePrinterRefused;
            goto close;
        }
    }

    if (bEnco) {
        if (TovSendCommand(mUsb, kUsbMagWrite)) {
            ShowInResults(window, mUsb.cAnswer);
        } else {
            FieldUpdate(window, kFieldStatus, mUsb.cError);
            outcome = kTovOutcomeExchangeFailed;
        }
    }

    if (TovSendCommand(mUsb, kUsbCloseSession)) {
        FieldUpdate(window, kFieldStatus, mUsb.cAnswer);
    } else {
        FieldUpdate(window, kFieldStatus, mUsb.cError);
        outcome = kTovOutcomeExchangeFailed;
    }

close:
    if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
        outcome = kTovOutcomeExchangeFailed;
    window.reportOutcome(outcome);
}
