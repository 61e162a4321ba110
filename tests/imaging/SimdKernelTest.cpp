/*
 * SimdKernelTest.cpp - every SIMD level of the imaging kernels that this
 * machine supports, forced in turn, against the plain loops: the tiled
 * landscape capture against line-by-line placement, on pages whose black
 * comes as single pixels, as runs longer than a block and not at all, and
 * on flat designs (runs of equal lines, stretches of one colour).
 * Links the imaging library alone.
 */

#include "ImagingRef.h"

#include <TovCard.h>

#include "TovBlack.h"
#include "TovCapture.h"
#include "TovFirstDot.h"
#include "TovPack.h"
#include "TovSharpen.h"
#include "TovSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

using ref::Bytes;

namespace
{

const TovSimd kLevels[] = {TovSimd::Baseline, TovSimd::Avx2, TovSimd::Avx512};

/* Forces a level for one test and puts the best one back afterwards. */
class SimdLevel
{
  public:
    // The forced level stays in effect for the kernel calls that follow, so the object has to be a
    // named local that lives until the end of the test body. An unnamed temporary would put the
    // best level back before the first kernel ran.
    explicit SimdLevel(TovSimd level) { TovSimdForce(level); }
    // A failing ASSERT returns from the test body early. Restoring in the destructor covers that
    // path as well, so the next test does not inherit the forced level.
    ~SimdLevel() { TovSimdForce(TovSimdBest()); }
    // A copy would restore the best level when it died, while the original was still meant to hold
    // the forced one.
    SimdLevel(const SimdLevel &) = delete;
    SimdLevel &operator=(const SimdLevel &) = delete;
};

/* True (after printing why) when the machine cannot run the level. */
bool Unsupported(TovSimd level)
{
    // Compares the enumerators as numbers, so they have to stay ordered from the least to the most
    // capable level.
    if (static_cast<int>(level) <= static_cast<int>(TovSimdBest())) return false;
    std::printf("skipped: this machine does not support the %s level\n", TovSimdName(level));
    return true;
}

/* A random page with black as single pixels (blackEvery) and as runs of `run` pixels. */
ref::Page MixedPage(int width, int height, unsigned seed, int blackEvery, int run)
{
    ref::Page page = ref::RandomPage(width, height, seed, blackEvery);
    if (run > 0) {
        // A generator of its own, seeded one higher, places the runs, so the same seed gives the
        // same page each time.
        std::mt19937 rng(seed + 1);
        // Each line gets three runs, which may overlap. A run is cut at the right edge: with width
        // 1017 and run 40, a start at 1000 blackens pixels 1000 to 1016, 17 in all.
        for (int y = 0; y < height; y++)
            for (int n = 0; n < 3; n++) {
                // The width must be at least 1, as the remainder by zero is undefined. The callers
                // pass bpl / 3 + 1, which is 1 even for a line of 2 bytes.
                const int x0 = int(rng() % unsigned(width));
                for (int x = x0; x < std::min(width, x0 + run); x++)
                    memset(&page.data[std::size_t(y) * page.bytesPerLine + 3 * x], 0, 3);
            }
    }
    return page;
}

// Returns a std::string so that the name generators below can append to it with +.
std::string LevelName(TovSimd level)
{
    return TovSimdName(level);
}

/* ---- Tiled landscape capture ---- */

struct TileCase {
    const char *name;
    unsigned width, height;
    int bytesPerLine; /* 0: width x 3 */
    int blackEvery;   /* single black pixels, 0 for none */
    // Length in pixels of each black run; MixedPage places three of them on a line.
    int run;          /* black runs per line, 0 for none */
    int flat = 0;     /* >0: lines in runs of one-colour stretches of about this many pixels */
};

/*
 * A flat design: each line is stretches of one colour (black among them),
 * lines repeat in runs (longer than a group of lines every other 64 lines),
 * and elsewhere some lines differ only before a black stretch,
 * so equal one-colour blocks can carry different colours into black.
 */
void FlatLines(ref::Page &page, int stretch, unsigned seed)
{
    // This generator draws the colours and the choice of black; the stretch lengths come from a
    // second one, so colours can change while the borders stay.
    std::mt19937 rng(seed);
    // Only whole pixels are coloured. With 907 bytes per line that is 302 pixels, and the one byte
    // left over keeps the zero that base starts with.
    const int pixels = page.bytesPerLine / 3;
    std::vector<unsigned char> base(std::size_t(page.bytesPerLine));
    for (int y = 0; y < page.height; y++) {
        unsigned char *line = &page.data[std::size_t(y) * page.bytesPerLine];
        /* Lines in stretches of 64: all alike, or bases of 23 lines changed per line. */
        const bool alike = y / 64 % 2 == 0;
        if (alike ? y % 64 == 0
                  : y % 23 == 0) { /* a new base line: new colours, mostly the same stretches */
            std::mt19937 lengths(seed + unsigned(y % 69 == 0));
            for (int x = 0; x < pixels;) {
                /* Stretches of 8 n pixels: many end where a block of 16 ends. */
                const int n = 8 * (1 + int(lengths() % unsigned(stretch / 4 + 1)));
                // About one stretch in four is black. This is drawn anew for each base, so a
                // stretch can be black in one base and coloured in the next at the same place.
                const bool black = rng() % 4 == 0;
                const unsigned char c[3] = {static_cast<unsigned char>(black ? 0 : rng()),
                                            static_cast<unsigned char>(black ? 0 : rng()),
                                            static_cast<unsigned char>(black ? 0 : rng())};
                for (int i = x; i < std::min(pixels, x + n); i++)
                    memcpy(&base[std::size_t(3) * i], c, 3);
                x += n;
            }
        }
        // Copies the full line pitch, overwriting the random pixels and runs that MixedPage put
        // there.
        memcpy(line, base.data(), base.size());
        if (alike) continue;
        // Only the first byte of each pixel changes. Since y | 1 is odd, that byte is never zero,
        // so black pixels in this part turn into coloured ones.
        if (y % 3 == 1) /* the same from pixel 40 on; before it a colour of its own */
            for (int i = 0; i < std::min(pixels, 40); i++)
                line[3 * i] = static_cast<unsigned char>(y | 1);
        if (y % 5 == 2) /* a black start: no colour to carry */
            memset(line, 0, std::size_t(3) * std::min(pixels, 24));
    }
}

// Holds no state. Each test forces its level through a local SimdLevel, and only after Unsupported
// has let the level pass.
class TileTest : public ::testing::TestWithParam<std::tuple<TovSimd, TileCase>>
{
};

/* Window lines held one after the other in memory, handed out in turn. */
struct HeldPage {
    const unsigned char *next;
    std::size_t bytesPerLine;

