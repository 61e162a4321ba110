/*
 * TovAppWeb.cpp - the maintenance pages of each printer in the web
 * interface: printer information, card eject, raw command, magnetic stripe
 * read and write, firmware download.  Each page shows its form on GET and
 * runs its operation (the maintenance core, TovMaintenanceOps.h) over the
 * printer's device on POST, then shows the outcome as HTML.
 *
 * Every page asks for authorization, every POST must carry the form's
 * session key, answers are shown escaped and track data never goes to the log.
 *
 * Beside them, the page "Printing settings explained" says what each vendor
 * setting of the printing defaults does; it only shows and acts on nothing.
 */

#include "TovApp.h"
#include "TovAppWeb.h"
#include "TovAppOptions.h"

#include <TovFirmwareFrame.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include "TovAppLibrary.h"
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

/* The printer is left alone this long after a firmware download, as the utility does. */
constexpr useconds_t kFirmwarePauseUs =
    static_cast<useconds_t>(kTovFirmwarePauseTicks * 1000000u / kTovTicksPerSecond);

/* One maintenance page. */
struct Page {
    const char *sub;   /* path below the printer's path */
    const char *label; /* link text on the printer's page, and the page's title */
    // A numForm above 0 means a POST whose session key was accepted, and the body then runs its
    // operation before it draws the form. With 0, for a GET or a refused POST, it must only draw
    // the form.
    void (*body)(pappl_client_t *client, pappl_printer_t *printer, int numForm,
                 cups_option_t *form);
};

// Declared ahead because kPages stores their addresses before the definitions come.
void InfoBody(pappl_client_t *, pappl_printer_t *, int, cups_option_t *);
void EjectBody(pappl_client_t *, pappl_printer_t *, int, cups_option_t *);
void CommandBody(pappl_client_t *, pappl_printer_t *, int, cups_option_t *);
void StripeBody(pappl_client_t *, pappl_printer_t *, int, cups_option_t *);
void FirmwareBody(pappl_client_t *, pappl_printer_t *, int, cups_option_t *);

// The address of an entry is handed to PAPPL as callback data, so the table must live as long as
// the system does. The first column must match the sub that the page's body gives to StartForm, or
// its form would post to another path than the registered one.
const Page kPages[] = {
    {"tovira-info", "Printer information", InfoBody},
    {"tovira-eject", "Eject card", EjectBody},
    {"tovira-command", "Raw command", CommandBody},
    {"tovira-stripe", "Magnetic stripe", StripeBody},
    {"tovira-firmware", "Firmware download", FirmwareBody},
};

/* Why the operation did not run, when the device could not be had. */
constexpr char kPrinting[] = "The printer is printing a job; try again when the job has ended. "
                             "Nothing was sent";
constexpr char kDeviceUnavailable[] = "The printer's device is in use or cannot be opened (see "
                                      "the log); nothing was sent";

/*
 * The printer's device as the operations' link: write, flush, read the answer.
 * The device is opened at the first command, so that an operation that refuses
 * its input leaves it alone, and held until the link goes, so that no job starts
 * meanwhile.  Refused while a job prints or the device is held otherwise.
 */
class DeviceLink : public TovLink
{
  public:
    explicit DeviceLink(pappl_printer_t *printer) : printer_(printer) {}
    ~DeviceLink() override
    {
        if (device_ != nullptr) papplPrinterCloseDevice(printer_);
    }
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    bool exchange(std::string_view command, std::string &answer, std::string &report) override
    {
        if (!send(command, report)) return false;
        const bool answered = TovReadAnswer(
            [this](char *buffer, std::size_t size) {
                return static_cast<long>(papplDeviceRead(device_, buffer, size));
            },
            answer);
        if (!answered)
            report = "the printer did not answer (nothing could be read from its device)";
        return answered;
    }

