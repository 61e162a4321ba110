/*
 * TovAnswer.h - one answer of the printer, as the maintenance utility's USB
 * link and the printer application's device both read it: packets of 64
 * bytes until a shorter one.  The first 511 bytes are kept; the rest is read
 * and dropped, so that an over-long answer never spills into the next one.
 */

#pragma once

#include <cstddef>
#include <functional>
#include <string>

/* Bytes asked of the device per read. */
inline constexpr std::size_t kTovReadPacket = 64;

/* Answer bytes kept; further bytes are read and dropped. */
inline constexpr std::size_t kTovMaxAnswer = 511;

/*
 * 'TovKeepPacket()' - adds a packet of size bytes to an answer that holds held
 * bytes in a buffer of kTovMaxAnswer bytes; what does not fit is dropped.
 * True when the packet was whole (kTovReadPacket bytes or more), so that more
 * of the answer may follow.
 */
bool TovKeepPacket(char *answer, std::size_t &held, const char *packet, std::size_t size);

/*
 * 'TovReadAnswer()' - reads one answer with read(buffer, size), which returns the
 * bytes read or < 0 when nothing came: packets until a shorter one, and a read
 * that brings nothing ends the answer (the device's read has waited already).
 * False when the first read brought nothing (< 0): the printer did not answer,
 * or its device cannot be read.
 */
bool TovReadAnswer(const std::function<long(char *, std::size_t)> &read, std::string &answer);
