/*
 * TovPanels.cpp - the panel blocks of the side at lpMem: colour, black and
 * overlay blocks built in memory and written whole, the block dispatcher,
 * and the black steps the sequencing applies before it (black conversion,
 * composite black).  The pixel work is done by the imaging kernels.
 */

#include "TovBlack.h"
#include "TovGlobals.h"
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

/* Colour planes (bit n: plane n) still waiting for composite black. */
static unsigned gCompositePending = 0;

namespace
{

/*
 * The colour blocks that the capture of one side image packed, whole
 * (header, data, end byte) so that each is sent in one write, and the
 * planes of that side whose composite black went out in a block but is
 * not laid into the side image yet.
 */
struct PackedSide {
    const unsigned char *side = nullptr;
    unsigned char *block[3] = {}; /* room for the largest depth */
    int bits = 0;                 /* depth of the valid blocks; 0: none valid */
    bool composite = false;       /* packed with black laid in */
    unsigned owed = 0;            /* planes (bit n: plane n) owing composite black */
};

PackedSide gPacked[2]; /* the front and the back */

constexpr std::size_t kLargestBlock = sizeof kPanelColor128 - 1 + kColorData128 + 1;

/* The entry of a side image, or null. */
PackedSide *PackedOf(const unsigned char *side)
{
    for (PackedSide &p : gPacked)
        if (side && p.side == side) return &p;
    return nullptr;
}

/* A valid packed block of the plane at this depth and black mode, or null. */
unsigned char *PackedBlock(int plane, int bits, bool composite)
{
    PackedSide *p = PackedOf(lpMem);
    if (!p || !p->bits || p->bits != bits || p->composite != composite) return nullptr;
    if (!composite && (p->owed & (1u << plane))) return nullptr;
    return p->block[plane];
}

} // namespace

void PlanesChanged()
{
    if (PackedOf(lpMem)) PackedOf(lpMem)->bits = 0;
}

/* Black is laid into the colour planes at lpMem: blocks packed without it no longer match. */
static void BlackLaidIn()
{
    if (PackedOf(lpMem) && !PackedOf(lpMem)->composite) PlanesChanged();
}

void CapturePackingFor(const unsigned char *side, int bits, bool composite, CaptureFused &fused)
{
    fused.bits = 0;
    PackedSide *entry = PackedOf(side);
    /* A free entry, one with blocks first. */
    for (PackedSide &p : gPacked)
        if (!entry && !p.side && p.block[0]) entry = &p;
    for (PackedSide &p : gPacked)
        if (!entry && !p.side) entry = &p;
    if (!entry || !side || bits < 5 || bits > 7) return;
    entry->side = side;
    entry->bits = 0;
    for (int p = 0; p < 3; p++) {
        if (!entry->block[p]) entry->block[p] = static_cast<unsigned char *>(malloc(kLargestBlock));
        if (!entry->block[p]) return;
    }
    const std::size_t header = strlen(bits == 7   ? kPanelColor128
                                      : bits == 6 ? kPanelColor64
                                                  : kPanelColor32);
    fused.bits = bits;
    fused.composite = composite;
    for (int p = 0; p < 3; p++)
        fused.packed[p] = entry->block[p] + header;
}

void CapturedSide(const unsigned char *side, const CaptureFused &fused, bool done)
{
    PackedSide *entry = PackedOf(side);
    if (!entry) return;
    /* The capture wrote new planes: nothing is owed on them. */
    entry->owed = 0;
    entry->bits = done ? fused.bits : 0;
    entry->composite = fused.composite;
}

void SidePlanesNeeded()
{
    SideImageNeeded();
    PackedSide *p = PackedOf(lpMem);
    if (!p || !p->owed) return;
    for (int plane = kPlaneY; plane <= kPlaneC; plane++)
        if (p->owed & (1u << plane))
            KinPlane(lpMem + std::size_t(plane) * kPlaneSize,
                     lpMem + std::size_t(kPlaneK) * kPlaneSize, kPlaneSize);
    p->owed = 0;
    BlackLaidIn();
}

