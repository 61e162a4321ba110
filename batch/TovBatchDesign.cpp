/*
 * TovBatchDesign.cpp - a card design with placeholders, and one row's card.
 *
 * Each SVG is read once and cut into literal pieces and placeholders.  A
 * card's document is those pieces again with the row's values put in:
 * XML-escaped in text and attribute values, as a data: URI where a
 * placeholder is the whole href of an <image> (a picture read from the data
 * file's folder, a Code 128 or a QR code).  librsvg therefore never looks up
 * a path that came from the table.  The design's own images still resolve
 * against the design's file.
 */

#include "TovBatch.h"
#include "TovBatchBarcode.h"

#include <librsvg/rsvg.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <cairo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tovbatch
{

namespace
{

constexpr double kCardLongMm = 85.6;     /* CR-80 */
constexpr double kCardShortMm = 54.0;    /* CR-80 */
constexpr double kCardToleranceMm = 0.5; /* how far a design's size may be off */
constexpr int kDotsLong = 1016;          /* the card's dots at 300 dpi */
constexpr int kDotsShort = 648;
constexpr std::size_t kMaxPictureBytes = 5 * 1024 * 1024; /* largest picture file */
constexpr int kMaxPictureSide = 8000;                     /* largest picture side, in pixels */
constexpr std::size_t kMaxDesignBytes = 16 * 1024 * 1024; /* largest SVG file */

/* What a placeholder stands for. */
enum class SlotKind {
    Text,      /* text content: the value, escaped */
    Attribute, /* in an attribute value: the value, escaped */
    Picture,   /* a whole <image> href: the picture file the value names */
    Code128,   /* a whole <image> href: the value as a Code 128 */
    Qr,        /* a whole <image> href: the value as a QR code */
};

struct Slot {
    SlotKind kind = SlotKind::Text;
    int column = -1;
    BarcodeBox box; /* Code128, Qr: the <image>'s size */
};

/* One side's SVG, cut up: literals[i] comes before slots[i]; one literal more. */
struct Side {
    std::string path;
    std::vector<std::string> literals;
    std::vector<Slot> slots;
    std::size_t literalBytes = 0;
    int width = 0, height = 0;        /* in dots */
    double mmWidth = 0, mmHeight = 0; /* the design's own size (or shape) */
    GFile *base = nullptr;            /* for the design's own relative images */
};

/* A check CheckRow makes once a row, whichever sides need it. */
struct ColumnCheck {
    SlotKind kind;
    int column;
    bool operator<(const ColumnCheck &o) const
    {
        return kind != o.kind ? kind < o.kind : column < o.column;
    }
};

struct GObjectDeleter {
    void operator()(gpointer object) const
    {
        if (object) g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectDeleter>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

std::string GErrorText(GError *error, const char *fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::size_t LineAt(const std::string &text, std::size_t pos)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
}

std::string LocalName(const std::string &name)
{
    std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string Trim(const std::string &s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && IsSpace(s[a]))
        ++a;
    while (b > a && IsSpace(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

/* 'AppendEscaped()' - The value as XML character data, safe in text and in
 * attribute values in either quote.  A line break becomes a space: SVG's
 * text would drop it and join the words. */
void AppendEscaped(std::string &out, const std::string &value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
        case '\r':
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += ' ';
            break;
        case '\n': out += ' '; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

/* 'XmlTextProblem()' - Why a value cannot stand in an XML document (control
 * characters other than tab and line breaks, U+FFFE, U+FFFF); empty when it can. */
std::string XmlTextProblem(const std::string &value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            return "holds a control character, which a design cannot show";
        if (c == 0xEF && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xBE)
            return "holds a character that is not allowed in SVG (U+FFFE or U+FFFF)";
    }
    return {};
}

/* 'AttributeProblem()' - An attribute value from the table must not make
 * librsvg fetch anything: no url(...). */
std::string AttributeProblem(const std::string &value)
{
    std::string lower;
    for (char c : value)
        if (!IsSpace(c)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("url(") != std::string::npos)
        return "holds url(...), which a value from the table may not put in a design";
    return XmlTextProblem(value);
}

/* 'SniffPicture()' - The MIME type of a picture file from its first bytes;
 * nullptr for anything else (SVG included: a picture must not load files). */
const char *SniffPicture(const std::string &bytes)
{
    auto starts = [&](const char *magic, std::size_t n, std::size_t at = 0) {
        return bytes.size() >= at + n && bytes.compare(at, n, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
    if (starts("BM", 2)) return "image/bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "image/tiff";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "image/webp";
    return nullptr;
}

/* 'LimitSize()' - gdk-pixbuf's size-prepared: a picture too large to check
 * is decoded at one pixel, and its size kept for the message. */
void LimitSize(GdkPixbufLoader *loader, int width, int height, gpointer data)
{
    auto *size = static_cast<std::pair<int, int> *>(data);
    size->first = width;
    size->second = height;
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        gdk_pixbuf_loader_set_size(loader, 1, 1);
}

/* 'CutShort()' - Whether a PNG or JPEG file ends before its end marker:
 * gdk-pixbuf shows what it has of such a file without a word. */
bool CutShort(const std::string &bytes, const char *mime)
{
    if (std::strcmp(mime, "image/png") == 0) {
        std::size_t at = 8;
        while (at + 12 <= bytes.size()) {
            auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
            std::size_t length =
                std::size_t(b(0)) << 24 | std::size_t(b(1)) << 16 | std::size_t(b(2)) << 8 | b(3);
            if (bytes.compare(at + 4, 4, "IEND") == 0) return false;
            if (length > bytes.size() - at - 12) return true;
            at += 12 + length;
        }
        return true;
    }
    if (std::strcmp(mime, "image/jpeg") == 0) {
        std::size_t from = bytes.size() > 65536 ? bytes.size() - 65536 : 2;
        return bytes.find("\xFF\xD9", from) == std::string::npos;
    }
    return false;
}

/* 'DecodeProblem()' - Decodes the picture with gdk-pixbuf (what librsvg
 * uses); why it cannot be, or nothing. */
std::string DecodeProblem(const std::string &bytes, const char *mime)
{
    if (CutShort(bytes, mime)) return "is cut short: the file ends before the picture does";
    GError *gerror = nullptr;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(mime, &gerror));
    if (!loader) return "cannot be decoded here (" + GErrorText(gerror, "no loader") + ")";
    std::pair<int, int> size{0, 0};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(LimitSize), &size);
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(bytes.data()),
                                      bytes.size(), &gerror);
    /* close is needed even after a failed write, to release the loader's state. */
    GError *closeError = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &closeError : nullptr);
    if (!ok) return "cannot be decoded: " + GErrorText(gerror, "bad data");
    if (!closed) return "cannot be decoded: " + GErrorText(closeError, "bad data");
    if (size.first > kMaxPictureSide || size.second > kMaxPictureSide)
        return "is " + std::to_string(size.first) + " x " + std::to_string(size.second) +
               " pixels; a picture may have at most " + std::to_string(kMaxPictureSide) +
               " on a side";
    if (!gdk_pixbuf_loader_get_pixbuf(loader.get()))
        return "cannot be decoded: no picture in the file";
    return {};
}

/* 'LengthMm()' - A length of the SVG's size in millimetres; false for units
 * that give no size (%, em, ex). */
bool LengthMm(const RsvgLength &length, double &mm)
{
    switch (length.unit) {
    case RSVG_UNIT_PX: mm = length.length * 25.4 / 96; return true;
    case RSVG_UNIT_IN: mm = length.length * 25.4; return true;
    case RSVG_UNIT_CM: mm = length.length * 10; return true;
    case RSVG_UNIT_MM: mm = length.length; return true;
    case RSVG_UNIT_PT: mm = length.length * 25.4 / 72; return true;
    case RSVG_UNIT_PC: mm = length.length * 25.4 / 6; return true;
    default: return false;
    }
}

/* 'ParseBoxLength()' - An <image>'s width or height: a number above zero
 * with an optional unit. */
bool ParseBoxLength(const std::string &text, double &value)
{
    std::string t = Trim(text);
    if (t.empty()) return false;
    char *end = nullptr;
    value = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !(value > 0) || !std::isfinite(value)) return false;
    std::string unit(end);
    return unit.empty() || unit == "px" || unit == "mm" || unit == "cm" || unit == "in" ||
           unit == "pt" || unit == "pc";
}

/* An attribute of a start tag, as positions in the design's text. */
struct Attribute {
    std::string name;
    std::size_t valueStart = 0, valueEnd = 0;
};

/*
 * The cutter: walks one SVG's text as XML, finds the placeholders, and
 * notes each one's kind, or a problem where one may not stand.
 */
class Cutter
{
  public:
    Cutter(const std::string &text, Side &side, const std::vector<std::string> &columns,
           const std::string &shownPath, std::vector<Problem> &problems)
        : text(text), side(side), columns(columns), shownPath(shownPath), problems(problems)
    {
        side.literals.assign(1, std::string());
    }

    bool Run()
    {
        std::size_t pos = 0, n = text.size();
        while (pos < n) {
            std::size_t lt = text.find('<', pos);
            if (lt == std::string::npos) lt = n;
            if (lt > pos) Content(pos, lt);
            if (lt >= n) break;
            pos = Markup(lt);
        }
        Emit(n);
        side.literalBytes = 0;
        for (const std::string &l : side.literals)
            side.literalBytes += l.size();
        return ok;
    }

  private:
    const std::string &text;
    Side &side;
    const std::vector<std::string> &columns;
    const std::string &shownPath;
    std::vector<Problem> &problems;
    std::vector<std::string> open; /* local names of the open elements */
    std::size_t emitted = 0;       /* text up to here is in the literals */
    bool seenRoot = false;
    bool ok = true;

    void Fail(std::size_t pos, const std::string &message)
    {
        Problem p;
        p.message = shownPath + ":" + std::to_string(LineAt(text, pos)) + ": " + message;
        problems.push_back(p);
        ok = false;
    }

    void Emit(std::size_t upTo)
    {
        side.literals.back().append(text, emitted, upTo - emitted);
        emitted = upTo;
    }

    /* 'Refuse()' - Placeholders may not stand in [a, b): says so for the first. */
    void Refuse(std::size_t a, std::size_t b, const char *where)
    {
        std::size_t at = text.find("{{", a);
        if (at != std::string::npos && at + 2 <= b)
            Fail(at, std::string("a placeholder ") + where + " is not allowed");
    }

    int Column(std::size_t at, const std::string &name)
    {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return static_cast<int>(i);
        Fail(at, "{{" + name + "}} names no column of the table");
        return -1;
    }

    /* 'Placeholders()' - The placeholders of [a, b), which stands in text
     * (kind Text) or in an attribute value (kind Attribute). */
    void Placeholders(std::size_t a, std::size_t b, SlotKind kind)
    {
        for (std::size_t at = text.find("{{", a); at != std::string::npos && at < b;
             at = text.find("{{", at)) {
            std::size_t close = text.find("}}", at + 2);
            if (close == std::string::npos || close + 2 > b) {
                Fail(at, "a placeholder is not closed with }}");
                return;
            }
            std::string inner = Trim(text.substr(at + 2, close - at - 2));
            if (inner.rfind("barcode:", 0) == 0 || inner.rfind("qr:", 0) == 0) {
                Fail(at, "{{" + inner + "}} must be the whole href of an <image>");
            } else if (inner.empty() || inner.find("{{") != std::string::npos) {
                Fail(at, "a placeholder names no column");
            } else {
                Slot slot;
                slot.kind = kind;
                slot.column = Column(at, inner);
                Add(at, close + 2, slot);
            }
            at = close + 2;
        }
    }

    void Add(std::size_t from, std::size_t to, const Slot &slot)
    {
        Emit(from);
        side.slots.push_back(slot);
        side.literals.emplace_back();
        emitted = to;
    }

    void Content(std::size_t a, std::size_t b)
    {
        if (!open.empty() && (open.back() == "style" || open.back() == "script")) {
            Refuse(a, b, ("inside <" + open.back() + ">").c_str());
            return;
        }
        Placeholders(a, b, SlotKind::Text);
    }

    /* 'Markup()' - One piece of markup from '<'; returns where it ends. */
    std::size_t Markup(std::size_t lt)
    {
        auto skipTo = [&](const char *end, const char *what) {
            std::size_t e = text.find(end, lt);
            std::size_t stop = e == std::string::npos ? text.size() : e + std::strlen(end);
            Refuse(lt, stop, what);
            return stop;
        };
        if (text.compare(lt, 4, "<!--") == 0) return skipTo("-->", "in a comment");
        if (text.compare(lt, 9, "<![CDATA[") == 0) return skipTo("]]>", "in a CDATA section");
        if (text.compare(lt, 2, "<?") == 0) return skipTo("?>", "in a processing instruction");
        if (text.compare(lt, 2, "<!") == 0) {
            /* A document type, maybe with an internal subset in brackets. */
            std::size_t e = lt + 2;
            int depth = 0;
            while (e < text.size() && !(text[e] == '>' && depth == 0)) {
                if (text[e] == '[')
                    ++depth;
                else if (text[e] == ']')
                    --depth;
                ++e;
            }
            std::size_t stop = std::min(e + 1, text.size());
            Refuse(lt, stop, "in the document type");
            return stop;
        }
        if (text.compare(lt, 2, "</") == 0) {
            std::size_t e = text.find('>', lt);
            std::size_t stop = e == std::string::npos ? text.size() : e + 1;
            Refuse(lt, stop, "in an end tag");
            if (!open.empty()) open.pop_back();
            return stop;
        }
        return StartTag(lt);
    }

    std::size_t StartTag(std::size_t lt)
    {
        std::size_t p = lt + 1, n = text.size();
        std::size_t nameStart = p;
        while (p < n && !IsSpace(text[p]) && text[p] != '>' && text[p] != '/')
            ++p;
        std::string element = LocalName(text.substr(nameStart, p - nameStart));
        Refuse(nameStart, p, "in an element's name");
        std::vector<Attribute> attributes;
        bool selfClosing = false;
        for (;;) {
            while (p < n && IsSpace(text[p]))
                ++p;
            if (p >= n) break;
            if (text[p] == '>') {
                ++p;
                break;
            }
            if (text[p] == '/') {
                selfClosing = true;
                ++p;
                continue;
            }
            std::size_t an = p;
            while (p < n && !IsSpace(text[p]) && text[p] != '=' && text[p] != '>')
                ++p;
            Attribute attribute;
            attribute.name = text.substr(an, p - an);
            Refuse(an, p, "in an attribute's name");
            while (p < n && IsSpace(text[p]))
                ++p;
            if (p < n && text[p] == '=') {
                ++p;
                while (p < n && IsSpace(text[p]))
                    ++p;
                if (p < n && (text[p] == '"' || text[p] == '\'')) {
                    char quote = text[p++];
                    std::size_t e = text.find(quote, p);
                    if (e == std::string::npos) e = n;
                    attribute.valueStart = p;
                    attribute.valueEnd = e;
                    p = std::min(e + 1, n);
                }
            }
            attributes.push_back(attribute);
        }
        bool root = !seenRoot;
        seenRoot = true;
        for (const Attribute &attribute : attributes)
            AttributeValue(element, attributes, attribute, root);
        if (!selfClosing) open.push_back(element);
        return p;
    }

    std::string Value(const Attribute &a) const
    {
        return text.substr(a.valueStart, a.valueEnd - a.valueStart);
    }

    void AttributeValue(const std::string &element, const std::vector<Attribute> &attributes,
                        const Attribute &attribute, bool root)
    {
        std::size_t a = attribute.valueStart, b = attribute.valueEnd;
        std::size_t at = text.find("{{", a);
        if (at == std::string::npos || at >= b) return;
        std::string local = LocalName(attribute.name);
        if (root && (local == "width" || local == "height" || local == "viewBox" ||
                     local == "preserveAspectRatio")) {
            Fail(at, "the card's size cannot come from the table");
            return;
        }
        if (attribute.name == "xml:base" || local == "base") {
            Fail(at, "a placeholder in xml:base is not allowed");
            return;
        }
        if (local == "href" || local == "src") {
            std::string whole = Trim(Value(attribute));
            if (element != "image" || whole.size() < 4 || whole.compare(0, 2, "{{") != 0 ||
                whole.compare(whole.size() - 2, 2, "}}") != 0 ||
                whole.find("}}") != whole.size() - 2 || local != "href") {
                Fail(at, "in an href a placeholder must be the whole href of an <image>");
                return;
            }
            ImageHref(at, attribute, attributes, Trim(whole.substr(2, whole.size() - 4)));
            return;
        }
        Placeholders(a, b, SlotKind::Attribute);
    }

    void ImageHref(std::size_t at, const Attribute &attribute,
                   const std::vector<Attribute> &attributes, const std::string &inner)
    {
        Slot slot;
        std::string column = inner;
        if (inner.rfind("barcode:", 0) == 0) {
            std::string rest = inner.substr(8);
            std::size_t colon = rest.find(':');
            std::string type = colon == std::string::npos ? rest : rest.substr(0, colon);
            if (colon == std::string::npos || type != "code128") {
                Fail(at, "{{" + inner + "}}: the barcodes are {{barcode:code128:COLUMN}}");
                return;
            }
            slot.kind = SlotKind::Code128;
            column = rest.substr(colon + 1);
        } else if (inner.rfind("qr:", 0) == 0) {
            slot.kind = SlotKind::Qr;
            column = inner.substr(3);
        } else {
            slot.kind = SlotKind::Picture;
        }
        if (slot.kind != SlotKind::Picture) {
            bool haveW = false, haveH = false;
            for (const Attribute &other : attributes) {
                std::string local = LocalName(other.name);
                if (local == "width")
                    haveW = ParseBoxLength(Value(other), slot.box.w) &&
                            (slot.box.width = Trim(Value(other)), true);
                else if (local == "height")
                    haveH = ParseBoxLength(Value(other), slot.box.h) &&
                            (slot.box.height = Trim(Value(other)), true);
            }
            if (!haveW || !haveH) {
                Fail(at, "a barcode's or QR code's <image> needs a width and a height");
                return;
            }
        }
        slot.column = Column(at, Trim(column));
        Add(attribute.valueStart, attribute.valueEnd, slot);
    }
};

/* 'ReadSvg()' - A document for librsvg, its relative references against base. */
GPtr<RsvgHandle> ReadSvg(const std::string &document, GFile *base, std::string &error)
{
    GPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(document.data(), document.size(), nullptr));
    GError *gerror = nullptr;
    GPtr<RsvgHandle> handle(rsvg_handle_new_from_stream_sync(
        stream.get(), base, RSVG_HANDLE_FLAGS_NONE, nullptr, &gerror));
    if (!handle) error = GErrorText(gerror, "unknown error");
    return handle;
}

/* 'ReadFile()' - A whole file, at most limit bytes. */
bool ReadFile(const std::string &path, std::size_t limit, std::string &bytes, std::string &error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? "not found"
                                : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "is not a file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        error = "is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ::close(fd);
            error = r < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                          : "changed while read";
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return true;
}

/* A 1 x 1 white PNG, standing in for pictures while a design is checked. */
const unsigned char kBlankPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
    0xD7, 0x63, 0xF8, 0xFF, 0xFF, 0x3F, 0x00, 0x05, 0xFE, 0x02, 0xFE, 0xDC, 0xCC, 0x59,
    0xE7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

} // namespace

struct Design::Impl {
    Side front;
    std::optional<Side> back;
    std::string dataDir; /* the data file's folder, resolved */
    std::size_t columnCount = 0;
    std::vector<std::string> columns;
    std::vector<ColumnCheck> checks; /* what CheckRow looks at, once each */

    ~Impl()
    {
        if (front.base) g_object_unref(front.base);
        if (back && back->base) g_object_unref(back->base);
    }

    bool LoadSide(const std::string &path, Side &side, std::vector<Problem> &problems);
    bool Picture(const std::string &value, bool decode, std::string &bytes, const char *&mime,
                 std::string &error) const;
    bool Fill(const Side &side, const Row &row, std::string &document, std::string &error) const;
    bool RenderSide(const Side &side, const Row &row, SideImage &image, std::string &error) const;
};

/*
 * 'Design::Impl::Picture()' - Reads the picture a row's value names, inside
 * the data file's folder only; decodes it when asked (checks).
 */
bool Design::Impl::Picture(const std::string &value, bool decode, std::string &bytes,
                           const char *&mime, std::string &error) const
{
    if (value.empty()) {
        error = "names no picture";
        return false;
    }
    if (value.find('\0') != std::string::npos) {
        error = "is not a file name";
        return false;
    }
    if (value[0] == '/') {
        error = "is an absolute path; pictures are named relative to the data file's folder";
        return false;
    }
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t slash = value.find('/', start);
        std::size_t end = slash == std::string::npos ? value.size() : slash;
        if (value.compare(start, end - start, "..") == 0 && end - start == 2) {
            error = "leaves the data file's folder (..)";
            return false;
        }
        start = end + 1;
    }
    std::string joined = dataDir + "/" + value;
    char resolved[PATH_MAX];
    if (!realpath(joined.c_str(), resolved)) {
        error = errno == ENOENT || errno == ENOTDIR ? "\"" + value + "\" is not found"
                                                    : "\"" + value + "\": " + std::strerror(errno);
        return false;
    }
    std::string real(resolved);
    if (real.compare(0, dataDir.size() + 1, dataDir + "/") != 0) {
        error = "\"" + value + "\" leads outside the data file's folder";
        return false;
    }
    std::string why;
    if (!ReadFile(real, kMaxPictureBytes, bytes, why)) {
        error = "\"" + value + "\" " + why;
        return false;
    }
    mime = SniffPicture(bytes);
    if (!mime) {
        error = "\"" + value + "\" is not a PNG, JPEG, GIF, BMP, TIFF or WebP picture";
        return false;
    }
    if (decode) {
        why = DecodeProblem(bytes, mime);
        if (!why.empty()) {
            error = "\"" + value + "\" " + why;
            return false;
        }
    }
    return true;
}

/*
 * 'Design::Impl::LoadSide()' - Reads one SVG, cuts it and checks that it
 * is an SVG of a CR-80 card.
 */
bool Design::Impl::LoadSide(const std::string &path, Side &side, std::vector<Problem> &problems)
{
    side.path = path;
    std::string text, why;
    if (!ReadFile(path, kMaxDesignBytes, text, why)) {
        problems.push_back({0, 0, "", path + ": " + why});
        return false;
    }
    Cutter cutter(text, side, columns, path, problems);
    if (!cutter.Run()) return false;

    /* librsvg reads the design with stand-ins for the values: it must be an
     * SVG, and its size a card's. */
    std::string document;
    std::string blank = "data:image/png;base64,";
    AppendBase64(blank, kBlankPng, sizeof kBlankPng);
    for (std::size_t i = 0; i < side.slots.size(); ++i) {
        document += side.literals[i];
        if (side.slots[i].kind != SlotKind::Text && side.slots[i].kind != SlotKind::Attribute)
            document += blank;
    }
    document += side.literals.back();
    side.base = g_file_new_for_path(path.c_str());
    std::string error;
    GPtr<RsvgHandle> handle = ReadSvg(document, side.base, error);
    if (!handle) {
        problems.push_back({0, 0, "", path + ": not an SVG librsvg can read: " + error});
        return false;
    }
    gboolean hasW = FALSE, hasH = FALSE, hasBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasW, &w, &hasH, &h, &hasBox, &box);
    double wmm = 0, hmm = 0;
    bool sized = hasW && hasH && LengthMm(w, wmm) && LengthMm(h, hmm);
    if (!sized) {
        if (!hasBox || !(box.width > 0) || !(box.height > 0)) {
            problems.push_back(
                {0, 0, "", path + ": the SVG gives no size (width and height, or a viewBox)"});
            return false;
        }
        /* A viewBox alone says the shape, not the size: the card is its shape
         * scaled to 85.6 mm on the long side. */
        double scale = kCardLongMm / std::max(box.width, box.height);
        wmm = box.width * scale;
        hmm = box.height * scale;
    }
    if (sized && w.unit == RSVG_UNIT_PX && h.unit == RSVG_UNIT_PX) {
        /* A design drawn in the printer's dots (1016 x 648, or CR-80 at
         * 300 dpi, 1011 x 638) gives its size in pixels: it is the card. */
        double longPx = std::max(w.length, h.length), shortPx = std::min(w.length, h.length);
        if (longPx >= 1005 && longPx <= 1022 && shortPx >= 632 && shortPx <= 654) {
            wmm = w.length > h.length ? kCardLongMm : kCardShortMm;
            hmm = w.length > h.length ? kCardShortMm : kCardLongMm;
        }
    }
    double longMm = std::max(wmm, hmm), shortMm = std::min(wmm, hmm);
    if (std::fabs(longMm - kCardLongMm) > kCardToleranceMm ||
        std::fabs(shortMm - kCardShortMm) > kCardToleranceMm) {
        char size[96];
        std::snprintf(size, sizeof size, "%.1f x %.1f mm", wmm, hmm);
        problems.push_back({0, 0, "",
                            path + ": the design is " + size +
                                "; a card is 85.6 x 54 mm (landscape or portrait, within 0.5 mm)"});
        return false;
    }
    side.mmWidth = wmm;
    side.mmHeight = hmm;
    bool landscape = wmm > hmm;
    side.width = landscape ? kDotsLong : kDotsShort;
    side.height = landscape ? kDotsShort : kDotsLong;
    return true;
}

