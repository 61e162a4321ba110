/*
 * TovSharpenSse2.h - the sharpening's SSE2 rows, eight pairs a register,
 * which the AVX2 rows use for what is left of a row.  Internal to the
 * imaging library; each file that includes it compiles its own copy.
 */

#pragma once

#include "TovSharpenRows.h"

#include <immintrin.h>

namespace
{

/*
 * 'MovePairsSse2()' - The sums one row down from pair i on, eight pairs a
 * register, then four, then one at a time.
 */

inline __attribute__((always_inline)) void MovePairsSse2(PairSums s, const unsigned char *enter,
                                                         const unsigned char *leave, std::size_t i,
                                                         std::size_t w)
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

inline void SharpenRowSse2(PairSums s, const unsigned char *centre, unsigned char *dst,
                           std::size_t w)
{
    const std::size_t pairs = Pairs(w);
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

} // namespace
