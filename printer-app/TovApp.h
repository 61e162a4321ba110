/*
 * TovApp.h - the parts of tovira-printer-app that its source files share:
 * the driver table, the printer-creation hook and the maintenance pages.
 */

#ifndef TOVAPP_H
#define TOVAPP_H

#include <pappl/pappl.h>

#include <TovModels.h>

#include <string>

/* The models are the family's table (TovModels.h). */
using TovAppModel = TovModel;

/* The model of a PAPPL driver name; nullptr when the name is not ours. */
const TovAppModel *TovAppFindModel(const char *driverName);

/* The model of a printer (from its driver name); nullptr when it is not ours. */
const TovAppModel *TovAppPrinterModel(pappl_printer_t *printer);

/* PAPPL's driver table, one driver a model of the table, and its length. */
pappl_pr_driver_t *TovAppDrivers();
int TovAppDriverCount();

/* PAPPL driver callback: fills the driver data of one model. */
bool TovAppDriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                          const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attrs,
                          void *cbdata);

/* PAPPL identify callback: logs the request (TovAppDriver.cpp). */
void TovAppIdentify(pappl_printer_t *printer, pappl_identify_actions_t actions,
                    const char *message);

/* PAPPL auto-add callback: the driver for a device ID with our maker, or nullptr. */
const char *TovAppAutoAdd(const char *deviceInfo, const char *deviceUri, const char *deviceId,
                          void *data);

/* Raster and raw-file printing through the filter (TovAppJob.cpp). */
bool TovAppStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool TovAppStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned page);
bool TovAppWriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned y, const unsigned char *line);
bool TovAppEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                   unsigned page);
bool TovAppEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool TovAppPrintFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
/* Ends what is left of a job's filter when PAPPL ends the job without the
   end-of-job callback. */
void TovAppJobEnded(pappl_job_t *job);

/* The guard that runs each job on one thread (TovAppJobOnce.cpp): whether
   PAPPL's entries were found behind it, and how many second threads for a
   job it stopped. */
bool TovAppJobEntriesFound();
unsigned long TovAppJobThreadsRefused();

/* Whether PAPPL's request handlers and its change of defaults were found
   behind the app's checks (TovAppRequests.cpp). */
bool TovAppRequestEntriesFound();

/* MIME filter of PDF documents: Ghostscript renders the pages, the filter prints them. */
bool TovAppPdfFilter(pappl_job_t *job, pappl_device_t *device, void *data);

/* Reads a job's PNG file through with a checked reader; false and a message
   when it is damaged or too large (TovAppPng.cpp). */
bool TovAppPngCheck(pappl_job_t *job, const char *path, std::string &why);

/* MIME filter of PNG documents through the checked reader. */
bool TovAppPngFilter(pappl_job_t *job, pappl_device_t *device, void *data);

/* MIME filter of JPEG documents through a checked reader; a damaged file
   fails the job with the reason (TovAppJpeg.cpp). */
bool TovAppJpegFilter(pappl_job_t *job, pappl_device_t *device, void *data);

/* Called for every printer the system creates or loads: per-printer set-up. */
void TovAppPrinterCreated(pappl_printer_t *printer, void *data);

/*
 * Registers the maintenance web pages of one printer and links them from the
 * printer's page.  Called once for every printer when it is created or loaded.
 */
void TovAppAddMaintenancePages(pappl_system_t *system, pappl_printer_t *printer);

#endif
