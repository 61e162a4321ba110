/*
 * TovAppRequests.cpp - the app's look at IPP requests before PAPPL handles
 * them, and the guard on every change of a printer's defaults.
 *
 * PAPPL hands the requests for a printer and for a job to its handlers
 * through its dynamic symbol table, so the program's own definitions below
 * look at each request first and pass it on unless they have answered it.
 *
 * Job requests (Validate-Job, Print-Job, Create-Job, Send-Document): the
 * vendor attributes must hold one of the printer's values, track data must
 * be text the track command can carry, and an attribute of the app's own
 * name space that the app does not know is refused: the request fails with
 * client-error-attributes-or-values-not-supported, naming the attribute.
 * Track data given as a name, keyword, octets or a number becomes text
 * before PAPPL stores the job, so that it is handled (and wiped) as text.
 * Job and document names longer than IPP allows are cut.
 *
 * Set-Printer-Attributes: the vendor defaults are checked the same way.
 * sides-default, output-bin-default, media-source-default and
 * print-quality-default are set here from the printer's own lists (PAPPL
 * 1.3 refuses the first two although the printer supports their values and
 * accepts the third without applying it) and taken out of the request; PAPPL
 * handles what remains.  They are set only for a client that PAPPL would let
 * change the printer; any other request goes to PAPPL untouched, which
 * refuses it.
 *
 * The printers' job-creation-attributes-supported, which PAPPL makes from
 * its own list and the vendor attributes, also names the track data
 * attributes and media-source: clients that pass only the attributes named
 * there (the app's own "submit" and "modify" among them) dropped track data
 * and a media-source default before they reached the printer.  PAPPL adds the list through
 * libcups's ippAddStrings, by its dynamic symbol table; the app's definition adds the names to that
 * one attribute.  The same way, media-source-supported lists each card input once, as the model's
 * PPD has it: PAPPL appends "auto" to the driver's own inputs, which gave Osprey and Heron "auto"
 * twice and the single-input models an "auto" input they do not have.
 *
 * Whatever way a default comes in (IPP, the web page, the state file), PAPPL
 * stores it through papplPrinterSetDriverDefaults, which it calls through
 * its dynamic symbol table: the app's definition below checks the vendor
 * values and refuses the change when one is not valid.
 */

#include "TovApp.h"
#include "TovAppAuth.h"
#include "TovAppOptions.h"
#include "TovAppValues.h"

#include "TovAppLibrary.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

/*
 * 'Refuse()' - Answer the request with client-error-attributes-or-values-
 * not-supported, naming the attribute.  The value is not repeated back:
 * it may be track data.
 */

bool Refuse(pappl_client_t *client, const char *name, const std::string &why)
{
    ipp_t *response = papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s %s.",
                                            name, why.c_str());
    if (response)
        ippAddOutOfBand(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_UNSUPPORTED_VALUE, name);
    papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "%s refused: %s %s.",
                   ippOpString(papplClientGetOperation(client)), name, why.c_str());
    return true;
}

/* The printer a request is for. */
pappl_printer_t *RequestPrinter(pappl_client_t *client)
{
    if (pappl_printer_t *printer = papplClientGetPrinter(client)) return printer;
    ipp_attribute_t *uri =
        ippFindAttribute(papplClientGetRequest(client), "printer-uri", IPP_TAG_URI);
    const char *text = uri ? ippGetString(uri, 0, nullptr) : nullptr;
    if (!text) return nullptr;
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, text, scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK)
        return nullptr;
    return papplSystemFindPrinter(papplClientGetSystem(client), resource, 0, nullptr);
}

/* A value of one of the printer's keyword lists, e.g. data.bin; -1 if none. */
int ListIndex(const char *const *list, int count, const char *value)
{
    for (int i = 0; value && i < count; i++)
        if (list[i] && !strcmp(list[i], value)) return i;
    return -1;
}

/*
 * 'CheckJobRequest()' - The app's attributes of a job request.
 */

