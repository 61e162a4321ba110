/*
 * TovBatchCsv.cpp - the table of people, read a row at a time.
 *
 * The reader keeps one buffer of the file and one row; a table of any length
 * streams.  Every byte goes through the UTF-8 check once, as it is read, so
 * that an error names the line it is on.  Completely empty lines are passed
 * over (they hold no person); a one-column table writes an empty value as "".
 */

#include "TovBatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace tovbatch
{

namespace
{

constexpr std::size_t kChunk = 64 * 1024;    /* bytes read from the file at a time */
constexpr std::size_t kMaxRow = 1024 * 1024; /* longest row, in bytes, before we give up */
constexpr std::size_t kMaxFields = 4096;     /* most fields a row may have */

/* 'Utf8Step()' - Feeds one byte to the UTF-8 check; false when the byte
 * cannot stand where it does.  need holds the continuation bytes still due,
 * low/high the range the next one must fall in (overlong forms, surrogates
 * and code points past U+10FFFF are refused). */
bool Utf8Step(unsigned char c, int &need, unsigned char &low, unsigned char &high)
{
    if (need > 0) {
        if (c < low || c > high) return false;
        --need;
        low = 0x80;
        high = 0xBF;
        return true;
    }
    if (c < 0x80) return true;
    low = 0x80;
    high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return false;
    }
    return true;
}

} // namespace

struct CsvReader::Impl {
    std::FILE *file = nullptr; /* the table, when read from a file */
    std::string text;          /* the table, when held in memory */
    bool inMemory = false;
    std::string buffer; /* bytes read but not yet used */
    std::size_t pos = 0;
    bool eof = false;
    std::size_t line = 1; /* line of the next byte */
    std::size_t rows = 0; /* data rows returned so far */
    int utf8Need = 0;     /* continuation bytes still due */
    unsigned char utf8Low = 0x80, utf8High = 0xBF;
    std::vector<std::string> columns;
    std::unordered_map<std::string, int> index;

    ~Impl() { Close(); }

    void Close()
    {
        if (file) std::fclose(file);
        file = nullptr;
    }

    /* 'Fill()' - Makes the next byte available; false at the end of the table. */
    bool Fill(std::string &error)
    {
        if (pos < buffer.size()) return true;
        if (eof) return false;
        buffer.clear();
        pos = 0;
        if (inMemory) {
            buffer.swap(text);
            eof = true;
            return !buffer.empty();
        }
        buffer.resize(kChunk);
        std::size_t got = std::fread(buffer.data(), 1, kChunk, file);
        buffer.resize(got);
        if (got < kChunk) {
            if (std::ferror(file)) {
                error =
                    "line " + std::to_string(line) + ": cannot read on: " + std::strerror(errno);
                eof = true;
                buffer.clear();
                return false;
            }
            eof = true;
        }
        return got > 0;
    }

    /* 'Get()' - The next byte, checked as UTF-8: 1 with it, 0 at the end, -1 on
     * an error (error says why). */
    int Get(unsigned char &c, std::string &error)
    {
        if (!Fill(error)) {
            if (error.empty() && utf8Need > 0) {
                error = "line " + std::to_string(line) + ": the file ends inside a UTF-8 character";
                utf8Need = 0;
                return -1;
            }
            return error.empty() ? 0 : -1;
        }
        c = static_cast<unsigned char>(buffer[pos++]);
        if (!Utf8Step(c, utf8Need, utf8Low, utf8High)) {
            error = "line " + std::to_string(line) + ": not UTF-8 text";
            return -1;
        }
        return 1;
    }

    /* 'Peek()' - The next byte without taking it; false at the end. */
    bool Peek(unsigned char &c, std::string &error)
    {
        if (!Fill(error)) return false;
        c = static_cast<unsigned char>(buffer[pos]);
        return true;
    }

