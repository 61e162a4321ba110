/*
 * TovSequence.h - panel sequencing of one card side: which panels the
 * ribbon calls for and how they are prepared.
 */

#pragma once

/*
 * Index of the first dot of the side image's count dots at which Y, M or C
 * is not 0, or count when none is.
 */
long FirstYMCIndex(const unsigned char *side, long count);

/*
 * The row where the colour print starts: (i + 1) / 648 for the first
 * coloured dot i of the side image at lpMem over a x b dots, or 1016 when
 * no dot carries colour; *column gets (i + 1) % 648 (0 when none).
 */
int GetFirstYMCDot(int a, int b, int *column);