bool CheckJobRequest(pappl_client_t *client)
{
    ipp_t *request = papplClientGetRequest(client);
    pappl_printer_t *printer = RequestPrinter(client);
    ipp_t *driverAttrs = printer ? papplPrinterGetDriverAttributes(printer) : nullptr;
    std::vector<ipp_attribute_t *> tracksAsText;
    bool refused = false;
    /* A file:// device names its file after the job, with ".prn" added: the
       name must leave room for it within a file name's 255 bytes. */
    const char *uri = printer ? papplPrinterGetDeviceURI(printer) : nullptr;
    const std::size_t maxName =
        uri && !strncmp(uri, "file:", 5) ? kTovMaxFileDeviceName : kTovMaxNameOctets;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr && !refused;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        if (!name) continue;
        ipp_tag_t group = ippGetGroupTag(attr);
        if (group == IPP_TAG_OPERATION &&
            (!strcmp(name, "job-name") || !strcmp(name, "document-name"))) {
            const char *value = ippGetString(attr, 0, nullptr);
            if (value && strlen(value) > maxName) {
                std::string cut = TovAppCutUtf8(value, maxName);
                ippSetString(request, &attr, 0, cut.c_str());
            }
            continue;
        }
        if (strncmp(name, "tovira-", 7) != 0) continue;
        std::string why;
        if (TovAppTrackIndex(name) >= 0) {
            std::string text;
            if (!TovAppTrackText(attr, text, why) ||
                !TovAppTrackDataValid(text.data(), text.size(), why))
                refused = Refuse(client, name, why);
            else if (ippGetValueTag(attr) != IPP_TAG_TEXT)
                tracksAsText.push_back(attr);
            if (!text.empty()) explicit_bzero(text.data(), text.size());
            continue;
        }
        const TovVendorOption *opt = TovAppFindVendorOption(name);
        if (!opt) {
            refused = Refuse(client, name, "is not an attribute of this printer");
        } else if (ippGetCount(attr) != 1) {
            refused = Refuse(client, name, "must have one value");
        } else if (!TovAppVendorValueValid(driverAttrs, *opt, TovAppValueText(attr).c_str(), why)) {
            refused = Refuse(client, name, why);
        }
    }
    ippDelete(driverAttrs);
    if (refused) return true;

    /* Track data in other forms: the same characters, as text. */
    for (ipp_attribute_t *attr : tracksAsText) {
        std::string name = ippGetName(attr), text, why;
        ipp_tag_t group = ippGetGroupTag(attr);
        TovAppTrackText(attr, text, why);
        ippDeleteAttribute(request, attr);
        ippAddString(request, group, IPP_TAG_TEXT, name.c_str(), nullptr, text.c_str());
        explicit_bzero(text.data(), text.size());
    }
    return false;
}

/*
 * 'SetDefaults()' - The app's part of Set-Printer-Attributes.
 */

bool SetDefaults(pappl_client_t *client)
{
    ipp_t *request = papplClientGetRequest(client);
    pappl_printer_t *printer = RequestPrinter(client);
    if (!printer || papplClientIsAuthorized(client) != HTTP_STATUS_CONTINUE) return false;
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data)) return false;
    ipp_t *driverAttrs = papplPrinterGetDriverAttributes(printer);
    std::vector<ipp_attribute_t *> handled;
    bool changed = false, refused = false;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr && !refused;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        if (!name || ippGetGroupTag(attr) != IPP_TAG_PRINTER) continue;
        std::string n = name, why;
        if (n == "sides-default" || n == "output-bin-default" || n == "media-source-default" ||
            n == "print-quality-default") {
            std::string value = ippGetCount(attr) == 1 ? TovAppValueText(attr) : "";
            bool ok = ippGetCount(attr) == 1;
            if (ok && n == "sides-default") {
                ok = TovAppSidesValue(value, data.sides_default);
            } else if (ok && n == "output-bin-default") {
                int i = ListIndex(data.bin, data.num_bin, value.c_str());
                if (i >= 0)
                    data.bin_default = i;
                else
                    ok = false;
            } else if (ok && n == "media-source-default") {
                int i = ListIndex(data.source, data.num_source, value.c_str());
                if (i >= 0)
                    data.media_default = data.media_ready[i];
                else
                    ok = false;
            } else if (ok) {
                int q = ippGetValueTag(attr) == IPP_TAG_ENUM ? ippGetInteger(attr, 0) : 0;
                if (q >= IPP_QUALITY_DRAFT && q <= IPP_QUALITY_HIGH)
                    data.quality_default = static_cast<ipp_quality_t>(q);
                else
                    ok = false;
            }
            if (!ok)
                refused = Refuse(client, name, "\"" + value + "\" is not one of its values");
            else
                handled.push_back(attr), changed = true;
            continue;
        }
        if (n.compare(0, 7, "tovira-") != 0) continue;
        const TovVendorOption *opt = nullptr;
        if (n.size() > 8 && n.compare(n.size() - 8, 8, "-default") == 0)
            opt = TovAppFindVendorOption(n.substr(0, n.size() - 8).c_str());
        if (!opt)
            refused = Refuse(client, name, "is not a default of this printer");
        else if (ippGetCount(attr) != 1)
            refused = Refuse(client, name, "must have one value");
        else if (!TovAppVendorValueValid(driverAttrs, *opt, TovAppValueText(attr).c_str(), why))
            refused = Refuse(client, name, why);
    }
    ippDelete(driverAttrs);
    if (refused) return true;
    if (changed) {
        if (!papplPrinterSetDriverDefaults(printer, &data, 0, nullptr)) {
            papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL,
                                  "The printer's defaults could not be changed.");
            return true;
        }
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Defaults changed by %s.",
                        papplClientGetUsername(client) ? papplClientGetUsername(client)
                                                       : "(unknown user)");
        for (ipp_attribute_t *attr : handled)
            ippDeleteAttribute(request, attr);
    }
    return false;
}

/*
 * 'CheckRequest()' - The app's look at a request; true when it has answered
 * it.
 */

