/*
 * TovFirmwareFrame.h - the firmware download frame: ESC "Df;", the file's
 * length in at least six decimal digits, ";", the file's bytes unchanged,
 * ";", the exclusive-or of the file's bytes, CR.
 *
 * The frame is sent with its length, never as a text: the file's bytes and
 * the check byte may take any value.  The frame is built in place around the
 * file's bytes, so that a large file is held in memory once.
 */

#pragma once

#include <TovCommands.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

/* Bytes to spare beyond the file's length for the header and the trailer. */
inline constexpr std::size_t kTovFirmwareFrameSpare = 24;

/* Bytes of the trailer: ";", the check byte, CR. */
inline constexpr std::size_t kTovFirmwareTrailerSize = 3;

/*
 * 'TovFirmwareHeaderSize()' - the size of the header for a file of length bytes:
 * ESC, "Df;", the digits (six, or more for a million bytes and more) and ";".
 */
inline std::size_t TovFirmwareHeaderSize(std::size_t length)
{
    return std::size_t(std::snprintf(nullptr, 0, kFirmwareHeader, long(length)));
}

/*
 * 'TovFirmwareFrameSize()' - the size of the whole frame for a file of length bytes.
 */
inline std::size_t TovFirmwareFrameSize(std::size_t length)
{
    return TovFirmwareHeaderSize(length) + length + kTovFirmwareTrailerSize;
}

/*
 * 'TovFirmwareCheck()' - the check byte: the exclusive-or of the file's bytes, 0 for
 * no byte.
 */
inline unsigned char TovFirmwareCheck(const char *bytes, std::size_t length)
{
    unsigned char check = 0;
    for (std::size_t i = 0; i < length; i++)
        check ^= static_cast<unsigned char>(bytes[i]);
    return check;
}

/*
 * 'TovWrapFirmwareFrame()' - completes the frame whose length file bytes already sit
 * at frame + TovFirmwareHeaderSize(length): writes the header before them and the
 * trailer after them.  frame holds at least TovFirmwareFrameSize(length) bytes and
 * nothing is written beyond them.  Returns the frame's size.
 */
inline std::size_t TovWrapFirmwareFrame(char *frame, std::size_t length)
{
    char text[kTovFirmwareFrameSpare + 8];
    const std::size_t header =
        std::size_t(std::snprintf(text, sizeof text, kFirmwareHeader, long(length)));
    std::memcpy(frame, text, header);
    const unsigned char check = TovFirmwareCheck(frame + header, length);
    std::snprintf(text, sizeof text, kFirmwareTrailer, check);
    std::memcpy(frame + header + length, text, kTovFirmwareTrailerSize);
    return header + length + kTovFirmwareTrailerSize;
}

/*
 * 'TovFirmwareFrame()' - the frame of a file's bytes.
 */
inline std::string TovFirmwareFrame(std::string_view file)
{
    std::string frame(TovFirmwareFrameSize(file.size()), '\0');
    if (!file.empty())
        std::memcpy(frame.data() + TovFirmwareHeaderSize(file.size()), file.data(), file.size());
    TovWrapFirmwareFrame(frame.data(), file.size());
    return frame;
}