    static const unsigned char *Read(void *context, unsigned char *)
    {
        auto &h = *static_cast<HeldPage *>(context);
        const unsigned char *line = h.next;
        h.next += h.bytesPerLine;
        return line;
    }
};

/* The page of a tile case: lines of bpl bytes, mixed or (c.flat) a flat design. */
ref::Page TilePage(const TileCase &c, const CapturePlan &plan, int bpl, unsigned seed)
{
    ref::Page page = MixedPage(bpl / 3 + 1, int(plan.placed) + 1, seed, c.blackEvery, c.run);
    page.bytesPerLine = bpl;
    if (c.flat) FlatLines(page, c.flat, seed);
    return page;
}

TEST_P(TileTest, TilesMatchLineByLinePlacement)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, c.width, c.height);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : int(c.width) * 3;
    const ref::Page page = TilePage(c, plan, bpl, 21);
    Bytes direct(kSideImageSize), tiled(direct.size(), 0x5A);
    ClearSideImage(direct.data());
    for (std::int64_t k = 0; k < plan.placed; k++)
        CaptureLine(plan, k, page.data.data() + std::size_t(k) * bpl, std::uint32_t(bpl),
                    direct.data());
    /* The tiles overwrite every dot: the 0x5A filling must be gone. */
    CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl), plan.placed, tiled.data());
    ASSERT_EQ(direct, tiled);
}