    bool send(std::string_view bytes, std::string &report) override
    {
        if (!open()) {
            report = unavailable_;
            return false;
        }
        if (papplDeviceWrite(device_, bytes.data(), bytes.size()) !=
            static_cast<ssize_t>(bytes.size())) {
            report = "the printer did not take the command";
            return false;
        }
        papplDeviceFlush(device_);
        return true;
    }

    /* Why the device could not be had, or "". */
    const std::string &unavailable() const { return unavailable_; }

  private:
    pappl_printer_t *printer_;
    pappl_device_t *device_ = nullptr;
    std::string unavailable_;

    bool open()
    {
        if (device_ != nullptr) return true;
        if (!unavailable_.empty()) return false;
        if (papplPrinterGetState(printer_) != IPP_PSTATE_PROCESSING)
            device_ = papplPrinterOpenDevice(printer_);
        if (device_ == nullptr)
            unavailable_ = papplPrinterGetState(printer_) == IPP_PSTATE_PROCESSING
                               ? kPrinting
                               : kDeviceUnavailable;
        return device_ != nullptr;
    }
};

/*
 * 'WithDevice()' - runs an operation over the printer's device (DeviceLink).  When
 * the device could not be had the outcome's message says why and nothing was sent;
 * after an operation that sent something the device stays held for holdAfterUs.
 */
TovOpOutcome WithDevice(pappl_printer_t *printer,
                        const std::function<TovOpOutcome(TovLink &)> &operation,
                        useconds_t holdAfterUs = 0)
{
    DeviceLink link(printer);
    TovOpOutcome outcome = operation(link);
    if (!link.unavailable().empty()) {
        TovOpOutcome none;
        none.end = TovOpEnd::LinkFailed;
        none.message = link.unavailable();
        return none;
    }
    if (outcome.sent && holdAfterUs > 0) usleep(holdAfterUs);
    return outcome;
}

/* The value of a form variable, or "". */
std::string FormValue(int numForm, cups_option_t *form, const char *name)
{
    // A missing variable and an empty one look the same to the caller. Browsers leave an unticked
    // checkbox out of the request, so its value arrives here as "".
    const char *value = cupsGetOption(name, numForm, form);
    return value != nullptr ? value : "";
}

/* Sends text escaped for HTML. */
void Escaped(pappl_client_t *client, const std::string &text)
{
    if (!text.empty()) papplClientHTMLEscape(client, text.c_str(), text.size());
}

/*
 * 'ShowOutcome()' - the outcome as the page shows it: why it is not done, or doneText
 * when it is, then each command as sent with what came back.
 */
