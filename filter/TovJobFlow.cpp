/*
 * TovJobFlow.cpp - job flow steps shared by the print loop, the card
 * actions and the panel sequencing.
 */

#include "TovJobFlow.h"
#include <TovCard.h>
#include <TovCommands.h>
#include "TovHeader.h"
#include "TovLog.h"

#include <csignal>
#include <cstdio>

/*
 * What CancelJob reaches.  A signal handler may only touch objects of type
 * volatile sig_atomic_t outside its own frame, so these two stay here
 * rather than in the Job: the canceled mark, which the loops read between
 * blocks, sides and copies, and which side images are held (bit 0 the
 * front, bit 1 the back), which the handler names in its log.
 */
static volatile sig_atomic_t gCanceled = 0;
static volatile sig_atomic_t gSideImages = 0;

/*
 * 'CheckPageHeader()' - The page must be chunky, banded or planar 24-bit RGB
 * of 8 bits per colour, and its line no longer than its width can need.
 * A shorter line is fine: the capture places only the whole pixels it holds.
 */

bool CheckPageHeader(const cups_page_header2_t &header, char *message, std::size_t size)
{
    const int space = HeaderInt(header.cupsColorSpace);
    const int order = HeaderInt(header.cupsColorOrder);
    const std::uint64_t needed = std::uint64_t(header.cupsWidth) * 3 + kLineAllowance;

    if (space != CUPS_CSPACE_RGB)
        snprintf(message, size, "cupsColorSpace %d refused: the page is not RGB", space);
    else if (header.cupsBitsPerPixel != 24)
        snprintf(message, size, "cupsBitsPerPixel %u refused: the page is not 24-bit RGB",
                 header.cupsBitsPerPixel);
    else if (header.cupsBitsPerColor != 8)
        snprintf(message, size, "cupsBitsPerColor %u refused: 24-bit RGB has 8 bits per colour",
                 header.cupsBitsPerColor);
    else if (order != CUPS_ORDER_CHUNKED && order != CUPS_ORDER_BANDED &&
             order != CUPS_ORDER_PLANAR)
        snprintf(message, size, "cupsColorOrder %d refused: no such colour order", order);
    else if (header.cupsBytesPerLine > needed)
        snprintf(message, size,
                 "cupsBytesPerLine %u refused: a line of %u pixels needs at most %llu bytes",
                 header.cupsBytesPerLine, header.cupsWidth,
                 static_cast<unsigned long long>(needed));
    else if (header.cupsBytesPerLine > kMaxBytesPerLine)
        snprintf(message, size, "cupsBytesPerLine %u refused: the largest page takes %u bytes",
                 header.cupsBytesPerLine, kMaxBytesPerLine);
    else
        return true;
    return false;
}

/*
 * 'AcceptPageHeader()' - CheckPageHeader, with the refusal logged.
 */

bool AcceptPageHeader(Job &job, const cups_page_header2_t &header, int n)
{
    char message[160];
    if (CheckPageHeader(header, message, sizeof message)) return true;
    fatal(job, "Raster page %d refused, no further page is read: %s", n, message);
    return false;
}

/*
 * 'EndPage()' - Finish a side: SIGTERM is ignored again until the next side.
 */

void EndPage()
{
    signal(SIGTERM, SIG_IGN);
    info("EndPage()");
}

/*
 * 'CancelJob()' - SIGTERM while a side is sent: log and mark the job
 * canceled.  Only write(2) is used here.  The side images stay until the
 * job end releases them: the code that the signal interrupted may be
 * reading one, and a panel block cut short would leave the printer reading
 * what follows as panel data.
 */

void CancelJob(int)
{
    if (gCanceled) return; /* a repeated SIGTERM changes nothing */
    gCanceled = 1;
    signalSafeLog("INFO: ", "CancelJob()");
    if (gSideImages & 1) signalSafeLog("DEBUG: ", "CancelJob lpRecto Free memory()");
    if (gSideImages & 2) signalSafeLog("DEBUG: ", "CancelJob lpVerso Free memory()");
}

/*
 * 'JobCanceled()' - Whether SIGTERM has canceled the job.
 */

bool JobCanceled()
{
    return gCanceled != 0;
}

/*
 * 'ResetCancel()' - A new job is not canceled.
 */

void ResetCancel()
{
    gCanceled = 0;
}

/*
 * 'MarkSideImage()' - Note that a side image is held or released.
 */

void MarkSideImage(int side, bool held)
{
    const int bit = side == 1 ? 1 : 2;
    gSideImages = held ? (gSideImages | bit) : (gSideImages & ~bit);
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
