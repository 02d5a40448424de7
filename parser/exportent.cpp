/*
 * The export-entry parser: reads an export table (the /etc/exports layout)
 * and hands out one record per client of each export line, in file order.
 *
 * One table is open at a time, process-wide, as the three operations take no
 * handle. A record and everything it points to belong to the parser and stay
 * valid until the next getexportent or endexportent call: texts point into
 * the current line, id ranges into reused buffers.
 *
 * A line or client entry that cannot be read is skipped with one syslog line
 * naming the table and the line; the end of the table is null with errno 0,
 * a failure to read it (or to get memory) is null with errno set.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <utility>

#include "buffers.h"
#include "line_reader.h"
#include "option_memo.h"
#include "options.h"
#include "text.h"
#include "vekonfs.h"
#include "words.h"

#define EXPORTENT_API extern "C" __attribute__((visibility("default")))

namespace parser {
namespace {

/* The client of an entry that names none: every host. */
char kEveryHost[] = "*";

class Parser {
public:
    void open(const char *table);
    void close();
    exportent *next();

private:
    enum Step { kRecord, kContinue, kStop, kNoMemory };

    bool startLine();
    Step nextClient();
    void fill(const char *host, const Settings &settings);
    void fillKnown(const char *host, const Outcome *known);
    void report(const char *format, ...) __attribute__((format(printf, 2, 3)));
    exportent *fail(int error);

    LineReader reader_;
    Buffer<char> table_;  /* the table's path, for log lines */
    int failure_ = 0;     /* errno that every further read reports */
    bool inLine_ = false; /* a line's words are being handed out */
    bool sawClient_ = false;
    /* A default-options word was just read: the next word is a client,
       whatever it begins with, and the end of the line is one for every host. */
    bool afterDefaults_ = false;
    char *cursor_ = nullptr;
    const char *lineEnd_ = nullptr; /* the current line's terminating NUL */
    Settings defaults_;
    IdStore defaultIds_;
    IdStore clientIds_;
    /* Whether the line's defaults are still the fresh ones, which is what
       the memo's outcomes start from. */
    bool freshDefaults_ = true;
    OptionMemo memo_;
    exportent record_ = {};
    /* The remembered outcome that the record's fields other than the host
       and the path were filled from, if they were. */
    const Outcome *filledFrom_ = nullptr;
};

/* The process's parser: one table is read at a time. */
Parser processParser;

void Parser::close()
{
    reader_.close();
    table_.release();
    defaultIds_.uids.release();
    defaultIds_.gids.release();
    clientIds_.uids.release();
    clientIds_.gids.release();
    memo_.release();
    failure_ = 0;
    inLine_ = sawClient_ = afterDefaults_ = false;
    cursor_ = nullptr;
    lineEnd_ = nullptr;
    record_ = {};
    filledFrom_ = nullptr;
}

void Parser::open(const char *table)
{
    close();
    if (!table) {
        failure_ = EINVAL;
        return;
    }
    if (!table_.append(table, strlen(table) + 1)) {
        failure_ = ENOMEM;
        return;
    }
    int error = reader_.open(table);
    /* A table that does not exist yet reads as an empty one. */
    if (error && error != ENOENT)
        failure_ = error;
}

void Parser::report(const char *format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    syslog(LOG_ERR, "exportent: %s:%zu: %s", table_.data() ? table_.data() : "(none)", reader_.lineNumber(),
           message);
}

/* Ends the pass: this and every further read report the error. */
exportent *Parser::fail(int error)
{
    int cause = error ? error : EIO;
    close();
    failure_ = cause;
    errno = cause;
    return nullptr;
}

/* Reads the path of the line just read; false when the line holds no entry
   or cannot be read (logged). */
bool Parser::startLine()
{
    if (reader_.heldNul()) {
        report("line holds a NUL byte; skipped");
        return false;
    }
    cursor_ = reader_.text();
    lineEnd_ = cursor_ + reader_.length();
    char *path;
    size_t length;
    Word found = nextWord(cursor_, lineEnd_, path, &length);
    if (found == Word::kNone)
        return false;
    if (found == Word::kOpenQuote) {
        report("unterminated quote in the export path; line skipped");
        return false;
    }
    if (!decodePath(path, &length)) {
        report("export path holds an escaped NUL byte; line skipped");
        return false;
    }
    if (length == 0) {
        report("empty export path; line skipped");
        return false;
    }
    if (length >= sizeof record_.path) {
        report("export path longer than %zu bytes; line skipped", sizeof record_.path - 1);
        return false;
    }
    memcpy(record_.path, path, length + 1);
    /* Most lines have no default options, and fresh defaults stay fresh. */
    if (!freshDefaults_) {
        defaults_ = Settings();
        freshDefaults_ = true;
    }
    sawClient_ = afterDefaults_ = false;
    return true;
}