void ShowOutcome(pappl_client_t *client, const TovOpOutcome &outcome, const std::string &doneText)
{
    if (!outcome.message.empty()) {
        papplClientHTMLPuts(client, "<p class=\"tovira-error\"><b>");
        Escaped(client, outcome.message + ".");
        papplClientHTMLPuts(client, "</b></p>\n");
    } else if (outcome.done) {
        papplClientHTMLPuts(client, "<p class=\"tovira-done\">");
        Escaped(client, doneText);
        papplClientHTMLPuts(client, "</p>\n");
    }
    if (outcome.steps.empty()) return;
    papplClientHTMLPuts(client, "<table class=\"form tovira-answers\">\n"
                                "<thead><tr><th>Command</th><th>Sent</th><th>Answer</th></tr>"
                                "</thead>\n<tbody>\n");
    for (const TovStep &step : outcome.steps) {
        papplClientHTMLPuts(client, "<tr><th>");
        Escaped(client, step.label);
        papplClientHTMLPuts(client, "</th><td><code>");
        Escaped(client, step.shown);
        papplClientHTMLPuts(client, "</code></td><td>");
        if (!step.answered) {
            papplClientHTMLPuts(client, "<em class=\"tovira-none\">no answer came back</em>");
        } else if (step.answer.empty()) {
            papplClientHTMLPuts(client, "<em class=\"tovira-none\">an empty answer</em>");
        } else {
            papplClientHTMLPuts(client, "<code>");
            Escaped(client, TovAnswerText(step.answer));
            papplClientHTMLPuts(client, "</code>");
        }
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    papplClientHTMLPuts(client, "</tbody></table>\n");
}

/*
 * 'LogAction()' - logs what was done on the printer and how it ended: never an answer
 * or track data (the messages hold neither).
 */
void LogAction(pappl_client_t *client, pappl_printer_t *printer, const char *what,
               const TovOpOutcome &outcome)
{
    const char *user = papplClientGetUsername(client);
    const std::string how = outcome.done   ? "done"
                            : outcome.sent ? "not done: " + outcome.message
                                           : "not sent: " + outcome.message;
    papplLogPrinter(printer, outcome.done ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                    "Maintenance page: %s by \"%s\": %s", what, user != nullptr ? user : "",
                    how.c_str());
}

/* Whether a track is chosen. */
bool AnyTrack(const TovTrack (&tracks)[3])
{
    return tracks[0].selected || tracks[1].selected || tracks[2].selected;
}

/* The start of a maintenance form posting to this page. */
void StartForm(pappl_client_t *client, pappl_printer_t *printer, const char *sub, bool multipart)
{
    char path[1024];
    // The path is built by the same call that registers the page and that MatchPrinter compares
    // with, so the form comes back to the page it was drawn on.
    papplPrinterGetPath(printer, sub, path, sizeof path);
    // PAPPL writes the session key into the form here, and Serve checks it on the POST. The form
    // element is left open, so the caller must write the closing tag. A file input needs multipart
    // set to true.
    papplClientHTMLStartForm(client, path, multipart);
}

void InfoBody(pappl_client_t *client, pappl_printer_t *printer, int numForm, cups_option_t *)
{
    if (numForm > 0) {
        TovIdentity identity;
        const TovOpOutcome outcome =
            WithDevice(printer, [&identity](TovLink &link) { return TovIdentify(link, identity); });
        LogAction(client, printer, "printer information", outcome);
        if (outcome.done) TovAppWebApplyIdentity(printer, identity);
        ShowOutcome(client, outcome,
                    "The printer answered every command; its type, serial number and firmware "
                    "version now show in the printer's attributes.");
    }
    papplClientHTMLPuts(client, "<p>Asks the printer for its type (Rtp), serial number (Rsn), "
                                "Rkn and firmware version (Rfv).</p>\n");
    StartForm(client, printer, "tovira-info", false);
    papplClientHTMLPuts(client, "<input type=\"hidden\" name=\"action\" value=\"identify\">"
                                "<input type=\"submit\" id=\"tovira-identify\" "
                                "value=\"Read the printer information\"></form>\n");
}

void EjectBody(pappl_client_t *client, pappl_printer_t *printer, int numForm, cups_option_t *)
{
    if (numForm > 0) {
        const TovOpOutcome outcome =
            WithDevice(printer, [](TovLink &link) { return TovEject(link); });
        LogAction(client, printer, "eject card", outcome);
        ShowOutcome(client, outcome, "The card was ejected.");
    }
    papplClientHTMLPuts(client, "<p>Ejects the card that is in the printer. The card is reported "
                                "ejected when the printer answers OK to the eject command.</p>\n");
    StartForm(client, printer, "tovira-eject", false);
    papplClientHTMLPuts(client, "<input type=\"hidden\" name=\"action\" value=\"eject\">"
                                "<input type=\"submit\" id=\"tovira-eject\" "
                                "value=\"Eject the card\"></form>\n");
}

void CommandBody(pappl_client_t *client, pappl_printer_t *printer, int numForm, cups_option_t *form)
{
    std::string text;
    if (numForm > 0) {
        text = FormValue(numForm, form, "command");
        const TovOpOutcome outcome =
            WithDevice(printer, [&text](TovLink &link) { return TovRawCommand(link, text); });
        LogAction(client, printer, "raw command", outcome);
        ShowOutcome(client, outcome, "The printer answered.");
    }
    papplClientHTMLPuts(client, "<p>Sends one command: ESC, the text below, CR. Type the command "
                                "without ESC and CR, for example <code>Rfv</code>.</p>\n");
    StartForm(client, printer, "tovira-command", false);
    papplClientHTMLPrintf(client,
                          "<table class=\"form\"><tr><th><label for=\"command\">Command:</label>"
                          "</th><td><input type=\"text\" name=\"command\" id=\"command\" "
                          "maxlength=\"%d\" size=\"40\" value=\"",
                          static_cast<int>(kTovMaxRawText));
    papplClientHTMLPuts(client, tovweb::AttributeText(text).c_str());
    papplClientHTMLPuts(client, "\"></td></tr>\n"
                                "<tr><th></th><td><input type=\"submit\" id=\"tovira-send\" "
                                "value=\"Send the command\"></td></tr></table></form>\n");
}

void StripeBody(pappl_client_t *client, pappl_printer_t *printer, int numForm, cups_option_t *form)
{
    TovTrack tracks[3];
    for (int i = 0; i < 3; i++) {
        const std::string n = std::to_string(i + 1);
        tracks[i].selected = !FormValue(numForm, form, ("track" + n).c_str()).empty();
        tracks[i].text = FormValue(numForm, form, ("text" + n).c_str());
    }
    if (numForm > 0) {
        const std::string action = FormValue(numForm, form, "action");
        const bool write = action == "write";
        if (write || action == "read") {
            const TovOpOutcome outcome = WithDevice(printer, [&tracks, write](TovLink &link) {
                return write ? TovMagWrite(link, tracks) : TovMagRead(link, tracks);
            });
            LogAction(client, printer, write ? "magnetic write" : "magnetic read", outcome);
            const char *doneText =
                write ? (AnyTrack(tracks) ? "The stripe was written."
                                          : "No track was chosen, so nothing was written; the "
                                            "printer only opened and closed its session.")
                      : (AnyTrack(tracks) ? "The stripe was read."
                                          : "The printer read the stripe; no track was chosen "
                                            "to show.");
            ShowOutcome(client, outcome, doneText);
        } else {
            papplClientHTMLPuts(client, "<p class=\"tovira-error\"><b>Choose Read or Write."
                                        "</b></p>\n");
        }
        /* what was typed is not sent back: track data stays out of the page's form */
        for (TovTrack &track : tracks)
            track.text.clear();
    }
    papplClientHTMLPuts(client,
                        "<p>Reads the chosen tracks of the card's stripe, or writes the text "
                        "typed for the chosen tracks (printable characters only).</p>\n");
    StartForm(client, printer, "tovira-stripe", false);
    papplClientHTMLPuts(client, "<table class=\"form\">\n");
    for (int i = 0; i < 3; i++) {
        papplClientHTMLPrintf(client,
                              "<tr><th><label><input type=\"checkbox\" name=\"track%d\" "
                              "id=\"track%d\"%s> Track %d</label></th><td><input type=\"text\" "
                              "name=\"text%d\" id=\"text%d\" maxlength=\"%d\" size=\"60\" "
                              "autocomplete=\"off\"></td></tr>\n",
                              i + 1, i + 1, tracks[i].selected ? " checked" : "", i + 1, i + 1,
                              i + 1, static_cast<int>(kTovMaxTrackText));
    }
    papplClientHTMLPuts(client, "<tr><th></th><td>"
                                "<button type=\"submit\" name=\"action\" value=\"read\" "
                                "id=\"tovira-read\">Read the tracks</button> "
                                "<button type=\"submit\" name=\"action\" value=\"write\" "
                                "id=\"tovira-write\">Write the tracks</button>"
                                "</td></tr></table></form>\n");
}

/*
 * Reads a whole uploaded file of at most max bytes; false when it cannot be read or
 * is larger.  Only a regular file that PAPPL made for this upload, in its temporary
 * directory, is read: the form's value could otherwise name any file.
 */
/* The files that PAPPL made on this thread for the file parts of the
   request in hand: a form field that only names a file is not an upload. */
thread_local std::vector<std::string> tUploads;

bool ReadUpload(const std::string &path, std::string &bytes, std::size_t max, bool &tooLarge)
{
    tooLarge = false;
    struct stat info;
    if (std::find(tUploads.begin(), tUploads.end(), path) == tUploads.end() ||
        !tovweb::IsDirectChild(papplGetTempDir(), path) || lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    if (static_cast<std::size_t>(size) > max) {
        tooLarge = true;
        return false;
    }
    in.seekg(0);
    bytes.assign(static_cast<std::size_t>(size), '\0');
    return static_cast<bool>(in.read(bytes.data(), size));
}

void FirmwareBody(pappl_client_t *client, pappl_printer_t *printer, int numForm,
                  cups_option_t *form)
{
    const std::string cap = std::to_string(tovweb::kMaxFirmwareBytes);
    if (numForm > 0) {
        TovOpOutcome outcome;
        const std::string path = FormValue(numForm, form, "firmware");
        const bool overCap = FormValue(numForm, form, "tovira-over-cap") == "1";
        std::string bytes;
        bool tooLarge = false;
        const std::string overMessage =
            tovweb::FirmwareUploadRefusal(tovweb::kMaxFirmwareBytes + 1);
        if (overCap) {
            outcome.message = overMessage;
        } else if (path.empty()) {
            outcome.message = "No firmware file came with the request; nothing was sent";
        } else if (!ReadUpload(path, bytes, tovweb::kMaxFirmwareBytes, tooLarge)) {
            outcome.message =
                tooLarge ? overMessage : "The uploaded file cannot be read; nothing was sent";
        } else if (const std::string refusal = tovweb::FirmwareUploadRefusal(bytes.size());
                   !refusal.empty()) {
            outcome.message = refusal;
        } else {
            const std::string frame = TovFirmwareFrame(bytes);
            outcome = WithDevice(
                printer, [&frame](TovLink &link) { return TovFirmwareDownload(link, frame); },
                kFirmwarePauseUs);
        }
        LogAction(client, printer, "firmware download", outcome);
        ShowOutcome(client, outcome,
                    "The firmware (" + std::to_string(bytes.size()) +
                        " bytes) was sent in one download frame. The printer does not answer a "
                        "download: once it has restarted, its printer information shows the "
                        "firmware version it runs.");
    }
    papplClientHTMLPrintf(client,
                          "<p>Sends a firmware file to the printer in one download frame, then "
                          "leaves the printer alone for about 17 seconds. Files of up to %s "
                          "bytes are taken.</p>\n",
                          cap.c_str());
    StartForm(client, printer, "tovira-firmware", true);
    papplClientHTMLPuts(client, "<table class=\"form\"><tr><th><label for=\"firmware\">Firmware "
                                "file:</label></th><td><input type=\"file\" name=\"firmware\" "
                                "id=\"firmware\"></td></tr>\n"
                                "<tr><th></th><td><input type=\"submit\" id=\"tovira-download\" "
                                "value=\"Download the firmware\"></td></tr></table></form>\n");
}

/*
 * A page of one printer: its resource's callback data.  PAPPL drops a
 * deleted printer's resources (all under its path) but not their data, so
 * the bindings are kept, reachable, for the life of the program.
 */
struct PrinterPage {
    const Page *page; /* nullptr for the settings page */
    pappl_printer_t *printer;
};

std::mutex &gBindingsLock = *new std::mutex;
std::list<PrinterPage> &gBindings = *new std::list<PrinterPage>;

PrinterPage *Bind(const Page *page, pappl_printer_t *printer)
{
    std::lock_guard<std::mutex> lock(gBindingsLock);
    gBindings.push_back({page, printer});
    return &gBindings.back();
}

/*
 * 'Serve()' - one maintenance page: authorization, the session key of a POST,
 * then the page's body.
 */
bool Serve(pappl_client_t *client, void *data)
{
    const PrinterPage &bound = *static_cast<const PrinterPage *>(data);
    const Page &page = *bound.page;
    pappl_printer_t *printer = bound.printer;

    /* an administrator, on proof (TovAppAuth.cpp) */
    if (!papplClientHTMLAuthorize(client)) return true;

    int numForm = 0;
    cups_option_t *form = nullptr;
    bool refused = false;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        /* PAPPL keeps an uploaded file only when the whole request is small enough; a
         * larger one is read and dropped, which the length of the request shows */
        const char *length = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_CONTENT_LENGTH);
        const long long bytes = length != nullptr ? std::atoll(length) : 0;
        tUploads.clear();
        numForm = papplClientGetForm(client, &form);
        if (!papplClientIsValidForm(client, numForm, form)) {
            refused = true;
        } else if (bytes > static_cast<long long>(tovweb::kMaxFirmwareBytes) + 64 * 1024) {
            numForm = cupsAddOption("tovira-over-cap", "1", numForm, &form);
        }
        if (numForm == 0) numForm = cupsAddOption("action", "", numForm, &form);
    }

    papplClientHTMLPrinterHeader(client, printer, page.label, 0, nullptr, nullptr);
    if (refused) {
        papplClientHTMLPuts(client, "<p class=\"tovira-error\"><b>The request does not carry this "
                                    "page's session key, so it may come from another site; nothing "
                                    "was sent. Reload the page and try again.</b></p>\n");
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "Maintenance page %s: request without a valid session key refused",
                        page.sub);
        numForm = 0;
    }
    page.body(client, printer, refused ? 0 : numForm, form);
    papplClientHTMLPrinterFooter(client);
    cupsFreeOptions(numForm, form);
    return true;
}