    /* 'ReadRecord()' - Reads one record's fields; false at the end of the
     * table (error empty) or on an error.  Empty lines are skipped. */
    bool ReadRecord(std::vector<std::string> &fields, std::size_t &startLine, std::string &error)
    {
        fields.clear();
        unsigned char c = 0;
        /* Empty lines hold no record. */
        for (;;) {
            if (!Peek(c, error)) return false;
            if (c == '\n') {
                ++pos;
                ++line;
            } else if (c == '\r') {
                ++pos;
                unsigned char n = 0;
                if (Peek(n, error) && n == '\n') ++pos;
                if (!error.empty()) return false;
                ++line;
            } else {
                break;
            }
        }
        startLine = line;
        std::size_t size = 0;
        fields.emplace_back();
        bool quoted = false;     /* inside a quoted field */
        bool afterQuote = false; /* a quoted field has closed */
        bool fieldStart = true;
        std::size_t quoteLine = line;
        for (;;) {
            int got = Get(c, error);
            if (got < 0) return false;
            if (got == 0) {
                if (quoted) {
                    error = "line " + std::to_string(quoteLine) +
                            ": a quoted field is not closed before the end of the file";
                    return false;
                }
                return true;
            }
            if (++size > kMaxRow) {
                error = "line " + std::to_string(startLine) + ": the row is longer than " +
                        std::to_string(kMaxRow / 1024) + " KiB";
                return false;
            }
            std::string &field = fields.back();
            if (quoted) {
                if (c == '"') {
                    unsigned char n = 0;
                    if (Peek(n, error) && n == '"') {
                        ++pos;
                        field += '"';
                    } else if (!error.empty()) {
                        return false;
                    } else {
                        quoted = false;
                        afterQuote = true;
                    }
                } else {
                    if (c == '\n')
                        ++line;
                    else if (c == '\r') {
                        unsigned char n = 0;
                        if (!(Peek(n, error) && n == '\n')) ++line;
                    }
                    field += static_cast<char>(c);
                }
                continue;
            }
            if (c == ',') {
                if (fields.size() >= kMaxFields) {
                    error = "line " + std::to_string(startLine) + ": more than " +
                            std::to_string(kMaxFields) + " fields in a row";
                    return false;
                }
                fields.emplace_back();
                afterQuote = false;
                fieldStart = true;
                continue;
            }
            if (c == '\n' || c == '\r') {
                if (c == '\r') {
                    unsigned char n = 0;
                    if (Peek(n, error) && n == '\n') ++pos;
                    if (!error.empty()) return false;
                }
                ++line;
                return true;
            }
            if (afterQuote) {
                error = "line " + std::to_string(line) + ", field " +
                        std::to_string(fields.size()) +
                        ": a character after the closing quote of a field";
                return false;
            }
            if (c == '"') {
                if (!fieldStart) {
                    error = "line " + std::to_string(line) + ", field " +
                            std::to_string(fields.size()) +
                            ": a quote inside a field that does not start with one";
                    return false;
                }
                quoted = true;
                quoteLine = line;
                fieldStart = false;
                continue;
            }
            fieldStart = false;
            field += static_cast<char>(c);
        }
    }

    /* 'Start()' - From the start of the table: byte order mark, header. */
    bool Start(std::string &error)
    {
        line = 1;
        rows = 0;
        utf8Need = 0;
        unsigned char c = 0;
        if (Peek(c, error) && c == 0xEF) {
            /* The mark is three bytes; the buffer may hold fewer at its end only
             * for a file shorter than that. */
            if (buffer.size() - pos >= 3 && buffer.compare(pos, 3, "\xEF\xBB\xBF") == 0) pos += 3;
        }
        if (!error.empty()) return false;
        std::vector<std::string> header;
        std::size_t startLine = 0;
        if (!ReadRecord(header, startLine, error)) {
            if (error.empty()) error = "the file is empty: the first row must name the columns";
            return false;
        }
        columns = std::move(header);
        index.clear();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].empty()) continue;
            if (!index.emplace(columns[i], static_cast<int>(i)).second) {
                error = "line " + std::to_string(startLine) + ": the column \"" + columns[i] +
                        "\" is named twice";
                return false;
            }
        }
        return true;
    }
};

CsvReader::CsvReader() : impl(std::make_unique<Impl>()) {}
CsvReader::~CsvReader() = default;

/*
 * 'CsvReader::Open()' - Opens the table's file and reads its header.
 */
bool CsvReader::Open(const std::string &path, std::string &error)
{
    impl = std::make_unique<Impl>();
    error.clear();
    impl->file = std::fopen(path.c_str(), "rb");
    if (!impl->file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    return impl->Start(error);
}

/*
 * 'CsvReader::OpenText()' - Reads a table held in memory.
 */
bool CsvReader::OpenText(std::string text, std::string &error)
{
    impl = std::make_unique<Impl>();
    error.clear();
    impl->inMemory = true;
    impl->text = std::move(text);
    return impl->Start(error);
}

const std::vector<std::string> &CsvReader::Columns() const
{
    return impl->columns;
}

int CsvReader::ColumnIndex(const std::string &name) const
{
    auto it = impl->index.find(name);
    return it == impl->index.end() ? -1 : it->second;
}

/*
 * 'CsvReader::Next()' - Reads the next data row.
 */
bool CsvReader::Next(Row &row, std::string &error)
{
    error.clear();
    if (!impl->file && !impl->inMemory) {
        error = "the table is not open";
        return false;
    }
    std::size_t startLine = 0;
    if (!impl->ReadRecord(row.fields, startLine, error)) return false;
    row.number = ++impl->rows;
    row.line = startLine;
    return true;
}

/*
 * 'CsvReader::Rewind()' - Goes back to the first data row.
 */
bool CsvReader::Rewind(std::string &error)
{
    error.clear();
    if (impl->inMemory) {
        /* Fill() moved the text into the buffer: it is all still there. */
        if (!impl->buffer.empty() || impl->eof) {
            impl->text = std::move(impl->buffer);
            impl->buffer.clear();
        }
        impl->pos = 0;
        impl->eof = false;
        return impl->Start(error);
    }
    if (!impl->file) {
        error = "the table is not open";
        return false;
    }
    if (std::fseek(impl->file, 0, SEEK_SET) != 0) {
        error = std::string("cannot go back to the start: ") + std::strerror(errno);
        return false;
    }
    std::clearerr(impl->file);
    impl->buffer.clear();
    impl->pos = 0;
    impl->eof = false;
    return impl->Start(error);
}

} // namespace tovbatch
