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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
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
    bool printFile = false; /* the document goes to the filter as it is */
    /* A landscape picture that PAPPL has turned onto the portrait card is
       turned back, so that the filter gets the landscape page the spooler
       would give it and turns it the PPD's way. */
    bool turnImages = false;
    /* PAPPL makes the copies of a picture by sending its page again; the
       filter makes them itself from the header's copy count, as with the
       spooler, so the repeats are not passed on. */
    bool picture = false;
    bool skipping = false;
    unsigned pagesStarted = 0;
    unsigned pagesWritten = 0; /* page headers the filter got */
    bool pageOpen = false;     /* a page's lines are being written */
    unsigned pageLines = 0;    /* lines of the open page so far */
    unsigned pageNumber = 0;
    std::string failure;  /* why the job failed on the app's side */
    bool turning = false; /* the page in hand is being turned */
    /* The page in hand, held until its last line has come.  The filter, as
       under the spooler, prints what it has of a page whose input ends early:
       a document that ends inside a page (a client that stops before the end
       of its body, or announces fewer bytes than it sends) came out as a
       half-printed card while the job was reported aborted.  The filter
       gets whole pages only; such a job ends at the last whole page. */
    std::vector<unsigned char> page;
    unsigned pageWidth = 0, pageHeight = 0;
};

/* Largest page side passed to the filter, in dots (the card is 1016). */
constexpr unsigned kMaxPageDots = 4096;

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
 * 'RasterWrite()' - Raster stream output: the filter's input.
 */

ssize_t RasterWrite(void *ctx, unsigned char *buffer, size_t bytes)
{
    auto *state = static_cast<JobState *>(ctx);
    if (!state->child.WriteInput(buffer, bytes)) return -1;
    return static_cast<ssize_t>(bytes);
}

/*
 * 'PictureIsLandscape()' - Whether a PNG or JPEG file holds a picture wider
 * than high (from its header; false when it cannot be read).
 */

bool PictureIsLandscape(const char *path, const char *format)
{
    if (!path || !format) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> head(65536);
    ssize_t n = read(fd, head.data(), head.size());
    close(fd);
    if (n <= 0) return false;
    head.resize(static_cast<size_t>(n));
    auto be16 = [&](size_t i) { return static_cast<unsigned>(head[i] << 8 | head[i + 1]); };
    if (!strcmp(format, "image/png")) {
        /* Signature, IHDR length and type, then width and height. */
        if (head.size() < 24 || memcmp(&head[12], "IHDR", 4)) return false;
        unsigned w = be16(16) << 16 | be16(18), h = be16(20) << 16 | be16(22);
        return w > h;
    }
    if (!strcmp(format, "image/jpeg")) {
        /* The first start-of-frame marker holds height and width. */
        size_t i = 2;
        while (i + 9 < head.size() && head[i] == 0xff) {
            unsigned char marker = head[i + 1];
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                marker != 0xcc)
                return be16(i + 7) > be16(i + 5);
            i += 2 + be16(i + 2);
        }
    }
    return false;
}

/*
 * 'HeaderNote()' - A CUPS raster document goes to the filter as it is, and
 * the filter takes the ribbon, the card input and the card output from the
 * raster's own page header.  When the job, or the printer's default, asks
 * for others, the job's message says which values are printed.
 */

