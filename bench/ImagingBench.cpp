/*
 * ImagingBench.cpp - timings of the imaging kernels on a card side:
 * capture, sharpening of three planes, black conversions, colour and black
 * packing, and one whole side from a raster stream to its panel blocks.
 */

#include "TovBlack.h"
#include "TovCapture.h"
#include "TovPack.h"
#include "TovImaging.h"
#include "TovSharpen.h"
#include "TovRasterWriter.h"
#include "BenchPages.h"

#include <benchmark/benchmark.h>
#include <cups/raster.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

/* A photo-like page: smooth colour fields, a little grain, black bars. */
Bytes PhotoPage(int width, int height, int seed)
{
    Bytes px(std::size_t(width) * height * 3);
    // The generator is seeded from the argument alone, so the same seed gives the same page in
    // each run and timings stay comparable.
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *p = &px[(std::size_t(y) * width + x) * 3];
            // Bars cover the first 6 rows of every 97 and the first 150 columns of every 211: rows
            // 0-5 and 97-102, columns 0-149 and 211-360. Bar pixels skip the grain, so they draw
            // no random number.
            if (y % 97 < 6 && x % 211 < 150) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const double fx = x / 120.0 + seed, fy = y / 80.0;
            // The product of sine and cosine stays within -1 to 1, so the sum runs from 28 to 232
            // with the grain of 0 to 4 and fits a byte without wrapping.
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(fx) * std::cos(fy) + rng() % 5);
            p[1] = static_cast<unsigned char>(128 + 100 * std::sin(fx * 0.7 + fy));
            p[2] = static_cast<unsigned char>(128 + 100 * std::cos(fx * 1.3 - fy * 0.5));
        }
    return px;
}

/* A side image captured from a photo-like page. */
Bytes PhotoSide()
{
    // A landscape page is kCardRows pixels wide and kCardCols lines high, so one page line crosses
    // all the card's rows; hence the line stride of kCardRows * 3 bytes.
    const Bytes page = PhotoPage(kCardRows, kCardCols, 1);
    Bytes side(kSideImageSize);
    const CapturePlan plan = CapturePlanFor(true, kCardRows, kCardCols);
    CaptureLandscapeLines(plan, page.data(), kCardRows * 3, kCardCols, side.data());
    return side;
}

/* Standard output and error swapped for /dev/null while a side is sent. */
struct QuietStdio {
    // The member initialisers run before the constructor body, so the real streams are saved
    // before they are replaced.
    FILE *out = stdout, *err = stderr;
    FILE *null = fopen("/dev/null", "w");
    QuietStdio() { stdout = stderr = null; }
    ~QuietStdio()
    {
        // Both streams are put back before the null stream is closed, so neither is left pointing
        // at a closed FILE.
        stdout = out;
        stderr = err;
        fclose(null);
    }
};

void BM_CaptureLandscape(benchmark::State &state)
{
    const Bytes page = PhotoPage(kCardRows, kCardCols, 2);
    Bytes side(kSideImageSize);
    const CapturePlan plan = CapturePlanFor(true, kCardRows, kCardCols);
    for (auto _ : state) {
        CaptureLandscapeLines(plan, page.data(), kCardRows * 3, kCardCols, side.data());
        benchmark::DoNotOptimize(side.data());
    }
}
BENCHMARK(BM_CaptureLandscape)->Unit(benchmark::kMillisecond);

// Same page and plan as BM_CaptureLandscape, but one CaptureLine call per page line, so the two
// timings set the whole-page call against the line-by-line path.
void BM_CaptureLandscapeLineByLine(benchmark::State &state)
{
    const Bytes page = PhotoPage(kCardRows, kCardCols, 2);
    Bytes side(kSideImageSize);
    const CapturePlan plan = CapturePlanFor(true, kCardRows, kCardCols);
    for (auto _ : state) {
        // Clearing happens inside the loop, so its cost counts in the time of each side.
        ClearSideImage(side.data());
        for (int k = 0; k < kCardCols; k++)
            CaptureLine(plan, k, &page[std::size_t(k) * kCardRows * 3], kCardRows * 3, side.data());
        benchmark::DoNotOptimize(side.data());
    }
}
BENCHMARK(BM_CaptureLandscapeLineByLine)->Unit(benchmark::kMillisecond);

