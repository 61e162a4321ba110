/*
 * TovViewInfo.cpp - the raster header dump, for an operator looking into a
 * job that printed wrongly.
 */

#include "TovViewInfo.h"
#include "TovHeader.h"
#include "TovLog.h"

/*
 * 'ViewInfo()' - Log the first page header, field by field.
 */

void ViewInfo(ppd_file_t *, const cups_page_header2_t *h)
{
    // CUPS stores these page fields unsigned while %d takes an int, so the numbers go through
    // HeaderInt instead of being passed raw. A new numeric line should do the same.
    info("header->cupsWidth... : %d ", HeaderInt(h->cupsWidth));
    info("header->cupsHeight... : %d ", HeaderInt(h->cupsHeight));
    // The text is a temporary that lives until the end of this statement, so the pointer from
    // c_str() holds for the length of the info() call and must not be kept beyond it.
    info("header->MediaClass... : %s ", HeaderText(h->MediaClass).c_str());
    info("header->MediaColor... : %s ", HeaderText(h->MediaColor).c_str());
    info("header->MediaType... : %s ", HeaderText(h->MediaType).c_str());
    info("header->OutputType... : %s ", HeaderText(h->OutputType).c_str());
    info("header->CutMedia... : %d ", HeaderInt(h->CutMedia));
    info("header->Duplex... : %d ", HeaderInt(h->Duplex));
    // Two values in dots per inch, across the page first and then along the feed.
    info("header->HWResolution... : %d %d ", HeaderInt(h->HWResolution[0]),
         HeaderInt(h->HWResolution[1]));
    info("header->ManualFeed... : %d ", HeaderInt(h->ManualFeed));
    info("header->MediaPosition... : %d ", HeaderInt(h->MediaPosition));
    info("header->MediaWeight... : %d ", HeaderInt(h->MediaWeight));
    info("header->NumCopies... : %d ", HeaderInt(h->NumCopies));
    info("header->Orientation... : %d ", HeaderInt(h->Orientation));
    // Width before length, both in points of 1/72 inch and not in pixels: a Letter page reads 612
    // ,792 at any resolution.
    info("header->PageSize... : %d ,%d ", HeaderInt(h->PageSize[0]), HeaderInt(h->PageSize[1]));
    info("header->TraySwitch... : %d ", HeaderInt(h->TraySwitch));
    // Read this with Duplex above: when both are 1, the back side is flipped over the short edge.
    info("header->Tumble... : %d ", HeaderInt(h->Tumble));
    info("header->cupsWidth... : %d ", HeaderInt(h->cupsWidth));
    info("header->cupsHeight... : %d ", HeaderInt(h->cupsHeight));
    // The four values are left, bottom, right and top, in points from the lower left corner, so
    // the width of the box is the third minus the first.
    info("header->ImagingBoundingBox... : %d %d %d %d", HeaderInt(h->ImagingBoundingBox[0]),
         HeaderInt(h->ImagingBoundingBox[1]), HeaderInt(h->ImagingBoundingBox[2]),
         HeaderInt(h->ImagingBoundingBox[3]));
    info("header->PageSize... : %d ,%d ", HeaderInt(h->PageSize[0]), HeaderInt(h->PageSize[1]));
    info("header->Margins... : %d , %d", HeaderInt(h->Margins[0]), HeaderInt(h->Margins[1]));
    info("header->cupsBitsPercolor... : %d ", HeaderInt(h->cupsBitsPerColor));
    // For chunky pixels this covers all colours together: 8 bits per colour in RGB gives 24 here.
    info("header->cupsBitsPerPixel... : %d ", HeaderInt(h->cupsBitsPerPixel));
    info("header->cupsBitsPerline... : %d ", HeaderInt(h->cupsBytesPerLine));
    info("header->cupsCompression... : %d ", HeaderInt(h->cupsCompression));
    info("header->cupsRowCount... : %d ", HeaderInt(h->cupsRowCount));
    info("header->cupsRowFeed... : %d ", HeaderInt(h->cupsRowFeed));
    info("header->cupsRowStep... : %d ", HeaderInt(h->cupsRowStep));
    // Colour space and order are enums logged as their numbers; an order of 0 is chunky, 1 banded
    // and 2 planar.
    info("header->cupsColorSpace... : %d ", HeaderInt(h->cupsColorSpace));
    info("header->cupsColorOrder... : %d ", HeaderInt(h->cupsColorOrder));
    info("header->InsertSheet... : %d ", HeaderInt(h->InsertSheet));
    info("header->Jog... : %d ", HeaderInt(h->Jog));
    info("header->LeadingEdge... : %d ", HeaderInt(h->LeadingEdge));
    info("header->ManualFeed... : %d ", HeaderInt(h->ManualFeed));
    info("header->MediaPosition... : %d ", HeaderInt(h->MediaPosition));
    info("header->MediaWeight... : %d ", HeaderInt(h->MediaWeight));
    info("header->MirrorPrint... : %d ", HeaderInt(h->MirrorPrint));
    info("header->NegativePrint... : %d ", HeaderInt(h->NegativePrint));
    info("header->OutputFaceUp... : %d ", HeaderInt(h->OutputFaceUp));
    info("header->Separations... : %d ", HeaderInt(h->Separations));
}
