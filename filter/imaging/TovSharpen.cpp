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
 * 'MoveColumnSums()' - Column sums one row down: add the entering row,
 * take off the leaving one.
 */

static void MoveColumnSums(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                           std::size_t w)
{
    std::size_t x = 0;
#if TOV_SIMD_X86
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= w; x += 8) {
        const __m128i e =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(enter + x)), zero);
        const __m128i l =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(leave + x)), zero);
        __m128i *c = reinterpret_cast<__m128i *>(cs + x);
        _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), _mm_sub_epi16(e, l)));
    }
#endif
    for (; x < w; x++)
        cs[x] = std::int16_t(cs[x] + enter[x] - leave[x]);
}

#if TOV_SIMD_X86
/*
 * 'SharpenEight()' - Eight dots from their centres and column sums.  A
 * negative numerator always clamps to 0, so it is cut at 0 first and the
 * division by 25 becomes (s x 41944) >> 20, exact for 0 <= s <= 12750.
 */

static inline __m128i SharpenEight(const std::int16_t *cs, __m128i centre)
{
    auto at = [cs](int d) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(cs + d)); };
    const __m128i box = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(at(-2), at(-1)), _mm_add_epi16(at(0), at(1))), at(2));
    __m128i fifty = _mm_set1_epi16(50);
    asm("" : "+x"(fifty)); /* one multiplication, not the five shifts and adds it would become */
    const __m128i s = _mm_subs_epu16(_mm_mullo_epi16(centre, fifty), box);
    return _mm_srli_epi16(_mm_mulhi_epu16(s, _mm_set1_epi16(short(41944))), 4);
}
#endif

/*
 * 'SharpenRow()' - The interior dots of one row.
 */

static void SharpenRow(const std::int16_t *cs, const unsigned char *centre, unsigned char *dst,
                       std::size_t w)
{
    std::size_t x = 2;
#if TOV_SIMD_X86
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 + 2 <= w; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(centre + x));
        const __m128i lo = SharpenEight(cs + x, _mm_unpacklo_epi8(c, zero));
        const __m128i hi = SharpenEight(cs + x + 8, _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x + 2 < w; x++)
        dst[x] = SharpenDot(centre[x], cs[x - 2] + cs[x - 1] + cs[x] + cs[x + 1] + cs[x + 2]);
}

/*
 * 'SharpenPlane()' - Sharpen a plane with running 5 x 5 box sums.
 *
 * The kernel is 50 x the centre minus the box sum of the 25 dots, so each
 * dot needs the sum of five column sums; the column sums move down one row
 * by adding the row entering the box and taking off the row leaving it.
 * All intermediate values fit 16 bits (column sum <= 1275, box <= 6375,
 * 50 x 255 = 12750).
 */

void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    memcpy(out, in, w * h);
    if (w < 5 || h < 5) return;

    std::vector<std::int16_t> colSum(w, 0);
    std::int16_t *cs = colSum.data();
    for (std::size_t r = 0; r < 5; r++)
        for (std::size_t x = 0; x < w; x++)
            cs[x] = std::int16_t(cs[x] + in[r * w + x]);

    for (std::size_t y = 2; y + 2 < h; y++) {
        if (y > 2) MoveColumnSums(cs, in + (y + 2) * w, in + (y - 3) * w, w);
        SharpenRow(cs, in + y * w, out + y * w, w);
    }
}

#if TOV_SIMD_X86
/*
 * 'MoveColumnSumsAvx2()', 'SharpenRowAvx2()' - The same 16 dots a register,
 * 32 per round; the tails go through the baseline.
 */

TOV_TARGET_AVX2 static void MoveColumnSumsAvx2(std::int16_t *cs, const unsigned char *enter,
                                               const unsigned char *leave, std::size_t w)
{
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i e =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(enter + x)));
        const __m256i l =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(leave + x)));
        __m256i *c = reinterpret_cast<__m256i *>(cs + x);
        _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), _mm256_sub_epi16(e, l)));
    }
    for (; x < w; x++)
        cs[x] = std::int16_t(cs[x] + enter[x] - leave[x]);
}

TOV_TARGET_AVX2 static inline __m256i At(const std::int16_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

TOV_TARGET_AVX2 static inline __m256i SharpenSixteen(const std::int16_t *cs, __m256i centre)
{
    const __m256i box = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(At(cs - 2), At(cs - 1)),
                                                          _mm256_add_epi16(At(cs), At(cs + 1))),
                                         At(cs + 2));
    __m256i fifty = _mm256_set1_epi16(50);
    asm("" : "+x"(fifty)); /* one multiplication, not the five shifts and adds it would become */
    const __m256i s = _mm256_subs_epu16(_mm256_mullo_epi16(centre, fifty), box);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(s, _mm256_set1_epi16(short(41944))), 4);
}

