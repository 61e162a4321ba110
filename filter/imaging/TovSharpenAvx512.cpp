/*
 * TovSharpenAvx512.cpp - the sharpening at AVX-512: the sums moved and
 * the row worked out in one pass, 32 pairs a register.
 */

#include "TovKernels.h"
#include "TovSharpenRows.h"

#include <immintrin.h>

namespace
{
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
__attribute__((always_inline)) inline __m512i RowBytes(const unsigned char *row, std::size_t k,
                                                       std::size_t w, bool whole)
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
__attribute__((always_inline)) inline void
MovedChunk(PairSums s, const unsigned char *enter, const unsigned char *leave, std::size_t k,
           std::size_t w, bool whole, __m512i &e, __m512i &p)
{
    const std::size_t pairs = Pairs(w);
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
__attribute__((always_inline)) inline void
SharpenMovedAvx512Body(PairSums s, const unsigned char *enter, const unsigned char *leave,
                       const unsigned char *centre, unsigned char *out, std::size_t w)
{
    const std::size_t pairs = Pairs(w);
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
    auto dots = [div25](__m512i c50, __m512i box) {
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

void SharpenRowMovedAvx512(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                           const unsigned char *centre, unsigned char *out, std::size_t w,
                           bool move)
{
    const PairSums s = SumsOf(cs, w);
    if (move)
        SharpenMovedAvx512Body<true>(s, enter, leave, centre, out, w);
    else
        SharpenMovedAvx512Body<false>(s, enter, leave, centre, out, w);
}

void SharpenRowsMovedAvx512(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
    const PairSums s = SumsOf(cs, w);
    for (int i = 0; i < n; i++) {
        const SharpenRowRefs &r = rows[i];
        SharpenMovedAvx512Body<true>(s, r.enter, r.leave, r.centre, r.out, w);
        CopyBorder(r.centre, r.out, w);
    }
}

} // namespace

void FillSharpenAvx512(KernelTable &t)
{
    t.sharpenRow = SharpenRowMovedAvx512;
    t.sharpenRows = SharpenRowsMovedAvx512;
}
