/*
 * TovSharpen.cpp - the 5 x 5 sharpening of one plane of the side image.
 */

#include "TovSharpen.h"
#include "TovSimd.h"

#include <TovCard.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if TOV_SIMD_X86
#include <immintrin.h>

#endif

const int SharpenPattern2[5][5] = {{-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, 49, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1}};

/*
 * 'SharpenDot()' - One interior dot: (50 x centre - box) / 25, clamped.
 */

static inline unsigned char SharpenDot(int centre, int box)
{
    const int v = (50 * centre - box) / 25;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

/*
 * The column sums by pairs of dots.  Pair i is dots 2i and 2i + 1 (the
 * last pair of an odd row has dot 2i only); cs holds the sums of the even
 * dots, E[i], and from SharpenPairStride(w) on those of the pairs, P[i].
 * The box of a dot then takes three sums, two of them of pairs:
 *
 *   dot 2i:     P[i - 1] + P[i] + E[i + 1]
 *   dot 2i + 1: P[i - 1] - E[i - 1] + P[i] + P[i + 1]
 *
 * and the even and odd dots of a register of bytes are its 16-bit words'
 * low and high halves, so no unpacking is needed on the way in, and one
 * byte shuffle puts the results back in order.  All values fit 16 bits
 * (E <= 1275, P <= 2550, box <= 6375, 50 x 255 = 12750).
 */

namespace
{

struct PairSums {
    std::int16_t *e, *p;
    PairSums(std::int16_t *cs, std::size_t w) : e(cs), p(cs + SharpenPairStride(w)) {}
};

} // namespace

/* The pairs from i on, one row down, one pair at a time. */
static void MovePairsTail(PairSums s, const unsigned char *enter, const unsigned char *leave,
                          std::size_t i, std::size_t w)
{
    for (; 2 * i < w; i++) {
        const int even = enter[2 * i] - leave[2 * i];
        const int odd = 2 * i + 1 < w ? enter[2 * i + 1] - leave[2 * i + 1] : 0;
        s.e[i] = std::int16_t(s.e[i] + even);
        s.p[i] = std::int16_t(s.p[i] + even + odd);
    }
}

/* Dots [x, w - 2) from the sums, one at a time. */
static void SharpenDotsTail(PairSums s, const unsigned char *centre, unsigned char *dst,
                            std::size_t x, std::size_t w)
{
    for (; x + 2 < w; x++) {
        const std::size_t i = x / 2;
        const int box = x % 2 ? s.p[i - 1] - s.e[i - 1] + s.p[i] + s.p[i + 1]
                              : s.p[i - 1] + s.p[i] + s.e[i + 1];
        dst[x] = SharpenDot(centre[x], box);
    }
}

#if TOV_SIMD_X86
/*
 * 'MovePairsSse2()' - The sums one row down from pair i on, eight pairs a
 * register, then four, then one at a time.
 */

static inline __attribute__((always_inline)) void MovePairsSse2(PairSums s,
                                                                const unsigned char *enter,
                                                                const unsigned char *leave,
                                                                std::size_t i, std::size_t w)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    auto step = [&](__m128i en, __m128i lv, std::size_t n) {
        const __m128i ee = _mm_and_si128(en, low), le = _mm_and_si128(lv, low);
        const __m128i pe = _mm_add_epi16(ee, _mm_srli_epi16(en, 8));
        const __m128i pl = _mm_add_epi16(le, _mm_srli_epi16(lv, 8));
        auto *e = reinterpret_cast<__m128i *>(s.e + i);
        auto *p = reinterpret_cast<__m128i *>(s.p + i);
        if (n == 8) {
            _mm_storeu_si128(e, _mm_add_epi16(_mm_loadu_si128(e), _mm_sub_epi16(ee, le)));
            _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), _mm_sub_epi16(pe, pl)));
        } else {
            _mm_storel_epi64(e, _mm_add_epi16(_mm_loadl_epi64(e), _mm_sub_epi16(ee, le)));
            _mm_storel_epi64(p, _mm_add_epi16(_mm_loadl_epi64(p), _mm_sub_epi16(pe, pl)));
        }
        i += n;
    };
    auto at = [](const unsigned char *row, std::size_t i) {
        return reinterpret_cast<const __m128i *>(row + 2 * i);
    };
    while (2 * i + 16 <= w)
        step(_mm_loadu_si128(at(enter, i)), _mm_loadu_si128(at(leave, i)), 8);
    if (2 * i + 8 <= w) step(_mm_loadl_epi64(at(enter, i)), _mm_loadl_epi64(at(leave, i)), 4);
    MovePairsTail(s, enter, leave, i, w);
}