TOV_TARGET_AVX2 static void SharpenRowAvx2(const std::int16_t *cs, const unsigned char *centre,
                                           unsigned char *dst, std::size_t w)
{
    if (w < 36) {
        for (std::size_t x = 2; x + 2 < w; x++)
            dst[x] = SharpenDot(centre[x], cs[x - 2] + cs[x - 1] + cs[x] + cs[x + 1] + cs[x + 2]);
        return;
    }
    /* Rounds of 32 dots; the last one ends at dot w - 3 and does some again. */
    for (std::size_t x = 2;; x += 32) {
        if (x + 32 + 2 > w) x = w - 2 - 32;
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(centre + x));
        const __m256i lo = SharpenSixteen(cs + x, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(c)));
        const __m256i hi =
            SharpenSixteen(cs + x + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1)));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), packed);
        if (x + 32 + 2 >= w) break;
    }
}
#endif

#if TOV_SIMD_X86
/*
 * 'SharpenMovedAvx512()' - The sums one row down and the row worked out
 * in one pass, 32 dots a register.  The sums of 32 dots are loaded, moved
 * and stored as one register, and the neighbouring sums of each dot come
 * from that register and its two neighbours by word permutations (three:
 * the sums of two dots once, then two of them and the fifth sum): loading
 * them at other offsets would read sums just stored in two pieces, which
 * the processor cannot pass on from its store buffer.  The
 * last register of a row is loaded and stored under a mask.  Dots 0, 1,
 * w - 2 and w - 1 get no sharpened value (the caller copies them).
 */

/*
 * Word indices of the sums d dots before (d < 0: from the register before
 * and this one) or after (from this one and the next) a register's dots.
 */
struct ShiftIndex {
    alignas(64) short at[5][32]; /* d = -2 to 2 */
    constexpr ShiftIndex()
    {
        for (int d = -2; d <= 2; d++)
            for (int i = 0; i < 32; i++)
                at[d + 2][i] = static_cast<short>(d < 0 ? 32 + i + d : i + d);
    }
};
constexpr ShiftIndex kShift{};

template <bool move>
TOV_TARGET_AVX512 __attribute__((always_inline)) inline void
SharpenMovedAvx512Body(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                       const unsigned char *centre, unsigned char *out, std::size_t w)
{
    const std::size_t chunks = (w + 31) / 32, wholeChunks = w / 32;
    auto mask = [w](std::size_t k) -> __mmask32 {
        const std::size_t n = w - 32 * k;
        return n >= 32 ? ~__mmask32(0) : (__mmask32(1) << n) - 1;
    };
    /* Chunk k of the moved sums, stored back; a partial chunk under masks, none past the row. */
    auto moved = [&](std::size_t k, bool whole) TOV_TARGET_AVX512 {
        if (k >= chunks) return _mm512_setzero_si512();
        const __mmask32 m = mask(k);
        __m512i c =
            whole ? _mm512_loadu_si512(cs + 32 * k) : _mm512_maskz_loadu_epi16(m, cs + 32 * k);
        if constexpr (move) {
            const __m256i e8 =
                whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(enter + 32 * k))
                      : _mm256_maskz_loadu_epi8(m, enter + 32 * k);
            const __m256i l8 =
                whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(leave + 32 * k))
                      : _mm256_maskz_loadu_epi8(m, leave + 32 * k);
            c = _mm512_add_epi16(
                c, _mm512_sub_epi16(_mm512_cvtepu8_epi16(e8), _mm512_cvtepu8_epi16(l8)));
            if (whole)
                _mm512_storeu_si512(cs + 32 * k, c);
            else
                _mm512_mask_storeu_epi16(cs + 32 * k, m, c);
        }
        return c;
    };
    const __m512i before2 = _mm512_load_si512(kShift.at[0]);
    const __m512i after1 = _mm512_load_si512(kShift.at[3]),
                  after2 = _mm512_load_si512(kShift.at[4]);
    __m512i fifty = _mm512_set1_epi16(50);
    asm("" : "+v"(fifty));
    const __m512i div25 = _mm512_set1_epi16(short(41944));
    /* pair: the sums of dots x and x + 1; box = pair(x - 2) + pair(x) + sum(x + 2). */
    __m512i pairPrev = _mm512_setzero_si512(), cur = moved(0, wholeChunks > 0);
    /* Chunk k worked out from the sums of chunks k - 1 to k + 1 (next). */
    auto work = [&](std::size_t k, __m512i next, bool whole) TOV_TARGET_AVX512 {
        const __m512i pair = _mm512_add_epi16(cur, _mm512_permutex2var_epi16(cur, after1, next));
        const __m512i box = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_permutex2var_epi16(pairPrev, before2, pair), pair),
            _mm512_permutex2var_epi16(cur, after2, next));
        const __mmask32 m = whole ? ~__mmask32(0) : mask(k);
        const __m256i c8 =
            whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(centre + 32 * k))
                  : _mm256_maskz_loadu_epi8(m, centre + 32 * k);
        const __m512i c = _mm512_cvtepu8_epi16(c8);
        const __m512i v = _mm512_srli_epi16(
            _mm512_mulhi_epu16(_mm512_subs_epu16(_mm512_mullo_epi16(c, fifty), box), div25), 4);
        const __m256i packed = _mm512_maskz_cvtusepi16_epi8(~__mmask32(0), v);
        if (whole)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * k), packed);
        else
            _mm256_mask_storeu_epi8(out + 32 * k, m, packed);
        pairPrev = pair;
        cur = next;
    };
    /* While this chunk and the next are whole, without masks or tests. */
    std::size_t k = 0;
    for (; k + 1 < wholeChunks; k++)
        work(k, moved(k + 1, true), true);
    for (; k < chunks; k++)
        work(k, moved(k + 1, k + 1 < wholeChunks), k < wholeChunks);
}

