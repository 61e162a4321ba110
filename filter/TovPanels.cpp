/*
 * TovPanels.cpp - the panel blocks of a side: colour, black and overlay
 * blocks built in memory and written whole, the block dispatcher, and the
 * black steps the sequencing applies before it (black conversion,
 * composite black).  The pixel work is done by the imaging kernels.
 */

#include "TovBlack.h"
#include "TovImaging.h"
#include "TovJobFlow.h"
#include "TovLog.h"
#include "TovPack.h"

#include <TovCommands.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

/* What tells the colour downloads apart. */
struct ColorDepth {
    const char *header;    /* template, "y" at byte 4 */
    int bits;              /* bits per dot */
    int dataSize;          /* packed bytes */
    const char *sizeLog;   /* debug line after the allocation, or null */
    const char *mallocLog; /* fatal when the block cannot be had */
    const char *writeLog;  /* fatal when the write falls short */
};

const ColorDepth kDepth32{kPanelColor32,
                          5,
                          kColorData32,
                          nullptr,
                          "DP32NC Error: Fails malloc... ",
                          "DP32NC Error: Fails printf %d... \n"};
const ColorDepth kDepth64{kPanelColor64,
                          6,
                          kColorData64,
                          "DP64NC Size for one panel: %d... \n",
                          "DP64NC Error: Fails malloc...",
                          "DP64NC Error: Fails fwrite %d... \n"};
const ColorDepth kDepth128{kPanelColor128,
                           7,
                           kColorData128,
                           "DP128NC Size for one panel: %d... ",
                           "DP128NC Error: Fails malloc... ",
                           "DP128NC Error: Fails fwrite %d... \n"};

} // namespace

/*
 * 'DBColor()' - Build one colour block in memory and send it in one write.
 */

static int DBColor(Job &job, Side &side, const ColorDepth &depth, int planeOffset, char letter)
{
    const std::size_t headerSize = strlen(depth.header);
    const std::size_t blockSize = headerSize + std::size_t(depth.dataSize) + 1;
    const int plane = planeOffset / kPlaneSize;
    const bool whole = planeOffset % kPlaneSize == 0 && plane >= kPlaneY && plane <= kPlaneC;
    const bool pending = whole && side.CompositePending(plane);

    /* The block the capture packed, when it is this one. */
    if (unsigned char *packed = whole ? side.PackedBlock(plane, depth.bits, pending) : nullptr) {
        if (depth.sizeLog) debug(depth.sizeLog, int(blockSize));
        memcpy(packed, depth.header, headerSize);
        packed[kPanelLetterOffset] = static_cast<unsigned char>(letter);
        packed[blockSize - 1] = kPanelEnd;
        if (pending) {
            /* Sent with its black; the side image gets it when something reads the planes. */
            side.SentWithBlack(plane);
            side.CompositeDone(plane);
        }
        const std::size_t n = outputRaw(packed, blockSize);
        if (n != blockSize) {
            fatal(job, depth.writeLog, int(n));
            return -1;
        }
        return 0;
    }

    const unsigned char *planes = side.Planes();
    auto *block = static_cast<unsigned char *>(malloc(blockSize));
    if (!block) {
        fatal(job, "%s", depth.mallocLog);
        return -1;
    }
    if (depth.sizeLog) debug(depth.sizeLog, int(blockSize));

    memcpy(block, depth.header, headerSize);
    block[kPanelLetterOffset] = static_cast<unsigned char>(letter);
    if (pending) {
        unsigned char *withBlack = side.PlanesWithBlack();
        ReduceColorComposite(withBlack + planeOffset, withBlack + std::size_t(kPlaneK) * kPlaneSize,
                             block + headerSize, depth.bits);
        side.CompositeDone(plane);
    } else {
        ReduceColor(planes + planeOffset, block + headerSize, depth.bits);
    }
    block[blockSize - 1] = kPanelEnd;

    int result = 0;
    const std::size_t n = outputRaw(block, blockSize);
    if (n != blockSize) {
        fatal(job, depth.writeLog, int(n));
        result = -1;
    }
    free(block);
    return result;
}

/*
 * 'DB32NC()', 'DB64NC()', 'DB128NC()' - One colour block at 32, 64 or 128 levels.
 */

int DB32NC(Job &job, Side &side, int planeOffset, char letter)
{
    return DBColor(job, side, kDepth32, planeOffset, letter);
}
int DB64NC(Job &job, Side &side, int planeOffset, char letter)
{
    return DBColor(job, side, kDepth64, planeOffset, letter);
}
int DB128NC(Job &job, Side &side, int planeOffset, char letter)
{
    return DBColor(job, side, kDepth128, planeOffset, letter);
}

/*
 * 'DBNC()' - Send the blocks of the side; a failed block does not stop the
 * ones after it, a canceled job does: the block in hand is finished, no
 * block is started after it.
 */

