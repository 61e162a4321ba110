/*
 * TovPack.cpp - packing of the planes into panel data.
 */

#include "TovPack.h"
#include "TovBlack.h"

#include <TovCard.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "TovSimd.h"

#if TOV_SIMD_X86
#include <immintrin.h>
#endif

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

#if TOV_SIMD_X86
/*
 * 'PackDotsAvx2()' - AVX2: the same merge on four groups a register, one
 * group per 64-bit lane, with the black dots laid in (k, unless null) as
 * they are loaded.  The values' top bits are kept where they are, so each
 * is 2^shift times its field, and the first two steps are multiply-adds by
 * negative weights (the only ones of 2^bits and 1 that a signed byte
 * holds): each pair becomes -2^shift (first << bits | second), each pair
 * of pairs 2^shift (first << 2 x bits | second), at most 2^15 - 2 and
 * 2^29.  The third step multiplies the first half of a lane by
 * 2^(4 x bits - shift) into the whole lane and lays in the second half
 * shifted down by 32 + shift.  A byte shuffle then stores each lane's
 * 8 x bits bits top byte first and packs the two groups of each half
 * together.  The last groups, for which a round's loads and stores would
 * reach past the run, are copied into a buffer, packed there the same way,
 * and copied out.
 */

template <int bits>
TOV_TARGET_AVX2 static void PackDotsAvx2(const unsigned char *src, const unsigned char *k,
                                         unsigned char *dst, std::size_t groups)
{
    constexpr int shift = 8 - bits;
    alignas(16) signed char order[16];
    for (int i = 0; i < 16; i++)
        order[i] = static_cast<signed char>(i < bits       ? bits - 1 - i
                                            : i < 2 * bits ? 8 + bits - 1 - (i - bits)
                                                           : -128);
    const __m256i reorder =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(order)));
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xFF << shift));
    const __m256i byPairs = _mm256_set1_epi16(short(-(1 << bits))); /* bytes -2^bits, -1 */
    const __m256i byQuads = _mm256_set1_epi32(-(1 << (2 * bits)));  /* words -2^2bits, -1 */
    const __m256i byHalves = _mm256_set1_epi64x(1ll << (4 * bits - shift));
    /* Four groups: 32 dots in, 4 x bits bytes out in two 16-byte stores. */
    auto round = [&](const unsigned char *in, const unsigned char *black,
                     unsigned char *out) TOV_TARGET_AVX2 {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        if (black)
            x = _mm256_or_si256(x, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(black)));
        x = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_and_si256(x, top), byPairs), byQuads);
        x = _mm256_or_si256(_mm256_mul_epu32(x, byHalves), _mm256_srli_epi64(x, 32 + shift));
        x = _mm256_shuffle_epi8(x, reorder);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * bits),
                         _mm256_extracti128_si256(x, 1));
    };
    /* Two rounds a turn of the loop, one loop with black and one without. */
    std::size_t g = 0;
    if (k)
        for (; g + 12 <= groups; g += 8) {
            round(src + 8 * g, k + 8 * g, dst + g * bits);
            round(src + 8 * g + 32, k + 8 * g + 32, dst + g * bits + 4 * bits);
        }
    else
        for (; g + 12 <= groups; g += 8) {
            round(src + 8 * g, nullptr, dst + g * bits);
            round(src + 8 * g + 32, nullptr, dst + g * bits + 4 * bits);
        }
    for (; g + 8 <= groups; g += 4)
        round(src + 8 * g, k ? k + 8 * g : nullptr, dst + g * bits);
    if (g < groups) {
        const std::size_t n = groups - g; /* at most 7 */
        alignas(32) unsigned char in[64] = {}, black[64] = {}, out[64];
        memcpy(in, src + 8 * g, 8 * n);
        if (k) memcpy(black, k + 8 * g, 8 * n);
        round(in, k ? black : nullptr, out);
        round(in + 32, k ? black + 32 : nullptr, out + 4 * bits);
        memcpy(dst + g * bits, out, n * bits);
    }
}
#endif

#if TOV_SIMD_X86
/*
 * 'PackDotsAvx512()' - AVX-512: eight groups a register, with the black
 * dots laid in (k) while they are loaded.  The same merge as the AVX2
 * variant, then one byte permutation gathers each group's `bits` bytes,
 * top byte first, into 8 x bits bytes stored under a mask;
 * the tail is loaded and stored under masks as well.
 */

/*
 * A shift of 64-bit lanes as a vector operation: GCC 12's intrinsic for it
 * warns of an uninitialised value of its own.
 */
typedef unsigned long long V8u __attribute__((vector_size(64)));
TOV_TARGET_AVX512 inline __m512i Shr64(__m512i x, int n)
{
    return __m512i(V8u(x) >> n);
}

/* Output byte o of eight packed groups is byte bits - 1 - o % bits of the group o / bits. */
template <int bits> struct PackOrder {
    alignas(64) unsigned char at[64] = {};
    constexpr PackOrder()
    {
        for (int o = 0; o < 8 * bits; o++)
            at[o] = static_cast<unsigned char>(8 * (o / bits) + bits - 1 - o % bits);
    }
};
template <int bits> constexpr PackOrder<bits> kPackOrder{};