/*
 * 'SharpenRowSse2()' - The interior dots, eight pairs a register.
 */

static void SharpenRowSse2(PairSums s, const unsigned char *centre, unsigned char *dst,
                           std::size_t w)
{
    const std::size_t pairs = SharpenPairs(w);
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i fifty = _mm_set1_epi16(50);
    asm("" : "+x"(fifty)); /* one multiplication, not the five shifts and adds it would become */
    const __m128i div25 = _mm_set1_epi16(short(41944));
    auto at = [](const std::int16_t *v) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
    };
    /* (s x 41944) >> 20 is s / 25 for 0 <= s <= 12750; a negative numerator clamps to 0. */
    auto dots = [&](__m128i c, __m128i box) {
        return _mm_srli_epi16(
            _mm_mulhi_epu16(_mm_subs_epu16(_mm_mullo_epi16(c, fifty), box), div25), 4);
    };
    std::size_t i = 1;
    for (; i + 8 < pairs && 2 * i + 16 <= w; i += 8) {
        const __m128i before = _mm_add_epi16(at(s.p + i - 1), at(s.p + i));
        const __m128i boxEven = _mm_add_epi16(before, at(s.e + i + 1));
        const __m128i boxOdd =
            _mm_sub_epi16(_mm_add_epi16(before, at(s.p + i + 1)), at(s.e + i - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(centre + 2 * i));
        const __m128i packed = _mm_packus_epi16(dots(_mm_and_si128(c, low), boxEven),
                                                dots(_mm_srli_epi16(c, 8), boxOdd));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i),
                         _mm_unpacklo_epi8(packed, _mm_unpackhi_epi64(packed, packed)));
    }
    SharpenDotsTail(s, centre, dst, 2 * i, w);
}

/*
 * Byte order that puts the results of a 16-byte lane back in order: its
 * saturating pack holds the even dots' results in bytes 0 to 7, the odd
 * dots' in 8 to 15.
 */
alignas(16) constexpr signed char kEvenOdd[16] = {0, 8,  1, 9,  2, 10, 3, 11,
                                                  4, 12, 5, 13, 6, 14, 7, 15};

/*
 * 'MovePairsAvx2()', 'SharpenRowAvx2()' - Sixteen pairs a register.  The
 * row is worked out in rounds from pair 1; the last round ends at the last
 * pair but one and does some pairs again.
 */

TOV_TARGET_AVX2 static inline __attribute__((always_inline)) void
MovePairsAvx2(PairSums s, const unsigned char *enter, const unsigned char *leave, std::size_t w)
{
    const __m256i low = _mm256_set1_epi16(0xFF), ones = _mm256_set1_epi8(1);
    std::size_t i = 0;
    for (; 2 * i + 32 <= w; i += 16) {
        const __m256i en = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(enter + 2 * i));
        const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(leave + 2 * i));
        auto *e = reinterpret_cast<__m256i *>(s.e + i);
        auto *p = reinterpret_cast<__m256i *>(s.p + i);
        _mm256_storeu_si256(e, _mm256_add_epi16(_mm256_loadu_si256(e),
                                                _mm256_sub_epi16(_mm256_and_si256(en, low),
                                                                 _mm256_and_si256(lv, low))));
        _mm256_storeu_si256(p, _mm256_add_epi16(_mm256_loadu_si256(p),
                                                _mm256_sub_epi16(_mm256_maddubs_epi16(en, ones),
                                                                 _mm256_maddubs_epi16(lv, ones))));
    }
    MovePairsSse2(s, enter, leave, i, w);
}

