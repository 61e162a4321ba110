/*
 * TovStream.cpp - the printer command stream read back into commands, panel
 * blocks and the end-of-job filler, with the cards and sides they make up.
 */

#include "TovStream.h"

#include <TovCommands.h>

#include <cstdio>
#include <cstring>

namespace
{

/* Parser state between elements: the card and side that panels belong to. */
struct SideState {
    int card = 0;       /* last card started, 0 before the first */
    int side = 0;       /* 0 none, 1 front, 2 back */
    std::string ribbon; /* ribbon type of the last "\ePr;...\r" */
    long open = -1;     /* index in Stream::sides of the side in hand, -1 none */
};

/*
 * 'ByteText()' - A byte as the error messages show it.
 */

std::string ByteText(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

/*
 * 'IsLetter()' - An ASCII letter, as command names are made of.
 */

bool IsLetter(std::uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

/*
 * 'Fail()' - Marks the stream broken at an offset; returns the stream.
 */

Stream &Fail(Stream &stream, std::size_t offset, const std::string &message)
{
    stream.ok = false;
    stream.errorOffset = offset;
    stream.error = message;
    return stream;
}

/*
 * 'PanelTemplate()' - The block header that a panel letter and level count
 * must have, or null for a pair that the printer does not know.
 */

const char *PanelTemplate(char letter, int levels)
{
    if (letter == 'y' || letter == 'm' || letter == 'c') {
        if (levels == 32) return kPanelColor32;
        if (levels == 64) return kPanelColor64;
        if (levels == 128) return kPanelColor128;
        return nullptr;
    }
    if (letter == 'k' && levels == 2) return kPanelBlack;
    if (letter == 'o' && levels == 2) return kPanelOverlay;
    return nullptr;
}

/*
 * 'BitsForLevels()' - Bits per dot of a panel of so many levels.
 */

int BitsForLevels(int levels)
{
    switch (levels) {
    case 2: return 1;
    case 32: return 5;
    case 64: return 6;
    case 128: return 7;
    default: return 0;
    }
}

/*
 * 'ParsePanel()' - Reads the panel block that starts at p ("\eDb;").
 * Returns false, with the stream marked broken, when the block is not framed
 * as the printer expects.
 */

bool ParsePanel(Stream &stream, const std::uint8_t *data, std::size_t size, std::size_t p,
                StreamItem &item)
{
    item.kind = StreamKind::Panel;
    item.offset = p;
    item.name = "Db";

    std::size_t q = p + 4;
    if (q >= size) {
        Fail(stream, p, "panel block header cut short by the end of the stream");
        return false;
    }
    const std::uint8_t letter = data[q];
    if (letter != 'y' && letter != 'm' && letter != 'c' && letter != 'k' && letter != 'o') {
        Fail(stream, q, "unknown panel letter " + ByteText(letter));
        return false;
    }
    q++;
    if (q >= size || data[q] != ';') {
        Fail(stream, q < size ? q : p, "panel block header: \";\" expected after the panel letter");
        return false;
    }
    q++;
    int levels = 0;
    std::size_t digits = 0;
    while (q < size && data[q] >= '0' && data[q] <= '9' && digits < 4) {
        levels = levels * 10 + (data[q] - '0');
        q++;
        digits++;
    }
    if (digits == 0 || q >= size || data[q] != ';') {
        Fail(stream, q < size ? q : p,
             "panel block header: level count and \";\" expected after the panel letter");
        return false;
    }
    q++;
    const char *header = PanelTemplate(static_cast<char>(letter), levels);
    if (!header) {
        Fail(stream, p + 6,
             std::string("panel '") + static_cast<char>(letter) + "' with " +
                 std::to_string(levels) + " levels: " +
                 ((letter == 'k' || letter == 'o') ? "expected 2" : "expected 32, 64 or 128"));
        return false;
    }
    const std::size_t headerSize = q - p;
    if (headerSize != std::strlen(header)) {
        Fail(stream, p + 6, "panel block header: level count written with leading zeros");
        return false;
    }

    item.letter = static_cast<char>(letter);
    item.levels = levels;
    item.bits = BitsForLevels(levels);
    item.dataOffset = q;
    item.dataSize = kPlaneSize * static_cast<std::size_t>(item.bits) / 8;
    item.size = headerSize + item.dataSize + 1;

    if (size - p < item.size) {
        Fail(stream, p,
             std::string("panel '") + item.letter + "' at " + std::to_string(levels) +
                 " levels needs " + std::to_string(item.size) + " bytes, the stream ends after " +
                 std::to_string(size - p));
        return false;
    }
    const std::size_t end = p + item.size - 1;
    if (data[end] != static_cast<std::uint8_t>(kPanelEnd)) {
        Fail(stream, end,
             std::string("panel '") + item.letter + "' at " + std::to_string(levels) +
                 " levels does not end in CR after its " + std::to_string(item.dataSize) +
                 " data bytes: found " + ByteText(data[end]));
        return false;
    }
    return true;
}

/*
 * 'ParseCommand()' - Reads the command that starts at p: ESC, a name of two
 * to four letters, ";"-introduced arguments, CR.
 */

bool ParseCommand(Stream &stream, const std::uint8_t *data, std::size_t size, std::size_t p,
                  StreamItem &item)
{
    item.kind = StreamKind::Command;
    item.offset = p;

    std::size_t q = p + 1;
    while (q < size && IsLetter(data[q]) && q - p <= 5)
        q++;
    const std::size_t nameLength = q - p - 1;
    if (nameLength < 2 || nameLength > 4) {
        Fail(stream, p + 1,
             nameLength < 2 ? "command name of two to four letters expected after ESC"
                            : "command name longer than four letters");
        return false;
    }
    item.name.assign(reinterpret_cast<const char *>(data + p + 1), nameLength);
    if (q >= size) {
        Fail(stream, p, "command \"" + item.name + "\" is not ended by CR before the stream ends");
        return false;
    }
    if (data[q] != ';' && data[q] != static_cast<std::uint8_t>(kCr)) {
        Fail(stream, q,
             "command \"" + item.name + "\": \";\" or CR expected after the name, found " +
                 ByteText(data[q]));
        return false;
    }
    while (q < size && data[q] != static_cast<std::uint8_t>(kCr)) {
        if (data[q] == static_cast<std::uint8_t>(kEsc) || data[q] == 0) {
            Fail(stream, q,
                 "command \"" + item.name + "\" is not ended by CR: found " + ByteText(data[q]) +
                     " in its arguments");
            return false;
        }
        q++;
    }
    if (q >= size) {
        Fail(stream, p, "command \"" + item.name + "\" is not ended by CR before the stream ends");
        return false;
    }
    item.size = q + 1 - p;
    return true;
}

/*
 * 'TrackSides()' - Follows the card sequencing commands and files each panel
 * under the card side it belongs to.
 */

void TrackSides(Stream &stream, SideState &state, const std::uint8_t *data, const StreamItem &item)
{
    if (item.kind == StreamKind::Command) {
        if (item.name == "Ss") {
            state.card++;
            state.side = 0;
            state.open = -1;
        } else if (item.name == "Sr" || item.name == "Sv") {
            if (state.card == 0) state.card = 1;
            state.side = item.name == "Sr" ? 1 : 2;
            state.open = -1;
        } else if (item.name == "Se") {
            state.side = 0;
            state.open = -1;
        } else if (item.name == "Pr" && item.size >= 5) {
            /* "\ePr;" + ribbon + "\r" */
            state.ribbon.assign(reinterpret_cast<const char *>(data + item.offset + 4),
                                item.size - 5);
        }
        return;
    }
    if (item.kind != StreamKind::Panel) return;
    if (state.side == 0) {
        /* Panels outside a side: they print on the front of a card of their own. */
        state.card++;
        state.side = 1;
        state.open = -1;
    }
    if (state.open < 0) {
        StreamSide side;
        side.card = state.card;
        side.back = state.side == 2;
        side.ribbon = state.ribbon;
        stream.sides.push_back(side);
        state.open = static_cast<long>(stream.sides.size()) - 1;
    }
    stream.sides[static_cast<std::size_t>(state.open)].panels.push_back(stream.items.size());
}

} // namespace

/*
 * 'ParseStream()' - Reads a printer command stream element by element and
 * stops at the first fault, whose offset and reason it records.
 */

Stream ParseStream(const std::uint8_t *data, std::size_t size)
{
    Stream stream;
    SideState state;
    std::size_t p = 0;
    if (!data) size = 0;

    while (p < size) {
        StreamItem item;
        if (data[p] == 0) {
            std::size_t zeros = 0;
            while (p + zeros < size && zeros < kJobFillerSize && data[p + zeros] == 0)
                zeros++;
            if (zeros < kJobFillerSize) {
                if (p + zeros >= size)
                    return Fail(stream, p,
                                "end-of-job filler cut short: " + std::to_string(zeros) +
                                    " zero bytes of " + std::to_string(kJobFillerSize));
                return Fail(stream, p + zeros,
                            "byte " + ByteText(data[p + zeros]) + " inside the " +
                                std::to_string(kJobFillerSize) + "-byte end-of-job filler");
            }
            item.kind = StreamKind::Filler;
            item.offset = p;
            item.size = kJobFillerSize;
            stream.items.push_back(item);
            p += kJobFillerSize;
            if (p < size) return Fail(stream, p, "bytes after the end-of-job filler");
            stream.ok = true;
            return stream;
        }
        if (data[p] != static_cast<std::uint8_t>(kEsc))
            return Fail(stream, p,
                        "ESC or the end-of-job filler expected, found " + ByteText(data[p]));

        const bool panel = size - p >= 4 && std::memcmp(data + p + 1, "Db;", 3) == 0;
        const bool good = panel ? ParsePanel(stream, data, size, p, item)
                                : ParseCommand(stream, data, size, p, item);
        if (!good) return stream;
        TrackSides(stream, state, data, item);
        stream.items.push_back(item);
        p += item.size;
    }
    return Fail(stream, size,
                "the stream ends without the " + std::to_string(kJobFillerSize) +
                    "-byte end-of-job filler");
}

/*
 * 'EscapeBytes()' - The bytes with every control byte written as an escape.
 */

std::string EscapeBytes(const std::uint8_t *data, std::size_t size)
{
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; i++) {
        const std::uint8_t b = data[i];
        if (b == 0x1B)
            text += "\\e";
        else if (b == '\r')
            text += "\\r";
        else if (b == '\n')
            text += "\\n";
        else if (b == '\\')
            text += "\\\\";
        else if (b < 0x20 || b >= 0x7F)
            text += "\\x" + ByteText(b).substr(2);
        else
            text += static_cast<char>(b);
    }
    return text;
}

/*
 * 'DescribeItem()' - One listing line: offset, bytes, and what they are.
 */

std::string DescribeItem(const StreamItem &item, const std::uint8_t *data)
{
    char offset[32];
    std::snprintf(offset, sizeof offset, "%9zu  ", item.offset);
    std::string line = offset;
    switch (item.kind) {
    case StreamKind::Command: line += EscapeBytes(data + item.offset, item.size); break;
    case StreamKind::Panel: {
        const char *what = "";
        switch (item.letter) {
        case 'y': what = "yellow"; break;
        case 'm': what = "magenta"; break;
        case 'c': what = "cyan"; break;
        case 'k': what = "black"; break;
        case 'o': what = "overlay"; break;
        }
        line += EscapeBytes(data + item.offset, item.dataOffset - item.offset);
        line += "<" + std::to_string(item.dataSize) + " data bytes>\\r  ";
        line += std::string(what) + " panel, " + std::to_string(item.levels) + " levels, " +
                std::to_string(item.size) + " bytes";
        break;
    }
    case StreamKind::Filler:
        line += "<" + std::to_string(item.size) + " zero bytes>  end-of-job filler";
        break;
    }
    return line;
}
