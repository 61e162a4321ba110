/*
 * TovFirstDot.h - where the colour print of a side starts.
 */

#pragma once

/*
 * Index of the first dot of the side image's count dots at which Y, M or C
 * is not 0, or count when none is.
 */
long FirstYMCIndex(const unsigned char *side, long count);