std::string HeaderNote(pappl_job_t *job, const std::vector<TovFilterOption> &options)
{
    const char *path = papplJobGetFilename(job);
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return "";
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    bool ok = raster && cupsRasterReadHeader2(raster, &header);
    if (raster) cupsRasterClose(raster);
    close(fd);
    if (!ok) return "";
    struct {
        const char *attr;   /* the job attribute that asks */
        const char *option; /* the filter option it gives */
        const char *label;
        const char *inHeader;
    } fields[] = {{"tovira-ribbon", "MediaColor", "ribbon", header.MediaColor},
                  {"media-col", "MediaType", "card input", header.MediaType},
                  {"output-bin", "OutputType", "card output", header.OutputType}};
    std::string note;
    for (const auto &f : fields) {
        /* Asked for by the job, or the printer's default where the header
           names another value. */
        bool byJob = papplJobGetAttribute(job, f.attr) != nullptr;
        const char *asked = FindOption(options, f.option);
        if (!asked || !strcasecmp(asked, f.inHeader) || (!byJob && !*f.inHeader)) continue;
        note += note.empty() ? "" : " ";
        note += std::string("The document's own ") + f.label + " \"" + f.inHeader +
                "\" is printed, not \"" + asked + "\".";
    }
    return note;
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
    if (rasterInput) {
        const char *format = papplJobGetFormat(job);
        std::string why;
        if (format && !strcmp(format, "image/png") &&
            !TovAppPngCheck(job, papplJobGetFilename(job), why)) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
            papplJobSetMessage(job, "%s", why.c_str());
            delete state;
            return nullptr;
        }
    }
    std::string refused;
    state->options = TovAppJobOptions(job, options, *model, refused);
    if (!refused.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Job refused: %s.", refused.c_str());
        papplJobSetMessage(job, "%s.", refused.c_str());
        delete state;
        return nullptr;
    }
    if (!rasterInput) {
        const char *format = papplJobGetFormat(job);
        std::string note = format && !strcmp(format, "application/vnd.cups-raster")
                               ? HeaderNote(job, state->options)
                               : "";
        if (!note.empty()) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", note.c_str());
            papplJobSetMessage(job, "%s", note.c_str());
        }
    }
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

    /* PAPPL turns a landscape picture onto the portrait card counter-clockwise
       when no orientation or landscape is asked for. */
    if (rasterInput) {
        const char *format = papplJobGetFormat(job);
        state->picture = format && (!strcmp(format, "image/png") || !strcmp(format, "image/jpeg"));
        ipp_attribute_t *orient = papplJobGetAttribute(job, "orientation-requested");
        int o = orient ? ippGetInteger(orient, 0) : IPP_ORIENT_NONE;
        state->turnImages = (o == IPP_ORIENT_NONE || o == IPP_ORIENT_LANDSCAPE) &&
                            PictureIsLandscape(papplJobGetFilename(job), papplJobGetFormat(job));
    }

    /* The track data goes to the filter on a pipe of its own; the command
       line carries every other option. */
    std::vector<TovFilterOption> plain, trackOptions;
    for (const TovFilterOption &o : state->options) {
        bool track = false;
        for (const char *name : kTovTrackOptions)
            if (o.name == name) track = true;
        (track ? trackOptions : plain).push_back(o);
    }
    std::string optionText = TovAppEncodeOptions(plain);
    std::string trackText = TovAppEncodeOptions(trackOptions);
    for (TovFilterOption &o : trackOptions)
        if (!o.value.empty()) explicit_bzero(o.value.data(), o.value.size());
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
    bool started = state->child.Start(job, device, argv, ppdPath, trackText, secrets, error);
    explicit_bzero(trackText.data(), trackText.size());
    if (!started) {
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
        state->raster = cupsRasterOpenIO(RasterWrite, state, CUPS_RASTER_WRITE);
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
    bool childOk = state->child.Finish(job, why);
    bool ok = childOk && !state->failed;
    /* A job's impressions are the card sides the filter printed, copies
       included.  PAPPL adds one of its own after a document that went to
       the filter as it is. */
    int later = state->printFile && ok ? 1 : 0;
    int sides = state->child.Sides();
    if (state->printFile) papplJobSetImpressions(job, state->child.Pages());
    papplJobSetImpressionsCompleted(job, sides - later - papplJobGetImpressionsCompleted(job));
    if (!state->failure.empty())
        why = state->failure;
    else if (childOk && state->failed)
        why = "The job could not be given to the filter.";
    if (device) papplDeviceFlush(device);
    /* PAPPL marks a job it stops itself (a damaged document) as canceling
       too: the app's own reason is given then as well. */
    if (!ok && (!papplJobIsCanceled(job) || !state->failure.empty())) {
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

bool PageHeader(JobState *state, const pappl_pr_options_t *options, unsigned width, unsigned height,
                cups_page_header2_t &h)
{
    const cups_page_header2_t &in = options->header;
    cups_option_t *opts = nullptr;
    int num = 0;
    num = cupsAddOption("PageSize", width > height ? "CR80" : "CR80Portrait", num, &opts);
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
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsNumColors = 3;
    h.cupsBytesPerLine = width * 3;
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
    state->pagesStarted++;
    state->skipping = state->picture && state->pagesStarted > 1;
    if (state->skipping) return true;
    const cups_page_header2_t &in = options->header;
    bool rgb = in.cupsBitsPerPixel == 24 &&
               (in.cupsColorSpace == CUPS_CSPACE_SRGB || in.cupsColorSpace == CUPS_CSPACE_RGB ||
                in.cupsColorSpace == CUPS_CSPACE_ADOBERGB);
    /* Monochrome pictures come from PAPPL as 8-bit black (K), the others as
       8-bit grey: both become grey RGB lines. */
    bool gray = in.cupsBitsPerPixel == 8 &&
                (in.cupsColorSpace == CUPS_CSPACE_SW || in.cupsColorSpace == CUPS_CSPACE_W ||
                 in.cupsColorSpace == CUPS_CSPACE_K);
    if (!rgb && !gray) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u: %u bits per pixel in colour space %d.",
                    page, in.cupsBitsPerPixel, in.cupsColorSpace);
        state->failure =
            "Page " + std::to_string(state->pagesStarted) + " is not 24-bit colour or 8-bit grey.";
        state->failed = true;
        return false;
    }
    if (state->pageOpen) {
        state->failure = "Page " + std::to_string(state->pageNumber) + " ended after " +
                         std::to_string(state->pageLines) + " of " + std::to_string(in.cupsHeight) +
                         " lines.";
        state->failed = true;
        return false;
    }
    if (in.cupsWidth == 0 || in.cupsHeight == 0 || in.cupsWidth > kMaxPageDots ||
        in.cupsHeight > kMaxPageDots) {
        state->failure = "Page " + std::to_string(state->pagesStarted) + " is " +
                         std::to_string(in.cupsWidth) + "x" + std::to_string(in.cupsHeight) +
                         " dots; the card is 1016x648 at 300 dpi.";
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", state->failure.c_str());
        state->failed = true;
        return false;
    }
    state->pageOpen = true;
    state->pageLines = 0;
    state->pageNumber = state->pagesStarted;
    /* The header goes to the filter with the page's lines once they have
       all come (a turned page's with the turned size). */
    state->turning = state->turnImages && in.cupsHeight > in.cupsWidth;
    state->pageWidth = in.cupsWidth;
    state->pageHeight = in.cupsHeight;
    state->page.assign(static_cast<size_t>(in.cupsWidth) * in.cupsHeight * 3, 0xff);
    if (!PageHeader(state, options, in.cupsWidth, in.cupsHeight, state->header)) {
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
    if (state->skipping) return true;
    state->pageLines++;
    const cups_page_header2_t &in = options->header;
    unsigned width = state->header.cupsWidth;
    if (in.cupsBitsPerPixel == 8) {
        const unsigned char invert = in.cupsColorSpace == CUPS_CSPACE_K ? 0xff : 0x00;
        for (unsigned x = 0; x < width; x++)
            state->line[3 * x] = state->line[3 * x + 1] = state->line[3 * x + 2] =
                static_cast<unsigned char>(line[x] ^ invert);
        line = state->line.data();
    }
    if (y < state->pageHeight)
        memcpy(&state->page[static_cast<size_t>(y) * width * 3], line, width * 3);
    return true;
}

/*
 * 'TovAppEndPage()' - A whole page goes to the filter: its header and its
 * lines, a portrait picture turned onto the landscape card.
 */

bool TovAppEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                   unsigned page)
{
    (void)device;
    JobState *state = State(job);
    if (!state || state->failed) return false;
    if (state->skipping) return true;
    state->pageOpen = false;
    if (state->pageLines != options->header.cupsHeight) {
        /* PAPPL ends a page early when the document stops inside it: the
           filter has had nothing of it. */
        state->failure = "Page " + std::to_string(state->pageNumber) + " ended after " +
                         std::to_string(state->pageLines) + " of " +
                         std::to_string(options->header.cupsHeight) + " lines.";
        state->failed = true;
        return false;
    }
    state->pagesWritten++;
    unsigned pw = state->pageWidth, ph = state->pageHeight;
    bool turn = state->turning;
    state->turning = false;
    if (turn && !PageHeader(state, options, ph, pw, state->header)) {
        state->failed = true;
        return false;
    }
    if (!cupsRasterWriteHeader2(state->raster, &state->header)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot write page %u's header to the filter.",
                    page);
        state->failed = true;
        return false;
    }
    /* A turned page: the portrait page P clockwise into the landscape page
       L, L(x, y) = P(column y, row height - 1 - x). */
    std::vector<unsigned char> row(turn ? static_cast<size_t>(ph) * 3 : 0);
    unsigned rows = turn ? pw : ph;
    for (unsigned y = 0; y < rows; y++) {
        unsigned char *line = turn ? row.data() : &state->page[static_cast<size_t>(y) * pw * 3];
        if (turn)
            for (unsigned x = 0; x < ph; x++)
                memcpy(&row[static_cast<size_t>(x) * 3],
                       &state->page[(static_cast<size_t>(ph - 1 - x) * pw + y) * 3], 3);
        if (cupsRasterWritePixels(state->raster, line, state->header.cupsBytesPerLine) !=
            state->header.cupsBytesPerLine) {
            if (!papplJobIsCanceled(job))
                papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The filter stopped reading the page.");
            state->failed = true;
            return false;
        }
    }
    return true;
}

