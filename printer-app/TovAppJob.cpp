/*
 * TovAppJob.cpp - printing a job: the filter rastertotovira runs as a child
 * process, reads the pages as a CUPS raster stream on its standard input,
 * and its standard output goes to the printer.  Its log lines become the
 * job's messages; its exit status decides whether the job succeeded.
 */

#include "TovApp.h"
#include "TovAppChild.h"
#include "TovAppOptions.h"

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

/* What a job needs between PAPPL's raster callbacks. */
struct JobState {
    const TovAppModel *model = nullptr;
    TovAppChild child;
    cups_raster_t *raster = nullptr;
    ppd_file_t *ppd = nullptr;
    std::vector<TovFilterOption> options; /* the filter's options */
    cups_page_header2_t header{};         /* header of the page being written */
    std::vector<unsigned char> line;      /* one line in the filter's form */
    bool failed = false;
};

JobState *State(pappl_job_t *job)
{
    return static_cast<JobState *>(papplJobGetData(job));
}

const char *FindOption(const std::vector<TovFilterOption> &options, const char *name)
{
    for (const TovFilterOption &o : options)
        if (o.name == name) return o.value.c_str();
    return nullptr;
}

void Release(pappl_job_t *job, JobState *state)
{
    if (state->raster) cupsRasterClose(state->raster);
    state->raster = nullptr;
    if (state->ppd) ppdClose(state->ppd);
    for (TovFilterOption &o : state->options)
        if (!o.value.empty()) explicit_bzero(o.value.data(), o.value.size());
    papplJobSetData(job, nullptr);
    delete state;
}

/*
 * 'BeginFilter()' - Start the filter for a job and open its raster stream.
 */

JobState *BeginFilter(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                      bool rasterInput)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const TovAppModel *model = TovAppPrinterModel(printer);
    if (!model) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer's driver is not a TOVIRA model.");
        return nullptr;
    }
    auto *state = new JobState;
    state->model = model;
    state->options = TovAppJobOptions(job, options, *model);
    std::string ppdPath = TovAppPpdPath(*model);
    if (rasterInput) {
        state->ppd = ppdOpenFile(ppdPath.c_str());
        if (!state->ppd) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot read the PPD \"%s\".", ppdPath.c_str());
            papplJobSetMessage(job, "The printer's PPD file is missing.");
            delete state;
            return nullptr;
        }
    }
    papplJobSetData(job, state);

    std::string optionText = TovAppEncodeOptions(state->options);
    char jobId[32], copies[32];
    snprintf(jobId, sizeof(jobId), "%d", papplJobGetID(job));
    snprintf(copies, sizeof(copies), "%d", options->copies > 0 ? options->copies : 1);
    const char *user = papplJobGetUsername(job);
    const char *title = papplJobGetName(job);
    std::vector<std::string> argv = {TovAppFilterPath(), jobId,  user ? user : "",
                                     title ? title : "", copies, optionText};
    explicit_bzero(optionText.data(), optionText.size());
    std::vector<std::string> secrets;
    for (const TovFilterOption &o : state->options)
        for (const char *track : kTovTrackOptions)
            if (o.name == track && !o.value.empty()) secrets.push_back(o.value);
    std::string error;
    if (!state->child.Start(job, device, argv, ppdPath, secrets, error)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot start the filter: %s", error.c_str());
        papplJobSetMessage(job, "Cannot start the filter: %s", error.c_str());
        for (std::string &a : argv)
            explicit_bzero(a.data(), a.size());
        Release(job, state);
        return nullptr;
    }
    for (std::string &a : argv)
        explicit_bzero(a.data(), a.size());
    for (std::string &s : secrets)
        explicit_bzero(s.data(), s.size());
    if (rasterInput) {
        state->raster = cupsRasterOpen(state->child.InputFd(), CUPS_RASTER_WRITE);
        if (!state->raster) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the raster stream to the filter.");
            state->failed = true;
        }
    }
    return state;
}

/*
 * 'EndFilter()' - Close the filter's input, wait for it and report.
 */

