/*
 * KernelTest.cpp - the imaging kernels against their reference loops and
 * the cases where a fault would show: packing at each depth and across byte
 * boundaries, rectangles at byte edges and off the card, sharpening borders
 * and clamping, the diffusion's error flow, composite black, first colour row.
 */

#include "ImagingRef.h"

#include "TovBlack.h"
#include "TovCapture.h"
#include "TovFirstDot.h"
#include "TovPack.h"
#include "TovSharpen.h"
#include "TovImaging.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

using ref::Bytes;

namespace
{

/* ---- Colour packing ---- */

struct PackCase {
    const char *name;
    int bits;
    // Packed length in bytes, which is 648 x 1016 = 658368 dots times bits / 8. At 5 bits that
    // gives 411480, and since the dot count is a multiple of 8 the last byte is full at any depth.
    int size;
};

// Holds no state of its own. The depth comes in through GetParam(), and the case's name becomes
// part of the test name, so it must be unique in the suite and made of letters and digits.
class ReduceColorTest : public ::testing::TestWithParam<PackCase>
{
};

// Checks the returned size, the packed bytes and the 16 guard bytes behind them. The size is
// compared before std::equal runs, because std::equal takes its length from the reference and
// would otherwise say nothing about a short or long result.
TEST_P(ReduceColorTest, RandomPlanesMatchTheEightValueFormulas)
{
    const PackCase &c = GetParam();
    for (unsigned seed : {1u, 2u, 3u}) {
        // The depth goes into the seed, so the nine runs of the three depths work on different
        // planes, for example seed 22 for 5 bits and 24 for 7 bits in the first round.
        const Bytes plane = ref::RandomPlane(ref::kPlane, seed * 17 + c.bits);
        Bytes out(std::size_t(c.size) + 16, 0xAA);
        EXPECT_EQ(ReduceColor(plane.data(), out.data(), c.bits), c.size);
        const Bytes want = ref::ReduceColor(plane.data(), c.bits);
        ASSERT_EQ(want.size(), std::size_t(c.size));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "seed " << seed;
        /* Nothing written past the packed data. */
        for (std::size_t i = std::size_t(c.size); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xAA);
    }
}

// Full ink quantises to a value with all its bits set, so a byte other than 0xFF would mean a gap
// between values or padding at the end.
TEST_P(ReduceColorTest, FullInkFillsEveryBitAndNoInkNone)
{
    const PackCase &c = GetParam();
    Bytes out(std::size_t(c.size));
    const Bytes full(ref::kPlane, 255), none(ref::kPlane, 0);
    ReduceColor(full.data(), out.data(), c.bits);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), c.size);
    // The buffer still holds 0xFF from the call before, so this also requires the packer to store
    // whole bytes and not merely OR its bits into what is there.
    ReduceColor(none.data(), out.data(), c.bits);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x00), c.size);
}

INSTANTIATE_TEST_SUITE_P(Depths, ReduceColorTest,
                         ::testing::Values(PackCase{"levels32", 5, 411480},
                                           PackCase{"levels64", 6, 493776},
                                           PackCase{"levels128", 7, 576072}),
                         [](const auto &info) { return std::string(info.param.name); });

