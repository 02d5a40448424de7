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
 * exportentrejected tells the line and why. The end of the table is null with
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
    Step takeDefaults(char *options);
    /* Keeps the host of the record just made when it begins with '-'. */
    void keepDashHost();
    void fill(const char *host, const Settings &settings);
    void fillKnown(const char *host, const Outcome *known);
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
    /* The last record's host began with '-' (a client right after default
       options), and here it is, as it stays in the server's tools' word
       buffer until their next word. */
    bool staleDash_ = false;
    char staleWord_[kClientWordBuffer] = "";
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
    inLine_ = pathDue_ = sawClient_ = afterDefaults_ = staleDash_ = false;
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

/* Reads default options for the entry's clients that follow. */
Parser::Step Parser::takeDefaults(char *options)
{
    char message[200];
    afterDefaults_ = true;
    freshDefaults_ = false;
    Status status = applyOptions(defaults_, options, defaultIds_, message, sizeof message);
    if (status == Status::kNoMemory)
        return kNoMemory;
    if (status == Status::kBad)
        return reject("%s in default options", message);
    return kContinue;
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
        /* An entry that names no client where its first one is due reads
           the last client word of the entry before as its default options
           when that word begins with '-': the server's tools find it still
           in their word buffer. */
        if (!sawClient_ && !afterDefaults_ && staleDash_) {
            staleDash_ = false;
            const Step step = takeDefaults(staleWord_ + 1);
            if (step != kContinue || found == Word::kEmpty)
                return step;
        }
        /* An entry without clients, or ending in default options, is
           exported to every host with the defaults. */
        sawClient_ = true;
        afterDefaults_ = false;
        fill(kEveryHost, defaults_);
        record_.reserved = EXPORTENT_EVERY_HOST_IMPLIED;
        return kRecord;
    }
    /* A word that begins with '-' holds default options, but right after
       such a word: there it is a client, whose host begins with '-'. */
    if (word[0] == '-' && !afterDefaults_)
        return takeDefaults(word + 1);
    afterDefaults_ = false;
    sawClient_ = true;
    ClientWord client;
    if (!splitClient(word, length, &client))
        return reject("bad option list in client entry \"%.80s\"", word);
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

void Parser::keepDashHost()
{
    staleDash_ = record_.reserved != EXPORTENT_EVERY_HOST_IMPLIED && record_.hostname[0] == '-';
    if (staleDash_) {
        strncpy(staleWord_, record_.hostname, sizeof staleWord_ - 1);
        staleWord_[sizeof staleWord_ - 1] = '\0';
    }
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
        if (step == kRecord) {
            keepDashHost();
            return &record_;
        }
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
