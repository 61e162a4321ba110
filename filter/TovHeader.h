/*
 * TovHeader.h - reading raster page header fields safely.
 *
 * The header comes from outside: its texts may fill their field without a
 * NUL, and its enum-typed fields may hold any 32-bit value.  These helpers
 * read texts within their field and enum fields as plain integers.
 */

#pragma once

#include <cstring>
#include <string>
#include <type_traits>

/* A header text field read within its bounds. */
template <std::size_t N> std::string HeaderText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

/* Any 32-bit header field (enum or unsigned) read as a plain int. */
template <class T> int HeaderInt(const T &field)
{
    static_assert(sizeof(T) == sizeof(int) && std::is_trivially_copyable_v<T>);
    int v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}