TOV_TARGET_AVX2 static inline __m256i At(const void *v)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(v));
}

/* The results of 16 dots from 50 x their centres and their boxes, as in SharpenRowSse2. */
TOV_TARGET_AVX2 static inline __m256i DotsAvx2(__m256i c50, __m256i box, __m256i div25)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_subs_epu16(c50, box), div25), 4);
}

TOV_TARGET_AVX2 static inline __attribute__((always_inline)) void
SharpenRowAvx2(PairSums s, const unsigned char *centre, unsigned char *dst, std::size_t w)
{
    const std::size_t pairs = SharpenPairs(w);
    if (pairs < 18) {
        SharpenRowSse2(s, centre, dst, w);
        return;
    }
    const __m256i fiftyEven = _mm256_set1_epi16(50), fiftyOdd = _mm256_set1_epi16(50 << 8);
    const __m256i div25 = _mm256_set1_epi16(short(41944));
    const __m256i interleave =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kEvenOdd)));
    for (std::size_t i = 1;; i += 16) {
        if (i + 17 > pairs) i = pairs - 17;
        const __m256i before = _mm256_add_epi16(At(s.p + i - 1), At(s.p + i));
        const __m256i boxEven = _mm256_add_epi16(before, At(s.e + i + 1));
        const __m256i boxOdd =
            _mm256_sub_epi16(_mm256_add_epi16(before, At(s.p + i + 1)), At(s.e + i - 1));
        const __m256i c = At(centre + 2 * i);
        const __m256i packed =
            _mm256_packus_epi16(DotsAvx2(_mm256_maddubs_epi16(c, fiftyEven), boxEven, div25),
                                DotsAvx2(_mm256_maddubs_epi16(c, fiftyOdd), boxOdd, div25));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 2 * i),
                            _mm256_shuffle_epi8(packed, interleave));
        if (i + 17 >= pairs) break;
    }
}

/*
 * 'SharpenMovedAvx512()' - The sums one row down and the row worked out
 * in one pass, 32 pairs a register.  The sums of 32 pairs are loaded,
 * moved and stored as one register, and the sums of the pairs before and
 * after come from that register and its neighbours by word permutations:
 * loading them at other offsets would read sums just stored in two pieces,
 * which the processor cannot pass on from its store buffer.  The last
 * register of a row is loaded and stored under masks.  Dots 0, 1, w - 2
 * and w - 1 get no sharpened value (the caller copies them).
 */

/* Word indices of the pair before (from the register before and this one) and after. */
struct ShiftIndex {
    alignas(64) short before[32], after[32];
    constexpr ShiftIndex()
    {
        for (int i = 0; i < 32; i++) {
            before[i] = static_cast<short>(32 + i - 1);
            after[i] = static_cast<short>(i + 1);
        }
    }
};
constexpr ShiftIndex kShift{};

/* The mask of the dots of a partial chunk k. */
inline __mmask64 DotMask(std::size_t k, std::size_t w)
{
    return (__mmask64(1) << (w - 64 * k)) - 1;
}

/* Chunk k of a row's bytes: a whole one, or under a mask, none past the row. */
TOV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i
RowBytes(const unsigned char *row, std::size_t k, std::size_t w, bool whole)
{
    if (whole) return _mm512_loadu_si512(row + 64 * k);
    return _mm512_maskz_loadu_epi8(DotMask(k, w), row + 64 * k);
}

/* The mask of the pairs of a partial chunk k: all 32 when only its last dot is missing. */
inline __mmask32 PairMask(std::size_t k, std::size_t pairs)
{
    return __mmask32((std::uint64_t(1) << (pairs - 32 * k)) - 1);
}

/*
 * Chunk k of the even and pair sums into e and p, moved one row down and
 * stored back when move is set.  Past the row's last chunk: zero.
 */