template <int bits>
TOV_TARGET_AVX512 static void PackDotsAvx512(const unsigned char *src, const unsigned char *k,
                                             unsigned char *dst, std::size_t groups)
{
    constexpr int shift = 8 - bits;
    const __m512i gather = _mm512_load_si512(kPackOrder<bits>.at);
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xFF << shift));
    const __m512i byPairs = _mm512_set1_epi16(short(-(1 << bits)));
    const __m512i byQuads = _mm512_set1_epi32(-(1 << (2 * bits)));
    const __m512i byHalves = _mm512_set1_epi64(1ll << (4 * bits - shift));
    auto pack = [&](__m512i x) TOV_TARGET_AVX512 {
        x = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_and_si512(x, top), byPairs), byQuads);
        x = _mm512_or_si512(_mm512_maskz_mul_epu32(__mmask8(~0), x, byHalves),
                            Shr64(x, 32 + shift));
        return _mm512_maskz_permutexvar_epi8(~__mmask64(0), gather, x);
    };
    /*
     * Whole stores while the output goes on for 64 - 8 x bits bytes past a
     * round's own (the rounds after it overwrite them); the last rounds
     * store under a mask, so nothing past the output changes.
     */
    std::size_t g = 0;
    for (; g + 8 <= groups && (groups - g - 8) * bits >= std::size_t(64 - 8 * bits);
         g += 8, src += 64, dst += 8 * bits) {
        __m512i x = _mm512_loadu_si512(src);
        if (k) {
            x = _mm512_or_si512(x, _mm512_loadu_si512(k));
            k += 64;
        }
        _mm512_storeu_si512(dst, pack(x));
    }
    for (; g < groups; g += 8, src += 64, dst += 8 * bits) {
        const std::size_t n = std::min<std::size_t>(8, groups - g);
        const __mmask64 in = n == 8 ? ~__mmask64(0) : (__mmask64(1) << (8 * n)) - 1;
        const __mmask64 out = (__mmask64(1) << (bits * n)) - 1;
        __m512i x = _mm512_maskz_loadu_epi8(in, src);
        if (k) {
            x = _mm512_or_si512(x, _mm512_maskz_loadu_epi8(in, k));
            k += 64;
        }
        _mm512_mask_storeu_epi8(dst, out, pack(x));
    }
}
#endif

/*
 * 'PackRun()' - Groups of eight dots at the machine's level, with the
 * black dots laid in first unless k is null (src is not changed).
 */

template <int bits>
static void PackRun(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                    std::size_t groups)
{
#if TOV_SIMD_X86
    if (TovSimdAtLeast(TovSimd::Avx512)) {
        PackDotsAvx512<bits>(src, k, dst, groups);
        return;
    }
    if (TovSimdAtLeast(TovSimd::Avx2)) {
        PackDotsAvx2<bits>(src, k, dst, groups);
        return;
    }
#endif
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

/* Bit order of a byte reversed: the first dot of eight becomes the top bit. */
static const unsigned char *ReversedBits()
{
    static unsigned char table[256];
    static bool ready = false;
    if (!ready) {
        for (int v = 0; v < 256; v++) {
            unsigned char r = 0;
            for (int b = 0; b < 8; b++)
                if (v & (1 << b)) r = static_cast<unsigned char>(r | (0x80 >> b));
            table[v] = r;
        }
        ready = true;
    }
    return table;
}

/*
 * 'ReduceBlack()' - One bit per dot, set where the dot is full black (255).
 */

#if TOV_SIMD_X86
/*
 * 'ReduceBlackAvx2()' - 32 dots a round: the comparison with 255, each
 * group of eight reversed by a byte shuffle, so that the sign bits come out
 * first dot on top; bytes i to bytes - 1 are left to the caller.
 */

TOV_TARGET_AVX2 static std::size_t ReduceBlackAvx2(const unsigned char *src, unsigned char *dst,
                                                   std::size_t bytes)
{
    const __m256i full = _mm256_set1_epi8(char(0xFF));
    const __m256i reverse = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                            9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 8 * i));
        const __m256i black = _mm256_shuffle_epi8(_mm256_cmpeq_epi8(v, full), reverse);
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(black));
        memcpy(dst + i, &mask, 4); /* little-endian: byte i first */
    }
    return i;
}
#endif

int ReduceBlack(const unsigned char *src, unsigned char *dst, int rows)
{
    const std::size_t dots = rows > 0 ? std::size_t(rows) * kCardCols : 0;
    const std::size_t bytes = dots / 8;
    const unsigned char *rev = ReversedBits();
    std::size_t i = 0;
#if TOV_SIMD_X86
    if (TovSimdAtLeast(TovSimd::Avx2)) i = ReduceBlackAvx2(src, dst, bytes);
    /* Sixteen dots at a time: compare with 255, take the byte signs as bits. */
    const __m128i full = _mm_set1_epi8(char(0xFF));
    for (; i + 2 <= bytes; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8 * i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, full)));
        dst[i] = rev[mask & 0xFF];
        dst[i + 1] = rev[mask >> 8];
    }
#endif
    for (; i < bytes; i++) {
        unsigned char b = 0;
        for (int j = 0; j < 8; j++)
            if (src[8 * i + j] == 255) b = static_cast<unsigned char>(b | (0x80 >> j));
        dst[i] = b;
    }
    return int(bytes);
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