/*
 * 'Design::Impl::Fill()' - One side's document for a row.
 */
bool Design::Impl::Fill(const Side &side, const Row &row, std::string &document,
                        std::string &error) const
{
    std::string column;
    auto failed = [&]() {
        error = "column \"" + column + "\": " + error;
        return false;
    };
    document.clear();
    document.reserve(side.literalBytes + 4096);
    std::string bytes, svg;
    for (std::size_t i = 0; i < side.slots.size(); ++i) {
        document += side.literals[i];
        const Slot &slot = side.slots[i];
        const std::string &value = row.fields[static_cast<std::size_t>(slot.column)];
        column = columns[static_cast<std::size_t>(slot.column)];
        switch (slot.kind) {
        case SlotKind::Text:
        case SlotKind::Attribute:
            error = slot.kind == SlotKind::Text ? XmlTextProblem(value) : AttributeProblem(value);
            if (!error.empty()) return failed();
            AppendEscaped(document, value);
            break;
        case SlotKind::Picture: {
            /* Decoded again here: a picture changed since the check would
               otherwise print as a blank box without a word. */
            const char *mime = nullptr;
            if (!Picture(value, true, bytes, mime, error)) return failed();
            document += "data:";
            document += mime;
            document += ";base64,";
            AppendBase64(document, reinterpret_cast<const unsigned char *>(bytes.data()),
                         bytes.size());
            break;
        }
        case SlotKind::Code128:
        case SlotKind::Qr:
            if (!EncodeBarcode(slot.kind == SlotKind::Qr ? BarcodeKind::Qr : BarcodeKind::Code128,
                               value, slot.box, &svg, error))
                return failed();
            document += "data:image/svg+xml;base64,";
            AppendBase64(document, reinterpret_cast<const unsigned char *>(svg.data()), svg.size());
            break;
        }
    }
    document += side.literals.back();
    return true;
}

