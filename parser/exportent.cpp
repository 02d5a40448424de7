/*
 * The export-entry parser: reads an export table (the /etc/exports layout)
 * and hands out one record per client of each export line, in file order.
 *
 * One table is open at a time, process-wide, as the three operations take no
 * handle. A record and everything it points to belong to the parser and stay
 * valid until the next getexportent or endexportent call: texts point into
 * the current line, id ranges into reused buffers.
 *
 * Where the server's tools stop reading a table (an entry they reject), the
 * parser stops too, with one syslog line naming the table and the line, and
 * exportentrejected tells the line and why; a client whose host cannot be
 * named is skipped with one syslog line. The end of the table is null with
 * errno 0, a failure to read it (or to get memory) is null with errno set.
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
    /* The line of the entry the server's tools stop at, and why; 0 while
       the table holds none so far. */
    int rejected(const char **why) const;
    /* The lines logged since the table was opened. */
    int reported() const { return reported_; }

private:
    enum Step {
        kRecord,   /* a record is ready */
        kContinue, /* the line goes on */
        kLineDone, /* nothing more on the line */
        kNewEntry, /* the rest of the line is an entry of its own, path first */
        kReject,   /* the server's tools read the table no further */
        kNoMemory,
    };

    Step startEntry();
    Step nextClient();
    void fill(const char *host, const Settings &settings);
    void fillKnown(const char *host, const Outcome *known);
    void report(const char *format, ...) __attribute__((format(printf, 2, 3)));
    Step reject(const char *format, ...) __attribute__((format(printf, 2, 3)));
    exportent *fail(int error);

    LineReader reader_;
    Buffer<char> table_;  /* the table's path, for log lines */
    int failure_ = 0;     /* errno that every further read reports */
    bool inLine_ = false; /* a line's words are being handed out */
    bool pathDue_ = false; /* the next word of the line is an entry's path */
    bool sawClient_ = false;
    /* Where the server's tools stop reading the table. */
    size_t rejectedLine_ = 0;
    char rejection_[200] = "";
    int reported_ = 0;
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
    inLine_ = pathDue_ = sawClient_ = afterDefaults_ = false;
    rejectedLine_ = 0;
    rejection_[0] = '\0';
    reported_ = 0;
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
    ++reported_;
    syslog(LOG_ERR, "exportent: %s:%zu: %s", table_.data() ? table_.data() : "(none)", reader_.lineNumber(),
           message);
}

/* Stops at an entry the server's tools reject: they read no further, so
   neither does the parser. */
Parser::Step Parser::reject(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(rejection_, sizeof rejection_, format, args);
    va_end(args);
    rejectedLine_ = reader_.lineNumber();
    ++reported_;
    syslog(LOG_ERR, "exportent: %s:%zu: %s; the server's tools read the table no further, nor does the parser",
           table_.data() ? table_.data() : "(none)", rejectedLine_, rejection_);
    return kReject;
}

int Parser::rejected(const char **why) const
{
    if (why)
        *why = rejectedLine_ ? rejection_ : nullptr;
    return static_cast<int>(rejectedLine_);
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

/* Reads an entry's path at the cursor. */
Parser::Step Parser::startEntry()
{
    char *path;
    size_t length;
    switch (nextWord(cursor_, lineEnd_, kPathWordBuffer, path, &length)) {
    case Word::kNone:
        return kLineDone;
    case Word::kEmpty:
        return reject("no export path where an entry begins");
    case Word::kTooLong:
        return reject("export path longer than %zu bytes as read", kPathWordBuffer - 1);
    case Word::kFound:
        break;
    }
    memcpy(record_.path, path, length + 1);
    /* Most lines have no default options, and fresh defaults stay fresh. */
    if (!freshDefaults_) {
        defaults_ = Settings();
        freshDefaults_ = true;
    }
    sawClient_ = afterDefaults_ = false;
    return kContinue;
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
    Word found = nextWord(cursor_, lineEnd_, kClientWordBuffer, word, &length);
    if (found == Word::kTooLong)
        return reject("client entry longer than %zu bytes as read", kClientWordBuffer - 1);
    if (found == Word::kNone || found == Word::kEmpty) {
        /* A word of no bytes ends the entry once it has clients, and the
           rest of the line is one of its own; the end of the line does so
           too, with nothing left. */
        if (sawClient_ && !afterDefaults_)
            return found == Word::kNone ? kLineDone : kNewEntry;
        /* An entry without clients, or ending in default options, is
           exported to every host with the defaults. */
        sawClient_ = true;
        afterDefaults_ = false;
        fill(kEveryHost, defaults_);
        record_.reserved = EXPORTENT_EVERY_HOST_IMPLIED;
        return kRecord;
    }
    if (word[0] == '-' && !afterDefaults_) {
        afterDefaults_ = true;
        freshDefaults_ = false;
        Status status = applyOptions(defaults_, word + 1, defaultIds_, message, sizeof message);
        if (status == Status::kNoMemory)
            return kNoMemory;
        if (status == Status::kBad)
            return reject("%s in default options", message);
        return kContinue;
    }
    const bool afterDefaults = afterDefaults_;
    afterDefaults_ = false;
    sawClient_ = true;
    ClientWord client;
    if (!splitClient(word, length, &client))
        return reject("bad option list in client entry \"%.80s\"", word);
    /* A client skipped below still has its options read, as the server's
       tools read them: a bad one stops the table there as for any client. */
    const bool skipped = !client.plainHost || client.host[0] == '#' || (afterDefaults && client.host[0] == '-');
    if (skipped && client.options) {
        Settings scratch = defaults_;
        Status status = applyOptions(scratch, client.options, clientIds_, message, sizeof message);
        if (status == Status::kNoMemory)
            return kNoMemory;
        if (status == Status::kBad)
            return reject("%s for client \"%.80s\"", message, client.host);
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
        /* A word cut to nothing at a NUL byte names no host, as the end
           of the line does. */
        if (!*client.host)
            record_.reserved = EXPORTENT_EVERY_HOST_IMPLIED;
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
    if (status == Status::kBad)
        return reject("%s for client \"%.80s\"", message, host);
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
        if (rejectedLine_) {
            errno = 0;
            return nullptr;
        }
        if (!inLine_) {
            LineReader::Result read = reader_.next();
            if (read == LineReader::kEnd) {
                errno = 0;
                return nullptr;
            }
            if (read == LineReader::kError)
                return fail(reader_.error());
            cursor_ = reader_.text();
            lineEnd_ = cursor_ + reader_.length();
            inLine_ = pathDue_ = true;
        }
        Step step = pathDue_ ? startEntry() : nextClient();
        if (pathDue_ && step == kContinue)
            pathDue_ = false;
        if (step == kNoMemory)
            return fail(ENOMEM);
        if (step == kRecord)
            return &record_;
        if (step == kLineDone || step == kReject)
            inLine_ = false;
        if (step == kNewEntry)
            pathDue_ = true;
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

EXPORTENT_API int exportentrejected(const char **why)
{
    return parser::processParser.rejected(why);
}

EXPORTENT_API int exportentreported(void)
{
    return parser::processParser.reported();
}