/* Fills the record from a remembered outcome. Tables repeat one client's
   options for the next, so the record often holds this outcome already and
   only its host changes. */
void Parser::fillKnown(const char *host, const Outcome *known)
{
    record_.hostname = const_cast<char *>(host);
    if (known == filledFrom_)
        return;
    memcpy(reinterpret_cast<unsigned char *>(&record_) + kRecordTailOffset, known->tail, kRecordTailSize);
    filledFrom_ = known;
}

void Parser::fill(const char *host, const Settings &s)
{
    filledFrom_ = nullptr;
    record_.hostname = const_cast<char *>(host);
    fillRecord(record_, s);
}

/* Takes the next word of the current line: a record is ready, the line
   goes on, or the line is done (the rest of it may be skipped). */
Parser::Step Parser::nextClient()
{
    char message[200];
    char *word;
    size_t length;
    Word found = nextWord(cursor_, lineEnd_, word, &length);
    if (found == Word::kNone) {
        if (sawClient_ && !afterDefaults_)
            return kStop;
        /* An entry without clients, or ending in default options, is
           exported to every host with the defaults. */
        sawClient_ = true;
        afterDefaults_ = false;
        fill(kEveryHost, defaults_);
        record_.reserved = EXPORTENT_EVERY_HOST_IMPLIED;
        return kRecord;
    }
    if (found == Word::kOpenQuote) {
        report("unterminated quote; rest of the line skipped");
        return kStop;
    }
    if (word[0] == '-' && !afterDefaults_) {
        afterDefaults_ = true;
        freshDefaults_ = false;
        Status status = applyOptions(defaults_, word + 1, defaultIds_, message, sizeof message);
        if (status == Status::kNoMemory)
            return kNoMemory;
        if (status == Status::kBad) {
            /* Every later client of the line would miss these defaults. */
            report("%s in default options; rest of the line skipped", message);
            return kStop;
        }
        return kContinue;
    }
    const bool afterDefaults = afterDefaults_;
    afterDefaults_ = false;
    sawClient_ = true;
    ClientWord client;
    if (!splitClient(word, length, &client)) {
        report("bad client entry \"%.80s\"; rest of the line skipped", word);
        return kStop;
    }
    /* No client is named with a blank or a control character, and a host
       beginning with '#' would be a comment once written out again. */
    if (!client.plainHost || client.host[0] == '#') {
        report("bad host name \"%.80s\"; client skipped", client.host);
        return kContinue;
    }
    /* A word right after default options is taken as a client even when it
       begins with '-'; no host has such a name, and none is exported. */
    if (afterDefaults && client.host[0] == '-') {
        report("second default options \"%.80s\" name no client; skipped", client.host);
        return kContinue;
    }
    const char *host = *client.host ? client.host : kEveryHost;
    if (!client.options) {
        fill(host, defaults_);
        return kRecord;
    }
    OptionMemo::Miss miss;
    if (freshDefaults_) {
        if (const Outcome *known = memo_.find(client.options, client.optionsLength, &miss)) {
            fillKnown(host, known);
            return kRecord;
        }
        /* Settling its outcome may free the one the record was filled from. */
        filledFrom_ = nullptr;
    }
    Settings settings = defaults_;
    Status status = applyOptions(settings, client.options, clientIds_, message, sizeof message);
    if (status == Status::kNoMemory)
        return kNoMemory;
    if (status == Status::kBad) {
        report("%s for client \"%.80s\"; client skipped", message, host);
        return kContinue;
    }
    if (freshDefaults_)
        memo_.settle(std::move(miss), settings);
    fill(host, settings);
    return kRecord;
}

exportent *Parser::next()
{
    if (failure_) {
        errno = failure_;
        return nullptr;
    }
    for (;;) {
        if (!inLine_) {
            LineReader::Result read = reader_.next();
            if (read == LineReader::kEnd) {
                errno = 0;
                return nullptr;
            }
            if (read == LineReader::kError)
                return fail(reader_.error());
            inLine_ = startLine();
            continue;
        }
        Step step = nextClient();
        if (step == kNoMemory)
            return fail(ENOMEM);
        if (step == kRecord)
            return &record_;
        if (step == kStop)
            inLine_ = false;
    }
}

} // namespace
} // namespace parser

EXPORTENT_API void setexportent(const char *table, const char *mode)
{
    /* Tables are only ever read, whatever the mode. */
    (void)mode;
    parser::processParser.open(table);
}

EXPORTENT_API struct exportent *getexportent(int fromKernel, int fromExports)
{
    (void)fromKernel;
    (void)fromExports;
    return parser::processParser.next();
}

EXPORTENT_API void endexportent(void)
{
    parser::processParser.close();
}