void SideDone(const unsigned char *side)
{
    ForgetKeptPages(side);
    for (PackedSide &p : gPacked)
        if (p.side && (!side || p.side == side)) {
            p.side = nullptr;
            p.bits = 0;
            p.owed = 0;
        }
}

void FreePackedBlocks()
{
    for (PackedSide &p : gPacked) {
        for (unsigned char *&b : p.block) {
            free(b);
            b = nullptr;
        }
        p = PackedSide{};
    }
}

/*
 * 'CompositeBlackLater()', 'CompositeBlackNow()' - Composite black of the
 * side at lpMem: the colour downloads lay it into their plane while they
 * pack it; what is still waiting at the end of the side is laid in then.
 */

void CompositeBlackLater()
{
    gCompositePending = 0x7;
}

void CompositeBlackNow()
{
    if (lpMem && gCompositePending) {
        SidePlanesNeeded();
        BlackLaidIn();
        for (int p = kPlaneY; p <= kPlaneC; p++)
            if (gCompositePending & (1u << p))
                KinPlane(lpMem + std::size_t(p) * kPlaneSize,
                         lpMem + std::size_t(kPlaneK) * kPlaneSize, kPlaneSize);
    }
    gCompositePending = 0;
}

/*
 * 'DBColor()' - Build one colour block in memory and send it in one write.
 */

static int DBColor(const ColorDepth &depth, int planeOffset, char letter)
{
    const std::size_t headerSize = strlen(depth.header);
    const std::size_t blockSize = headerSize + std::size_t(depth.dataSize) + 1;
    const int plane = planeOffset / kPlaneSize;
    const bool whole = planeOffset % kPlaneSize == 0 && plane >= kPlaneY && plane <= kPlaneC;
    const bool pending = whole && (gCompositePending & (1u << plane));

    /* The block the capture packed, when it is this one. */
    if (unsigned char *packed = whole ? PackedBlock(plane, depth.bits, pending) : nullptr) {
        if (depth.sizeLog) debug(depth.sizeLog, int(blockSize));
        memcpy(packed, depth.header, headerSize);
        packed[kPanelLetterOffset] = static_cast<unsigned char>(letter);
        packed[blockSize - 1] = kPanelEnd;
        if (pending) {
            /* Sent with its black; the side image gets it when something reads the planes. */
            PackedOf(lpMem)->owed |= 1u << plane;
            gCompositePending &= ~(1u << plane);
        }
        const std::size_t n = outputRaw(packed, blockSize);
        if (n != blockSize) {
            fatal(depth.writeLog, int(n));
            return -1;
        }
        return 0;
    }

    SidePlanesNeeded();
    auto *block = static_cast<unsigned char *>(malloc(blockSize));
    if (!block) {
        fatal("%s", depth.mallocLog);
        return -1;
    }
    if (depth.sizeLog) debug(depth.sizeLog, int(blockSize));

    memcpy(block, depth.header, headerSize);
    block[kPanelLetterOffset] = static_cast<unsigned char>(letter);
    if (pending) {
        BlackLaidIn();
        ReduceColorComposite(lpMem + planeOffset, lpMem + std::size_t(kPlaneK) * kPlaneSize,
                             block + headerSize, depth.bits);
        gCompositePending &= ~(1u << plane);
    } else {
        ReduceColor(lpMem + planeOffset, block + headerSize, depth.bits);
    }
    block[blockSize - 1] = kPanelEnd;

    int result = 0;
    const std::size_t n = outputRaw(block, blockSize);
    if (n != blockSize) {
        fatal(depth.writeLog, int(n));
        result = -1;
    }
    free(block);
    return result;
}

/*
 * 'DB32NC()', 'DB64NC()', 'DB128NC()' - One colour block at 32, 64 or 128 levels.
 */