/* The page that says what each printing setting does, linked from the printer's page. */
constexpr char kSettingsSub[] = "tovira-settings";
constexpr char kSettingsLabel[] = "Printing settings explained";

/* The values of one vendor attribute as the printer offers them, in words. */
void SettingValues(pappl_client_t *client, ipp_t *attrs, const char *attr,
                   const TovSettingText *text)
{
    const std::string name = attr;
    ipp_attribute_t *supported =
        ippFindAttribute(attrs, (name + "-supported").c_str(), IPP_TAG_ZERO);
    ipp_attribute_t *deflt = ippFindAttribute(attrs, (name + "-default").c_str(), IPP_TAG_ZERO);
    if (supported == nullptr) return;
    if (ippGetValueTag(supported) == IPP_TAG_RANGE) {
        int upper = 0;
        const int lower = ippGetRange(supported, 0, &upper);
        papplClientHTMLPrintf(client, "From %d to %d", lower, upper);
        if (deflt != nullptr && ippGetValueTag(deflt) == IPP_TAG_INTEGER)
            papplClientHTMLPrintf(client, " (default %d)", ippGetInteger(deflt, 0));
        papplClientHTMLPuts(client, ".");
        if (text == nullptr || text->values.empty()) return;
        papplClientHTMLPuts(client, "<ul style=\"margin-top: 0\">");
        for (const TovSettingValue &value : text->values) {
            papplClientHTMLPuts(client, "<li>");
            Escaped(client, std::string(value.keyword) + ": " + value.text);
            papplClientHTMLPuts(client, "</li>");
        }
        papplClientHTMLPuts(client, "</ul>");
        return;
    }
    const char *current = deflt != nullptr ? ippGetString(deflt, 0, nullptr) : nullptr;
    papplClientHTMLPuts(client, "<ul style=\"margin-top: 0\">");
    for (int i = 0; i < ippGetCount(supported); i++) {
        const char *keyword = ippGetString(supported, i, nullptr);
        if (keyword == nullptr) continue;
        const TovSettingValue *found = nullptr;
        if (text != nullptr)
            for (const TovSettingValue &value : text->values)
                if (std::strcmp(value.keyword, keyword) == 0) found = &value;
        papplClientHTMLPuts(client, "<li><b>");
        Escaped(client, found != nullptr ? found->text : keyword);
        papplClientHTMLPuts(client, "</b>");
        if (found != nullptr && found->note[0] != '\0')
            Escaped(client, std::string(": ") + found->note);
        if (current != nullptr && std::strcmp(current, keyword) == 0)
            papplClientHTMLPuts(client, " (default)");
        papplClientHTMLPuts(client, "</li>");
    }
    papplClientHTMLPuts(client, "</ul>");
}

