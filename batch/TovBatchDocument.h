/*
 * TovBatchDocument.h - a card's sides as the document of its job: PWG
 * raster (300 dpi, sRGB 8-bit), PNG (one side) or PDF (a CR-80 page a
 * side), whichever the printer takes first in that order.
 */

#pragma once

#include "TovBatch.h"

#include <string>
#include <vector>

namespace tovbatch
{

inline constexpr const char *kPwgRaster = "image/pwg-raster";
inline constexpr const char *kPng = "image/png";
inline constexpr const char *kPdf = "application/pdf";

/* The format to send a card in, from the printer's document-format-supported;
 * empty when it takes none of them.  PNG holds one page: never for a card
 * with a back. */
std::string ChooseFormat(const std::vector<std::string> &supported, bool twoSided);

/* Why a side cannot be sent (its size, its pixels); empty when it can. */
std::string CheckSide(const SideImage &side);

/* The card's document in the format, appended to out; false and why when a
 * side is not a card's or the format is not one of the three. */
bool EncodeCard(const Card &card, const std::string &format, std::string &out, std::string &error);

} // namespace tovbatch