template <bool move>
TOV_TARGET_AVX512 static void
SharpenMovedAvx512(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                   const unsigned char *centre, unsigned char *out, std::size_t w)
{
    SharpenMovedAvx512Body<move>(cs, enter, leave, centre, out, w);
}
#endif

/*
 * 'SharpenWorkSize()' - Bytes of work area SharpenInPlace needs.
 */

std::size_t SharpenWorkSize(int rowLength)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    return 4 * w + w * sizeof(std::int16_t) + 64;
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
    auto *cs = reinterpret_cast<std::int16_t *>(
        work + ((4 * w + 31) & ~std::size_t(31))); /* 2-byte aligned: 4 w is even */
    for (std::size_t x = 0; x < w; x++)
        cs[x] = 0;
    for (std::size_t r = 0; r < 5; r++)
        for (std::size_t x = 0; x < w; x++)
            cs[x] = std::int16_t(cs[x] + plane[r * w + x]);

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
    for (std::size_t x = 0; x < w; x++)
        cs[x] = std::int16_t(rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x] + rows[4][x]);
}

/* The two outermost dots on each side of a row keep their values. */
static inline void CopyBorder(const unsigned char *centre, unsigned char *out, std::size_t w)
{
    out[0] = centre[0];
    out[1] = centre[1];
    out[w - 2] = centre[w - 2];
    out[w - 1] = centre[w - 1];
}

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
#if TOV_SIMD_X86
    if (TovSimdAtLeast(TovSimd::Avx512)) {
        if (move)
            SharpenMovedAvx512<true>(cs, enter, leave, centre, out, w);
        else
            SharpenMovedAvx512<false>(cs, enter, leave, centre, out, w);
    } else if (TovSimdAtLeast(TovSimd::Avx2)) {
        if (move) MoveColumnSumsAvx2(cs, enter, leave, w);
        SharpenRowAvx2(cs, centre, out, w);
    } else
#endif
    {
        if (move) MoveColumnSums(cs, enter, leave, w);
        SharpenRow(cs, centre, out, w);
    }
    CopyBorder(centre, out, w);
}

#if TOV_SIMD_X86
/* The AVX-512 rows in one call: the constants are set up once. */
TOV_TARGET_AVX512 static void SharpenRowsMovedAvx512(std::int16_t *cs, const SharpenRowRefs *rows,
                                                     int n, std::size_t w)
{
    for (int i = 0; i < n; i++) {
        const SharpenRowRefs &r = rows[i];
        SharpenMovedAvx512Body<true>(cs, r.enter, r.leave, r.centre, r.out, w);
        CopyBorder(r.centre, r.out, w);
    }
}
#endif

void SharpenRowsMoved(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
#if TOV_SIMD_X86
    if (w >= 5 && TovSimdAtLeast(TovSimd::Avx512)) {
        SharpenRowsMovedAvx512(cs, rows, n, w);
        return;
    }
#endif
    for (int i = 0; i < n; i++)
        SharpenRowMoved(cs, rows[i].enter, rows[i].leave, rows[i].centre, rows[i].out, w, true);
}
