/*
 * TovMonoPanel.h - the two-level panels: the black panel from the K plane
 * and the overlay panel from its coverage mode.
 */

#pragma once

#include <TovCard.h>

#include <cstdint>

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

/* The "OA" rectangles of the job options (units of 12 dots). */
OverlayRect OverlayCoverRect();
OverlayRect OverlayWindowRect();

/*
 * Writes one two-level panel block: "ABP" the black panel from the plane at
 * lpMem + planeOffset, any other mode the overlay panel.  0 or -1.
 */
int DB2NC(int planeOffset, const char *mode);