TEST_P(TileTest, UnreadLinesAndAShortPageStayBlank)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, c.width, c.height);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : int(c.width) * 3;
    const ref::Page page = TilePage(c, plan, bpl, 5);
    const std::int64_t rows = std::max<std::int64_t>(0, plan.x1 - plan.x0 + 1);
    const std::int64_t pixels =
        std::max<std::int64_t>(0, std::min<std::int64_t>(plan.x1, bpl / 3 - 1) - plan.x0 + 1);
    const std::int64_t reached = plan.placed * 2 / 3; /* the stream ends there */

    Bytes direct(kSideImageSize), tiled(direct.size(), 0xA5);
    ClearSideImage(direct.data());
    LandscapeTile tile;
    for (std::int64_t k = 0; k < reached; k++) {
        const bool unread = k % 37 == 5;
        const unsigned char *line = page.data.data() + std::size_t(k) * bpl;
        if (!unread) CaptureLine(plan, k, line, std::uint32_t(bpl), direct.data());
        const int j = tile.lines++;
        tile.rgb[j] = unread || pixels == 0 ? nullptr : line + 3 * plan.x0;
        tile.count[j] = unread ? 0 : pixels;
        if (tile.lines == kTileLines || k + 1 == reached) {
            CaptureLandscapeTile(tile, rows, tiled.data());
            tile.first += tile.lines;
            tile.lines = 0;
        }
    }
    ClearSideRect(tiled.data(), 0, rows, 0, kCardCols - reached);
    ClearSideRect(tiled.data(), rows, kCardRows, 0, kCardCols);
    ASSERT_EQ(direct, tiled);
}

/*
 * Sharpening on the way into the side image gives what sharpening the
 * captured planes afterwards gives, and it is done exactly when the tile
 * fills the card (all 648 lines, 1016 rows); K and grey are not touched.
 */
TEST_P(TileTest, SharpeningDuringTheCaptureEqualsSharpeningAfterIt)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, c.width, c.height);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : int(c.width) * 3;
    const ref::Page page = TilePage(c, plan, bpl, 9);

    Bytes after(kSideImageSize, 0x5A), during(kSideImageSize, 0xA5);
    CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl), plan.placed, after.data());
    const bool fused = CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl),
                                             plan.placed, during.data(), {.sharpen = true});
    /* Lines too long to be held all at once are placed in narrower tiles, never fused. */
    const bool fillsCard = plan.placed == kCardCols && plan.x1 - plan.x0 + 1 >= kCardRows &&
                           LandscapeTileLines(std::uint32_t(bpl)) == kTileLines;
    ASSERT_EQ(fused, fillsCard);
    if (fused)
        for (int p = 0; p < 3; p++) {
            unsigned char *plane = after.data() + std::size_t(p) * kPlaneSize;
            const Bytes sharp = ref::Sharpen(plane, kCardCols, kCardRows);
            memcpy(plane, sharp.data(), sharp.size());
        }
    ASSERT_EQ(after, during);
}

/* Reads window lines into the capture's buffer, as the filter reads a raster stream. */
struct StreamedLines {
    const ref::Page *page;
    std::int64_t next = 0;
    std::int64_t ends = 0; /* the first line that cannot be read */
    std::size_t roomBytes = 0;

    static const unsigned char *Read(void *context, unsigned char *room)
    {
        auto &s = *static_cast<StreamedLines *>(context);
        if (s.next >= s.ends) return nullptr;
        const std::size_t bpl = std::size_t(s.page->bytesPerLine);
        memcpy(room, s.page->data.data() + std::size_t(s.next++) * bpl, bpl);
        return room;
    }
};

/*
 * The filter's way: each line read into the capture's buffer of
 * LandscapeTileLines lines (equal lines share their room), the stream cut
 * short two thirds down the window.  The lines read are placed as one by
 * one, the line that failed and those after it are blank.
 */
TEST_P(TileTest, LinesReadIntoTheBufferAndAStreamCutShort)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, c.width, c.height);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : int(c.width) * 3;
    const ref::Page page = TilePage(c, plan, bpl, 13);
    for (const std::int64_t ends : {plan.placed, plan.placed * 2 / 3}) {
        Bytes direct(kSideImageSize), streamed(direct.size(), 0x5A);
        ClearSideImage(direct.data());
        for (std::int64_t k = 0; k < ends; k++)
            CaptureLine(plan, k, page.data.data() + std::size_t(k) * bpl, std::uint32_t(bpl),
                        direct.data());
        /* Exactly the room the capture asks for, so that a sanitizer sees a line past it. */
        std::vector<unsigned char> buffer(std::size_t(bpl) *
                                          std::size_t(LandscapeTileLines(std::uint32_t(bpl))));
        StreamedLines source{&page, 0, ends};
        LandscapeInput in;
        in.bytesPerLine = std::uint32_t(bpl);
        in.read = StreamedLines::Read;
        in.context = &source;
        in.buffer = buffer.data();
        CaptureLandscape(plan, in, streamed.data());
        ASSERT_EQ(direct, streamed) << "stream ends at line " << ends;
        ASSERT_EQ(source.next, ends) << "lines read";
    }
}

