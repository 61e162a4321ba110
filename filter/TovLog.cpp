/*
 * TovLog.cpp - log lines on standard error, printer commands on standard
 * output.
 */

#include "TovLog.h"
#include "TovJob.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

/*
 * 'MaskTrackData()' - The text with the data of every track command hidden:
 * what follows "Dm;N;" up to the CR (or the end) becomes its length.
 */

std::string MaskTrackData(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = text.find("Dm;", i);
        std::size_t digits = at == std::string_view::npos ? at : at + 3;
        while (digits != std::string_view::npos && digits < text.size() &&
               isdigit(static_cast<unsigned char>(text[digits])))
            digits++;
        if (at == std::string_view::npos || digits == at + 3 || digits >= text.size() ||
            text[digits] != ';') {
            const std::size_t next = at == std::string_view::npos ? text.size() : at + 3;
            out.append(text.substr(i, next - i));
            i = next;
            continue;
        }
        const std::size_t data = digits + 1;
        std::size_t end = text.find('\r', data);
        if (end == std::string_view::npos) end = text.size();
        out.append(text.substr(i, data - i));
        out += "<" + std::to_string(end - data) + " characters>";
        i = end;
    }
    return out;
}

/*
 * 'logLine()' - Write one log line: the prefix, the formatted message with
 * its track data masked, "\n".
 */

static void logLine(const char *prefix, const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(message.data(), message.size() + 1, format, ap);
    message = MaskTrackData(message);

    fputs(prefix, stderr);
    fwrite(message.data(), 1, message.size(), stderr);
    fputs("\n", stderr);
}

/*
 * 'error()' - Log an error line.
 */

int error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("ERROR: ", format, ap);
    va_end(ap);
    return 0;
}

/*
 * 'fatal()' - Mark the job as failed and log the fixed line and the message.
 */

int fatal(Job &job, const char *format, ...)
{
    job.STATUS = 1;
    error("TOVIRA ERROR");
    va_list ap;
    va_start(ap, format);
    logLine("ERROR: ", format, ap);
    va_end(ap);
    return 0;
}

/*
 * 'debug()' - Log a debugging line.
 */

int debug(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("DEBUG: ", format, ap);
    va_end(ap);
    return 0;
}

/*
 * 'info()' - Log an information line.
 */

int info(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("INFO: ", format, ap);
    va_end(ap);
    return 0;
}

/*
 * 'accounting()' - Log a line for the spooler's page accounting, without a
 * prefix ("PAGE: N C").
 */

int accounting(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("", format, ap);
    va_end(ap);
    return 0;
}

/*
 * 'output()' - Send formatted command text to the printer.
 */

int output(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

/*
 * 'outputRaw()' - Send a data block to the printer in one write.
 */

std::size_t outputRaw(const void *data, std::size_t size)
{
    return fwrite(data, 1, size, stdout);
}

/*
 * 'signalSafeLog()' - Log a line from a signal handler with write(2) only.
 */

void signalSafeLog(const char *prefix, const char *message)
{
    ssize_t r;
    r = write(2, prefix, strlen(prefix));
    r = write(2, message, strlen(message));
    r = write(2, "\n", 1);
    (void)r;
}
