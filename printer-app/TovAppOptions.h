/*
 * TovAppOptions.h - the filter's job options as IPP attributes: the vendor
 * attributes with their -default and -supported values (read from the
 * model's PPD), the standard attributes that stand for filter options, and
 * the job-only track data attributes.
 */

#ifndef TOVAPPOPTIONS_H
#define TOVAPPOPTIONS_H

#include "TovApp.h"

#include <string>
#include <vector>

/* One vendor attribute and the filter option it carries. */
struct TovVendorOption {
    const char *attr;       /* IPP attribute name, e.g. "tovira-ribbon" */
    const char *keyword;    /* filter option keyword (and PPD option), e.g. "MediaColor" */
    bool integer;           /* integer range (true) or keyword list (false) */
    const char *builtin;    /* default when the PPD does not declare the option */
    const char *builtinSet; /* comma-separated choices when the PPD does not declare it */
};

/* The vendor attributes, at most PAPPL_MAX_VENDOR. */
extern const TovVendorOption kTovVendorOptions[];
extern const int kTovNumVendorOptions;

/* The job-only track data attributes, tracks 1 to 3, and their filter options. */
extern const char *const kTovTrackAttrs[3];
extern const char *const kTovTrackOptions[3];

/* Longest track data the app accepts (the filter's track command holds 1016). */
constexpr std::size_t kTovMaxTrackData = 1016;

/* Path of the model's PPD: $TOVIRA_APP_PPD_DIR or the installed PPD directory. */
std::string TovAppPpdPath(const TovAppModel &model);

/* Path of the filter: $TOVIRA_APP_FILTER or the installed CUPS filter. */
std::string TovAppFilterPath();

/* Fills the driver data and attributes of a model from its PPD; false (and
   a log line) when the PPD cannot be read. */
bool TovAppFillDriver(pappl_system_t *system, const TovAppModel &model,
                      pappl_pr_driver_data_t *data, ipp_t **attrs);

/* A job's option for the filter: keyword and value. */
struct TovFilterOption {
    std::string name;
    std::string value;
};

/*
 * The filter options of a job: its vendor attributes (or the printer's
 * defaults), sides, orientation, colour depth from print-quality, card input
 * and output from media-source and output-bin, and the track data.  When
 * the job's track data was refused, 'error' says why.
 */
std::vector<TovFilterOption> TovAppJobOptions(pappl_job_t *job, const pappl_pr_options_t *options,
                                              const TovAppModel &model, std::string &error);

/* The options in the spooler's option syntax (the filter's fifth argument). */
std::string TovAppEncodeOptions(const std::vector<TovFilterOption> &options);

/* Checks a track data value: printable ASCII only and not too long.  Writes
   a message for the client into 'why' when it refuses. */
bool TovAppTrackDataValid(const char *value, std::size_t length, std::string &why);

#endif