template <bool move>
TOV_TARGET_AVX512 __attribute__((always_inline)) inline void
MovedChunk(PairSums s, const unsigned char *enter, const unsigned char *leave, std::size_t k,
           std::size_t w, bool whole, __m512i &e, __m512i &p)
{
    const std::size_t pairs = SharpenPairs(w);
    if (32 * k >= pairs) {
        e = p = _mm512_setzero_si512();
        return;
    }
    std::int16_t *ek = s.e + 32 * k, *pk = s.p + 32 * k;
    const __mmask32 m = whole ? ~__mmask32(0) : PairMask(k, pairs);
    e = whole ? _mm512_loadu_si512(ek) : _mm512_maskz_loadu_epi16(m, ek);
    p = whole ? _mm512_loadu_si512(pk) : _mm512_maskz_loadu_epi16(m, pk);
    if constexpr (move) {
        const __m512i low = _mm512_set1_epi16(0xFF), ones = _mm512_set1_epi8(1);
        const __m512i en = RowBytes(enter, k, w, whole), lv = RowBytes(leave, k, w, whole);
        e = _mm512_add_epi16(
            e, _mm512_sub_epi16(_mm512_and_si512(en, low), _mm512_and_si512(lv, low)));
        p = _mm512_add_epi16(
            p, _mm512_sub_epi16(_mm512_maddubs_epi16(en, ones), _mm512_maddubs_epi16(lv, ones)));
        if (whole) {
            _mm512_storeu_si512(ek, e);
            _mm512_storeu_si512(pk, p);
        } else {
            _mm512_mask_storeu_epi16(ek, m, e);
            _mm512_mask_storeu_epi16(pk, m, p);
        }
    }
}

template <bool move>
TOV_TARGET_AVX512 __attribute__((always_inline)) inline void
SharpenMovedAvx512Body(PairSums s, const unsigned char *enter, const unsigned char *leave,
                       const unsigned char *centre, unsigned char *out, std::size_t w)
{
    const std::size_t pairs = SharpenPairs(w);
    /* Whole: 64 dots (an odd row's last chunk can have all its pairs, not all dots). */
    const std::size_t chunks = (pairs + 31) / 32, wholeChunks = w / 64;
    const __m512i before = _mm512_load_si512(kShift.before),
                  after = _mm512_load_si512(kShift.after);
    const __m512i fiftyEven = _mm512_set1_epi16(50), fiftyOdd = _mm512_set1_epi16(50 << 8);
    const __m512i div25 = _mm512_set1_epi16(short(41944));
    const __m512i interleave = _mm512_maskz_broadcast_i32x4(
        __mmask16(~0), _mm_load_si128(reinterpret_cast<const __m128i *>(kEvenOdd)));
    /* The sums of chunks k - 1, k and k + 1. */
    __m512i ePrev = _mm512_setzero_si512(), pPrev = _mm512_setzero_si512(), eCur, pCur, eNext,
            pNext;
    MovedChunk<move>(s, enter, leave, 0, w, wholeChunks > 0, eCur, pCur);
    auto dots = [div25](__m512i c50, __m512i box) TOV_TARGET_AVX512 {
        return _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_subs_epu16(c50, box), div25), 4);
    };
    for (std::size_t k = 0; k < chunks; k++) {
        const bool whole = k < wholeChunks; /* and then without masks */
        MovedChunk<move>(s, enter, leave, k + 1, w, k + 1 < wholeChunks, eNext, pNext);
        const __m512i sum = _mm512_add_epi16(_mm512_permutex2var_epi16(pPrev, before, pCur), pCur);
        const __m512i boxEven =
            _mm512_add_epi16(sum, _mm512_permutex2var_epi16(eCur, after, eNext));
        const __m512i boxOdd =
            _mm512_sub_epi16(_mm512_add_epi16(sum, _mm512_permutex2var_epi16(pCur, after, pNext)),
                             _mm512_permutex2var_epi16(ePrev, before, eCur));
        const __m512i c = RowBytes(centre, k, w, whole);
        const __m512i result = _mm512_shuffle_epi8(
            _mm512_packus_epi16(dots(_mm512_maddubs_epi16(c, fiftyEven), boxEven),
                                dots(_mm512_maddubs_epi16(c, fiftyOdd), boxOdd)),
            interleave);
        if (whole)
            _mm512_storeu_si512(out + 64 * k, result);
        else
            _mm512_mask_storeu_epi8(out + 64 * k, DotMask(k, w), result);
        ePrev = eCur;
        pPrev = pCur;
        eCur = eNext;
        pCur = pNext;
    }
}

