/*
 * TovImaging.h - the job flow's side of the panel imaging: the steps of one
 * side (capture, sharpening, black, the panel blocks), which read the job's
 * options and work on a Side, built on the kernels of imaging/.
 */

#pragma once

#include "TovCapture.h"
#include "TovJob.h"

#include <cups/raster.h>

struct OverlayRect;

/*
 * What the ribbon's sequence does with one side, worked out once from the
 * options, the page header and the side: the capture reads it to know
 * which colour blocks it may pack on the way, StartPage to send them.
 */
struct SideSequence {
    const char *log = nullptr;  /* the ribbon's "PRINT ..." line; null: no panel is sent */
    bool startPosition = false; /* the start row of the colour print goes first */
    bool composite = false;     /* composite black laid into the colour planes */
    bool greyToBlack = false;   /* the black plane made from the grey plane */
    bool sendsBlocks = false;   /* DBNC sends the blocks below */
    int colourMode = 0;         /* Y, M, C at 1 = 32, 2 = 64, 3 = 128 levels; 0 none */
    int withBlack = 0;          /* the black panel */
    int overlaySide = 0;        /* the overlay of the front (1), of the back (2), none (0) */
    int colourBits = 0;         /* bits per dot of the colour blocks (5, 6, 7), 0 for none */
    bool readsPlanes = true;    /* reads the side image beyond the colour blocks */
};

/* The sequence of side 1 (front) or 2 (back) for this page header. */
SideSequence SideSequenceFor(const JobOptions &options, const cups_page_header2_t &header,
                             int side);

/*
 * The page of the raster stream captured into the side image, the capture
 * chosen by its pixel count.  A page that fills the card is sharpened (when
 * the job asks for it) and its colour blocks packed on the way; the result
 * tells whether that was done.  When the sequence reads nothing but those
 * blocks the page's lines are kept and the planes written when first needed.
 */
bool CaptureSide(Job &job, Side &side, cups_raster_t *ras, const cups_page_header2_t &header,
                 const SideSequence &sequence);

/*
 * Page capture of a page of exactly 658368 pixels (the card in either
 * orientation); fused as for CaptureLandscapeTile, and the result whether
 * it was done.
 */
bool ShareRVBtoMem(Job &job, Side &side, int height, int width, int bytesPerLine,
                   cups_raster_t *ras, const CaptureFused &fused = {});

/* Page capture of a page of any other size: centred, cropped window. */
bool ShareRVBtoMemWindow(Job &job, Side &side, int height, int width, int bytesPerLine,
                         cups_raster_t *ras, const cups_page_header2_t &header,
                         const CaptureFused &fused = {});

/* 5 x 5 sharpening of one plane in place; always returns 1. */
int Sharpen(Job &job, unsigned char *plane, int rowLength, int rows);

/* The colour planes sharpened, or the log of it when the capture did it (inCapture). */
void SharpenSide(Job &job, Side &side, bool inCapture);

/* Sends the panels of the side as its sequence calls for them. */
void StartPage(Job &job, Side &side, const SideSequence &sequence);

/*
 * The row where the colour print starts: (i + 1) / 648 for the first
 * coloured dot i of the side image over a x b dots, or 1016 when no dot
 * carries colour; *column gets (i + 1) % 648 (0 when none).
 */
int GetFirstYMCDot(Side &side, int a, int b, int *column);

/*
 * The black conversion that TreatementK selects: "GE" error diffusion,
 * "LM" threshold over size / 5 dots, anything else leaves k as it is.
 */
void ConvertRVBtoK(const JobOptions &options, const unsigned char *grey, int size, int a, int b,
                   unsigned char *k);

/*
 * Composite black of the side: the black plane laid into each colour plane
 * that still waits for it (CompositeBlackLater) and that no colour block
 * took in as it was packed.  The side image then ends as composite black
 * over the whole card leaves it.
 */
void KinYMC(Side &side);

/* One colour block from the side's plane at planeOffset; 0 or -1. */
int DB32NC(Job &job, Side &side, int planeOffset, char letter);
int DB64NC(Job &job, Side &side, int planeOffset, char letter);
int DB128NC(Job &job, Side &side, int planeOffset, char letter);

/*
 * All blocks of a side in the printer's order: Y, M, C at the colour mode's
 * depth (1 = 32, 2 = 64, 3 = 128 levels, other = none), the black panel
 * when withBlack is set, the overlay of the front (overlaySide 1) or of the
 * back (any other non-zero value).
 */
void DBNC(Job &job, Side &side, int colourMode, int withBlack, int overlaySide);

/*
 * Writes one two-level panel block: "ABP" the black panel from the side's
 * plane at planeOffset, any other mode the overlay panel.  0 or -1.
 */
int DB2NC(Job &job, Side &side, int planeOffset, const char *mode);

/* The "OA" rectangles of the job options (units of 12 dots). */
OverlayRect OverlayCoverRect(const JobOptions &options);
OverlayRect OverlayWindowRect(const JobOptions &options);
