/*
 * TovAppWebOps.h - what only the web pages need beside the maintenance
 * core (TovMaintenanceOps.h, which holds the operations, their limits and
 * their checks): the upload cap of the firmware page, text for HTML
 * attributes, where PAPPL keeps an upload, and the identification answers as
 * printer attributes.  No PAPPL, no device.
 */

#pragma once

#include <cstddef>
#include <string>

namespace tovweb
{

/* Largest firmware file taken by the web page, in bytes: the server holds an upload
 * whole in memory, and PAPPL keeps the file part of a small request only.  The
 * utility reads a local file and takes far larger ones (TovMaintenance.h). */
inline constexpr std::size_t kMaxFirmwareBytes = 1024 * 1024;

/* Why an uploaded firmware file of size bytes is not sent, or "" when it is: an empty
 * file (what a browser sends when no file was chosen) or one over kMaxFirmwareBytes. */
std::string FirmwareUploadRefusal(std::size_t size);

/* Text for an HTML attribute value in double quotes: &, <, >, " and ' as entities. */
std::string AttributeText(const std::string &text);

/* Whether path names a file directly inside directory (no "..", no further
 * directory): where PAPPL keeps the files of an upload. */
bool IsDirectChild(const std::string &directory, const std::string &path);

/* An identification answer as an attribute value: its printable ASCII characters, without
 * leading and trailing spaces. */
std::string Printable(const std::string &answer);
/* printer-make-and-model for a type answer: the maker, a space, the type (the type alone
 * when it starts with the maker already); empty when the type has nothing printable. */
std::string MakeAndModel(const std::string &maker, const std::string &type);

} // namespace tovweb