template <bool move>
TOV_TARGET_AVX512 static void
SharpenMovedAvx512(PairSums s, const unsigned char *enter, const unsigned char *leave,
                   const unsigned char *centre, unsigned char *out, std::size_t w)
{
    SharpenMovedAvx512Body<move>(s, enter, leave, centre, out, w);
}
#endif

/*
 * 'SharpenPlane()' - Sharpen a plane into another with the running sums.
 */

void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    memcpy(out, in, w * h);
    if (w < 5 || h < 5) return;

    std::vector<std::int16_t> sums(SharpenSumsLength(w));
    const unsigned char *first[5] = {in, in + w, in + 2 * w, in + 3 * w, in + 4 * w};
    SharpenSumsStart(sums.data(), first, w);
    for (std::size_t y = 2; y + 2 < h; y++)
        SharpenRowMoved(sums.data(), in + (y + 2) * w, y > 2 ? in + (y - 3) * w : nullptr,
                        in + y * w, out + y * w, w, y > 2);
}

/*
 * 'SharpenWorkSize()' - Bytes of work area SharpenInPlace needs.
 */

std::size_t SharpenWorkSize(int rowLength)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    return 4 * w + 63 + SharpenSumsLength(w) * sizeof(std::int16_t);
}

/*
 * 'SharpenInPlace()' - Sharpen a plane in place.  Row y's result waits in a
 * ring of four rows until row y + 3 has been worked out: that one is the
 * last to read row y (it takes it off the column sums).
 */

void SharpenInPlace(unsigned char *plane, int rowLength, int rows, unsigned char *work)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    if (w < 5 || h < 5) return;
    unsigned char *ring = work;
    /* The sums after the ring, on a 64-byte boundary. */
    const std::uintptr_t sumsAt =
        (reinterpret_cast<std::uintptr_t>(work + 4 * w) + 63) & ~std::uintptr_t(63);
    auto *cs =
        reinterpret_cast<std::int16_t *>(work + (sumsAt - reinterpret_cast<std::uintptr_t>(work)));
    const unsigned char *first[5] = {plane, plane + w, plane + 2 * w, plane + 3 * w, plane + 4 * w};
    SharpenSumsStart(cs, first, w);

    const auto writeBack = [&](std::size_t y) {
        memcpy(plane + y * w + 2, ring + (y & 3) * w + 2, w - 4);
    };
    for (std::size_t y = 2; y + 2 < h; y++) {
        unsigned char *out = ring + (y & 3) * w;
        /*
         * Row entering the box equal to the row leaving it, and centre row
         * equal to the one above: same sums, same centres, same result.
         * Flat designs have long runs of equal rows.
         */
        if (y > 2 && !memcmp(plane + (y + 2) * w, plane + (y - 3) * w, w) &&
            !memcmp(plane + y * w, plane + (y - 1) * w, w)) {
            memcpy(out + 2, ring + ((y - 1) & 3) * w + 2, w - 4);
            if (y >= 5) writeBack(y - 3);
            continue;
        }
        SharpenRowMoved(cs, plane + (y + 2) * w, y > 2 ? plane + (y - 3) * w : nullptr,
                        plane + y * w, out, w, y > 2);
        if (y >= 5) writeBack(y - 3);
    }
    for (std::size_t y = h >= 8 ? h - 5 : 2; y + 2 < h; y++)
        writeBack(y);
}

/*
 * 'SharpenSumsStart()' - The column sums of the first five rows.
 */

