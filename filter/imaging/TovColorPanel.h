/*
 * TovColorPanel.h - the colour panel blocks (yellow, magenta, cyan at 32,
 * 64 or 128 levels) and the dispatcher that writes all blocks of a side.
 */

#pragma once

#include <TovCard.h>

/*
 * Quantises the 658368 dots of a plane to their top `bits` bits (5, 6 or
 * 7; any other value packs as 5) and packs them into one continuous bit
 * stream, most significant bit first.  Returns the bytes written.
 */
int ReduceColor(const unsigned char *src, unsigned char *dst, int bits);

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
