/*
 * TovStream.h - reading a printer command stream back: its commands, its
 * panel data blocks and its end-of-job filler, and the cards and sides that
 * they make up.
 *
 * ParseStream is a pure function over a buffer: it does no I/O, keeps no
 * state and never reads outside the buffer, whatever the bytes are.
 */

#pragma once

#include <TovCard.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* What one element of the stream is. */
enum class StreamKind {
    Command, /* ESC, name, arguments, CR */
    Panel,   /* panel data block: header, packed dots, CR */
    Filler,  /* the 64 zero bytes that end a job */
};

/* One element of the stream, located by its byte offset in the buffer. */
struct StreamItem {
    StreamKind kind = StreamKind::Command;
    std::size_t offset = 0;     /* first byte (ESC, or the first zero of the filler) */
    std::size_t size = 0;       /* bytes in all, terminator included */
    std::string name;           /* command name ("Ss", "Pmc", "Db"); empty for the filler */
    char letter = 0;            /* panel letter: 'y', 'm', 'c', 'k' or 'o' */
    int levels = 0;             /* panel levels: 32, 64, 128 or 2 */
    int bits = 0;               /* bits per dot: 5, 6, 7 or 1 */
    std::size_t dataOffset = 0; /* first data byte of a panel */
    std::size_t dataSize = 0;   /* data bytes of a panel */
};

/* The panels of one card side, as indexes into the stream's items. */
struct StreamSide {
    int card = 0;                    /* card number, counting from 1 */
    bool back = false;               /* false for the front, true for the back */
    std::string ribbon;              /* ribbon type in force ("\ePr;...\r"), empty when none */
    std::vector<std::size_t> panels; /* item indexes of its panels, in stream order */
};

/* The whole stream, or where and why it is broken. */
struct Stream {
    std::vector<StreamItem> items;
    std::vector<StreamSide> sides; /* the sides that hold at least one panel */
    bool ok = false;
    std::size_t errorOffset = 0; /* byte offset of the fault when !ok */
    std::string error;           /* what is wrong there */
};

/* Reads the stream in data[0..size): every element up to the first fault. */
Stream ParseStream(const std::uint8_t *data, std::size_t size);

/* The bytes made readable: \e, \r, \n, \\ and \xHH for other control bytes. */
std::string EscapeBytes(const std::uint8_t *data, std::size_t size);

/* One line of the listing for an item: its offset, its bytes (panel data and
 * filler abridged) and what it is. */
std::string DescribeItem(const StreamItem &item, const std::uint8_t *data);
