/*
 * rastertotovira.cpp - CUPS filter for the TOVIRA card printers.
 *
 * The spooler starts it once per job: "rastertotovira job-id user title
 * copies options [file]".  It reads 24-bit RGB CUPS raster pages, turns each
 * page into one card side and writes the printer's command stream to
 * standard output; the log goes to standard error.
 */

#include "TovCardAction.h"
#include <TovCommands.h>
#include <TovModels.h>
#include "TovHeader.h"
#include "TovImaging.h"
#include "TovJob.h"
#include "TovJobFlow.h"
#include "TovLog.h"
#include "TovOptions.h"
#include "TovViewInfo.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

/*
 * 'Setup()' - Prepare the printer for the job.
 */

static void Setup()
{
    info("Setup()");
}

/*
 * 'Shutdown()' - Finish the job.
 */

static void Shutdown()
{
    info("Shutdown()");
}

/*
 * 'ModelNumber()' - The printer model from the PPD: its ModelNumber, or for
 * a PPD without one its model name; model 1 otherwise.
 */

static int ModelNumber(const ppd_file_t *ppdFile)
{
    if (!ppdFile) return 1;
    return TovModelNumberOfPpd(ppdFile->model_number, ppdFile->modelname);
}

/*
 * 'SendJobSetup()' - The job set-up commands after the first page header.
 */

static void SendJobSetup(Job &job, int model, const cups_page_header2_t &header)
{
    const JobOptions &o = job.options;
    const std::string mediaType = HeaderText(header.MediaType);
    const std::string outputType = HeaderText(header.OutputType);

    if (model == 3) {
        int hopper = 0, feeder = -1;
        if (outputType == "AlterH")
            hopper = 3;
        else if (outputType == "Tray1")
            hopper = 1;
        else if (outputType == "Tray2")
            hopper = 2;
        if (mediaType == "Feeder1")
            feeder = 1;
        else if (mediaType == "Feeder2")
            feeder = 2;
        else if (mediaType == "Alter")
            feeder = 3;
        else if (mediaType == "Auto")
            feeder = 0;
        if (feeder >= 0) {
            output(kCmdFeederHopper, feeder, hopper);
            info(kCmdFeederHopper, feeder, hopper);
        }
    }
    if (model == 2) {
        char input = 0;
        if (mediaType == "Feeder")
            input = 'F';
        else if (mediaType == "Manual")
            input = 'M';
        else if (mediaType == "Auto")
            input = 'B';
        if (input) output(kCmdInput, input);
    }
    if (model != 2) {
        output(kCmdBrightness, o.Brightness);
        output(kCmdContrast, o.Contrast);
        output(kCmdSensibilityO, o.SensibilityO);
    }
    output(kCmdSensibilityK, o.SensibilityK);
    output(kCmdQualityK, o.QualityK);

    const std::string ribbon = HeaderText(header.MediaColor);
    if (HasControlBytes(ribbon))
        fatal(job, "MediaColor refused: the ribbon type holds a control character");
    else
        output(kCmdRibbon, ribbon.c_str());
}

/*
 * 'AllocSide()' - Allocate one side image; logs as the job flow wants.
 */

static bool AllocSide(Job &job, Side &side, const char *failFormat, const char *okFormat)
{
    if (!side.Allocate()) {
        fatal(job, failFormat, kSideImageSize);
        return false;
    }
    debug(okFormat, kSideImageSize);
    return true;
}

/*
 * 'PrintSide()' - One page as one side of the card, each step once and in
 * this order: the page captured into the side image, its colour planes
 * sharpened, then in StartPage its black worked out and its panels packed
 * and sent.  A page that fills the card is sharpened and its colour blocks
 * packed while it is captured; the later steps then take what it left.
 */

static void PrintSide(Job &job, Side &side, cups_raster_t *ras, const cups_page_header2_t &header)
{
    const SideSequence sequence = SideSequenceFor(job.options, header, side.Number());
    const bool inCapture = CaptureSide(job, side, ras, header, sequence);
    if (job.options.Soften == "FALSE") SharpenSide(job, side, inCapture);
    StartPage(job, side, sequence);
    EndPage();
}

/*
 * 'CopiesOf()' - Copies a page asks for; none or a negative count means one.
 */

static int CopiesOf(const cups_page_header2_t &header)
{
    int n = HeaderInt(header.NumCopies);
    return n > 0 ? n : 1;
}

/*
 * 'PrintJob()' - The print loop: every page becomes the front or back of a card.
 */

