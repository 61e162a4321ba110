/*
 * TovJob.h - the state of one job, handed by the job flow to each step:
 * its options and track data, the page in hand, the exit status and the
 * two sides of the card.
 */

#pragma once

#include "TovOptions.h"
#include "TovSide.h"

struct Job {
    JobOptions options; /* read once, before the first page header */
    TrackData tracks;   /* the track-data commands, prepared with the options */
    int page = 0;       /* raster page in hand, from 1; 0 before the first */
    int STATUS = 0;     /* exit status: 1 once fatal has run */
    Side front{1};      /* the side image of the front */
    Side back{2};       /* the side image of the back, for a two-sided job */

    /* The other side of the card. */
    Side &Other(const Side &side) { return &side == &front ? back : front; }
};