/*
 * 'Design::Impl::RenderSide()' - A row's side in the printer's dots, on white.
 */
bool Design::Impl::RenderSide(const Side &side, const Row &row, SideImage &image,
                              std::string &error) const
{
    std::string document;
    if (!Fill(side, row, document, error)) return false;
    GPtr<RsvgHandle> handle = ReadSvg(document, side.base, error);
    if (!handle) {
        error = side.path + ": librsvg cannot read the card: " + error;
        return false;
    }
    GError *gerror = nullptr;
    rsvg_handle_set_dpi(handle.get(), 300);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, side.width, side.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot make a picture of the card";
        return false;
    }
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    /* The printer's dots are a little more than the card each way, and not in
     * quite its proportions: the design is stretched to all of them, so that
     * no unprinted edge is left (under 1.5 % either way). */
    double viewHeight = side.width * side.mmHeight / side.mmWidth;
    cairo_scale(cr.get(), 1.0, side.height / viewHeight);
    RsvgRectangle viewport{0, 0, double(side.width), viewHeight};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &gerror)) {
        error =
            side.path + ": librsvg cannot draw the card: " + GErrorText(gerror, "unknown error");
        return false;
    }
    cairo_surface_flush(surface.get());
    const unsigned char *data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    image.width = side.width;
    image.height = side.height;
    image.rgb.resize(std::size_t(side.width) * side.height * 3);
    unsigned char *out = image.rgb.data();
    for (int y = 0; y < side.height; ++y) {
        const auto *line = reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * stride);
        for (int x = 0; x < side.width; ++x) {
            std::uint32_t p = line[x];
            *out++ = static_cast<unsigned char>(p >> 16);
            *out++ = static_cast<unsigned char>(p >> 8);
            *out++ = static_cast<unsigned char>(p);
        }
    }
    return true;
}

