/*
 * TovLog.cpp - log lines on standard error, printer commands on standard
 * output.
 */

#include "TovLog.h"
#include "TovGlobals.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

/*
 * 'logLine()' - Write one log line: the prefix, the formatted message, "\n".
 */

static void logLine(const char *prefix, const char *format, va_list ap)
{
    fputs(prefix, stderr);
    vfprintf(stderr, format, ap);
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

int fatal(const char *format, ...)
{
    STATUS = 1;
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
 * 'info()' - Log an information line; the spooler knows no separate prefix
 * for them here, so they share the error prefix.
 */

int info(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("ERROR: ", format, ap);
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
