/*
 * TovColorPanel.cpp - the colour panel blocks and the block dispatcher.
 */

#include "TovColorPanel.h"
#include "TovMonoPanel.h"

#include <TovCommands.h>
#include "TovGlobals.h"
#include "TovLog.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/*
 * 'PackGroups()' - Eight dots of `bits` bits each into `bits` bytes.
 *
 * The eight bytes are read as one little-endian word, cut to their top
 * bits, and merged in place: neighbouring fields pair up into 16-bit, then
 * 32-bit, then one 64-bit field with the first dot in the top bits, which
 * is stored from its top byte down.
 */

template <int bits> static void PackGroups(const unsigned char *src, unsigned char *dst)
{
    constexpr int shift = 8 - bits;
    constexpr std::uint64_t fieldMask = 0x0101010101010101ull * (0xFFu >> shift);
    for (int g = 0; g < kPlaneSize / 8; g++, src += 8, dst += bits) {
        std::uint64_t x;
        memcpy(&x, src, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        x = (x >> shift) & fieldMask;
        x = ((x & 0x00FF00FF00FF00FFull) << bits) | ((x >> 8) & 0x00FF00FF00FF00FFull);
        x = ((x & 0x0000FFFF0000FFFFull) << (2 * bits)) | ((x >> 16) & 0x0000FFFF0000FFFFull);
        x = ((x & 0xFFFFFFFFull) << (4 * bits)) | (x >> 32);
        /* 8 x bits bits, first dot on top: stored most significant byte first. */
        std::uint64_t word = x << (64 - 8 * bits);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        memcpy(dst, &word, bits);
    }
}

/*
 * 'ReduceColor()' - Quantise and pack one colour plane.
 */

int ReduceColor(const unsigned char *src, unsigned char *dst, int bits)
{
    switch (bits) {
    case 6: PackGroups<6>(src, dst); return kColorData64;
    case 7: PackGroups<7>(src, dst); return kColorData128;
    default: PackGroups<5>(src, dst); return kColorData32;
    }
}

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

static int DBColor(const ColorDepth &depth, int planeOffset, char letter)
{
    const std::size_t headerSize = strlen(depth.header);
    const std::size_t blockSize = headerSize + std::size_t(depth.dataSize) + 1;
    auto *block = static_cast<unsigned char *>(malloc(blockSize));
    if (!block) {
        fatal("%s", depth.mallocLog);
        return -1;
    }
    if (depth.sizeLog) debug(depth.sizeLog, int(blockSize));

    memcpy(block, depth.header, headerSize);
    block[kPanelLetterOffset] = static_cast<unsigned char>(letter);
    ReduceColor(lpMem + planeOffset, block + headerSize, depth.bits);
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
 * stop the ones after it.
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
        colour(0, 'y');
        colour(plane, 'm');
        colour(plane * 2, 'c');
    }
    if (withBlack) DB2NC(plane * 3, "ABP");
    if (overlaySide == 1)
        DB2NC(0, OverlayPannel.c_str());
    else if (overlaySide != 0)
        DB2NC(0, OverlayBackPannel.c_str());
}