/*
 * A card captured with its planes left for later (planesLater) packs the
 * same blocks, leaves the side image as it was and hands back its tile;
 * the planes captured from that tile are those of a capture in one go.
 * Without a tile to hand back to, the planes are captured at once.
 */
TEST_P(TileTest, PlanesLeftForLaterComeFromTheKeptTile)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, c.width, c.height);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : int(c.width) * 3;
    const ref::Page page = TilePage(c, plan, bpl, 17);
    const std::size_t size = std::size_t(kPlaneSize) / 8 * 7;
    auto packing = [&](std::vector<Bytes> &packed, bool later) {
        packed.assign(3, Bytes(size, 0xEE));
        CaptureFused fused{.sharpen = true, .bits = 7, .composite = true, .planesLater = later};
        for (int p = 0; p < 3; p++)
            fused.packed[p] = packed[std::size_t(p)].data();
        return fused;
    };
    std::vector<Bytes> wantPacked, keptPacked, unkeptPacked;
    Bytes want(kSideImageSize, 0x11);
    const bool fused = CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl),
                                             plan.placed, want.data(), packing(wantPacked, false));

    HeldPage held{page.data.data(), std::size_t(bpl)};
    LandscapeTile tile;
    LandscapeInput in;
    in.bytesPerLine = std::uint32_t(bpl);
    in.read = HeldPage::Read;
    in.context = &held;
    in.kept = &tile;
    Bytes side(kSideImageSize, 0x22);
    ASSERT_EQ(CaptureLandscape(plan, in, side.data(), packing(keptPacked, true)), fused);
    Bytes unkept(kSideImageSize, 0x33);
    ASSERT_EQ(CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl), plan.placed,
                                    unkept.data(), packing(unkeptPacked, true)),
              fused);
    ASSERT_EQ(unkept, want);
    if (!fused) { /* nothing is left for later: the planes are there */
        ASSERT_EQ(side, want);
        return;
    }
    ASSERT_EQ(keptPacked, wantPacked);
    ASSERT_EQ(unkeptPacked, wantPacked);
    ASSERT_EQ(side, Bytes(kSideImageSize, 0x22)) << "the planes are left for later";
    ASSERT_EQ(tile.lines, kCardCols);
    CaptureLandscapeTile(tile, kCardRows, side.data(), {.sharpen = true});
    ASSERT_EQ(side, want);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, TileTest,
    ::testing::Combine(::testing::ValuesIn(kLevels),
                       ::testing::Values(TileCase{.name = "Card",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 7,
                                                  .run = 0},
                                         TileCase{.name = "CardNoBlack",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 0,
                                                  .run = 0},
                                         TileCase{.name = "CardBlackRuns",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 0,
                                                  .run = 40},
                                         TileCase{.name = "CardRareBlack",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 300,
                                                  .run = 20},
                                         TileCase{.name = "CardFlat",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 0,
                                                  .run = 0,
                                                  .flat = 60},
                                         TileCase{.name = "CardFlatShortStretches",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 0,
                                                  .run = 0,
                                                  .flat = 14},
                                         TileCase{.name = "ShortFlatLines",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 907,
                                                  .blackEvery = 0,
                                                  .run = 0,
                                                  .flat = 40},
                                         TileCase{.name = "Narrow",
                                                  .width = 333,
                                                  .height = 101,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 9,
                                                  .run = 17},
                                         TileCase{.name = "ShortLines",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 900,
                                                  .blackEvery = 0,
                                                  .run = 30},
                                         TileCase{.name = "ShortUnevenLines",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 907,
                                                  .blackEvery = 50,
                                                  .run = 0},
                                         TileCase{.name = "Wide",
                                                  .width = 1100,
                                                  .height = 700,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 11,
                                                  .run = 25},
                                         TileCase{.name = "OddExcess",
                                                  .width = 1019,
                                                  .height = 648,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 0,
                                                  .run = 0},
                                         TileCase{.name = "LineShorterThanAPixel",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 2,
                                                  .blackEvery = 0,
                                                  .run = 0},
                                         TileCase{.name = "PaddedLinesInTilesOf64",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 5000,
                                                  .blackEvery = 9,
                                                  .run = 17},
                                         TileCase{.name = "LongLinesOneAtATime",
                                                  .width = 1016,
                                                  .height = 648,
                                                  .bytesPerLine = 17000,
                                                  .blackEvery = 0,
                                                  .run = 0,
                                                  .flat = 40},
                                         TileCase{.name = "OnePixel",
                                                  .width = 1,
                                                  .height = 40,
                                                  .bytesPerLine = 0,
                                                  .blackEvery = 2,
                                                  .run = 0})),
    [](const auto &info) {
        return LevelName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

/* ---- Packing during the capture ---- */

struct PackCase {
    const char *name;
    int bits;
    bool composite, sharpen;
    int flat;         /* 0: a photo-like page; else a flat design (FlatLines) */
    int bytesPerLine; /* 0: a whole line */
};

class CapturePackTest : public ::testing::TestWithParam<std::tuple<TovSimd, PackCase>>
{
};

/*
 * The blocks the capture packs are the planes as they are sent: sharpened
 * or not, with the black plane laid in for composite black, packed as
 * ReduceColor packs them; the side image is the one of a capture without
 * packing.
 */
TEST_P(CapturePackTest, PackedBlocksAreThePlanesAsSent)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const CapturePlan plan = CapturePlanFor(true, kCardRows, kCardCols);
    const int bpl = c.bytesPerLine ? c.bytesPerLine : kCardRows * 3;
    ref::Page page = MixedPage(bpl / 3 + 1, kCardCols + 1, 11, 40, 20);
    page.bytesPerLine = bpl;
    if (c.flat) FlatLines(page, c.flat, 11);

    Bytes want(kSideImageSize), side(kSideImageSize, 0x33);
    CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl), kCardCols, want.data());
    if (c.sharpen)
        for (int p = 0; p < 3; p++) {
            const Bytes sharp =
                ref::Sharpen(want.data() + std::size_t(p) * kPlaneSize, kCardCols, kCardRows);
            memcpy(want.data() + std::size_t(p) * kPlaneSize, sharp.data(), sharp.size());
        }
    const std::size_t size = std::size_t(kPlaneSize) / 8 * std::size_t(c.bits);
    std::vector<Bytes> packed(3, Bytes(size + 16, 0xEE));
    CaptureFused fused{.sharpen = c.sharpen, .bits = c.bits, .composite = c.composite};
    for (int p = 0; p < 3; p++)
        fused.packed[p] = packed[std::size_t(p)].data();
    ASSERT_TRUE(CaptureLandscapeLines(plan, page.data.data(), std::uint32_t(bpl), kCardCols,
                                      side.data(), fused));
    ASSERT_EQ(want, side);
    const unsigned char *k = want.data() + std::size_t(kPlaneK) * kPlaneSize;
    for (int p = 0; p < 3; p++) {
        Bytes plane(want.begin() + std::ptrdiff_t(p) * kPlaneSize,
                    want.begin() + std::ptrdiff_t(p + 1) * kPlaneSize);
        if (c.composite)
            for (std::size_t i = 0; i < plane.size(); i++)
                plane[i] = static_cast<unsigned char>(plane[i] | k[i]);
        const Bytes block = ref::ReduceColor(plane.data(), c.bits);
        ASSERT_EQ(block, Bytes(packed[std::size_t(p)].begin(),
                               packed[std::size_t(p)].begin() + std::ptrdiff_t(size)))
            << "plane " << p;
        for (std::size_t i = size; i < size + 16; i++) /* nothing past the block */
            ASSERT_EQ(packed[std::size_t(p)][i], 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, CapturePackTest,
    ::testing::Combine(::testing::ValuesIn(kLevels),
                       ::testing::Values(PackCase{"Photo128Composite", 7, true, true, 0, 0},
                                         PackCase{"Photo64BlackPanel", 6, false, true, 0, 0},
                                         PackCase{"Photo32Composite", 5, true, true, 0, 0},
                                         PackCase{"Photo128NotSharpened", 7, true, false, 0, 0},
                                         PackCase{"Flat128Composite", 7, true, true, 60, 0},
                                         PackCase{"Flat64NotSharpened", 6, true, false, 14, 0},
                                         PackCase{"Flat32BlackPanel", 5, false, true, 40, 0},
                                         PackCase{"ShortLines128", 7, true, true, 0, 2000},
                                         PackCase{"ShortFlatLines64", 6, false, false, 40, 907})),
    [](const auto &info) {
        return LevelName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

} // namespace

namespace
{

/* ---- Sharpening in place ---- */

struct SharpenCase {
    const char *name;
    int w, h;
    // When not 0, this is also the dot value of the left third of the plane.
    int flat; /* 0: random dots; else one value with a few steps */
};

class SharpenLevelTest : public ::testing::TestWithParam<std::tuple<TovSimd, SharpenCase>>
{
};

TEST_P(SharpenLevelTest, InPlaceMatchesThe25TapLoop)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    Bytes plane = ref::RandomPlane(c.w * c.h, unsigned(c.w * 7 + c.h));
    // The plane is built in layers, and a later rule overrides an earlier one: the step, then the
    // box, then the single dots.
    if (c.flat) /* runs of equal rows, a box, and rows that differ in one dot */
        for (int i = 0; i < c.w * c.h; i++) {
            const int x = i % c.w, y = i / c.w;
            // At width 648 columns 0 to 215 hold the flat value and the rest 255, so rows without
            // a box or a dot are identical.
            unsigned char v = x < c.w / 3 ? static_cast<unsigned char>(c.flat) : 255;
            // The box covers columns 101 to 299 in rows 41 to 59 and repeats every 97 rows. At
            // width 648 it spans the step at column 216, so it borders on both values.
            if (y % 97 > 40 && y % 97 < 60 && x > 100 && x < 300) v = 0;
            // Rows 7, 60, 113 and so on get one dot at a moving column: row 7 at 91, row 60 at 780
            // % 648 = 132. Such a row differs from its neighbours in very little.
            if (y % 53 == 7 && x == (y * 13) % c.w) v = 1;
            plane[std::size_t(i)] = v;
        }
    // Must be computed before the call below, which overwrites its own input.
    const Bytes want = ref::Sharpen(plane.data(), c.w, c.h);
    // The 16 extra bytes are a guard, checked at the end to still hold 0xEE.
    std::vector<unsigned char> work(SharpenWorkSize(c.w) + 16, 0xEE);
    SharpenInPlace(plane.data(), c.w, c.h, work.data());
    ASSERT_EQ(want, plane);
    /* Nothing written past the work area. */
    for (std::size_t i = SharpenWorkSize(c.w); i < work.size(); i++)
        ASSERT_EQ(work[i], 0xEE);
}

/*
 * The row-at-a-time entry points, each row in a buffer of its own with
 * guard bytes after it: a row's result takes exactly its w bytes.
 */
class SharpenRowTest : public SharpenLevelTest
{
};

TEST_P(SharpenRowTest, RowByRowWritesOnlyItsRow)
{
    const auto [level, c] = GetParam();
    if (Unsupported(level)) GTEST_SKIP() << "level not supported here";
    SimdLevel force(level);
    const std::size_t w = std::size_t(c.w), guard = 64;
    const Bytes plane = ref::RandomPlane(c.w * c.h, unsigned(c.w * 3 + c.h));
    const Bytes want = ref::Sharpen(plane.data(), c.w, c.h);
    std::vector<Bytes> rows(std::size_t(c.h));
    for (std::size_t y = 0; y < rows.size(); y++) {
        rows[y].assign(w + guard, 0xEE);
        memcpy(rows[y].data(), plane.data() + y * w, w);
    }
    alignas(64) std::int16_t sums[SharpenSumsLength(kCardCols)];
    ASSERT_LE(SharpenSumsLength(w), std::size(sums)) << "widen the sums for this case";
    const unsigned char *first[5] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                                     rows[4].data()};
    SharpenSumsStart(sums, first, w);
    for (std::size_t y = 2; y + 2 < rows.size(); y++) {
        Bytes out(w + guard, 0xEE);
        if (y == 2 || y % 2)
            SharpenRowMoved(sums, rows[y + 2].data(), y > 2 ? rows[y - 3].data() : nullptr,
                            rows[y].data(), out.data(), w, y > 2);
        else {
            const SharpenRowRefs one{rows[y + 2].data(), rows[y - 3].data(), rows[y].data(),
                                     out.data()};
            SharpenRowsMoved(sums, &one, 1, w);
        }
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + c.w, want.begin() + y * w))
            << "row " << y;
        ASSERT_EQ(std::count(out.begin() + c.w, out.end(), 0xEE), std::ptrdiff_t(guard))
            << "row " << y << " written past its end";
    }
}