bool CheckRequest(pappl_client_t *client)
{
    switch (papplClientGetOperation(client)) {
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_PRINT_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SEND_DOCUMENT: return CheckJobRequest(client);
    case IPP_OP_SET_PRINTER_ATTRIBUTES: return SetDefaults(client);
    default: return false;
    }
}

} // namespace

/*
 * '_papplPrinterProcessIPP()' - A request for a printer.
 */

extern "C" void _papplPrinterProcessIPP(pappl_client_t *client)
{
    static const auto handle =
        TovAppLibraryEntry(&_papplPrinterProcessIPP, "_papplPrinterProcessIPP");
    if (CheckRequest(client) || !handle) return;
    pappl_printer_t *printer = papplClientGetPrinter(client);
    handle(client);
    TovAppAuthNoteJob(client, printer);
}

/*
 * '_papplJobProcessIPP()' - A request for a job.
 */

extern "C" void _papplJobProcessIPP(pappl_client_t *client)
{
    static const auto handle = TovAppLibraryEntry(&_papplJobProcessIPP, "_papplJobProcessIPP");
    if (!CheckRequest(client) && handle) handle(client);
}

/*
 * 'TovAppRequestEntriesFound()' - Whether PAPPL's request handlers and its
 * change of defaults were found behind the app's own entries.
 */

bool TovAppRequestEntriesFound()
{
    return TovAppLibraryEntry(&_papplPrinterProcessIPP, "_papplPrinterProcessIPP") &&
           TovAppLibraryEntry(&_papplJobProcessIPP, "_papplJobProcessIPP") &&
           TovAppLibraryEntry(&papplPrinterSetDriverDefaults, "papplPrinterSetDriverDefaults") &&
           TovAppLibraryEntry(&ippAddStrings, "ippAddStrings");
}

/*
 * 'ippAddStrings()' - libcups's, with the app's names added to a printer's
 * job-creation-attributes-supported.
 */

extern "C" ipp_attribute_t *ippAddStrings(ipp_t *ipp, ipp_tag_t group, ipp_tag_t value_tag,
                                          const char *name, int num_values, const char *language,
                                          const char *const *values)
{
    static const auto add = TovAppLibraryEntry(&ippAddStrings, "ippAddStrings");
    if (!add) return nullptr;
    if (name && values && num_values > 1 && group == IPP_TAG_PRINTER &&
        !strcmp(name, "media-source-supported") && values[num_values - 1] &&
        !strcmp(values[num_values - 1], "auto")) {
        /* The driver's inputs, each once; PAPPL's "auto" at the end only
           when the driver has it too. */
        std::vector<const char *> inputs;
        for (int i = 0; i + 1 < num_values; i++) {
            bool seen = false;
            for (const char *v : inputs)
                if (v && values[i] && !strcmp(v, values[i])) seen = true;
            if (!seen && values[i]) inputs.push_back(values[i]);
        }
        return add(ipp, group, value_tag, name, static_cast<int>(inputs.size()), language,
                   inputs.data());
    }
    bool ours = false;
    if (name && values && num_values > 0 && group == IPP_TAG_PRINTER &&
        !strcmp(name, "job-creation-attributes-supported"))
        for (int i = 0; i < num_values; i++)
            if (values[i] && !strcmp(values[i], kTovVendorOptions[0].attr)) ours = true;
    if (!ours) return add(ipp, group, value_tag, name, num_values, language, values);
    std::vector<const char *> all(values, values + num_values);
    for (const char *extra :
         {kTovTrackAttrs[0], kTovTrackAttrs[1], kTovTrackAttrs[2], "media-source"}) {
        bool present = false;
        for (const char *v : all)
            if (v && !strcmp(v, extra)) present = true;
        if (!present) all.push_back(extra);
    }
    return add(ipp, group, value_tag, name, static_cast<int>(all.size()), language, all.data());
}

/*
 * 'papplPrinterSetDriverDefaults()' - PAPPL changes a printer's defaults:
 * only with vendor values that are the printer's own.
 */

extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t *printer,
                                              pappl_pr_driver_data_t *data, int num_vendor,
                                              cups_option_t *vendor)
{
    static const auto set =
        TovAppLibraryEntry(&papplPrinterSetDriverDefaults, "papplPrinterSetDriverDefaults");
    if (!set) return false;
    ipp_t *driverAttrs = papplPrinterGetDriverAttributes(printer);
    bool ok = true;
    for (int i = 0; ok && i < num_vendor; i++) {
        const TovVendorOption *opt = TovAppFindVendorOption(vendor[i].name);
        std::string why = "is not a default of this printer";
        if (!opt || !TovAppVendorValueValid(driverAttrs, *opt, vendor[i].value, why)) {
            papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Default %s refused: %s.",
                            vendor[i].name ? vendor[i].name : "(none)", why.c_str());
            ok = false;
        }
    }
    ippDelete(driverAttrs);
    return ok && set(printer, data, num_vendor, vendor);
}
