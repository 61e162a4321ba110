/*
 * TovGlobals.h - the old entry points of the panel imaging, kept for the
 * kernel tests and the imaging benchmarks that still call them: a side
 * image at lpMem, the options they set by name, the steps without their
 * Job and Side.
 *
 * The filter itself does not use them: its job state is a Job (TovJob.h)
 * handed to each step.  Each call here copies these values into a Job of
 * its own and runs the step on a Side over lpMem.  Remove this file once
 * nothing includes it.
 */

#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>
#include <string>

extern unsigned char *lpMem;      /* side image the calls below work on */
extern std::int32_t dwSizeNeeded; /* not read: a side image is always kSideImageSize */
extern int cSide;                 /* 1 the front, 2 the back */
extern int cOrientation;          /* the "orientation" option: 1 portrait */
extern std::string ColorSmooth, BlackIn, Soften, TreatementK;
extern int TB, LB, BB, RB, TW, LW, BW, RW;

struct OverlayRect;

/* Capture of the page into lpMem and sharpening, as the print loop does it. */
void CaptureSide(cups_raster_t *ras, cups_page_header2_t &header);
/* The panels of the side at lpMem. */
void StartPage(ppd_file_t *ppd, cups_page_header2_t *header, cups_raster_t *ras);
/* Frees the kept lines and the packed blocks of the sides at lpMem. */
void FreePackedBlocks();
void ForgetKeptPages(const unsigned char *side);

void ShareRVBtoMem(int height, int width, int bytesPerLine, cups_raster_t *ras);
void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *header);
int Sharpen(unsigned char *plane, int rowLength, int rows);
void ConvertRVBtoK(const unsigned char *grey, int size, int a, int b, unsigned char *k);
int GetFirstYMCDot(int a, int b, int *column);
OverlayRect OverlayCoverRect();
OverlayRect OverlayWindowRect();