const SharpenCase kSharpenCases[] = {
    {.name = "Card", .w = 648, .h = 1016, .flat = 0},
    {.name = "CardSteps", .w = 648, .h = 1016, .flat = 90},
    {.name = "Smallest", .w = 5, .h = 5, .flat = 0},
    {.name = "SevenRows", .w = 37, .h = 7, .flat = 0},
    {.name = "EightRows", .w = 70, .h = 8, .flat = 0},
    {.name = "OddWidth", .w = 101, .h = 33, .flat = 0},
    {.name = "JustOver32", .w = 38, .h = 12, .flat = 0},
    {.name = "JustUnder64", .w = 67, .h = 9, .flat = 0},
    {.name = "JustOver64", .w = 68, .h = 9, .flat = 0},
    {.name = "MaskedTail", .w = 131, .h = 10, .flat = 0},
    /* odd widths whose last pair ends a register of pairs, not of dots */
    {.name = "OneShortOf128", .w = 127, .h = 9, .flat = 0},
    {.name = "OneShortOf192", .w = 191, .h = 9, .flat = 0},
    /* the fewest pairs for a register of 16, and one fewer */
    {.name = "EighteenPairs", .w = 35, .h = 8, .flat = 0},
    {.name = "SeventeenPairs", .w = 34, .h = 8, .flat = 0},
    {.name = "TooSmall", .w = 4, .h = 40, .flat = 0},
};

