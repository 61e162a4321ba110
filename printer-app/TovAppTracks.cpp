/*
 * TovAppTracks.cpp - track data: taken out of the request, kept per job in
 * memory, handed to the job's filter once, and wiped.
 */

#include "TovAppTracks.h"
#include "TovAppOptions.h"
#include "TovAppValues.h"

#include <cstdio>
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

/* Track data of created jobs that have not printed yet, by printer and job
   ID, or the reason it was refused. */
struct StoredTracks {
    TovAppTrackData tracks;
    std::string error;
};
std::mutex gStoreLock;
std::map<std::pair<int, int>, StoredTracks> gStore;

/*
 * 'ClearValue()' - Replace a job attribute's value by an empty one.  PAPPL
 * gives no access to the job's attribute set; libcups needs a set only to
 * grow an attribute, which replacing its one value does not, so any set
 * serves as the argument.
 */

void ClearValue(ipp_attribute_t *attr)
{
    static ipp_t *scratch = ippNew();
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_STRING: ippSetOctetString(scratch, &attr, 0, "", 0); break;
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD: ippSetString(scratch, &attr, 0, ""); break;
    default: break;
    }
}

std::pair<int, int> JobKey(pappl_job_t *job)
{
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

} // namespace

/*
 * 'TovAppEventCallback()' - Attach pending track data to a new job; forget
 * a finished job's data.
 */

void TovAppEventCallback(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                         pappl_event_t event, void *data)
{
    (void)system, (void)printer, (void)data;
    if (!job) return;
    if (event & PAPPL_EVENT_JOB_CREATED) {
        StoredTracks found;
        for (int t = 0; t < 3; t++) {
            ipp_attribute_t *attr = papplJobGetAttribute(job, kTovTrackAttrs[t]);
            if (!attr) continue;
            std::string value, why;
            if (!TovAppTrackText(attr, value, why) ||
                !TovAppTrackDataValid(value.data(), value.size(), why)) {
                if (found.error.empty()) found.error = std::string(kTovTrackAttrs[t]) + " " + why;
            } else {
                found.tracks.present[t] = true;
                found.tracks.data[t].assign(value.data(), value.size());
            }
            if (!value.empty()) explicit_bzero(value.data(), value.size());
            ClearValue(attr);
        }
        if (!found.error.empty()) found.tracks.Wipe();
        if (found.tracks.Any() || !found.error.empty()) {
            std::lock_guard<std::mutex> lock(gStoreLock);
            StoredTracks &slot = gStore[JobKey(job)];
            slot.tracks.TakeFrom(found.tracks);
            slot.error = found.error;
        }
    }
    if ((event & PAPPL_EVENT_JOB_COMPLETED) || papplJobGetState(job) >= IPP_JSTATE_CANCELED)
        TovAppForgetTrackData(job);
    if (event & PAPPL_EVENT_JOB_COMPLETED) TovAppJobEnded(job);
    if ((event & (PAPPL_EVENT_JOB_COMPLETED | PAPPL_EVENT_JOB_STATE_CHANGED)) &&
        papplJobGetState(job) == IPP_JSTATE_ABORTED)
        TovAppExplainAbort(job);
}

/*
 * 'TovAppExplainAbort()' - PAPPL ends a job whose document it cannot read
 * with "Job aborted." only (the reason goes to the log); say what failed.
 */

void TovAppExplainAbort(pappl_job_t *job)
{
    const char *message = papplJobGetMessage(job);
    if (message && *message && strcmp(message, "Job aborted.") != 0) return;
    const char *format = papplJobGetFormat(job);
    if (!format) format = "unknown";
    char text[256];
    if (!strcmp(format, "image/pwg-raster") || !strcmp(format, "image/urf") ||
        !strcmp(format, "image/jpeg") || !strcmp(format, "application/vnd.cups-raster"))
        snprintf(text, sizeof(text),
                 "The %s document is damaged or not of a form this printer takes "
                 "(24-bit colour or 8-bit grey at 300 dpi).",
                 format);
    else
        snprintf(text, sizeof(text), "Documents of the format %s cannot be printed.", format);
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Job failed: %s", text);
    papplJobSetMessage(job, "%s", text);
}

/*
 * 'TovAppTakeTrackData()' - Hand the job's track data over once.
 */

bool TovAppTakeTrackData(pappl_job_t *job, TovAppTrackData &out, std::string &error)
{
    std::lock_guard<std::mutex> lock(gStoreLock);
    auto it = gStore.find(JobKey(job));
    if (it == gStore.end()) return false;
    out.TakeFrom(it->second.tracks);
    error = it->second.error;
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
    it->second.tracks.Wipe();
    gStore.erase(it);
}
