/*
 * TovAppTracks.cpp - track data: taken out of the request, kept per job in
 * memory, handed to the job's filter once, and wiped.
 */

#include "TovAppTracks.h"
#include "TovAppOptions.h"

#include <cstring>
#include <map>
#include <mutex>

/*
 * 'TovAppTrackData::Wipe()' - Overwrite and drop the texts.
 */

void TovAppTrackData::Wipe()
{
    for (int t = 0; t < 3; t++) {
        if (!data[t].empty()) explicit_bzero(data[t].data(), data[t].size());
        data[t].clear();
        data[t].shrink_to_fit();
        present[t] = false;
    }
}

/*
 * 'TovAppTrackData::TakeFrom()' - Copy, then wipe the source.
 */

void TovAppTrackData::TakeFrom(TovAppTrackData &from)
{
    Wipe();
    for (int t = 0; t < 3; t++) {
        present[t] = from.present[t];
        data[t].assign(from.data[t].data(), from.data[t].size());
    }
    from.Wipe();
}

namespace
{

/* The request being handled by this thread: its track data until PAPPL has
   created the job (PAPPL announces the new job on the same thread). */
struct PendingTracks {
    TovAppTrackData tracks;
    ~PendingTracks() { tracks.Wipe(); }
};
thread_local PendingTracks tPending;

/* Track data of created jobs that have not printed yet, by printer and job ID. */
std::mutex gStoreLock;
std::map<std::pair<int, int>, TovAppTrackData> gStore;

std::pair<int, int> JobKey(pappl_job_t *job)
{
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

/*
 * 'TrackValue()' - The text of a track attribute, or false when its form is
 * not a single string.
 */

bool TrackValue(ipp_attribute_t *attr, std::string &value, std::string &why)
{
    if (ippGetCount(attr) != 1) {
        why = "must have one value";
        return false;
    }
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD: {
        const char *s = ippGetString(attr, 0, nullptr);
        value = s ? s : "";
        return true;
    }
    case IPP_TAG_STRING: {
        int len = 0;
        const void *data = ippGetOctetString(attr, 0, &len);
        value.assign(static_cast<const char *>(data), data ? static_cast<std::size_t>(len) : 0);
        return true;
    }
    default: why = "must be a text value"; return false;
    }
}

} // namespace

/*
 * 'TovAppOperationCallback()' - Take the track data out of every request.
 */

bool TovAppOperationCallback(pappl_client_t *client, void *data)
{
    (void)data;
    tPending.tracks.Wipe();
    ipp_op_t op = papplClientGetOperation(client);
    ipp_t *request = papplClientGetRequest(client);
    if (!request) return false;
    bool creates = op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB || op == IPP_OP_VALIDATE_JOB ||
                   op == IPP_OP_PRINT_URI;
    std::string error;
    for (int t = 0; t < 3; t++) {
        ipp_attribute_t *attr;
        while ((attr = ippFindAttribute(request, kTovTrackAttrs[t], IPP_TAG_ZERO))) {
            std::string value, why;
            if (!creates) {
                if (error.empty())
                    error =
                        std::string(kTovTrackAttrs[t]) + " is only accepted when a job is created";
            } else if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
                if (error.empty())
                    error = std::string(kTovTrackAttrs[t]) + " belongs to the job attributes";
            } else if (tPending.tracks.present[t]) {
                if (error.empty()) error = std::string(kTovTrackAttrs[t]) + " is given twice";
            } else if (!TrackValue(attr, value, why) ||
                       !TovAppTrackDataValid(value.data(), value.size(), why)) {
                if (error.empty()) error = std::string(kTovTrackAttrs[t]) + " " + why;
            } else {
                tPending.tracks.present[t] = true;
                tPending.tracks.data[t] = value;
            }
            if (!value.empty()) explicit_bzero(value.data(), value.size());
            ippDeleteAttribute(request, attr);
        }
    }
    if (!error.empty()) {
        tPending.tracks.Wipe();
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s.", error.c_str());
        return true;
    }
    if (op == IPP_OP_VALIDATE_JOB) tPending.tracks.Wipe();
    return false;
}

/*
 * 'TovAppEventCallback()' - Attach pending track data to a new job; forget
 * a finished job's data.
 */

void TovAppEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                         pappl_event_t event, void *data)
{
    (void)system, (void)printer, (void)data;
    if (!job) return;
    if ((event & PAPPL_EVENT_JOB_CREATED) && tPending.tracks.Any()) {
        std::lock_guard<std::mutex> lock(gStoreLock);
        TovAppTrackData &slot = gStore[JobKey(job)];
        slot.TakeFrom(tPending.tracks);
    }
    if ((event & PAPPL_EVENT_JOB_COMPLETED) || papplJobGetState(job) >= IPP_JSTATE_CANCELED)
        TovAppForgetTrackData(job);
}

/*
 * 'TovAppTakeTrackData()' - Hand the job's track data over once.
 */

bool TovAppTakeTrackData(pappl_job_t *job, TovAppTrackData &out)
{
    std::lock_guard<std::mutex> lock(gStoreLock);
    auto it = gStore.find(JobKey(job));
    if (it == gStore.end()) return false;
    out.TakeFrom(it->second);
    gStore.erase(it);
    return out.Any();
}

/*
 * 'TovAppForgetTrackData()' - Drop what is left of a job's track data.
 */

void TovAppForgetTrackData(pappl_job_t *job)
{
    std::lock_guard<std::mutex> lock(gStoreLock);
    auto it = gStore.find(JobKey(job));
    if (it == gStore.end()) return;
    it->second.Wipe();
    gStore.erase(it);
}
