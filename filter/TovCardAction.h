/*
 * TovCardAction.h - track data on printed cards and card-action jobs.
 */

#pragma once

#include <cups/raster.h>

struct Job;
struct TrackData;

/* Sends the job's track-data commands (tracks 1, 2, 3 that have data). */
void SendTrackData(const TrackData &tracks);

/* Runs the card action that the EjectCard option names instead of printing. */
void RunCardAction(Job &job, cups_raster_t *ras, cups_page_header2_t *header);