bool EndFilter(pappl_job_t *job, JobState *state, pappl_device_t *device)
{
    if (state->raster) cupsRasterClose(state->raster);
    state->raster = nullptr;
    std::string why;
    bool ok = state->child.Finish(job, why) && !state->failed;
    papplDeviceFlush(device);
    if (!ok && !papplJobIsCanceled(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Job failed: %s", why.c_str());
        papplJobSetMessage(job, "%s", why.c_str());
    }
    Release(job, state);
    return ok;
}

/*
 * 'PageHeader()' - The raster header of a page as the spooler makes it with
 * the model's PPD: page size, ribbon, input, output and duplex from the job,
 * the page's own size and the job's copies.
 */

bool PageHeader(JobState *state, const pappl_pr_options_t *options, cups_page_header2_t &h)
{
    const cups_page_header2_t &in = options->header;
    cups_option_t *opts = nullptr;
    int num = 0;
    num = cupsAddOption("PageSize", in.cupsWidth > in.cupsHeight ? "CR80" : "CR80Portrait", num,
                        &opts);
    for (const char *name : {"MediaColor", "MediaType", "OutputType"})
        if (const char *v = FindOption(state->options, name))
            num = cupsAddOption(name, v, num, &opts);
    const char *sides = FindOption(state->options, "sides");
    if (sides) num = cupsAddOption("sides", sides, num, &opts);
    ppdMarkDefaults(state->ppd);
    cupsMarkOptions(state->ppd, num, opts);
    memset(&h, 0, sizeof(h));
    int rc = cupsRasterInterpretPPD(&h, state->ppd, num, opts, nullptr);
    cupsFreeOptions(num, opts);
    if (rc < 0) return false;
    h.cupsWidth = in.cupsWidth;
    h.cupsHeight = in.cupsHeight;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsNumColors = 3;
    h.cupsBytesPerLine = in.cupsWidth * 3;
    h.HWResolution[0] = in.HWResolution[0] ? in.HWResolution[0] : 300;
    h.HWResolution[1] = in.HWResolution[1] ? in.HWResolution[1] : 300;
    h.NumCopies = options->copies > 0 ? static_cast<unsigned>(options->copies) : 1;
    return true;
}

} // namespace

/*
 * 'TovAppStartJob()' - Start the filter for a raster job.
 */

bool TovAppStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    return BeginFilter(job, options, device, true) != nullptr;
}

/*
 * 'TovAppStartPage()' - Write the page's header to the filter.
 */

bool TovAppStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned page)
{
    (void)device, (void)page;
    JobState *state = State(job);
    if (!state || state->failed) return false;
    const cups_page_header2_t &in = options->header;
    bool rgb = in.cupsBitsPerPixel == 24 &&
               (in.cupsColorSpace == CUPS_CSPACE_SRGB || in.cupsColorSpace == CUPS_CSPACE_RGB ||
                in.cupsColorSpace == CUPS_CSPACE_ADOBERGB);
    bool gray = in.cupsBitsPerPixel == 8 &&
                (in.cupsColorSpace == CUPS_CSPACE_SW || in.cupsColorSpace == CUPS_CSPACE_W);
    if (!rgb && !gray) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u: %u bits per pixel in colour space %d.",
                    page, in.cupsBitsPerPixel, in.cupsColorSpace);
        papplJobSetMessage(job, "Page %u has a raster format this printer does not take.", page);
        state->failed = true;
        return false;
    }
    if (!PageHeader(state, options, state->header) ||
        !cupsRasterWriteHeader2(state->raster, &state->header)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot write page %u's header to the filter.",
                    page);
        state->failed = true;
        return false;
    }
    state->line.assign(state->header.cupsBytesPerLine, 0xff);
    return true;
}

/*
 * 'TovAppWriteLine()' - Write one line to the filter, as 24-bit RGB.
 */

bool TovAppWriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned y, const unsigned char *line)
{
    (void)device, (void)y;
    JobState *state = State(job);
    if (!state || state->failed) return false;
    const cups_page_header2_t &in = options->header;
    unsigned width = state->header.cupsWidth;
    if (in.cupsBitsPerPixel == 8) {
        for (unsigned x = 0; x < width; x++)
            state->line[3 * x] = state->line[3 * x + 1] = state->line[3 * x + 2] = line[x];
        line = state->line.data();
    }
    if (cupsRasterWritePixels(state->raster, const_cast<unsigned char *>(line),
                              state->header.cupsBytesPerLine) != state->header.cupsBytesPerLine) {
        if (!papplJobIsCanceled(job))
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The filter stopped reading the page.");
        state->failed = true;
        return false;
    }
    return true;
}

/*
 * 'TovAppEndPage()' - Nothing to do: the filter finishes each page itself.
 */

bool TovAppEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                   unsigned page)
{
    (void)options, (void)device, (void)page;
    JobState *state = State(job);
    return state && !state->failed;
}

/*
 * 'TovAppEndJob()' - Let the filter finish and take its exit status.
 */

bool TovAppEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    (void)options;
    JobState *state = State(job);
    if (!state) return false;
    return EndFilter(job, state, device);
}

/*
 * 'TovAppPrintFile()' - A CUPS raster document goes to the filter as it is.
 */

bool TovAppPrintFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    JobState *state = BeginFilter(job, options, device, false);
    if (!state) return false;
    int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the document: %s", strerror(errno));
        state->failed = true;
    } else {
        std::vector<unsigned char> buffer(65536);
        ssize_t n;
        while (!state->failed && (n = read(fd, buffer.data(), buffer.size())) > 0)
            if (!state->child.WriteInput(buffer.data(), static_cast<std::size_t>(n))) {
                if (!papplJobIsCanceled(job))
                    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The filter stopped reading the job.");
                state->failed = true;
            }
        close(fd);
    }
    return EndFilter(job, state, device);
}

/*
 * 'TovAppIdentify()' - The printers have nothing to flash or sound: the
 * request is logged and shown as the printer's message.
 */

void TovAppIdentify(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message)
{
    (void)actions;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                    message && *message ? message : "(no message)");
}
