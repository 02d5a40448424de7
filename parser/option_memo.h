/*
 * The memo of option lists: the outcomes of the distinct lists that were
 * applied to the fresh defaults, found by a hash of the list's text. A
 * site's tables hold a few hundred distinct lists over many thousand client
 * entries, so most entries are settled by one hash and one comparison.
 * Only outcomes that point into no line are kept.
 */
#ifndef EXPORTENT_OPTION_MEMO_H
#define EXPORTENT_OPTION_MEMO_H

#include <stddef.h>

#include "options.h"
#include "text_memo.h"

namespace parser {

class OptionMemo {
    struct Entry {
        size_t length;
        Outcome outcome;
    };
    using Memo = vekonfs::TextMemo<Entry>;

public:
    /* A list looked up in vain: a copy of it, taken before it is applied
       (and cut), and the place its outcome would take. */
    struct Miss {
        Memo::Probe probe;
        Memo::Made entry;
    };

    /* The outcome of `list`, or null when it is not known; then `miss`
       holds what settle() needs. An outcome stays as it is until the next
       settle() or release(). */
    const Outcome *find(const char *list, size_t length, Miss *miss) const;
    /* Keeps the outcome of the list that `miss` was made for, unless that
       points into the line; nothing may be settled in between. */
    void settle(Miss miss, const Settings &settings);
    void release() { memo_.release(); }

private:
    Memo memo_;
};

} // namespace parser

#endif