// With 5 bits, dot 0 takes bits 0 to 4, so 31 gives 11111000 = 0xF8. Dot 1 takes bits 5 to 9:
// three ones end byte 0 (0x07) and two begin byte 1 (0xC0).
TEST(ReduceColor, ValuesCrossByteBoundariesMostSignificantBitFirst)
{
    Bytes plane(ref::kPlane, 0), out(kColorData32);
    plane[0] = 255; /* q0 = 31 */
    ReduceColor(plane.data(), out.data(), 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xF8, 0, 0, 0, 0}));
    plane[0] = 0;
    plane[1] = 255; /* q1 = 31 straddles bytes 0 and 1 */
    ReduceColor(plane.data(), out.data(), 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x07, 0xC0, 0, 0, 0}));

    /* At 128 levels 254 and 255 both give 127, 1 gives 0. */
    Bytes o7(kColorData128);
    // Clears the dot left over from the 5-bit part. Eight 7-bit values fill seven bytes: dot 1
    // starts at the lowest bit of byte 0 and dot 7 takes bits 49 to 55, leaving the top bit of
    // byte 6 to dot 6, which is 0 here.
    plane.assign(ref::kPlane, 0);
    plane[0] = 254;
    plane[1] = 1;
    plane[7] = 255;
    ReduceColor(plane.data(), o7.data(), 7);
    EXPECT_EQ(o7[0], 0xFE); /* 127 << 1 | 0 */
    EXPECT_EQ(o7[1], 0x00);
    EXPECT_EQ(o7[6], 0x7F); /* q7 = 127 in the low bits */

    /* An unknown depth packs as 32 levels. */
    Bytes o5(kColorData32);
    // Only the returned length is compared for the unknown depth; the packed bits are not looked
    // at.
    EXPECT_EQ(ReduceColor(plane.data(), o5.data(), 3), kColorData32);
}

/* ---- Black packing ---- */