void SharpenSumsStart(std::int16_t *cs, const unsigned char *const rows[5], std::size_t w)
{
    const PairSums s(cs, w);
    auto column = [rows](std::size_t x) {
        return rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x] + rows[4][x];
    };
    for (std::size_t i = 0; 2 * i < w; i++) {
        s.e[i] = std::int16_t(column(2 * i));
        s.p[i] = std::int16_t(s.e[i] + (2 * i + 1 < w ? column(2 * i + 1) : 0));
    }
}

/* The two outermost dots on each side of a row keep their values. */
static inline void CopyBorder(const unsigned char *centre, unsigned char *out, std::size_t w)
{
    out[0] = centre[0];
    out[1] = centre[1];
    out[w - 2] = centre[w - 2];
    out[w - 1] = centre[w - 1];
}

#if TOV_SIMD_X86
/* One AVX2 row, and the AVX2 and AVX-512 rows in one call: the constants are set up once. */
TOV_TARGET_AVX2 static void SharpenRowMovedAvx2(PairSums s, const unsigned char *enter,
                                                const unsigned char *leave,
                                                const unsigned char *centre, unsigned char *out,
                                                std::size_t w, bool move)
{
    if (move) MovePairsAvx2(s, enter, leave, w);
    SharpenRowAvx2(s, centre, out, w);
}

TOV_TARGET_AVX2 static void SharpenRowsMovedAvx2(std::int16_t *cs, const SharpenRowRefs *rows,
                                                 int n, std::size_t w)
{
    const PairSums s(cs, w);
    for (int i = 0; i < n; i++) {
        const SharpenRowRefs &r = rows[i];
        MovePairsAvx2(s, r.enter, r.leave, w);
        SharpenRowAvx2(s, r.centre, r.out, w);
        CopyBorder(r.centre, r.out, w);
    }
}

TOV_TARGET_AVX512 static void SharpenRowsMovedAvx512(std::int16_t *cs, const SharpenRowRefs *rows,
                                                     int n, std::size_t w)
{
    const PairSums s(cs, w);
    for (int i = 0; i < n; i++) {
        const SharpenRowRefs &r = rows[i];
        SharpenMovedAvx512Body<true>(s, r.enter, r.leave, r.centre, r.out, w);
        CopyBorder(r.centre, r.out, w);
    }
}
#endif

/*
 * 'SharpenRowMoved()' - The sums moved one row down (when move) and the
 * row worked out, in one pass at AVX-512, in two below it; the two
 * outermost dots on each side are copied.
 */

void SharpenRowMoved(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                     const unsigned char *centre, unsigned char *out, std::size_t w, bool move)
{
    if (w < 5) {
        memcpy(out, centre, w);
        return;
    }
    const PairSums s(cs, w);
#if TOV_SIMD_X86
    if (TovSimdAtLeast(TovSimd::Avx512)) {
        if (move)
            SharpenMovedAvx512<true>(s, enter, leave, centre, out, w);
        else
            SharpenMovedAvx512<false>(s, enter, leave, centre, out, w);
    } else if (TovSimdAtLeast(TovSimd::Avx2)) {
        SharpenRowMovedAvx2(s, enter, leave, centre, out, w, move);
    } else {
        if (move) MovePairsSse2(s, enter, leave, 0, w);
        SharpenRowSse2(s, centre, out, w);
    }
#else
    if (move) MovePairsTail(s, enter, leave, 0, w);
    SharpenDotsTail(s, centre, out, 2, w);
#endif
    CopyBorder(centre, out, w);
}

void SharpenRowsMoved(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
#if TOV_SIMD_X86
    if (w >= 5 && TovSimdAtLeast(TovSimd::Avx512)) {
        SharpenRowsMovedAvx512(cs, rows, n, w);
        return;
    }
    if (w >= 5 && TovSimdAtLeast(TovSimd::Avx2)) {
        SharpenRowsMovedAvx2(cs, rows, n, w);
        return;
    }
#endif
    for (int i = 0; i < n; i++)
        SharpenRowMoved(cs, rows[i].enter, rows[i].leave, rows[i].centre, rows[i].out, w, true);
}
