/*
 * TovSharpenAvx2.cpp - the sharpening at AVX2: sixteen pairs a register,
 * the rest of a row at SSE2.
 */

#include "TovKernels.h"
#include "TovSharpenSse2.h"

namespace
{

/*
 * 'MovePairsAvx2()', 'SharpenRowAvx2()' - Sixteen pairs a register.  The
 * row is worked out in rounds from pair 1; the last round ends at the last
 * pair but one and does some pairs again.
 */

inline __attribute__((always_inline)) void MovePairsAvx2(PairSums s, const unsigned char *enter,
                                                         const unsigned char *leave, std::size_t w)
{
    const __m256i low = _mm256_set1_epi16(0xFF), ones = _mm256_set1_epi8(1);
    std::size_t i = 0;
    // Stops while a whole 32-byte load still fits in the row. At w = 648 it moves 320 pairs and
    // leaves the last 8 dots to the SSE2 step.
    for (; 2 * i + 32 <= w; i += 16) {
        const __m256i en = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(enter + 2 * i));
        const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(leave + 2 * i));
        auto *e = reinterpret_cast<__m256i *>(s.e + i);
        auto *p = reinterpret_cast<__m256i *>(s.p + i);
        _mm256_storeu_si256(e, _mm256_add_epi16(_mm256_loadu_si256(e),
                                                _mm256_sub_epi16(_mm256_and_si256(en, low),
                                                                 _mm256_and_si256(lv, low))));
        // Multiplying by ones adds the two dots of each pair, at most 510. A negative difference
        // wraps in 16 bits and still adds correctly.
        _mm256_storeu_si256(p, _mm256_add_epi16(_mm256_loadu_si256(p),
                                                _mm256_sub_epi16(_mm256_maddubs_epi16(en, ones),
                                                                 _mm256_maddubs_epi16(lv, ones))));
    }
    MovePairsSse2(s, enter, leave, i, w);
}

// Unaligned loads, since the sums are read at i - 1, i and i + 1.
inline __m256i At(const void *v)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(v));
}

/* The results of 16 dots from 50 x their centres and their boxes, as in SharpenRowSse2. */
inline __m256i DotsAvx2(__m256i c50, __m256i box, __m256i div25)
{
    // Centre 100 with box 2000 leaves 3000; the high half of 3000 x 41944 is 1920, and 1920 >> 4 =
    // 120 = 3000 / 25. The subtraction stops at 0, and results up to 510 are cut to 255 by the
    // caller's pack.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_subs_epu16(c50, box), div25), 4);
}

inline __attribute__((always_inline)) void SharpenRowAvx2(PairSums s, const unsigned char *centre,
                                                          unsigned char *dst, std::size_t w)
{
    const std::size_t pairs = Pairs(w);
    // One round reads sums from pair i - 1 to i + 16, so starting at pair 1 it needs 18 pairs.
    if (pairs < 18) {
        SharpenRowSse2(s, centre, dst, w);
        return;
    }
    const __m256i fiftyEven = _mm256_set1_epi16(50), fiftyOdd = _mm256_set1_epi16(50 << 8);
    const __m256i div25 = _mm256_set1_epi16(short(41944));
    const __m256i interleave =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kEvenOdd)));
    for (std::size_t i = 1;; i += 16) {
        // At w = 648 there are 324 pairs: after i = 305 the next start, 321, is pulled back to
        // 307, which ends at dot 645. Redoing pairs gives the same bytes because the sums stay
        // unchanged here and dst must not overlap centre.
        if (i + 17 > pairs) i = pairs - 17;
        const __m256i before = _mm256_add_epi16(At(s.p + i - 1), At(s.p + i));
        const __m256i boxEven = _mm256_add_epi16(before, At(s.e + i + 1));
        // Taking E[i - 1] off P[i - 1] leaves dot 2i - 1, the left edge of the odd dot's box.
        const __m256i boxOdd =
            _mm256_sub_epi16(_mm256_add_epi16(before, At(s.p + i + 1)), At(s.e + i - 1));
        const __m256i c = At(centre + 2 * i);
        const __m256i packed =
            _mm256_packus_epi16(DotsAvx2(_mm256_maddubs_epi16(c, fiftyEven), boxEven, div25),
                                DotsAvx2(_mm256_maddubs_epi16(c, fiftyOdd), boxOdd, div25));
        // Pack and shuffle both work within 128-bit lanes, so no step across lanes is needed. In
        // an odd row the last round also writes dot w - 2, which the border copy then restores.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 2 * i),
                            _mm256_shuffle_epi8(packed, interleave));
        if (i + 17 >= pairs) break;
    }
}

/* One row, and rows in one call: the constants are set up once. */
void SharpenRowMovedAvx2(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                         const unsigned char *centre, unsigned char *out, std::size_t w, bool move)
{
    const PairSums s = SumsOf(cs, w);
    if (move) MovePairsAvx2(s, enter, leave, w);
    SharpenRowAvx2(s, centre, out, w);
}

void SharpenRowsMovedAvx2(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
    const PairSums s = SumsOf(cs, w);
    for (int i = 0; i < n; i++) {
        const SharpenRowRefs &r = rows[i];
        // Each move builds on the sums the previous row left, so rows must be consecutive and in
        // order.
        MovePairsAvx2(s, r.enter, r.leave, w);
        SharpenRowAvx2(s, r.centre, r.out, w);
        // Done here because SharpenRowsMoved, unlike SharpenRowMoved, copies no border after the
        // call.
        CopyBorder(r.centre, r.out, w);
    }
}

} // namespace

void FillSharpenAvx2(KernelTable &t)
{
    t.sharpenRow = SharpenRowMovedAvx2;
    t.sharpenRows = SharpenRowsMovedAvx2;
}