auto SharpenCaseName(const ::testing::TestParamInfo<std::tuple<TovSimd, SharpenCase>> &info)
{
    return LevelName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Planes, SharpenLevelTest,
                         ::testing::Combine(::testing::ValuesIn(kLevels),
                                            ::testing::ValuesIn(kSharpenCases)),
                         SharpenCaseName);

/* The row-by-row test takes the planes of random dots that have interior dots. */
std::vector<SharpenCase> RowCases()
{
    std::vector<SharpenCase> rows;
    for (const SharpenCase &c : kSharpenCases)
        if (c.w >= 5 && c.h >= 5 && !c.flat) rows.push_back(c);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SharpenRowTest,
                         ::testing::Combine(::testing::ValuesIn(kLevels),
                                            ::testing::ValuesIn(RowCases())),
                         SharpenCaseName);

} // namespace

namespace
{

// Does for a whole fixture what SimdLevel does for one scope. If SetUp skips, GoogleTest leaves
// out the test body but still calls TearDown, which then just selects the best level again.
class LevelTest : public ::testing::TestWithParam<TovSimd>
{
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so an unsupported level is never forced.
        if (Unsupported(GetParam())) GTEST_SKIP() << "level not supported here";
        TovSimdForce(GetParam());
    }
    void TearDown() override { TovSimdForce(TovSimdBest()); }
};

