/*
 * TovCardAction.h - track data on printed cards and card-action jobs.
 */

#pragma once

#include <cups/raster.h>

/* Sends the job's track-data commands (tracks 1, 2, 3 that have data). */
void SendTrackData();

/* Runs the card action that EjectCard names instead of printing. */
void RunCardAction(cups_raster_t *ras, cups_page_header2_t *header);
