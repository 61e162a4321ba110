/*
 * TovSequence.cpp - StartPage: the panels of one card side as its ribbon
 * calls for them.
 */

#include "TovFirstDot.h"
#include "TovGlobals.h"
#include "TovHeader.h"
#include "TovImaging.h"
#include "TovJobFlow.h"
#include "TovLog.h"

#include <TovCommands.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

/*
 * 'GetFirstYMCDot()' - Row (and column) just after the first coloured dot.
 */

int GetFirstYMCDot(int a, int b, int *column)
{
    long long n = (long long)a * b;
    if (n > kPlaneSize) n = kPlaneSize;
    const long count = n > 0 ? long(n) : 0;
    SidePlanesNeeded();
    const long i = FirstYMCIndex(lpMem, count);
    if (i >= count) {
        if (column) *column = 0;
        return kCardRows;
    }
    if (column) *column = int((i + 1) % kCardCols);
    return int((i + 1) / kCardCols);
}

/*
 * 'ColourMode()' - Download mode of the ColorSmooth depth: 1, 2, 3, or 0
 * when the value names no depth.
 */

static int ColourMode()
{
    if (ColorSmooth == "CLASSIC") return 1;
    if (ColorSmooth == "HIGHT") return 2;
    if (ColorSmooth == "VERYHIGHT") return 3;
    return 0;
}

/*
 * 'ApplyBlackMode()' - Composite black unless black prints on its own
 * panel.  It is laid into each colour plane as that plane is packed (or at
 * the end of the side for a plane that is not), which gives the planes and
 * the blocks of KinYMC over the card before the downloads.
 */

static void ApplyBlackMode()
{
    if (BlackIn != "ALL") CompositeBlackLater();
}

/*
 * 'GreyToBlack()' - The black plane made from the grey plane (monochrome).
 */

static void GreyToBlack()
{
    const int plane = dwSizeNeeded / 5;
    /* Composite black owed to the colour planes is the black before the conversion. */
    SidePlanesNeeded();
    PlanesChanged();
    ConvertRVBtoK(lpMem + std::size_t(plane) * kPlaneGrey, dwSizeNeeded, kCardRows, kCardCols,
                  lpMem + std::size_t(plane) * kPlaneK);
}

/*
 * 'SendStartPosition()' - The row where the colour print starts ("ymckos").
 */

static void SendStartPosition()
{
    char command[32];
    if (DetectAuto != 0) {
        snprintf(command, sizeof command, kCmdStartPosition, StartDist);
        output("%s", command);
        debug("StartDist %s", command);
    } else {
        int column = 0;
        snprintf(command, sizeof command, kCmdStartPosition,
                 GetFirstYMCDot(kCardRows, kCardCols, &column));
        output("%s", command);
        debug("DetectAuto %s", command);
    }
}

/*
 * 'SideColourBits()' - Bits per dot of the colour blocks that the side's
 * sequence sends (0 when it sends none), and whether black is laid into
 * them; the rules of SequenceSide below.
 */

int SideColourBits(const cups_page_header2_t &header, bool *composite)
{
    const std::string ribbon = HeaderText(header.MediaColor);
    *composite = BlackIn != "ALL";
    const bool colour =
        ribbon == "ymcko" || ribbon == "ymckos" || (ribbon == "ymckok" && cSide != 2);
    static const int bits[] = {0, 5, 6, 7};
    return colour ? bits[ColourMode()] : 0;
}

/*
 * 'SideReadsPlanes()' - Whether the side's sequence reads the side image
 * itself: everything but a colour ribbon's front with composite black (and
 * no start-row search) does.
 */

bool SideReadsPlanes(const cups_page_header2_t &header)
{
    const std::string ribbon = HeaderText(header.MediaColor);
    if (BlackIn == "ALL") return true;
    if (ribbon == "ymcko") return false;
    if (ribbon == "ymckos") return DetectAuto == 0;
    if (ribbon == "ymckok") return cSide == 2;
    return true;
}

/*
 * 'StartPage()' - Send the panels of the side held at lpMem.
 */

static void SequenceSide(cups_page_header2_t *header);

void StartPage(ppd_file_t *, cups_page_header2_t *header, cups_raster_t *)
{
    signal(SIGTERM, CancelJob);
    info("StartPage()");
    if (!lpMem) return;
    SequenceSide(header);
    CompositeBlackNow();
}

/*
 * 'SequenceSide()' - The ribbon's panels of the side at lpMem.
 */

static void SequenceSide(cups_page_header2_t *header)
{
    const int side = cSide;
    const std::string ribbon = HeaderText(header->MediaColor);
    const int black = BlackIn == "ALL" ? 1 : 0;

    static const char *const monochrome[] = {"k",   "kbl", "kgo", "h",  "kgr",
                                             "ksi", "ksc", "ka",  "kw", "kr"};
    for (const char *k : monochrome)
        if (ribbon == k) {
            info("PRINT K");
            GreyToBlack();
            DBNC(0, 1, 0);
            return;
        }

    if (ribbon == "ko") {
        info("PRINT KO");
        GreyToBlack();
        DBNC(0, 1, side);
    } else if (ribbon == "ymcko" || ribbon == "ymckos") {
        info("PRINT YMCKO");
        if (ribbon == "ymckos" && !JobCanceled()) SendStartPosition();
        ApplyBlackMode();
        if (const int mode = ColourMode()) DBNC(mode, black, side);
    } else if (ribbon == "ymckok") {
        if (side == 2) {
            info("PRINT BACK YMCKOK");
            ApplyBlackMode();
            GreyToBlack();
            DBNC(0, 1, 0);
        } else {
            info("PRINT FRONT YMCKOK");
            ApplyBlackMode();
            if (const int mode = ColourMode()) DBNC(mode, black, side);
        }
    }
}
