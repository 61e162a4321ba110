/*
 * TovUsbMessage.h - how CMacToviraUsb writes its messages into cError.
 */

#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

/* Replaces the text of a message buffer of 512 bytes. */
inline void Message(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline void Message(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 512, format, args);
    va_end(args);
}

/* A libusb status as the unsigned 32-bit value that "%08x" prints. */
inline unsigned Hex(int status)
{
    return static_cast<unsigned>(static_cast<std::uint32_t>(status));
}