void DBNC(Job &job, Side &side, int colourMode, int withBlack, int overlaySide)
{
    const int plane = kPlaneSize;
    int (*colour)(Job &, Side &, int, char) = nullptr;
    switch (colourMode) {
    case 1: colour = DB32NC; break;
    case 2: colour = DB64NC; break;
    case 3: colour = DB128NC; break;
    default: break;
    }
    if (colour) {
        static const char letters[] = {'y', 'm', 'c'};
        for (int p = 0; p < 3; p++) {
            if (JobCanceled()) return;
            colour(job, side, plane * p, letters[p]);
        }
    }
    if (JobCanceled()) return;
    if (withBlack) DB2NC(job, side, plane * 3, "ABP");
    if (JobCanceled()) return;
    if (overlaySide == 1)
        DB2NC(job, side, 0, job.options.OverlayPannel.c_str());
    else if (overlaySide != 0)
        DB2NC(job, side, 0, job.options.OverlayBackPannel.c_str());
}

/*
 * 'OverlayCoverRect()', 'OverlayWindowRect()' - The "OA" rectangles in dots;
 * the option values are in units of 12 dots, multiplied in 64 bits.
 */

OverlayRect OverlayCoverRect(const JobOptions &o)
{
    return {std::int64_t(o.TB) * 12, std::int64_t(o.LB) * 12, std::int64_t(o.BB) * 12,
            std::int64_t(o.RB) * 12};
}

OverlayRect OverlayWindowRect(const JobOptions &o)
{
    return {std::int64_t(o.TW) * 12, std::int64_t(o.LW) * 12, std::int64_t(o.BW) * 12,
            std::int64_t(o.RW) * 12};
}

/*
 * 'DB2NC()' - Build and send one black or overlay panel block.
 */

int DB2NC(Job &job, Side &side, int planeOffset, const char *mode)
{
    auto *block = static_cast<unsigned char *>(malloc(kMonoBlockSize));
    if (!block) {
        fatal(job, "DP2NC Error: Fails malloc... ");
        return -1;
    }
    int result = 0;
    unsigned char *data = block + kMonoHeaderSize;
    if (!strcmp(mode, "ABP")) {
        const unsigned char *planes = side.Planes();
        memcpy(block, kPanelBlack, kMonoHeaderSize);
        ReduceBlack(planes + planeOffset, data, kCardRows);
        block[kMonoBlockSize - 1] = kPanelEnd;
        const std::size_t n = outputRaw(block, kMonoBlockSize);
        if (n != std::size_t(kMonoBlockSize)) {
            fatal(job, "DP2NC Error: Fails fprintf %d... ", int(n));
            result = -1;
        }
    } else {
        const OverlayMode m = OverlayModeOf(mode);
        switch (m) {
        case OverlayMode::Area: debug("DP2NC OA... "); break;
        case OverlayMode::SmartCardIso: debug("DP2NC SCI... "); break;
        case OverlayMode::SmartCardAfnor: debug("DP2NC SCA... "); break;
        case OverlayMode::MagStripe: debug("DP2NC MS... "); break;
        case OverlayMode::Unknown: debug("DP2NC unknown overlay mode: full overlay"); break;
        default: break;
        }
        FillOverlay(data, m, OverlayCoverRect(job.options), OverlayWindowRect(job.options));
        memcpy(block, kPanelOverlay, kMonoHeaderSize);
        block[kMonoBlockSize - 1] = kPanelEnd;
        const std::size_t n = outputRaw(block, kMonoBlockSize);
        if (n != std::size_t(kMonoBlockSize)) {
            fatal(job, "DP2NC Error: Fails fwrite %d... ", int(n));
            result = -1;
        }
    }
    free(block);
    return result;
}

/*
 * 'ConvertRVBtoK()' - Turn the grey plane into the black plane as the
 * TreatementK option asks.
 */

void ConvertRVBtoK(const JobOptions &options, const unsigned char *grey, int size, int a, int b,
                   unsigned char *k)
{
    if (options.TreatementK == "GE")
        GrayToFloyd(grey, k, b, a);
    else if (options.TreatementK == "LM")
        GrayToThreshold(grey, k, size / 5);
}

/*
 * 'KinYMC()' - Composite black into the colour planes still waiting for
 * it: the colour blocks laid it into their plane while they packed it.
 */

void KinYMC(Side &side)
{
    if (side.HasImage() && (side.CompositePending(kPlaneY) || side.CompositePending(kPlaneM) ||
                            side.CompositePending(kPlaneC))) {
        unsigned char *planes = side.PlanesWithBlack();
        for (int p = kPlaneY; p <= kPlaneC; p++)
            if (side.CompositePending(p))
                KinPlane(planes + std::size_t(p) * kPlaneSize,
                         planes + std::size_t(kPlaneK) * kPlaneSize, kPlaneSize);
    }
    for (int p = kPlaneY; p <= kPlaneC; p++)
        side.CompositeDone(p);
}
