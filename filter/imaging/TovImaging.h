/*
 * TovImaging.h - what the job flow calls in the panel imaging: page capture,
 * sharpening and panel sequencing of one card side held at lpMem.
 */

#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

/* Page capture of a page of exactly 658368 pixels (the card in either orientation). */
void ShareRVBtoMem(int height, int width, int bytesPerLine, cups_raster_t *ras);

/* Page capture of a page of any other size: centred, cropped window. */
void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *header);

/* 5 x 5 sharpening of one plane in place; always returns 1. */
int Sharpen(unsigned char *plane, int rowLength, int rows);

/* Sends the panels of the side held at lpMem as the ribbon calls for. */
void StartPage(ppd_file_t *ppd, cups_page_header2_t *header, cups_raster_t *ras);