static void PrintJob(Job &job, cups_raster_t *ras, cups_page_header2_t &header)
{
    if (HeaderInt(header.cupsColorSpace) != CUPS_CSPACE_RGB) {
        fatal(job, "Fail CUPS_CSPACE_RGB ");
        return;
    }
    if (header.cupsBitsPerPixel != 24) {
        fatal(job, "Fail Not mode 24 bits ");
        return;
    }

    if (!AllocSide(job, job.front, "Fail memory for lpRecto : %d pixels... ",
                   "lpRecto: size demands %d pixels... "))
        return;
    if (HeaderInt(header.Duplex) != 0 || job.options.cSides != 0) {
        if (!AllocSide(job, job.back, "Fail memory for lpVerso : %d pixels ",
                       "lpVerso: size demands %d pixels... "))
            return;
    }

    job.page = 0;
    int copies = CopiesOf(header);

    do {
        /* A refused first page ends the job as the tests above do. */
        if (!AcceptPageHeader(job, header, job.page + 1)) {
            if (job.page == 0) return;
            break;
        }
        job.page++;
        accounting("PAGE: %d %d", job.page, HeaderInt(header.NumCopies));

        const bool twoSided = HeaderInt(header.Duplex) != 0 || job.options.cSides != 0;
        const bool back = twoSided && job.page % 2 == 0;
        Side &side = back ? job.back : job.front;

        if (!twoSided) {
            output("%s", kCmdStartFront);
            SendTrackData(job.tracks);
            info("One side: SEQUENCE RECTO");
        } else if (!back) {
            info("Two sides: SEQUENCE RECTO");
            output("%s", kCmdStartFront);
            SendTrackData(job.tracks);
        } else {
            info("Two sides: SEQUENCE VERSO");
            output("%s", kCmdBack);
            /* A later page may ask for a back although the first did not. */
            if (!job.back.HasImage())
                AllocSide(job, job.back, "Fail memory for lpVerso : %d pixels ",
                          "lpVerso: size demands %d pixels... ");
        }

        /* A back without repeats to follow: nothing reads the front again. */
        if (back && copies == 1) job.front.Done();
        if (side.HasImage())
            PrintSide(job, side, ras, header);
        else
            DrainPage(ras, header);
        /* A canceled job ends after the side in hand: no eject, no copy, no further page. */
        if (JobCanceled()) break;

        if (!twoSided) {
            output("%s", kCmdEject);
            copies--;
            if (copies != 0) {
                info("Copy %d page(s)", copies);
                output(kCmdCopies, copies);
            }
            copies = CopiesOf(header);
        } else if (back) {
            output("%s", kCmdEject);
            copies--;
            while (copies != 0 && job.back.HasImage() && !JobCanceled()) {
                info("Copy page %d", copies);
                copies--;
                output("%s", kCmdStartFront);
                SendTrackData(job.tracks);
                /* Each side again from its side image, with this page's sequence. */
                StartPage(job, job.front, SideSequenceFor(job.options, header, 1));
                EndPage();
                if (JobCanceled()) break;
                output("%s", kCmdBack);
                StartPage(job, job.back, SideSequenceFor(job.options, header, 2));
                EndPage();
                if (JobCanceled()) break;
                output("%s", kCmdEject);
            }
            if (JobCanceled()) break;
            copies = CopiesOf(header);
            /* The card is done. */
            job.front.Done();
            job.back.Done();
        }
    } while (cupsRasterReadHeader2(ras, &header));

    if (JobCanceled()) info("Job canceled, no further panel sent.");
    WriteFiller();
}

/*
 * 'RasterToTovira()' - Run one job; the result is the exit status.
 */

int RasterToTovira(int argc, char *argv[])
{
    int fd = 0;                   /* raster descriptor */
    ppd_file_t *ppd = nullptr;    /* printer description */
    cups_raster_t *ras = nullptr; /* raster stream */
    cups_page_header2_t header;   /* page header in hand */
    int numOptions = 0;           /* job options */
    cups_option_t *options = nullptr;
    Job job; /* everything the job's steps share */

    ResetCancel();
    memset(&header, 0, sizeof header);
    setbuf(stderr, nullptr);
    info("Main()");

    if (argc != 6 && argc != 7) {
        fatal(job, "rastertotovira job-id user title copies options [file]");
        return job.STATUS;
    }
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY);
        if (fd < 0) {
            fatal(job, "Unable to open raster file.");
            sleep(1);
            return job.STATUS;
        }
    }

    /* Without a PPD the job runs as model 1 with the built-in defaults. */
    const char *ppdPath = getenv("PPD");
    if (ppdPath && *ppdPath) ppd = ppdOpenFile(ppdPath);
    if (!ppd)
        info("No PPD file could be opened (%s): model 1 with built-in defaults",
             ppdPath && *ppdPath ? ppdPath : "PPD not set");
    const char *modelName = ppd && ppd->modelname ? ppd->modelname : "";
    const int model = ModelNumber(ppd);
    info("%s %d", modelName, model);

    ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    Setup();
    numOptions = cupsParseOptions(argv[5], 0, &options);
    numOptions = ReadTrackDataDescriptor(job, numOptions, &options);
    ReadJobOptions(job, numOptions, options, ppd);

    if (ras && cupsRasterReadHeader2(ras, &header)) {
        ViewInfo(ppd, &header);
        if (job.options.cOrientation != 0)
            header.Orientation = static_cast<cups_orient_t>(job.options.cOrientation);
        header.Duplex = job.options.cSides ? CUPS_TRUE : CUPS_FALSE;
        SendJobSetup(job, model, header);

        if (job.options.EjectCard != "NONE")
            RunCardAction(job, ras, &header);
        else
            PrintJob(job, ras, header);
    }

    /* Job end. */
    if (job.front.HasImage()) debug("lpRecto Free memory");
    job.front.Release();
    if (job.back.HasImage()) debug("lpVerso Free memory");
    job.back.Release();
    Shutdown();
    if (ppd) ppdClose(ppd);
    if (ras) cupsRasterClose(ras);
    if (fd != 0) close(fd);
    cupsFreeOptions(numOptions, options);

    if (job.page == 0) fatal(job, "ERROR: No pages found!\n");
    info("End of printing - Returning %d", job.STATUS);
    return job.STATUS;
}

#ifndef TOV_NO_MAIN
int main(int argc, char *argv[])
{
    return RasterToTovira(argc, argv);
}
#endif
