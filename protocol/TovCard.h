/*
 * TovCard.h - the card as the printer sees it: its dot geometry, the side
 * image that the filter builds of one side, the sizes of the panel data
 * blocks and of the filler that ends a job.
 *
 * The filter, the preview and their tests all take these sizes from here.
 */

#pragma once

#include <cstddef>

/* ---- Card geometry: one side in print-head dots ---- */
inline constexpr int kCardCols = 648;                    /* dots along a row (print head) */
inline constexpr int kCardRows = 1016;                   /* rows along the card */
inline constexpr int kPlaneSize = kCardCols * kCardRows; /* 658368 dots of one side */

/* ---- Side image: one byte per dot, five planes of kPlaneSize bytes ---- */
inline constexpr int kSidePlanes = 5;
inline constexpr int kPlaneY = 0, kPlaneM = 1, kPlaneC = 2, kPlaneK = 3, kPlaneGrey = 4;
inline constexpr int kSideImageSize = kSidePlanes * kPlaneSize; /* 3291840 */

/* ---- Panel data blocks: the side's dots packed, most significant bit first ---- */

/* Data bytes of a panel at so many bits per dot. */
constexpr int PanelDataSize(int bits)
{
    return kPlaneSize / 8 * bits;
}
inline constexpr int kColorData32 = PanelDataSize(5);  /* 411480: 32 levels */
inline constexpr int kColorData64 = PanelDataSize(6);  /* 493776: 64 levels */
inline constexpr int kColorData128 = PanelDataSize(7); /* 576072: 128 levels */
inline constexpr int kMonoDataSize = PanelDataSize(1); /* 82296: black or overlay, 2 levels */

/* ---- End of a print job or card-action job: this many zero bytes ---- */
inline constexpr std::size_t kJobFillerSize = 64;

static_assert(kPlaneSize == 658368 && kPlaneSize % 8 == 0);
static_assert(kColorData32 == 411480 && kColorData64 == 493776 && kColorData128 == 576072);
static_assert(kMonoDataSize == 82296);