/* ---- Packing ---- */

TEST_P(LevelTest, ColourPackingMatchesTheEightValueFormulasAtEveryDepth)
{
    for (const int bits : {5, 6, 7}) {
        const Bytes plane = ref::RandomPlane(ref::kPlane, unsigned(bits) * 3);
        const Bytes want = ref::ReduceColor(plane.data(), bits);
        // The 32 bytes after the expected data are a guard: a vector store that runs past the end
        // changes their 0xAA.
        Bytes out(want.size() + 32, 0xAA);
        EXPECT_EQ(ReduceColor(plane.data(), out.data(), bits), int(want.size()));
        // Compares only the length of the expected data, as out is longer by the guard.
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << bits << " bits";
        for (std::size_t i = want.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xAA) << "written past the data at " << bits << " bits";
    }
}

TEST_P(LevelTest, CompositePackingIsCompositeBlackThenPacking)
{
    for (const int bits : {5, 6, 7}) {
        Bytes plane = ref::RandomPlane(ref::kPlane, unsigned(bits) * 5);
        Bytes k = ref::RandomPlane(ref::kPlane, unsigned(bits) * 5 + 1);
        // Turns the random plane into pure black or none: multiples of 4 become 255, about a
        // quarter of the dots, and the others 0. ORing then either fills a dot completely or
        // leaves it alone.
        for (auto &v : k)
            v = v % 4 ? 0 : 255;
        // The reference does the two steps apart, first the OR and then the packing, and works on
        // a copy because the kernel changes plane itself.
        Bytes merged = plane;
        for (std::size_t i = 0; i < merged.size(); i++)
            merged[i] |= k[i];
        const Bytes want = ref::ReduceColor(merged.data(), bits);
        Bytes out(want.size() + 32, 0xAA);
        EXPECT_EQ(ReduceColorComposite(plane.data(), k.data(), out.data(), bits), int(want.size()));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << bits << " bits";
        for (std::size_t i = want.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xAA) << "written past the data at " << bits << " bits";
        ASSERT_EQ(plane, merged) << "the plane keeps the composite black";
    }
}

