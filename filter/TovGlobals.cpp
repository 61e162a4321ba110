/*
 * TovGlobals.cpp - the old entry points over a Job and a Side of their own.
 */

#include "TovGlobals.h"
#include "TovImaging.h"
#include "TovPack.h"

// Lets callers that set plain globals run the imaging steps, which expect a Job and a Side. Each
// entry point copies the option globals into one shared Job, and those that work on a side image
// also point the Side chosen by cSide at lpMem. They then call the overload that takes these
// objects. Set lpMem, cSide and the options first, and keep them unchanged from CaptureSide to
// StartPage, since each works out the side's sequence afresh.
unsigned char *lpMem = nullptr;
std::int32_t dwSizeNeeded = kSideImageSize;
int cSide = 1;
int cOrientation = 0;
std::string ColorSmooth = "CLASSIC", BlackIn = "NONE", Soften = "FALSE", TreatementK = "GE";
int TB = 0, LB = 0, BB = 0, RB = 0, TW = 0, LW = 0, BW = 0, RW = 0;

namespace
{

/* The job behind the old calls, with the options above. */
Job &OldJob()
{
    // Static, so that what a capture leaves in a Side is still there when a later call sends the
    // panels.
    static Job job;
    // Copied on every call, so a changed global takes effect at the next one; options not listed
    // here keep the Job's own values.
    JobOptions &o = job.options;
    o.cOrientation = cOrientation;
    o.ColorSmooth = ColorSmooth;
    o.BlackIn = BlackIn;
    o.Soften = Soften;
    o.TreatementK = TreatementK;
    o.TB = TB, o.LB = LB, o.BB = BB, o.RB = RB;
    o.TW = TW, o.LW = LW, o.BW = BW, o.RW = RW;
    return job;
}

/* The side cSide names, over the side image at lpMem. */
Side &OldSide(Job &job)
{
    // Any cSide other than 2, even 0, selects the front.
    Side &side = cSide == 2 ? job.back : job.front;
    side.UsePlanes(lpMem);
    return side;
}

} // namespace

void CaptureSide(cups_raster_t *ras, cups_page_header2_t &header)
{
    Job &job = OldJob();
    Side &side = OldSide(job);
    const bool inCapture =
        CaptureSide(job, side, ras, header, SideSequenceFor(job.options, header, side.Number()));
    if (job.options.Soften == "FALSE") SharpenSide(job, side, inCapture);
}

void StartPage(ppd_file_t *, cups_page_header2_t *header, cups_raster_t *)
{
    Job &job = OldJob();
    Side &side = OldSide(job);
    StartPage(job, side, SideSequenceFor(job.options, *header, side.Number()));
}

void FreePackedBlocks()
{
    Job &job = OldJob();
    job.front.Release();
    job.back.Release();
}

// The argument is ignored: both sides are done with, whichever image the caller passes.
void ForgetKeptPages(const unsigned char *)
{
    Job &job = OldJob();
    job.front.Done();
    job.back.Done();
}

void ShareRVBtoMem(int height, int width, int bytesPerLine, cups_raster_t *ras)
{
    Job &job = OldJob();
    ShareRVBtoMem(job, OldSide(job), height, width, bytesPerLine, ras);
}

void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *header)
{
    Job &job = OldJob();
    ShareRVBtoMemWindow(job, OldSide(job), height, width, bytesPerLine, ras, *header);
}

// Works on the plane passed in, so lpMem and cSide play no part.
int Sharpen(unsigned char *plane, int rowLength, int rows)
{
    return Sharpen(OldJob(), plane, rowLength, rows);
}

void ConvertRVBtoK(const unsigned char *grey, int size, int a, int b, unsigned char *k)
{
    ConvertRVBtoK(OldJob().options, grey, size, a, b, k);
}

int GetFirstYMCDot(int a, int b, int *column)
{
    Job &job = OldJob();
    return GetFirstYMCDot(OldSide(job), a, b, column);
}

OverlayRect OverlayCoverRect()
{
    return OverlayCoverRect(OldJob().options);
}

OverlayRect OverlayWindowRect()
{
    return OverlayWindowRect(OldJob().options);
}