Design::Design() : impl(std::make_unique<Impl>()) {}
Design::~Design() = default;

/*
 * 'Design::Load()' - Reads and cuts the sides; notes what rows need checking.
 */
bool Design::Load(const std::string &frontPath, const std::string &backPath,
                  const std::string &dataPath, const std::vector<std::string> &columns,
                  std::vector<Problem> &problems)
{
    impl = std::make_unique<Impl>();
    impl->columns = columns;
    impl->columnCount = columns.size();
    std::string dir = dataPath;
    std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) {
        problems.push_back({0, 0, "", dataPath + ": its folder cannot be found"});
        return false;
    }
    impl->dataDir = resolved;
    if (impl->dataDir == "/") impl->dataDir.clear(); /* "/" + name below */
    bool ok = impl->LoadSide(frontPath, impl->front, problems);
    if (!backPath.empty()) {
        impl->back.emplace();
        ok = impl->LoadSide(backPath, *impl->back, problems) && ok;
    }
    std::set<ColumnCheck> checks;
    for (const Side *side : {&impl->front, impl->back ? &*impl->back : nullptr}) {
        if (!side) continue;
        for (const Slot &slot : side->slots)
            if (slot.column >= 0) checks.insert({slot.kind, slot.column});
    }
    impl->checks.assign(checks.begin(), checks.end());
    return ok;
}

