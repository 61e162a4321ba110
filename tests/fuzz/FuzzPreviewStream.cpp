/*
 * FuzzPreviewStream.cpp - the preview's stream reader fed arbitrary bytes:
 * it must never read outside the buffer, and every item it reports must lie
 * inside it.  The side pictures of whatever it accepts are drawn too.
 */

#include "TovPicture.h"
#include "TovStream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Stream stream = ParseStream(data, size);
    for (const StreamItem &item : stream.items) {
        if (item.offset > size || item.size > size - item.offset) abort();
        if (item.kind == StreamKind::Panel &&
            (item.dataOffset < item.offset || item.dataOffset + item.dataSize > size))
            abort();
        (void)DescribeItem(item, data);
    }
    if (!stream.ok && stream.errorOffset > size) abort();
    for (const StreamSide &side : stream.sides) {
        for (std::size_t index : side.panels)
            if (index >= stream.items.size()) abort();
        (void)SidePicture(stream, side, data, true, CardView::Landscape);
    }
    return 0;
}