// In portrait a page line holds kCardCols pixels, the length of one card row, so kCardRows lines
// are fed instead of the kCardCols longer lines of the landscape case.
void BM_CapturePortrait(benchmark::State &state)
{
    const Bytes page = PhotoPage(kCardCols, kCardRows, 3);
    Bytes side(kSideImageSize);
    const CapturePlan plan = CapturePlanFor(false, kCardCols, kCardRows);
    for (auto _ : state) {
        ClearSideImage(side.data());
        for (int k = 0; k < kCardRows; k++)
            CaptureLine(plan, k, &page[std::size_t(k) * kCardCols * 3], kCardCols * 3, side.data());
        benchmark::DoNotOptimize(side.data());
    }
}
BENCHMARK(BM_CapturePortrait)->Unit(benchmark::kMillisecond);

void BM_SharpenThreePlanes(benchmark::State &state)
{
    const Bytes side = PhotoSide();
    Bytes work = side;
    Job job;
    QuietStdio quiet;
    for (auto _ : state) {
        for (int p = 0; p < 3; p++)
            Sharpen(job, work.data() + std::size_t(p) * kPlaneSize, kCardCols, kCardRows);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_SharpenThreePlanes)->Unit(benchmark::kMillisecond);

void BM_GrayToFloyd(benchmark::State &state)
{
    const Bytes side = PhotoSide();
    Bytes k(kPlaneSize);
    for (auto _ : state) {
        // The source plane is only read and the result goes to k, so each iteration converts the
        // same input.
        GrayToFloyd(side.data() + std::size_t(kPlaneGrey) * kPlaneSize, k.data(), kCardCols,
                    kCardRows);
        benchmark::DoNotOptimize(k.data());
    }
}
BENCHMARK(BM_GrayToFloyd)->Unit(benchmark::kMillisecond);

void BM_GrayToThreshold(benchmark::State &state)
{
    const Bytes side = PhotoSide();
    Bytes k(kPlaneSize);
    for (auto _ : state) {
        // Takes a single count of dots, where the error diffusion needs the row length and the
        // number of rows.
        GrayToThreshold(side.data() + std::size_t(kPlaneGrey) * kPlaneSize, k.data(), kPlaneSize);
        benchmark::DoNotOptimize(k.data());
    }
}
BENCHMARK(BM_GrayToThreshold)->Unit(benchmark::kMillisecond);

void BM_ReduceColor128(benchmark::State &state)
{
    const Bytes side = PhotoSide();
    Bytes out(kColorData128);
    for (auto _ : state) {
        // Packs only the plane at the start of the side image; a full side needs three such
        // blocks.
        ReduceColor(side.data(), out.data(), 7);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReduceColor128)->Unit(benchmark::kMillisecond);

void BM_ReduceBlack(benchmark::State &state)
{
    const Bytes side = PhotoSide();
    Bytes out(kMonoDataSize);
    for (auto _ : state) {
        // The black plane is packed as the capture left it, with no black conversion run first.
        ReduceBlack(side.data() + std::size_t(kPlaneK) * kPlaneSize, out.data(), kCardRows);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReduceBlack)->Unit(benchmark::kMillisecond);

/* The flat-colour card design of the comparison's flat job. */
Bytes FlatPage(int width, int height, int seed)
{
    Bytes px;
    FlatDesign(px, width, height, seed);
    return px;
}

/* A compressed raster file of one page at path (a mkstemp pattern): a flat design or a photo. */
bool WriteBenchPage(char *path, bool flat)
{
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    const Bytes page =
        flat ? FlatPage(kCardRows, kCardCols, 4) : PhotoPage(kCardRows, kCardCols, 4);
    RasterWriter raster;
    const bool ok =
        raster.Open(path, CUPS_RASTER_WRITE_COMPRESSED) &&
        raster.WritePage(
            RgbPageHeader({.width = kCardRows, .height = kCardCols, .mediaColor = "ymcko"}),
            page.data(), page.size()) &&
        raster.Close();
    if (!ok) unlink(path);
    return ok;
}

/*
 * Each round of a benchmark of one side: the bench page (argument 0 photo,
 * 1 flat) opened as a raster stream, its header read and `work` done on it.
 */
template <typename Work> void EachPage(benchmark::State &state, Work work)
{
    char path[] = "/tmp/tovbench.XXXXXX";
    if (!WriteBenchPage(path, state.range(0) == 1)) {
        state.SkipWithError("cannot write the page");
        return;
    }
    for (auto _ : state) {
        const int in = open(path, O_RDONLY);
        cups_raster_t *ras = cupsRasterOpen(in, CUPS_RASTER_READ);
        cups_page_header2_t header;
        cupsRasterReadHeader2(ras, &header);
        work(ras, header);
        cupsRasterClose(ras);
        close(in);
    }
    unlink(path);
}

/*
 * BM_OneSide: one whole side as the filter does it, the page read from a
 * compressed raster stream and captured (sharpened, its 128-level blocks
 * packed with composite black on the way), then the three blocks and the
 * overlay written to /dev/null.  BM_ReadSide reads the same page and
 * nothing else: the difference is the side's own processing.
 */
void BM_ReadSide(benchmark::State &state)
{
    Bytes line(kCardRows * 3);
    EachPage(state, [&](cups_raster_t *ras, cups_page_header2_t &header) {
        for (unsigned y = 0; y < header.cupsHeight; y++)
            cupsRasterReadPixels(ras, line.data(), header.cupsBytesPerLine);
        benchmark::DoNotOptimize(line.data());
    });
}
BENCHMARK(BM_ReadSide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/* The job options of the comparison's jobs; the front's side image on planes. */
void ComparisonJob(Job &job, Bytes &planes)
{
    job.options.ColorSmooth = "VERYHIGHT";
    job.options.BlackIn = "NONE";
    job.options.Soften = "FALSE";
    job.front.UsePlanes(planes.data());
}

void BM_OneSide(benchmark::State &state)
{
    Bytes planes(kSideImageSize);
    Job job;
    ComparisonJob(job, planes);
    QuietStdio quiet;
    EachPage(state, [&](cups_raster_t *ras, cups_page_header2_t &header) {
        const SideSequence sequence = SideSequenceFor(job.options, header, job.front.Number());
        const bool inCapture = CaptureSide(job, job.front, ras, header, sequence);
        if (job.options.Soften == "FALSE") SharpenSide(job, job.front, inCapture);
        StartPage(job, job.front, sequence);
    });
}
BENCHMARK(BM_OneSide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/*
 * The old whole side, kept to see the difference: sharpened after the
 * capture, composite black and packing read from the side image.
 */
void BM_OneSideUnfused(benchmark::State &state)
{
    Bytes planes(kSideImageSize);
    Job job;
    ComparisonJob(job, planes);
    QuietStdio quiet;
    EachPage(state, [&](cups_raster_t *ras, cups_page_header2_t &header) {
        ShareRVBtoMem(job, job.front, int(header.cupsHeight), int(header.cupsWidth),
                      int(header.cupsBytesPerLine), ras);
        unsigned char *sharpened = job.front.ChangedPlanes();
        for (int p = 0; p < 3; p++)
            Sharpen(job, sharpened + std::size_t(p) * kPlaneSize, kCardCols, kCardRows);
        StartPage(job, job.front, SideSequenceFor(job.options, header, job.front.Number()));
    });
}
BENCHMARK(BM_OneSideUnfused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
