/*
 * TovPicture.h - pictures of a printer command stream: the dots of each panel
 * and a colour rendering of each card side, and writing them as PNG files.
 */

#pragma once

#include "TovStream.h"

#include <cstdint>
#include <string>
#include <vector>

/* An 8-bit picture, one or three channels (grey or R, G, B), rows top to bottom. */
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> pixels; /* width x height x channels */
};

/* How the pictures are laid out: the card as a landscape design (1016 x 648,
 * the page's left edge on the printer's row 0), or portrait (648 x 1016, the
 * printer's own rows and columns). */
enum class CardView { Landscape, Portrait };

/* The panel's dot values in dot order (row x 648 + column): 0 to levels - 1. */
std::vector<std::uint8_t> DecodePanel(const StreamItem &panel, const std::uint8_t *data);

/* The panel's dots as ink from 0 (none) to 255 (full), in dot order. */
std::vector<std::uint8_t> PanelInk(const StreamItem &panel, const std::uint8_t *data);

/* A grey picture of one panel: white where there is no ink, black at full ink. */
Picture PanelPicture(const StreamItem &panel, const std::uint8_t *data, CardView view);

/* The side as the card would look: the Y, M and C panels laid over white, the
 * black panel on top, and with overlay set the overlay tinted in light blue. */
Picture SidePicture(const Stream &stream, const StreamSide &side, const std::uint8_t *data,
                    bool overlay, CardView view);

/* Writes the picture as an 8-bit PNG; on failure returns false with a message. */
bool WritePng(const std::string &path, const Picture &picture, std::string &error);
