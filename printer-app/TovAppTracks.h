/*
 * TovAppTracks.h - the magnetic track data of jobs.  The data is often a
 * credential.  PAPPL stores a new job's attributes as the request gave
 * them; when it announces the job (on the creating request's thread, before
 * the response is sent) the app moves the track data out of the job's
 * attributes into its own memory and leaves empty values behind, so neither
 * Get-Jobs, Get-Job-Attributes nor the job history shows it.  The data stays
 * in the app's memory only until the job's filter has it, and is wiped then.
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

/* System event callback: takes a new job's track data out of its attributes
   and forgets a finished job's data. */
void TovAppEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                         pappl_event_t event, void *data);

/* Moves a job's track data out of the store; false when it has none or
   when it was refused ('error' then says why). */
bool TovAppTakeTrackData(pappl_job_t *job, TovAppTrackData &out, std::string &error);

/* Sets a message that names the failure of an aborted job that has only
   PAPPL's general one. */
void TovAppExplainAbort(pappl_job_t *job);

/* Drops a job's track data, if any is left. */
void TovAppForgetTrackData(pappl_job_t *job);

#endif
