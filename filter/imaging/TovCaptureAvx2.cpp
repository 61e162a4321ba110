/*
 * TovCaptureAvx2.cpp - the capture at AVX2: the blocks of a landscape
 * tile two lines to a register (TovCaptureAvx2.h), and the rows of a band
 * streamed to the side image past the cache.
 */

#include "TovCaptureAvx2.h"
#include "TovKernels.h"

namespace
{

void BlockAvx2(const CaptureGroup &tile, std::int64_t r, int fresh, const CaptureOut &out,
               std::int64_t *last)
{
    BlockOfPairs(tile, r, fresh, out, last);
}

/* The bytes before dst's next 32-byte boundary, at most n. */
inline std::size_t HeadOf(const unsigned char *dst, std::size_t n)
{
    const std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(dst) % 32) % 32;
    return head < n ? head : n;
}

/*
 * 'StreamRowsAvx2()' - Copy n bytes of whole rows to the side image with
 * stores that bypass the cache.
 */

void StreamRowsAvx2(unsigned char *dst, const unsigned char *src, std::size_t n)
{
    const std::size_t head = HeadOf(dst, n);
    memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)));
    memcpy(dst + i, src + i, n - i);
}

/*
 * 'StreamRepeatedAvx2()' - rows copies of one row of w bytes (at least 32)
 * in a row to the side image; twice holds the row two times over, so that
 * any 32 bytes of the repeated rows are one load from it.
 */

void StreamRepeatedAvx2(unsigned char *dst, const unsigned char *twice, std::size_t w,
                        std::size_t rows)
{
    const std::size_t n = w * rows;
    const std::size_t head = HeadOf(dst, n);
    memcpy(dst, twice, head);
    std::size_t i = head, off = head;
    for (; i + 32 <= n; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(twice + off)));
        off += 32;
        if (off >= w) off -= w;
    }
    memcpy(dst + i, twice + off, n - i);
}

/* The streamed rows before what reads them. */
void StreamDoneAvx2()
{
    _mm_sfence();
}

} // namespace

void FillCaptureAvx2(KernelTable &t)
{
    t.captureBlock = BlockAvx2;
    t.streamRows = StreamRowsAvx2;
    t.streamRepeated = StreamRepeatedAvx2;
    t.streamDone = StreamDoneAvx2;
}
