/*
 * TovCardAction.h - track data on printed cards, card-action jobs, and the
 * end-of-job filler.
 */

#pragma once

#include <cups/raster.h>

/* Sends the job's track-data commands (tracks 1, 2, 3 that have data). */
void SendTrackData();

/* Reads and drops the pixel data of the page whose header was just read. */
void DrainPage(cups_raster_t *ras, const cups_page_header2_t &header);

/* Writes the 64 zero bytes that end a job's stream. */
void WriteFiller();

/* Runs the card action that EjectCard names instead of printing. */
void RunCardAction(cups_raster_t *ras, cups_page_header2_t *header);
