/*
 * TovImaging.h - the job flow's side of the panel imaging: the steps that
 * read the option globals and work on the side image at lpMem, built on
 * the kernels of imaging/.
 */

#pragma once

#include "TovCapture.h"

#include <cups/ppd.h>
#include <cups/raster.h>

/*
 * The page of the raster stream captured into the side image at lpMem, the
 * capture chosen by its pixel count, and its colour planes sharpened when
 * the job asks for it.
 */
void CaptureSide(cups_raster_t *ras, cups_page_header2_t &header);

/* Page capture of a page of exactly 658368 pixels (the card in either orientation). */
void ShareRVBtoMem(int height, int width, int bytesPerLine, cups_raster_t *ras);

/* Page capture of a page of any other size: centred, cropped window. */
void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *header);

/* 5 x 5 sharpening of one plane in place; always returns 1. */
int Sharpen(unsigned char *plane, int rowLength, int rows);

/*
 * Set before a capture: what the capture may do on the way while it places
 * a page that fills the card (sharpening, packing of the colour planes).
 * It tells afterwards in gCaptureFusedDone whether it did, and
 * SharpenedInCapture then logs what Sharpen would have logged for a plane.
 */
extern CaptureFused gCaptureFused;
extern bool gCaptureFusedDone;
void SharpenedInCapture();

/*
 * A capture that sends only packed blocks may leave the side image's
 * planes unwritten and keep the page's lines instead.  SideImageNeeded
 * captures the kept lines into the side image at lpMem (SidePlanesNeeded
 * calls it); ForgetKeptPages drops the lines kept for a side image (all of
 * them for null).
 */
void SideImageNeeded();
void ForgetKeptPages(const unsigned char *side);

/* Sends the panels of the side held at lpMem as the ribbon calls for. */
void StartPage(ppd_file_t *ppd, cups_page_header2_t *header, cups_raster_t *ras);

/*
 * The row where the colour print starts: (i + 1) / 648 for the first
 * coloured dot i of the side image at lpMem over a x b dots, or 1016 when
 * no dot carries colour; *column gets (i + 1) % 648 (0 when none).
 */
int GetFirstYMCDot(int a, int b, int *column);

/*
 * The black conversion that TreatementK selects: "GE" error diffusion,
 * "LM" threshold over size / 5 dots, anything else leaves k as it is.
 */
void ConvertRVBtoK(const unsigned char *grey, int size, int a, int b, unsigned char *k);

/* Composite black over a x b dots of the side image at lpMem. */
void KinYMC(int a, int b);

/*
 * Composite black over the whole card, deferred: each colour download of
 * the side lays it into its plane as it packs it, and CompositeBlackNow
 * lays it into the planes no download took, so that the side image ends
 * as KinYMC over the card leaves it.
 */
void CompositeBlackLater();
void CompositeBlackNow();

/*
 * Colour blocks packed by the capture.  CapturePackingFor fills in where
 * the capture of the side image `side` packs its Y, M and C planes at
 * `bits` bits (with black laid in for composite); CapturedSide, after the
 * capture, says whether it did (done): the colour downloads of that side at that
 * depth and black mode then send those blocks instead of packing again.
 * Any change of the planes afterwards makes them unusable.
 */
void CapturePackingFor(const unsigned char *side, int bits, bool composite, CaptureFused &fused);
void CapturedSide(const unsigned char *side, const CaptureFused &fused, bool done);

/*
 * The planes of the side image at lpMem as the steps so far left them: the
 * kept lines captured into it, and the composite black that colour
 * downloads sent in packed blocks laid in.  Every step that reads or
 * changes the planes calls it first.
 */
void SidePlanesNeeded();

/* The planes of the side at lpMem are changed: its packed blocks are no longer theirs. */
void PlanesChanged();

/* Frees the packed blocks at the end of the job. */
void FreePackedBlocks();

/*
 * Nothing reads the side image `side` (null: either) again before its next
 * capture: its kept lines are freed and its packed blocks left to the next
 * capture of either side, so that a two-sided card needs one set of each.
 */
void SideDone(const unsigned char *side);

/*
 * Bits per dot (5, 6, 7) of the colour blocks that the sequence of the
 * current side (cSide) sends for this page header, 0 for none; *composite
 * tells whether black is laid into them.
 */
int SideColourBits(const cups_page_header2_t &header, bool *composite);

/*
 * Whether the sequence of the current side reads the side image for this
 * page header beyond the colour blocks: the black panel, the start-row
 * search, a black conversion.
 */
bool SideReadsPlanes(const cups_page_header2_t &header);

/* One colour block from the plane at lpMem + planeOffset; 0 or -1. */
int DB32NC(int planeOffset, char letter);
int DB64NC(int planeOffset, char letter);
int DB128NC(int planeOffset, char letter);

/*
 * All blocks of a side in the printer's order: Y, M, C at the colour mode's
 * depth (1 = 32, 2 = 64, 3 = 128 levels, other = none), the black panel
 * when withBlack is set, the overlay of the front (overlaySide 1) or of the
 * back (any other non-zero value).
 */
void DBNC(int colourMode, int withBlack, int overlaySide);

/*
 * Writes one two-level panel block: "ABP" the black panel from the plane at
 * lpMem + planeOffset, any other mode the overlay panel.  0 or -1.
 */
int DB2NC(int planeOffset, const char *mode);

struct OverlayRect;
/* The "OA" rectangles of the job options (units of 12 dots). */
OverlayRect OverlayCoverRect();
OverlayRect OverlayWindowRect();
