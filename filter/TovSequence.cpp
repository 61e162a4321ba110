/*
 * TovSequence.cpp - the panels of one card side as its ribbon calls for
 * them (SideSequenceFor), and StartPage, which sends them.
 */

#include "TovFirstDot.h"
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

int GetFirstYMCDot(Side &side, int a, int b, int *column)
{
    long long n = (long long)a * b;
    if (n > kPlaneSize) n = kPlaneSize;
    const long count = n > 0 ? long(n) : 0;
    const long i = FirstYMCIndex(side.Planes(), count);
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

static int ColourMode(const JobOptions &options)
{
    if (options.ColorSmooth == "CLASSIC") return 1;
    if (options.ColorSmooth == "HIGHT") return 2;
    if (options.ColorSmooth == "VERYHIGHT") return 3;
    return 0;
}

/*
 * 'SideSequenceFor()' - The ribbon's panels of a side.  Composite black is
 * used unless black prints on its own panel ("BlackIn" "ALL"); the colour
 * ribbons' colour blocks are those of the ColorSmooth depth.  A colour
 * ribbon's side with composite black reads nothing but its colour blocks,
 * unless it searches the start row first.
 */

SideSequence SideSequenceFor(const JobOptions &options, const cups_page_header2_t &header, int side)
{
    const std::string ribbon = HeaderText(header.MediaColor);
    const bool blackPanel = options.BlackIn == "ALL";
    static const int bits[] = {0, 5, 6, 7};
    SideSequence s;

    static const char *const monochrome[] = {"k",   "kbl", "kgo", "h",  "kgr",
                                             "ksi", "ksc", "ka",  "kw", "kr"};
    for (const char *k : monochrome)
        if (ribbon == k) {
            s.log = "PRINT K";
            s.greyToBlack = true;
            s.sendsBlocks = true;
            s.withBlack = 1;
            return s;
        }

    if (ribbon == "ko") {
        s.log = "PRINT KO";
        s.greyToBlack = true;
        s.sendsBlocks = true;
        s.withBlack = 1;
        s.overlaySide = side;
    } else if (ribbon == "ymcko" || ribbon == "ymckos" || (ribbon == "ymckok" && side != 2)) {
        s.log = ribbon == "ymckok" ? "PRINT FRONT YMCKOK" : "PRINT YMCKO";
        s.startPosition = ribbon == "ymckos";
        s.composite = !blackPanel;
        s.colourMode = ColourMode(options);
        s.colourBits = bits[s.colourMode];
        s.sendsBlocks = s.colourMode != 0;
        s.withBlack = blackPanel ? 1 : 0;
        s.overlaySide = side;
        s.readsPlanes = blackPanel || (s.startPosition && options.DetectAuto == 0);
    } else if (ribbon == "ymckok") {
        s.log = "PRINT BACK YMCKOK";
        s.composite = !blackPanel;
        s.greyToBlack = true;
        s.sendsBlocks = true;
        s.withBlack = 1;
    }
    return s;
}

/*
 * 'GreyToBlack()' - The black plane made from the grey plane (monochrome).
 * Composite black owed to the colour planes is the black before the
 * conversion: the planes are taken as the steps so far leave them first.
 */

static void GreyToBlack(const JobOptions &options, Side &side)
{
    unsigned char *planes = side.ChangedPlanes();
    ConvertRVBtoK(options, planes + std::size_t(kPlaneSize) * kPlaneGrey, kSideImageSize, kCardRows,
                  kCardCols, planes + std::size_t(kPlaneSize) * kPlaneK);
}

/*
 * 'SendStartPosition()' - The row where the colour print starts ("ymckos").
 */

static void SendStartPosition(const JobOptions &options, Side &side)
{
    char command[32];
    if (options.DetectAuto != 0) {
        snprintf(command, sizeof command, kCmdStartPosition, options.StartDist);
        output("%s", command);
        debug("StartDist %s", command);
    } else {
        int column = 0;
        snprintf(command, sizeof command, kCmdStartPosition,
                 GetFirstYMCDot(side, kCardRows, kCardCols, &column));
        output("%s", command);
        debug("DetectAuto %s", command);
    }
}

/*
 * 'StartPage()' - Send the panels of the side: from here to EndPage SIGTERM
 * cancels the job.  The start row, then the black (composite black to lay
 * into the colour blocks, or the black plane from the grey one), then the
 * blocks, each packed and sent in turn; the composite black that no block
 * took goes into the side image last.
 */

void StartPage(Job &job, Side &side, const SideSequence &sequence)
{
    signal(SIGTERM, CancelJob);
    info("StartPage()");
    if (!side.HasImage()) return;
    if (sequence.log) info("%s", sequence.log);
    if (sequence.startPosition && !JobCanceled()) SendStartPosition(job.options, side);
    if (sequence.composite) side.CompositeBlackLater();
    if (sequence.greyToBlack) GreyToBlack(job.options, side);
    if (sequence.sendsBlocks)
        DBNC(job, side, sequence.colourMode, sequence.withBlack, sequence.overlaySide);
    KinYMC(side);
}