TEST(ReduceBlack, OnlyFullBlackSetsABitAndMatchesThePlainLoop)
{
    std::mt19937 rng(5);
    Bytes plane(ref::kPlane);
    for (auto &v : plane) {
        // About a quarter of the dots are 255 and a quarter 254, the rest random. Purely random
        // bytes would give 255 and its nearest miss too rarely to test the comparison well.
        const unsigned r = rng() % 4;
        v = r == 0 ? 255 : r == 1 ? 254 : static_cast<unsigned char>(rng());
    }
    Bytes out(kMonoDataSize + 4, 0x55);
    EXPECT_EQ(ReduceBlack(plane.data(), out.data(), ref::kRows), kMonoDataSize);
    const Bytes want = ref::ReduceBlack(plane.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    EXPECT_EQ(out[kMonoDataSize], 0x55);

    const Bytes nearly(ref::kPlane, 254);
    ReduceBlack(nearly.data(), out.data(), ref::kRows);
    // The count stops at kMonoDataSize because the guard bytes behind the panel keep their 0x55.
    EXPECT_EQ(std::count(out.begin(), out.begin() + kMonoDataSize, 0), kMonoDataSize);

    /* Fewer rows: only rows x 648 / 8 bytes. */
    EXPECT_EQ(ReduceBlack(plane.data(), out.data(), 3), 3 * 648 / 8);
}

/* ---- Rectangles and overlay modes ---- */

struct RectCase {
    const char *name;
    long long top, left, bottom, right;
};

class PanelRectTest : public ::testing::TestWithParam<RectCase>
{
};

// The starting panel is random, so a bit changed outside the rectangle shows up as well as one
// missed inside it. Running both values of cover tests setting and clearing at the same edges.
TEST_P(PanelRectTest, SetsAndClearsExactlyTheRectangleOnTheCard)
{
    const RectCase &c = GetParam();
    for (bool cover : {true, false}) {
        Bytes data = ref::RandomPlane(kMonoDataSize, 9);
        Bytes want = data;
        PanelRect(data.data(), OverlayRect{c.top, c.left, c.bottom, c.right}, cover);
        ref::Rect(want, c.top, c.left, c.bottom, c.right, cover);
        EXPECT_EQ(data, want) << (cover ? "cover" : "clear");
    }
}

// The edge cases follow from the reversed row direction. Rows 8 to 15 are bits 632 to 639, exactly
// one byte, and rows 100 to 111 are bits 536 to 547, which start on a byte and end inside one.
// Equal rows or a left beyond the right must leave the panel as it was.
INSTANTIATE_TEST_SUITE_P(Rectangles, PanelRectTest,
                         ::testing::Values(RectCase{"OptionExample", 60, 120, 240, 360},
                                           RectCase{"InsideOneByte", 642, 3, 645, 9},
                                           RectCase{"EndsOnByteBoundary", 8, 0, 16, 0},
                                           RectCase{"StartsOnByteBoundary", 100, 5, 112, 5},
                                           RectCase{"WholeRows", 0, 0, 648, 1015},
                                           RectCase{"SingleDot", 100, 500, 101, 500},
                                           RectCase{"Empty", 100, 10, 100, 20},
                                           RectCase{"ReversedRows", 10, 50, 200, 40},
                                           RectCase{"BottomOffTheCard", 10, 0, 900, 3},
                                           RectCase{"RightOffTheCard", 10, 1000, 200, 5000},
                                           RectCase{"NegativeDistances", -48, -24, 100, 30},
                                           RectCase{"HugeDistances", -12LL * INT_MAX,
                                                    -12LL * INT_MAX, 12LL * INT_MAX,
                                                    12LL * INT_MAX}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PanelRect, RandomRectanglesMatchTheBitLoop)
{
    std::mt19937 rng(11);
    Bytes data(kMonoDataSize, 0), want(kMonoDataSize, 0);
    for (int i = 0; i < 300; i++) {
        // The casts to long come before the subtraction because the generator's results are
        // unsigned and would wrap instead of going negative. Rows range from -20 to 679 and lines
        // from -40 to 1059, so reversed and partly clipped rectangles turn up too.
        const long long t = long(rng() % 700) - 20, b = long(rng() % 700) - 20;
        const long long l = long(rng() % 1100) - 40, r = long(rng() % 1100) - 40;
        const bool cover = rng() % 2;
        PanelRect(data.data(), OverlayRect{t, l, b, r}, cover);
        ref::Rect(want, t, l, b, r, cover);
        // The panel is not reset between rounds, so rectangles are drawn over earlier ones. A
        // difference would carry on into later rounds, hence the stop at the first one, with its
        // round number.
        ASSERT_EQ(data, want) << i;
    }
}

struct OverlayCase {
    const char *name;
    const char *mode;
    unsigned char fill; /* starting value of every data byte */
    // The rectangle {0, 0, 0, -1} is empty, as bottom equals top and right lies before left, so
    // the whole panel keeps the fill value.
    OverlayRect hole;   /* rectangle set (fill 0) or cleared (fill 0xFF) */
};

class OverlayModeTest : public ::testing::TestWithParam<OverlayCase>
{
};

TEST_P(OverlayModeTest, PanelHoldsTheModesCoverage)
{
    const OverlayCase &c = GetParam();
    JobOptions options;
    // Distances are multiplied by 12 to get dots, so 5, 10, 20, 30 become the rectangle 60, 120,
    // 240, 360 of the "OA" case. The window distances keep their defaults, and no hole is expected
    // from them.
    options.TB = 5, options.LB = 10, options.BB = 20, options.RB = 30; /* used by "OA" only */
    // The pattern is neither fill value, so a byte that FillOverlay leaves unwritten is noticed in
    // any of the modes.
    Bytes data(kMonoDataSize, 0x5A);
    FillOverlay(data.data(), OverlayModeOf(c.mode), OverlayCoverRect(options),
                OverlayWindowRect(options));
    Bytes want(kMonoDataSize, c.fill);
    ref::Rect(want, c.hole.top, c.hole.left, c.hole.bottom, c.hole.right, c.fill == 0);
    EXPECT_EQ(data, want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OverlayModeTest,
    ::testing::Values(OverlayCase{"NoOverlay", "NO", 0x00, {0, 0, 0, -1}},
                      OverlayCase{"FullOverlay", "FO", 0xFF, {0, 0, 0, -1}},
                      OverlayCase{"AreaFromOptions", "OA", 0x00, {60, 120, 240, 360}},
                      OverlayCase{"SmartCardIso", "SCI", 0xFF, {106, 71, 319, 307}},
                      OverlayCase{"SmartCardAfnor", "SCA", 0xFF, {177, 71, 354, 283}},
                      OverlayCase{"MagneticStripe", "MS", 0xFF, {60, 0, 216, 1015}},
                      OverlayCase{"UnknownCoversAll", "XYZ", 0xFF, {0, 0, 0, -1}},
                      OverlayCase{"LowerCaseIsUnknown", "fo", 0xFF, {0, 0, 0, -1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Overlay, SmartCardHoleEdgesAndAreaWindow)
{
    Bytes data(kMonoDataSize);
    const std::string none;
    FillOverlay(data.data(), OverlayMode::SmartCardIso, {}, {});
    const std::string s(data.begin(), data.end());
    // These are the hole's dots on its first line, 71, which starts at bit 46008. Row 106 is bit
    // 541 of the line and row 318, the last before the exclusive bottom 319, is bit 329, giving
    // 46008 + 329 = 46337 to 46008 + 541 = 46549.
    for (long d = 46337; d <= 46549; d++)
        ASSERT_FALSE(ref::Bit(s, d)) << d;
    EXPECT_TRUE(ref::Bit(s, 46336));
    EXPECT_TRUE(ref::Bit(s, 46550));
    for (long col = 0; col < 648; col++) {
        ASSERT_TRUE(ref::Bit(s, 70 * 648 + col));
        ASSERT_TRUE(ref::Bit(s, 308 * 648 + col));
    }

    /* "OA": a window inside the cover leaves a 0 hole in a 1 frame. */
    FillOverlay(data.data(), OverlayMode::Area, OverlayRect{60, 120, 240, 360},
                OverlayRect{120, 200, 180, 300});
    Bytes want(kMonoDataSize, 0);
    // The cover is laid first and the window cleared afterwards; in the other order the cover
    // would close the hole again.
    ref::Rect(want, 60, 120, 240, 360, true);
    ref::Rect(want, 120, 200, 180, 300, false);
    EXPECT_EQ(data, want);

    /* All eight distances 0: nothing covered. */
    FillOverlay(data.data(), OverlayMode::Area, OverlayRect{0, 0, 0, 0}, OverlayRect{0, 0, 0, 0});
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), kMonoDataSize);
}

TEST(Overlay, OptionDistancesAreMultipliedWithoutOverflow)
{
    JobOptions options;
    // Twelve times these limits does not fit in a 32-bit int, so the product has to be formed in
    // long long. A wrapped value could land on the card or swap the edges, and the clipping would
    // then keep the wrong area.
    options.TB = INT_MIN, options.LB = INT_MIN, options.BB = INT_MAX, options.RB = INT_MAX;
    const OverlayRect r = OverlayCoverRect(options);
    EXPECT_EQ(r.top, 12LL * INT_MIN);
    EXPECT_EQ(r.right, 12LL * INT_MAX);
    Bytes data(kMonoDataSize);
    FillOverlay(data.data(), OverlayMode::Area, r, OverlayWindowRect(options));
    EXPECT_EQ(std::count(data.begin(), data.end(), 0xFF), kMonoDataSize); /* clipped: all card */
}

/* ---- Sharpening ---- */

struct SharpenCase {
    const char *name;
    int w, h;
};

class SharpenTest : public ::testing::TestWithParam<SharpenCase>
{
};

// SharpenPlane reads one plane and writes another. The output starts as 0x77, so border dots that
// are not copied over from the input differ from the reference.
TEST_P(SharpenTest, RunningSumsMatchThe25TapLoop)
{
    const SharpenCase &c = GetParam();
    for (unsigned seed : {1u, 2u}) {
        Bytes plane = ref::RandomPlane(c.w * c.h, seed + unsigned(c.w));
        /* Mix in flat and extreme areas so that both clamps are reached. */
        for (int i = 0; i < c.w * c.h; i += 7)
            plane[i] = (i / 7) % 2 ? 255 : 0;
        Bytes out(plane.size(), 0x77);
        SharpenPlane(plane.data(), out.data(), c.w, c.h);
        EXPECT_EQ(out, ref::Sharpen(plane.data(), c.w, c.h)) << "seed " << seed;
    }
}

// The window reaches two dots to each side. A 5 x 5 plane therefore has a single interior dot,
// while a width or height of 4 has none and must come out as a plain copy.
INSTANTIATE_TEST_SUITE_P(Sizes, SharpenTest,
                         ::testing::Values(SharpenCase{"Card", 648, 1016},
                                           SharpenCase{"Smallest", 5, 5},
                                           SharpenCase{"OddSmall", 7, 9},
                                           SharpenCase{"NoInteriorColumns", 4, 10},
                                           SharpenCase{"NoInteriorRows", 10, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// The sum 49 - 24 = 25 is also the divisor, which is why flat areas keep their value. A dot v thus
// becomes (50 * v - sum of its 5 x 5 window) / 25, the form that running sums can use.
TEST(Sharpen, KernelIsMinusOneWithCentre49)
{
    int sum = 0;
    for (auto &row : SharpenPattern2)
        for (int v : row)
            sum += v;
    EXPECT_EQ(sum, 25);
    EXPECT_EQ(SharpenPattern2[2][2], 49);
}

TEST(Sharpen, FlatDotsStepsAndBorders)
{
    const int w = 648, h = 1016;
    Job job;
    /* A constant plane is unchanged. */
    Bytes plane(std::size_t(w) * h, 137);
    // Unlike SharpenPlane, this call works in place: the result is read back from the plane passed
    // in.
    EXPECT_EQ(Sharpen(job, plane.data(), w, h), 1);
    EXPECT_EQ(std::count(plane.begin(), plane.end(), 137), w * h);

    /* A single 255 on 0 stays 255, its neighbours stay 0; the reverse too. */
    for (unsigned char dot : {255, 0}) {
        const unsigned char ground = 255 - dot;
        plane.assign(std::size_t(w) * h, ground);
        plane[500 * w + 300] = dot;
        Sharpen(job, plane.data(), w, h);
        // For 255 on 0 the centre gives 49 * 255 / 25, about 500, and its neighbours about -10;
        // clamping brings them to 255 and 0. For 0 on 255 the values are about -245 and 265,
        // clamped to 0 and 255.
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                ASSERT_EQ(plane[(500 + dy) * w + 300 + dx], dx || dy ? ground : dot);
    }

    /* Step from 100 (columns up to 10) to 200: 60 and 240 beside it. */
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            plane[y * w + x] = x <= 10 ? 100 : 200;
    Sharpen(job, plane.data(), w, h);
    // The window of column 10 holds 15 dots of 100 and 10 of 200, so (5000 - 3500) / 25 = 60. For
    // column 11 it is (10000 - 4000) / 25 = 240. Column 8 sees columns 6 to 10 only, all 100, and
    // does not change.
    EXPECT_EQ(plane[400 * w + 10], 60);
    EXPECT_EQ(plane[400 * w + 11], 240);
    EXPECT_EQ(plane[400 * w + 8], 100);
    EXPECT_EQ(plane[0 * w + 10], 100); /* border rows untouched */
    EXPECT_EQ(plane[1015 * w + 11], 200);

    /* Rows 0, 1, 1014, 1015 and columns 0, 1, 646, 647 never change. */
    Bytes random = ref::RandomPlane(w * h, 3);
    Bytes copy = random;
    Sharpen(job, random.data(), w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (y < 2 || y > h - 3 || x < 2 || x > w - 3) {
                ASSERT_EQ(random[y * w + x], copy[y * w + x]) << y << "," << x;
            }
    EXPECT_EQ(random, ref::Sharpen(copy.data(), w, h));
}

/* ---- Black conversion ---- */

TEST(GrayToThreshold, BlackUpTo126)
{
    // The scale turns round here: low grey means dark, while in the result 255 is a black dot. 126
    // and 127 are the two sides of the limit.
    const Bytes grey{0, 126, 127, 255};
    Bytes out(4, 9);
    GrayToThreshold(grey.data(), out.data(), 4);
    EXPECT_EQ(out, (Bytes{255, 255, 0, 0}));
    const Bytes random = ref::RandomPlane(ref::kPlane, 4);
    Bytes all(ref::kPlane);
    GrayToThreshold(random.data(), all.data(), ref::kPlane);
    EXPECT_EQ(all, ref::Threshold(random.data(), ref::kPlane));
}

TEST(GrayToFloyd, MatchesThePlainDiffusionOnRandomAndFlatPlanes)
{
    Bytes out(ref::kPlane);
    for (unsigned seed : {1u, 2u}) {
        const Bytes grey = ref::RandomPlane(ref::kPlane, 40 + seed);
        GrayToFloyd(grey.data(), out.data(), 1016, 648); /* either order of dimensions */
        ASSERT_EQ(out, ref::Floyd(grey.data(), 648, 1016)) << seed;
    }
    // White and black planes leave no error to pass on, so the result must be uniform over the
    // whole plane.
    Bytes grey(ref::kPlane, 255);
    GrayToFloyd(grey.data(), out.data(), 648, 1016);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), ref::kPlane);
    grey.assign(ref::kPlane, 0);
    GrayToFloyd(grey.data(), out.data(), 648, 1016);
    EXPECT_EQ(std::count(out.begin(), out.end(), 255), ref::kPlane);

    /* Grey 128: no dot first, the second dot gets -55 from the left and is black. */
    grey.assign(ref::kPlane, 128);
    // The first dot becomes white and leaves the error 128 - 255 = -127. Seven sixteenths of it,
    // cut to -55, go to the right, so the second dot is judged as 128 - 55 = 73 and turns black.
    GrayToFloyd(grey.data(), out.data(), 648, 1016);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out, ref::Floyd(grey.data(), 648, 1016));
}

TEST(ConvertRVBtoK, TreatementKSelectsTheConversion)
{
    const Bytes grey = ref::RandomPlane(ref::kPlane, 77);
    const Bytes before = ref::RandomPlane(ref::kPlane, 78);
    struct Row {
        const char *treatment;
        Bytes want;
    } rows[] = {{"GE", ref::Floyd(grey.data(), 648, 1016)},
                {"LM", ref::Threshold(grey.data(), ref::kPlane)},
                {"XX", before}};
    // The target starts with content unrelated to the grey plane. This shows that an unknown
    // treatment such as "XX" leaves it alone, where a cleared plane would not equal `before`.
    for (const Row &row : rows) {
        JobOptions options;
        options.TreatementK = row.treatment;
        Bytes k = before;
        ConvertRVBtoK(options, grey.data(), 5 * ref::kPlane, 1016, 648, k.data());
        EXPECT_EQ(k, row.want) << row.treatment;
    }
}

/*
 * Composite black of a side: the colour planes still waiting for it get
 * the black laid in (black dots become full ink, the others stay), a plane
 * whose colour block took it already stays as it is, and so do K and grey.
 */
TEST(KinYMC, BlackDotsBecomeFullInkInThePlanesStillWaiting)
{
    const struct {
        const char *name;
        unsigned taken; /* planes (bit n: plane n) whose block laid the black in */
    } rows[] = {{"AllWaiting", 0},
                {"MagentaTaken", 1u << 1},
                {"YellowAndCyanTaken", 0x5},
                {"NoneWaiting", 0x7}};
    for (const auto &row : rows) {
        Bytes side = ref::RandomPlane(5 * ref::kPlane, 12);
        for (int i = 0; i < ref::kPlane; i++)
            side[3 * ref::kPlane + i] = i % 3 == 0 ? 255 : 0;
        // Dot 0 is also black in K, so its colours meet the composite: the third plane must rise
        // from 0 to 255 if it is waiting and stay 0 if it was taken.
        side[0] = 255, side[ref::kPlane] = 255, side[2 * ref::kPlane] = 0; /* red carried */
        const Bytes before = side;
        Side s(1);
        s.UsePlanes(side.data());
        // The order matters: this puts the three colour planes on the waiting list, and
        // CompositeDone then takes single ones off it before KinYMC acts on the rest. The Side
        // works on the caller's buffer, so the result is read from `side`.
        s.CompositeBlackLater();
        for (int p = 0; p < 3; p++)
            if (row.taken & (1u << p)) s.CompositeDone(p);
        KinYMC(s);
        for (int p = 0; p < 3; p++) {
            const bool waiting = !(row.taken & (1u << p));
            for (int i = 0; i < ref::kPlane; i++)
                ASSERT_EQ(side[p * ref::kPlane + i],
                          waiting && i % 3 == 0 ? 255 : before[p * ref::kPlane + i])
                    << row.name << " plane " << p << " dot " << i;
        }
        EXPECT_TRUE(std::equal(side.begin() + 3 * ref::kPlane, side.end(),
                               before.begin() + 3 * ref::kPlane))
            << row.name;
    }
}

/* ---- First colour row ---- */

struct FirstDotCase {
    const char *name;
    int plane;
    long dot; /* -1: no colour anywhere */
    // Row and column belong to the dot after the first coloured one: (dot + 1) / 648 and (dot + 1)
    // % 648. Dot 40 * 648 + 647 gives row 41, column 0. The very last dot gives 1016, 0, the same
    // answer as a side without colour.
    int row, column;
};

class FirstDotTest : public ::testing::TestWithParam<FirstDotCase>
{
};

TEST_P(FirstDotTest, RowAfterTheFirstColouredDot)
{
    const FirstDotCase &c = GetParam();
    Bytes side(5 * std::size_t(ref::kPlane), 0);
    std::fill(side.begin() + 3 * ref::kPlane, side.end(), 255); /* K and grey do not count */
    if (c.dot >= 0) {
        // The value 1 is the faintest ink there is, so a dot counts as coloured as soon as it is
        // not 0.
        side[std::size_t(c.plane) * ref::kPlane + c.dot] = 1;
        side[std::size_t(c.plane) * ref::kPlane + ref::kPlane - 1] = 9; /* a later one */
    }
    Side s(1);
    s.UsePlanes(side.data());
    // Starts at a value that is no valid column, so a call that does not store one is noticed,
    // even where 0 is expected.
    int column = -1;
    EXPECT_EQ(GetFirstYMCDot(s, 1016, 648, &column), c.row);
    EXPECT_EQ(column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Dots, FirstDotTest,
    ::testing::Values(FirstDotCase{"NoColour", 0, -1, 1016, 0},
                      FirstDotCase{"Row40Column10", 1, 40 * 648 + 10, 40, 11},
                      FirstDotCase{"LastColumnReportsNextRow", 2, 40 * 648 + 647, 41, 0},
                      FirstDotCase{"FirstDot", 0, 0, 0, 1},
                      FirstDotCase{"InsideABlock", 2, 64 * 5 + 33, 0, 64 * 5 + 34},
                      FirstDotCase{"LastDot", 1, 658367, 1016, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace
{

// CaptureSpan is compared with CaptureRun, which takes its pixel and dot steps as arguments.
// Lengths 15, 16, 17 and 33 leave different remainders after the blocks of 16, and 1 has no full
// block at all.
TEST(CaptureSpan, SixteenAtATimeMatchesThePixelLoopInBothScanDirections)
{
    /* Lines without black, with sparse and dense black, and of lengths around 16. */
    for (int blackEvery : {0, 40, 3}) {
        for (int count : {1, 15, 16, 17, 33, 648, 1016}) {
            const ref::Page line =
                ref::RandomPage(count, 1, unsigned(count * 31 + blackEvery), blackEvery);
            for (bool fromRight : {false, true}) {
                // The five planes lie 1100 bytes apart, more than the longest span, 7 + 1016 =
                // 1023, so they cannot overlap. Starting at dot 7 keeps the span off a round
                // offset, and the 0x33 around it reveals writes before or after it.
                const std::ptrdiff_t stride = 1100;
                Bytes fast(5 * stride, 0x33), plain(5 * stride, 0x33);
                CaptureSpan(line.data.data(), count, fast.data() + 7, stride, fromRight);
                // From the right, source and target both start at their last position and step
                // backwards, so pixel i still belongs to dot 7 + i. With 16 pixels the run starts
                // at byte 45 of the line and at dot 22.
                if (fromRight)
                    CaptureRun(line.data.data() + 3 * (count - 1), -3, count, plain.data(), stride,
                               7 + count - 1, -1);
                else
                    CaptureRun(line.data.data(), 3, count, plain.data(), stride, 7, 1);
                ASSERT_EQ(fast, plain) << count << " black every " << blackEvery
                                       << (fromRight ? " from the right" : " from the left");
            }
        }
    }
}

} // namespace
