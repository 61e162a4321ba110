/*
 * TovBlack.h - black extraction: the grey plane turned into a two-level
 * black plane, and composite black laid into yellow, magenta and cyan.
 */

#pragma once

/* dst = 255 where src <= 126, else 0, for count dots. */
void GrayToThreshold(const unsigned char *src, unsigned char *dst, int count);

/*
 * Floyd-Steinberg error diffusion of a grey plane into a black plane (255
 * black, 0 white).  The row length is the smaller, the row count the larger
 * of the two dimensions; every row is walked left to right.
 */
void GrayToFloyd(const unsigned char *src, unsigned char *dst, int dimension1, int dimension2);

/* Composite black on planes of count dots: Y, M, C |= K. */
void KinYMCPlanes(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                  int count);

/* Composite black on one plane of count dots: p |= k. */
void KinPlane(unsigned char *p, const unsigned char *k, int count);