/*
 * 'ServeSettings()' - the page "Printing settings explained": every vendor setting of
 * the printer with its name, what it does and its values.  It only shows; nothing on
 * it acts, so it is open to whoever may see the printer's pages.
 */
bool ServeSettings(pappl_client_t *client, void *cbdata)
{
    pappl_printer_t *printer = static_cast<const PrinterPage *>(cbdata)->printer;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        /* the request is read whole before the answer, as HTTP wants */
        cups_option_t *form = nullptr;
        cupsFreeOptions(papplClientGetForm(client, &form), form);
    }
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return false;
    ipp_t *attrs = papplPrinterGetDriverAttributes(printer);

    papplClientHTMLPrinterHeader(client, printer, kSettingsLabel, 0, nullptr, nullptr);
    char printing[1024];
    papplPrinterGetPath(printer, "printing", printing, sizeof printing);
    papplClientHTMLPrintf(client,
                          "<p>What each of the card printer's own settings on the "
                          "<a href=\"%s\">Printing Defaults</a> page does, and the values it "
                          "takes. Below each name is the IPP attribute by which a job sets it "
                          "for itself.</p>\n",
                          printing);
    papplClientHTMLPuts(client, "<table class=\"list tovira-settings\">\n<thead><tr><th>Setting"
                                "</th><th>What it does</th><th>Values</th></tr></thead>\n"
                                "<tbody>\n");
    for (int i = 0; i < data.num_vendor; i++) {
        const char *attr = data.vendor[i];
        const TovSettingText *text = TovAppFindSettingText(attr);
        papplClientHTMLPuts(client, "<tr><th style=\"vertical-align: top\">");
        Escaped(client, text != nullptr ? text->name : attr);
        papplClientHTMLPuts(client, "<br><code>");
        Escaped(client, attr);
        papplClientHTMLPuts(client, "</code></th><td>");
        if (text != nullptr) {
            Escaped(client, text->description);
            if (text->note[0] != '\0') Escaped(client, std::string(" ") + text->note);
        }
        papplClientHTMLPuts(client, "</td><td>");
        SettingValues(client, attrs, attr, text);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    papplClientHTMLPuts(client, "</tbody></table>\n");
    papplClientHTMLPuts(client,
                        "<p>Among PAPPL's own settings, <b>Print Quality</b> sets the colour depth "
                        "of the colour panels: Draft prints 32 levels, Normal 64 and High 128. "
                        "<b>2-Sided Printing</b> prints a job's even pages on the back of the "
                        "card. The text written on the magnetic stripe is not a default: a job "
                        "gives it with <code>tovira-track1-data</code>, "
                        "<code>tovira-track2-data</code> and <code>tovira-track3-data</code> "
                        "(printable characters only).</p>\n");
    papplClientHTMLPrinterFooter(client);
    ippDelete(attrs);
    return true;
}

} // namespace

