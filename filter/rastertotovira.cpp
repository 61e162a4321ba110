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
#include "TovGlobals.h"
#include "TovHeader.h"
#include "TovImaging.h"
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

static void SendJobSetup(int model, const cups_page_header2_t &header)
{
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
        output(kCmdBrightness, Brightness);
        output(kCmdContrast, Contrast);
        output(kCmdSensibilityO, SensibilityO);
    }
    output(kCmdSensibilityK, SensibilityK);
    output(kCmdQualityK, QualityK);

    const std::string ribbon = HeaderText(header.MediaColor);
    if (HasControlBytes(ribbon))
        fatal("MediaColor refused: the ribbon type holds a control character");
    else
        output(kCmdRibbon, ribbon.c_str());
}

/*
 * 'AllocSide()' - Allocate one side image; logs as the job flow wants.
 */

static unsigned char *AllocSide(const char *failFormat, const char *okFormat)
{
    auto *side = static_cast<unsigned char *>(malloc(static_cast<std::size_t>(dwSizeNeeded)));
    if (!side)
        fatal(failFormat, dwSizeNeeded);
    else
        debug(okFormat, dwSizeNeeded);
    return side;
}

/*
 * 'SendSide()' - Sequence the side held in lpMem and end it.
 */

static void SendSide(ppd_file_t *ppd, cups_page_header2_t &header, cups_raster_t *ras)
{
    StartPage(ppd, &header, ras);
    EndPage(&header);
}

/* The side of a two-sided card that a repeat sends. */
enum class CardSide { Front, Back };

/*
 * 'SendSideAs()' - Sequence a repeat of a two-sided card's side.
 */

static void SendSideAs(ppd_file_t *ppd, cups_page_header2_t &header, cups_raster_t *ras,
                       CardSide side)
{
    cSide = side == CardSide::Front ? 1 : 2;
    SendSide(ppd, header, ras);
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

static void PrintJob(ppd_file_t *ppd, cups_raster_t *ras, cups_page_header2_t &header)
{
    if (HeaderInt(header.cupsColorSpace) != CUPS_CSPACE_RGB) {
        fatal("Fail CUPS_CSPACE_RGB ");
        return;
    }
    if (header.cupsBitsPerPixel != 24) {
        fatal("Fail Not mode 24 bits ");
        return;
    }

    dwSizeNeeded = kSideImageSize;
    lpRecto =
        AllocSide("Fail memory for lpRecto : %d pixels... ", "lpRecto: size demands %d pixels... ");
    if (!lpRecto) return;
    if (HeaderInt(header.Duplex) != 0 || cSides != 0) {
        lpVerso = AllocSide("Fail memory for lpVerso : %d pixels ",
                            "lpVerso: size demands %d pixels... ");
        if (!lpVerso) return;
    }

    page = 0;
    int copies = CopiesOf(header);

    do {
        /* A refused first page ends the job as the tests above do. */
        if (!AcceptPageHeader(header, page + 1)) {
            if (page == 0) return;
            break;
        }
        page++;
        accounting("PAGE: %d %d", page, HeaderInt(header.NumCopies));

        const bool twoSided = HeaderInt(header.Duplex) != 0 || cSides != 0;
        const bool back = twoSided && page % 2 == 0;
        cSide = back ? 2 : 1;

        if (!twoSided) {
            output("%s", kCmdStartFront);
            SendTrackData();
            lpMem = lpRecto;
            info("One side: SEQUENCE RECTO");
        } else if (!back) {
            info("Two sides: SEQUENCE RECTO");
            output("%s", kCmdStartFront);
            SendTrackData();
            lpMem = lpRecto;
        } else {
            info("Two sides: SEQUENCE VERSO");
            output("%s", kCmdBack);
            /* A later page may ask for a back although the first did not. */
            if (!lpVerso)
                lpVerso = AllocSide("Fail memory for lpVerso : %d pixels ",
                                    "lpVerso: size demands %d pixels... ");
            lpMem = lpVerso;
        }

        /* A back without repeats to follow: nothing reads the front again. */
        if (back && copies == 1) SideDone(lpRecto);
        if (lpMem) {
            CaptureSide(ras, header);
            SendSide(ppd, header, ras);
        } else {
            DrainPage(ras, header);
        }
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
            while (copies != 0 && lpVerso && !JobCanceled()) {
                info("Copy page %d", copies);
                copies--;
                output("%s", kCmdStartFront);
                SendTrackData();
                lpMem = lpRecto;
                SendSideAs(ppd, header, ras, CardSide::Front);
                if (JobCanceled()) break;
                output("%s", kCmdBack);
                lpMem = lpVerso;
                SendSideAs(ppd, header, ras, CardSide::Back);
                if (JobCanceled()) break;
                output("%s", kCmdEject);
            }
            if (JobCanceled()) break;
            copies = CopiesOf(header);
            SideDone(nullptr); /* the card is done */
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

    lpRecto = nullptr;
    lpVerso = nullptr;
    page = 0;
    STATUS = 0;
    ResetCancel();
    cTrackMask = 0;
    memset(&header, 0, sizeof header);
    setbuf(stderr, nullptr);
    info("Main()");

    if (argc != 6 && argc != 7) {
        fatal("rastertotovira job-id user title copies options [file]");
        return STATUS;
    }
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY);
        if (fd < 0) {
            fatal("Unable to open raster file.");
            sleep(1);
            return STATUS;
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
    numOptions = ReadTrackDataDescriptor(numOptions, &options);

    cOrientation = cSides = 0;
    lMargin = tMargin = rMargin = bMargin = 0;
    ReadJobOptions(numOptions, options, ppd);

    if (ras && cupsRasterReadHeader2(ras, &header)) {
        ViewInfo(ppd, &header);
        if (cOrientation != 0) header.Orientation = static_cast<cups_orient_t>(cOrientation);
        header.Duplex = cSides ? CUPS_TRUE : CUPS_FALSE;
        SendJobSetup(model, header);

        if (EjectCard != "NONE")
            RunCardAction(ras, &header);
        else
            PrintJob(ppd, ras, header);
    }

    /* Job end. */
    if (lpRecto) {
        debug("lpRecto Free memory");
        free(lpRecto);
        lpRecto = nullptr;
    }
    if (lpVerso) {
        debug("lpVerso Free memory");
        free(lpVerso);
        lpVerso = nullptr;
    }
    FreePackedBlocks();
    ForgetKeptPages(nullptr);
    Shutdown();
    if (ppd) ppdClose(ppd);
    if (ras) cupsRasterClose(ras);
    if (fd != 0) close(fd);
    cupsFreeOptions(numOptions, options);

    if (page == 0) fatal("ERROR: No pages found!\n");
    info("End of printing - Returning %d", STATUS);
    return STATUS;
}

#ifndef TOV_NO_MAIN
int main(int argc, char *argv[])
{
    return RasterToTovira(argc, argv);
}
#endif