bool Design::HasBack() const
{
    return impl->back.has_value();
}

/*
 * 'Design::Document()' - A side's SVG for a row, as librsvg is given it.
 */
bool Design::Document(const Row &row, bool back, std::string &svg, std::string &error) const
{
    if (back && !impl->back) {
        error = "the design has no back";
        return false;
    }
    if (row.fields.size() != impl->columnCount) {
        error = "the row has " + std::to_string(row.fields.size()) + " fields and the header " +
                std::to_string(impl->columnCount);
        return false;
    }
    return impl->Fill(back ? *impl->back : impl->front, row, svg, error);
}

/*
 * 'Design::CheckRow()' - A row's fields against the header and every value
 * the design takes from it, without rendering.
 */
bool Design::CheckRow(const Row &row, std::vector<Problem> &problems) const
{
    std::size_t before = problems.size();
    auto problem = [&](const std::string &column, const std::string &message) {
        problems.push_back({row.number, row.line, column, message});
    };
    std::size_t have = row.fields.size(), want = impl->columnCount;
    if (have < want) {
        problem(impl->columns[have], "missing: the row has " + std::to_string(have) +
                                         " fields and the header " + std::to_string(want));
    } else if (have > want) {
        problem("", "the row has " + std::to_string(have) + " fields; the header names " +
                        std::to_string(want));
    }
    std::string bytes, why;
    for (const ColumnCheck &check : impl->checks) {
        std::size_t c = static_cast<std::size_t>(check.column);
        if (c >= have) continue;
        const std::string &value = row.fields[c];
        const char *mime = nullptr;
        switch (check.kind) {
        case SlotKind::Text: why = XmlTextProblem(value); break;
        case SlotKind::Attribute: why = AttributeProblem(value); break;
        case SlotKind::Picture:
            why.clear();
            if (!impl->Picture(value, true, bytes, mime, why) && why.empty())
                why = "cannot be read";
            break;
        case SlotKind::Code128:
        case SlotKind::Qr:
            why.clear();
            EncodeBarcode(check.kind == SlotKind::Qr ? BarcodeKind::Qr : BarcodeKind::Code128,
                          value, BarcodeBox{}, nullptr, why);
            break;
        }
        if (!why.empty()) problem(impl->columns[c], why);
    }
    return problems.size() == before;
}

