/*
 * TovPack.cpp - packing of the planes into panel data.  The packing loops
 * are called through the dispatch table (TovKernels.h); the plain ones are
 * here, the others in TovPackSse2.cpp, TovPackAvx2.cpp and
 * TovPackAvx512.cpp.
 */

#include "TovPack.h"
#include "TovBlack.h"
#include "TovKernels.h"

#include <TovCard.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>

/*
 * 'PackGroups()' - Eight dots of `bits` bits each into `bits` bytes.
 *
 * The eight bytes are read as one little-endian word, cut to their top
 * bits, and merged in place: neighbouring fields pair up into 16-bit, then
 * 32-bit, then one 64-bit field with the first dot in the top bits, which
 * is stored from its top byte down.
 */

template <int bits> static void PackGroups(const unsigned char *src, unsigned char *dst, int groups)
{
    constexpr int shift = 8 - bits;
    constexpr std::uint64_t fieldMask = 0x0101010101010101ull * (0xFFu >> shift);
    for (int g = 0; g < groups; g++, src += 8, dst += bits) {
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
 * 'PackRunPlain()' - Groups of eight dots, with the black dots laid in
 * first unless k is null (src is not changed).
 */

template <int bits>
static void PackRunPlain(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                         std::size_t groups)
{
    if (!k) {
        PackGroups<bits>(src, dst, int(groups));
        return;
    }
    /* Black laid into a copy a chunk at a time, in the first-level cache. */
    alignas(32) unsigned char merged[1024];
    for (std::size_t g = 0; g < groups; g += sizeof merged / 8) {
        const std::size_t n = std::min(sizeof merged / 8, groups - g);
        memcpy(merged, src + 8 * g, 8 * n);
        KinPlane(merged, k + 8 * g, int(8 * n));
        PackGroups<bits>(merged, dst + g * bits, int(n));
    }
}

/*
 * 'PackRun()' - Groups of eight dots at the level's packing, black laid in
 * first unless k is null.
 */

template <int bits>
static void PackRun(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                    std::size_t groups)
{
    Kernels().packDots[bits - 5](src, k, dst, groups);
}

/*
 * 'PackComposite()' - Composite black and packing of one plane, a chunk
 * at a time, so the packing reads each merged chunk while it is in the
 * first-level cache.
 */

template <int bits>
static void PackComposite(unsigned char *plane, const unsigned char *k, unsigned char *dst)
{
    constexpr int chunk = 8192; /* dots, a multiple of 8: 8 KB of the plane and of black */
    for (int i = 0; i < kPlaneSize; i += chunk) {
        const int n = std::min(chunk, kPlaneSize - i);
        KinPlane(plane + i, k + i, n);
        PackRun<bits>(plane + i, nullptr, dst + std::size_t(i) / 8 * bits, std::size_t(n) / 8);
    }
}

/*
 * 'ReduceColorComposite()' - ReduceColor of the plane with the black plane
 * laid into it first (plane |= k, kept), in one pass.
 */

int ReduceColorComposite(unsigned char *plane, const unsigned char *k, unsigned char *dst, int bits)
{
    switch (bits) {
    case 6: PackComposite<6>(plane, k, dst); return kColorData64;
    case 7: PackComposite<7>(plane, k, dst); return kColorData128;
    default: PackComposite<5>(plane, k, dst); return kColorData32;
    }
}

/*
 * 'PackDots()' - Pack a run of dots, with black laid in first when k is
 * given.
 */

void PackDots(const unsigned char *src, const unsigned char *k, unsigned char *dst, int dots,
              int bits)
{
    const std::size_t groups = dots > 0 ? std::size_t(dots) / 8 : 0;
    switch (bits) {
    case 6: PackRun<6>(src, k, dst, groups); break;
    case 7: PackRun<7>(src, k, dst, groups); break;
    default: PackRun<5>(src, k, dst, groups); break;
    }
}

/*
 * 'ReduceColor()' - Quantise and pack one colour plane.
 */

int ReduceColor(const unsigned char *src, unsigned char *dst, int bits)
{
    switch (bits) {
    case 6: PackRun<6>(src, nullptr, dst, kPlaneSize / 8); return kColorData64;
    case 7: PackRun<7>(src, nullptr, dst, kPlaneSize / 8); return kColorData128;
    default: PackRun<5>(src, nullptr, dst, kPlaneSize / 8); return kColorData32;
    }
}

/*
 * 'ReduceBlack()' - One bit per dot, set where the dot is full black (255).
 */

int ReduceBlack(const unsigned char *src, unsigned char *dst, int rows)
{
    const std::size_t dots = rows > 0 ? std::size_t(rows) * kCardCols : 0;
    const std::size_t bytes = dots / 8;
    Kernels().reduceBlack(src, dst, bytes);
    return int(bytes);
}

/*
 * 'ReduceBlackPlainFrom()' - Bytes [from, bytes) of the black panel, dot
 * by dot.
 */

void ReduceBlackPlainFrom(const unsigned char *src, unsigned char *dst, std::size_t from,
                          std::size_t bytes)
{
    for (std::size_t i = from; i < bytes; i++) {
        unsigned char b = 0;
        for (int j = 0; j < 8; j++)
            if (src[8 * i + j] == 255) b = static_cast<unsigned char>(b | (0x80 >> j));
        dst[i] = b;
    }
}

/*
 * 'PanelRect()' - Set or clear a rectangle of bits, row by row, keeping the
 * bits outside it in the bytes at its edges.
 */

void PanelRect(unsigned char *data, const OverlayRect &rect, bool cover)
{
    static const unsigned char before[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    const std::int64_t r0 = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t r1 = std::min<std::int64_t>(rect.right, kCardRows - 1);
    const std::int64_t c0 = std::clamp<std::int64_t>(kCardCols - rect.bottom, 0, kCardCols);
    const std::int64_t c1 = std::clamp<std::int64_t>(kCardCols - rect.top, 0, kCardCols);
    if (c1 <= c0) return;
    for (std::int64_t r = r0; r <= r1; r++) {
        const std::int64_t s = r * kCardCols + c0; /* first bit */
        const std::int64_t e = r * kCardCols + c1; /* end bit, not included */
        const std::int64_t sb = s / 8, eb = (e - 1) / 8;
        unsigned char keep;
        if (sb == eb) {
            /* Bits before s and from e on keep their value. */
            keep = static_cast<unsigned char>(before[s % 8] | (e % 8 ? ~before[e % 8] : 0));
            data[sb] = static_cast<unsigned char>(cover ? data[sb] | ~keep : data[sb] & keep);
            continue;
        }
        const unsigned char head = before[s % 8];
        data[sb] = static_cast<unsigned char>(cover ? data[sb] | ~head : data[sb] & head);
        if (eb > sb + 1) memset(data + sb + 1, cover ? 0xFF : 0x00, std::size_t(eb - sb - 1));
        const unsigned char tail = static_cast<unsigned char>(e % 8 ? ~before[e % 8] : 0);
        data[eb] = static_cast<unsigned char>(cover ? data[eb] | ~tail : data[eb] & tail);
    }
}

/*
 * 'OverlayModeOf()' - The coverage mode an overlay option names.
 */

OverlayMode OverlayModeOf(const char *mode)
{
    if (!strcmp(mode, "NO")) return OverlayMode::No;
    if (!strcmp(mode, "FO")) return OverlayMode::Full;
    if (!strcmp(mode, "OA")) return OverlayMode::Area;
    if (!strcmp(mode, "SCI")) return OverlayMode::SmartCardIso;
    if (!strcmp(mode, "SCA")) return OverlayMode::SmartCardAfnor;
    if (!strcmp(mode, "MS")) return OverlayMode::MagStripe;
    return OverlayMode::Unknown;
}

/* The holes of the fixed modes: top, left, bottom, right in dots. */
static constexpr OverlayRect kSmartCardIso{106, 71, 319, 307};
static constexpr OverlayRect kSmartCardAfnor{177, 71, 354, 283};
static constexpr OverlayRect kMagStripe{60, 0, 216, 1015};

/*
 * 'FillOverlay()' - The overlay panel's bits for a coverage mode.
 */

void FillOverlay(unsigned char *data, OverlayMode mode, const OverlayRect &cover,
                 const OverlayRect &window)
{
    switch (mode) {
    case OverlayMode::No: memset(data, 0x00, kMonoDataSize); break;
    case OverlayMode::Area:
        memset(data, 0x00, kMonoDataSize);
        PanelRect(data, cover, true);
        PanelRect(data, window, false);
        break;
    case OverlayMode::SmartCardIso:
        memset(data, 0xFF, kMonoDataSize);
        PanelRect(data, kSmartCardIso, false);
        break;
    case OverlayMode::SmartCardAfnor:
        memset(data, 0xFF, kMonoDataSize);
        PanelRect(data, kSmartCardAfnor, false);
        break;
    case OverlayMode::MagStripe:
        memset(data, 0xFF, kMonoDataSize);
        PanelRect(data, kMagStripe, false);
        break;
    case OverlayMode::Full:
    case OverlayMode::Unknown: memset(data, 0xFF, kMonoDataSize); break;
    }
}

/* ---- The plain variants ---- */

static void ReduceBlackPlain(const unsigned char *src, unsigned char *dst, std::size_t bytes)
{
    ReduceBlackPlainFrom(src, dst, 0, bytes);
}

void FillPackPlain(KernelTable &t)
{
    t.packDots[0] = PackRunPlain<5>;
    t.packDots[1] = PackRunPlain<6>;
    t.packDots[2] = PackRunPlain<7>;
    t.reduceBlack = ReduceBlackPlain;
}
