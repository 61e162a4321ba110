/*
 * TovAppDevices.cpp - which devices a printer may be made on.
 *
 * A file:// device writes the printer stream, track data included, into a
 * file as the service's user.  It exists for tests and for keeping streams
 * to look at: it must name a directory that exists (PAPPL then writes one
 * file a job into it), and it is never made from the web interface, which
 * would let a browser choose any path the service may write.  PAPPL makes
 * its printers through papplPrinterCreate and serves its add-printer page
 * through _papplSystemWebAddPrinter, by its dynamic symbol table; the
 * program's own definitions below check the device first (and number the
 * printer).
 */

#include "TovAppLibrary.h"
#include "TovApp.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace
{

/* The calling thread is serving the web interface's add-printer page. */
thread_local bool tFromWebPage = false;

/*
 * 'FileDeviceAllowed()' - Whether a file:// device URI names an existing
 * directory; 'why' says why not.
 */

bool FileDeviceAllowed(const char *uri, const char *&why)
{
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
        why = "is not a valid URI";
        return false;
    }
    struct stat info;
    if (resource[0] != '/' || stat(resource, &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "does not name an existing directory";
        return false;
    }
    return true;
}

} // namespace

/*
 * '_papplSystemWebAddPrinter()' - PAPPL's add-printer page.
 */

extern "C" void _papplSystemWebAddPrinter(pappl_client_t *client, pappl_system_t *system)
{
    static const auto page =
        TovAppLibraryEntry(&_papplSystemWebAddPrinter, "_papplSystemWebAddPrinter");
    tFromWebPage = true;
    if (page) page(client, system);
    tFromWebPage = false;
}

/*
 * 'papplPrinterCreate()' - PAPPL makes a printer: a file:// device only on
 * an existing directory, and never from the web page.
 */

extern "C" pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int printer_id,
                                               const char *printer_name, const char *driver_name,
                                               const char *device_id, const char *device_uri)
{
    static const auto create = TovAppLibraryEntry(&papplPrinterCreate, "papplPrinterCreate");
    if (!create) return nullptr;
    if (device_uri && !strncmp(device_uri, "file:", 5)) {
        const char *why = nullptr;
        if (tFromWebPage) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR,
                     "Printer \"%s\" refused: a file:// device is not made from the web "
                     "interface.",
                     printer_name ? printer_name : "");
            return nullptr;
        }
        if (!FileDeviceAllowed(device_uri, why)) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer \"%s\" refused: its device %s %s.",
                     printer_name ? printer_name : "", device_uri, why);
            return nullptr;
        }
    }
    /* PAPPL numbers a printer made without a number only after it has built
       its attributes, which then say printer-id 0 until the next start (and
       the "delete" sub-command, which asks for it, fails): the number is
       given here, above every printer's.  (PAPPL's next number cannot be
       moved while the server runs.) */
    static std::mutex numbering;
    std::lock_guard<std::mutex> lock(numbering);
    if (printer_id <= 0) {
        int next = papplSystemGetNextPrinterID(system);
        papplSystemIteratePrinters(
            system,
            [](pappl_printer_t *printer, void *data) {
                int *n = static_cast<int *>(data);
                if (papplPrinterGetID(printer) >= *n) *n = papplPrinterGetID(printer) + 1;
            },
            &next);
        printer_id = next;
    }
    pappl_printer_t *printer =
        create(system, printer_id, printer_name, driver_name, device_id, device_uri);
    return printer;
}
