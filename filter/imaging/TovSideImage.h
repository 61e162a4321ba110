/*
 * TovSideImage.h - the side image of one card face: five planes of one
 * byte per dot (yellow, magenta, cyan, black, grey), 648 columns by 1016
 * rows each, dot index = row x 648 + column.
 */

#pragma once

inline constexpr int kCardCols = 648;                    /* dots along a row (print head) */
inline constexpr int kCardRows = 1016;                   /* rows along the card */
inline constexpr int kPlaneSize = kCardCols * kCardRows; /* 658368 bytes per plane */
inline constexpr int kSideImageSize = 5 * kPlaneSize;    /* 3291840: Y, M, C, K, grey */
inline constexpr int kPlaneY = 0, kPlaneM = 1, kPlaneC = 2, kPlaneK = 3, kPlaneGrey = 4;