/*
 * 'Design::Render()' - One row's sides.  Everything it changes is its own:
 * one librsvg handle and one surface a side, so threads may share a design.
 */
bool Design::Render(const Row &row, Card &card, std::string &error) const
{
    if (row.fields.size() != impl->columnCount) {
        error = "the row has " + std::to_string(row.fields.size()) + " fields and the header " +
                std::to_string(impl->columnCount);
        return false;
    }
    card.row = row.number;
    card.line = row.line;
    if (!impl->RenderSide(impl->front, row, card.front, error)) return false;
    if (impl->back) {
        card.back.emplace();
        if (!impl->RenderSide(*impl->back, row, *card.back, error)) return false;
    } else {
        card.back.reset();
    }
    return true;
}

/* ---- Track templates ---- */

/*
 * 'TextTemplate::Parse()' - Cuts a template into literals and columns.
 */
bool TextTemplate::Parse(const std::string &text, const std::vector<std::string> &columns,
                         std::string &error)
{
    pieces.clear();
    names.clear();
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find("{{", pos);
        Piece piece;
        piece.literal = text.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
        if (at == std::string::npos) {
            pieces.push_back(piece);
            break;
        }
        std::size_t close = text.find("}}", at + 2);
        if (close == std::string::npos) {
            error = "a placeholder is not closed with }}";
            return false;
        }
        std::string name = Trim(text.substr(at + 2, close - at - 2));
        auto it = std::find(columns.begin(), columns.end(), name);
        if (name.empty() || it == columns.end()) {
            error = "{{" + name + "}} names no column of the table";
            return false;
        }
        piece.column = static_cast<int>(it - columns.begin());
        pieces.push_back(piece);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        pos = close + 2;
    }
    return true;
}

std::string TextTemplate::Fill(const Row &row) const
{
    std::string out;
    for (const Piece &piece : pieces) {
        out += piece.literal;
        if (piece.column >= 0 && static_cast<std::size_t>(piece.column) < row.fields.size())
            out += row.fields[static_cast<std::size_t>(piece.column)];
    }
    return out;
}

std::vector<std::string> TextTemplate::Columns() const
{
    return names;
}

} // namespace tovbatch