/*
 * 'TovAppAddMaintenancePages()' - Register the printer's maintenance pages and
 * link them from the printer's page.
 */

void TovAppAddMaintenancePages(pappl_system_t *system, pappl_printer_t *printer)
{
    char path[1024];
    for (const Page &page : kPages) {
        if (!papplPrinterGetPath(printer, page.sub, path, sizeof path)) continue;
        papplSystemAddResourceCallback(system, path, "text/html", Serve, Bind(&page, printer));
        papplPrinterAddLink(printer, page.label, path, PAPPL_LOPTIONS_STATUS);
    }
    if (papplPrinterGetPath(printer, kSettingsSub, path, sizeof path)) {
        papplSystemAddResourceCallback(system, path, "text/html", ServeSettings,
                                       Bind(nullptr, printer));
        papplPrinterAddLink(printer, kSettingsLabel, path, PAPPL_LOPTIONS_STATUS);
        char printing[1024];
        if (papplPrinterGetPath(printer, "printing", printing, sizeof printing))
            TovAppWebAddPrintingBanner(system, printing, path);
    }
}

void TovAppWebApplyIdentity(pappl_printer_t *printer, const TovIdentity &identity)
{
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return;
    /* the driver's own extra attributes, made again, with the identification added */
    pappl_pr_driver_data_t fresh;
    std::memset(&fresh, 0, sizeof fresh);
    ipp_t *attrs = nullptr;
    pappl_system_t *system = papplPrinterGetSystem(printer);
    const char *uri = papplPrinterGetDeviceURI(printer);
    const char *deviceId = papplPrinterGetDeviceID(printer);
    const TovAppModel *model = TovAppPrinterModel(printer);
    if (model == nullptr ||
        !TovAppDriverCallback(system, model->driverName, uri, deviceId, &fresh, &attrs, nullptr)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "The printer's identification cannot be shown: no driver for it");
        return;
    }
    if (attrs == nullptr) attrs = ippNew();
    /* The PPD's defaults of the vendor attributes give way to the printer's
       current ones, which may have been changed. */
    if (ipp_t *current = papplPrinterGetDriverAttributes(printer)) {
        for (int i = 0; i < kTovNumVendorOptions; i++) {
            std::string name = std::string(kTovVendorOptions[i].attr) + "-default";
            ipp_attribute_t *now = ippFindAttribute(current, name.c_str(), IPP_TAG_ZERO);
            if (!now) continue;
            if (ipp_attribute_t *made = ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO))
                ippDeleteAttribute(attrs, made);
            ippCopyAttribute(attrs, now, 0);
        }
        ippDelete(current);
    }
    const std::string makeAndModel = tovweb::MakeAndModel("TOVIRA", identity.type);
    if (!makeAndModel.empty())
        std::snprintf(data.make_and_model, sizeof data.make_and_model, "%s", makeAndModel.c_str());
    const std::string serial = tovweb::Printable(identity.serial);
    const std::string firmware = tovweb::Printable(identity.firmware);
    if (!serial.empty())
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-serial-number", nullptr,
                     serial.c_str());
    /* PAPPL fills printer-firmware-* with the system's versions when it has any; the
     * printer's own firmware then goes into an attribute of its own */
    pappl_version_t versions[1];
    const bool systemVersions = papplSystemGetVersions(system, 1, versions) > 0;
    if (!firmware.empty())
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT,
                     systemVersions ? "tovira-firmware-version" : "printer-firmware-string-version",
                     nullptr, firmware.c_str());
    papplPrinterSetDriverData(printer, &data, attrs);
    ippDelete(attrs);
}

/*
 * '_papplClientCreateTempFile()' - PAPPL keeps a file part of a form in a
 * file of its own, through its dynamic symbol table: the program's
 * definition notes the file as the request's upload.
 */

extern "C" const char *_papplClientCreateTempFile(pappl_client_t *client, const void *data,
                                                  size_t length)
{
    static const auto create =
        TovAppLibraryEntry(&_papplClientCreateTempFile, "_papplClientCreateTempFile");
    const char *path = create ? create(client, data, length) : nullptr;
    if (path) tUploads.push_back(path);
    return path;
}
