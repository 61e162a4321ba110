/*
 * TovPack.h - the planes packed into panel data: colour planes at 5, 6 or
 * 7 bits per dot, the black plane and the overlay coverage at one bit.
 */

#pragma once

#include <TovCard.h>

#include <cstdint>

/*
 * Quantises the 658368 dots of a plane to their top `bits` bits (5, 6 or
 * 7; any other value packs as 5) and packs them into one continuous bit
 * stream, most significant bit first.  Returns the bytes written.
 */
int ReduceColor(const unsigned char *src, unsigned char *dst, int bits);

/*
 * The same for a plane with composite black: the black plane k is laid
 * into the plane (plane |= k, kept in place) and the result packed, in one
 * pass over both.
 */
int ReduceColorComposite(unsigned char *plane, const unsigned char *k, unsigned char *dst,
                         int bits);

/*
 * Packs `dots` dots (a multiple of 8) as ReduceColor packs a plane: the
 * bits of dot i start at bit i x bits of dst.  With k, the dots packed are
 * src | k (src itself is not changed).  A row of the card (648 dots) is
 * 81 x bits bytes, so rows pack on their own.
 */
void PackDots(const unsigned char *src, const unsigned char *k, unsigned char *dst, int dots,
              int bits);

inline constexpr int kMonoHeaderSize = 8;                /* "\eDb;k;2;" or "\eDb;o;2;" */
inline constexpr int kMonoBlockSize = kMonoDataSize + 9; /* header, data, CR */

/*
 * A rectangle of the card as four distances in dots: rows left to right
 * (both included), in each row the columns 648 - bottom up to but not
 * including 648 - top.
 */
struct OverlayRect {
    std::int64_t top, left, bottom, right;
};

/*
 * Packs rows x 648 dots into bits, most significant bit first, a bit set
 * where the dot is 255.  Returns the bytes written (82296 for 1016 rows).
 */
int ReduceBlack(const unsigned char *src, unsigned char *dst, int rows);

/*
 * Sets (cover) or clears the bits of a rectangle in a 82296-byte panel.
 * Distances reaching off the card are clipped to it.
 */
void PanelRect(unsigned char *data, const OverlayRect &rect, bool cover);

/* The overlay coverage modes. */
enum class OverlayMode { No, Full, Area, SmartCardIso, SmartCardAfnor, MagStripe, Unknown };

/* The mode that an overlay option value names ("NO", "FO", "OA", "SCI", "SCA", "MS"). */
OverlayMode OverlayModeOf(const char *mode);

/*
 * Fills the 82296 data bytes of an overlay panel for the mode; cover and
 * window are the "OA" rectangles.  An unknown mode covers the whole card,
 * as the default "FO" does.
 */
void FillOverlay(unsigned char *data, OverlayMode mode, const OverlayRect &cover,
                 const OverlayRect &window);
