/*
 * TovAppTracks.h - the magnetic track data of jobs.  The data is often a
 * credential: it never enters PAPPL's job attributes (so neither Get-Jobs,
 * Get-Job-Attributes, the job history nor PAPPL's log can show it), lives in
 * the app's memory only until the job's filter has it, and is wiped then.
 */

#ifndef TOVAPPTRACKS_H
#define TOVAPPTRACKS_H

#include "TovApp.h"

#include <string>

struct TovAppTrackData {
    bool present[3] = {false, false, false};
    std::string data[3];
    bool Any() const { return present[0] || present[1] || present[2]; }
    /* Overwrites the texts before they are released. */
    void Wipe();
    /* Copies 'from' into this (empty) object and wipes 'from'; unlike a move,
       this leaves no copy in a short string's inline buffer. */
    void TakeFrom(TovAppTrackData &from);
};

/* IPP operation callback: checks and removes the track data attributes of
   job-creating requests before PAPPL sees them; answers a bad value itself. */
bool TovAppOperationCallback(pappl_client_t *client, void *data);

/* System event callback: gives a new job the track data of its request and
   forgets a finished job's data. */
void TovAppEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                         pappl_event_t event, void *data);

/* Moves a job's track data out of the store; false when it has none. */
bool TovAppTakeTrackData(pappl_job_t *job, TovAppTrackData &out);

/* Drops a job's track data, if any is left. */
void TovAppForgetTrackData(pappl_job_t *job);

#endif