/*
 * 'TovAppEndJob()' - Let the filter finish and take its exit status.
 */

bool TovAppEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    (void)options;
    JobState *state = State(job);
    if (!state) return false;
    if (!state->failed && !papplJobIsCanceled(job)) {
        if (state->pageOpen) {
            state->failure = "Page " + std::to_string(state->pageNumber) + " ended after " +
                             std::to_string(state->pageLines) + " of " +
                             std::to_string(state->header.cupsHeight) + " lines.";
            state->failed = true;
        } else if (state->pagesWritten == 0) {
            state->failure = "The document has no page this printer can print.";
            state->failed = true;
        }
    }
    return EndFilter(job, state, device);
}

/*
 * 'TovAppPrintFile()' - A CUPS raster document goes to the filter as it is.
 */

bool TovAppPrintFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    JobState *state = BeginFilter(job, options, device, false);
    if (!state) return false;
    state->printFile = true;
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
 * 'TovAppJobEnded()' - PAPPL does not call the end-of-job callback when it
 * stops reading a damaged raster document: end the filter of such a job
 * here (PAPPL announces the job's end on the job's thread) and say why.
 */

void TovAppJobEnded(pappl_job_t *job)
{
    /* PAPPL also announces a job canceled while it prints, at once, from the
       Cancel-Job request's thread and with the job locked: waiting for the
       filter there would deadlock its output thread (which sets the job's
       message).  The job's own thread ends that filter: the watcher sends it
       SIGTERM and the page loop stops. */
    if (papplJobGetState(job) < IPP_JSTATE_CANCELED) return;
    JobState *state = State(job);
    if (!state) return;
    if (state->failure.empty())
        state->failure = state->pageOpen
                             ? "Page " + std::to_string(state->pageNumber) + " ended after " +
                                   std::to_string(state->pageLines) + " of " +
                                   std::to_string(state->header.cupsHeight) + " lines."
                             : "The document ended before its pages could be read.";
    state->failed = true;
    std::string failure = state->failure;
    state->child.Stop();
    EndFilter(job, state, nullptr);
    papplJobSetMessage(job, "%s", failure.c_str());
}