/* A run of dots packs as the start of a plane does, black laid in or not; the run is kept. */
TEST_P(LevelTest, RunsOfDotsPackAsTheStartOfAPlane)
{
    for (const int bits : {5, 6, 7})
        for (const bool withBlack : {false, true})
            for (const int dots : {8, 56, 64, 72, 648, 1000}) {
                const Bytes src = ref::RandomPlane(ref::kPlane, unsigned(bits + dots));
                Bytes k = ref::RandomPlane(ref::kPlane, unsigned(bits + dots + 1));
                for (auto &v : k)
                    v = v % 3 ? 0 : 255;
                Bytes merged = src;
                if (withBlack)
                    for (std::size_t i = 0; i < merged.size(); i++)
                        merged[i] |= k[i];
                const Bytes plane = ref::ReduceColor(merged.data(), bits);
                const std::size_t size = std::size_t(dots) / 8 * std::size_t(bits);
                Bytes out(size + 64, 0xAA);
                const Bytes before = src;
                PackDots(src.data(), withBlack ? k.data() : nullptr, out.data(), dots, bits);
                ASSERT_TRUE(
                    std::equal(plane.begin(), plane.begin() + std::ptrdiff_t(size), out.begin()))
                    << bits << " bits, " << dots << " dots, black " << withBlack;
                for (std::size_t i = size; i < out.size(); i++)
                    ASSERT_EQ(out[i], 0xAA) << "written past " << dots << " dots";
                ASSERT_EQ(src, before);
            }
}

TEST_P(LevelTest, BlackPackingSetsExactlyTheFullBlackDots)
{
    Bytes plane = ref::RandomPlane(ref::kPlane, 77);
    // Indices 0, 6, 12 get 254 and 3, 9, 15 get 255, so values that differ only in the lowest bit
    // lie close together throughout the plane.
    for (std::size_t i = 0; i < plane.size(); i += 3)
        plane[i] = i % 2 ? 255 : 254; /* 254 is no black */
    // The small row counts give very short output, where a store meant for a full plane would
    // reach the guard.
    for (const int rows : {1016, 1, 3}) {
        const Bytes want = ref::ReduceBlack(plane.data(), rows);
        Bytes out(want.size() + 32, 0xAA);
        EXPECT_EQ(ReduceBlack(plane.data(), out.data(), rows), int(want.size()));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << rows << " rows";
        for (std::size_t i = want.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xAA);
    }
}

/* ---- Composite black ---- */

TEST_P(LevelTest, CompositeBlackOrsTheBlackPlaneIn)
{
    // 31 and 33 lie on either side of a 32-byte AVX2 register, and 100 is three registers and 4
    // bytes, so the leftover dots are tested as well as the full blocks.
    for (const int count : {ref::kPlane, 31, 33, 100}) {
        Bytes y = ref::RandomPlane(count, 1), m = ref::RandomPlane(count, 2),
              c = ref::RandomPlane(count, 3), k = ref::RandomPlane(count, 4);
        // Multiples of 3 keep their value, so black also comes in partial values. This tells an OR
        // from a plain overwrite: black 9 on a dot of 4 must give 13.
        for (auto &v : k)
            v = v % 3 ? 0 : v; /* mostly no black */
        // Copied before the call, because KinYMCPlanes changes the three colour planes in place.
        Bytes wy = y, wm = m, wc = c;
        for (int i = 0; i < count; i++) {
            wy[std::size_t(i)] |= k[std::size_t(i)];
            wm[std::size_t(i)] |= k[std::size_t(i)];
            wc[std::size_t(i)] |= k[std::size_t(i)];
        }
        KinYMCPlanes(y.data(), m.data(), c.data(), k.data(), count);
        ASSERT_EQ(y, wy) << count;
        ASSERT_EQ(m, wm) << count;
        ASSERT_EQ(c, wc) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest, ::testing::ValuesIn(kLevels),
                         [](const auto &info) { return LevelName(info.param); });

} // namespace