int DB32NC(int planeOffset, char letter)
{
    return DBColor(kDepth32, planeOffset, letter);
}
int DB64NC(int planeOffset, char letter)
{
    return DBColor(kDepth64, planeOffset, letter);
}
int DB128NC(int planeOffset, char letter)
{
    return DBColor(kDepth128, planeOffset, letter);
}

/*
 * 'DBNC()' - Send the blocks of the side at lpMem; a failed block does not
 * stop the ones after it, a canceled job does: the block in hand is
 * finished, no block is started after it.
 */

void DBNC(int colourMode, int withBlack, int overlaySide)
{
    const int plane = dwSizeNeeded / 5;
    int (*colour)(int, char) = nullptr;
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
            colour(plane * p, letters[p]);
        }
    }
    if (JobCanceled()) return;
    if (withBlack) DB2NC(plane * 3, "ABP");
    if (JobCanceled()) return;
    if (overlaySide == 1)
        DB2NC(0, OverlayPannel.c_str());
    else if (overlaySide != 0)
        DB2NC(0, OverlayBackPannel.c_str());
}

/*
 * 'OverlayCoverRect()', 'OverlayWindowRect()' - The "OA" rectangles in dots;
 * the option values are in units of 12 dots, multiplied in 64 bits.
 */

OverlayRect OverlayCoverRect()
{
    return {std::int64_t(TB) * 12, std::int64_t(LB) * 12, std::int64_t(BB) * 12,
            std::int64_t(RB) * 12};
}

OverlayRect OverlayWindowRect()
{
    return {std::int64_t(TW) * 12, std::int64_t(LW) * 12, std::int64_t(BW) * 12,
            std::int64_t(RW) * 12};
}

/*
 * 'DB2NC()' - Build and send one black or overlay panel block.
 */

int DB2NC(int planeOffset, const char *mode)
{
    auto *block = static_cast<unsigned char *>(malloc(kMonoBlockSize));
    if (!block) {
        fatal("DP2NC Error: Fails malloc... ");
        return -1;
    }
    int result = 0;
    unsigned char *data = block + kMonoHeaderSize;
    if (!strcmp(mode, "ABP")) {
        SidePlanesNeeded();
        memcpy(block, kPanelBlack, kMonoHeaderSize);
        ReduceBlack(lpMem + planeOffset, data, kCardRows);
        block[kMonoBlockSize - 1] = kPanelEnd;
        const std::size_t n = outputRaw(block, kMonoBlockSize);
        if (n != std::size_t(kMonoBlockSize)) {
            fatal("DP2NC Error: Fails fprintf %d... ", int(n));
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
        FillOverlay(data, m, OverlayCoverRect(), OverlayWindowRect());
        memcpy(block, kPanelOverlay, kMonoHeaderSize);
        block[kMonoBlockSize - 1] = kPanelEnd;
        const std::size_t n = outputRaw(block, kMonoBlockSize);
        if (n != std::size_t(kMonoBlockSize)) {
            fatal("DP2NC Error: Fails fwrite %d... ", int(n));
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

void ConvertRVBtoK(const unsigned char *grey, int size, int a, int b, unsigned char *k)
{
    if (TreatementK == "GE")
        GrayToFloyd(grey, k, b, a);
    else if (TreatementK == "LM")
        GrayToThreshold(grey, k, size / 5);
}

/*
 * 'KinYMC()' - Composite black over the side image at lpMem.
 */

void KinYMC(int a, int b)
{
    const long long n = std::min<long long>((long long)a * b, kPlaneSize);
    if (!lpMem || n <= 0) return;
    SidePlanesNeeded();
    BlackLaidIn();
    KinYMCPlanes(lpMem + std::size_t(kPlaneY) * kPlaneSize,
                 lpMem + std::size_t(kPlaneM) * kPlaneSize,
                 lpMem + std::size_t(kPlaneC) * kPlaneSize,
                 lpMem + std::size_t(kPlaneK) * kPlaneSize, int(n));
}
