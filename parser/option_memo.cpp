/* The memo of option lists, over the memo of texts that the library shares. */
#include "option_memo.h"

#include <stdint.h>
#include <string.h>

namespace parser {

namespace {

/* A hash of a list's bytes, eight at a time in two lanes that do not wait
   for each other; the last eight bytes of a longer list are read as one
   more word (overlapping the one before), so that no call copies a short
   rest. */
unsigned listHash(const char *text, size_t length)
{
    constexpr uint64_t kMultiplier = vekonfs::kMemoHashMultiplier;
    uint64_t even = length;
    uint64_t odd = 0;
    uint64_t word = 0;
    if (length < 8) {
        for (size_t i = 0; i < length; ++i)
            word = word << 8 | static_cast<unsigned char>(text[i]);
        even = (even ^ word) * kMultiplier;
    } else {
        size_t i = 0;
        for (; i + 16 < length; i += 16) {
            uint64_t second;
            memcpy(&word, text + i, 8);
            memcpy(&second, text + i + 8, 8);
            even = (even ^ word) * kMultiplier;
            odd = (odd ^ second) * kMultiplier;
        }
        if (i + 8 < length) {
            memcpy(&word, text + i, 8);
            even = (even ^ word) * kMultiplier;
        }
        memcpy(&word, text + length - 8, 8);
        odd = (odd ^ word) * kMultiplier;
    }
    /* The high halves, which every byte reaches, mixed into the low one. */
    return vekonfs::finishMemoHash(even ^ (odd >> 32 | odd << 32));
}

} // namespace

const Outcome *OptionMemo::find(const char *list, size_t length, Miss *miss) const
{
    const Entry *e = memo_.find(
        listHash(list, length),
        [&](const Entry &kept) { return kept.length == length && memcmp(Memo::textOf(&kept), list, length) == 0; },
        &miss->probe);
    if (e)
        return &e->outcome;
    miss->entry = Memo::make(length);
    /* Without memory the list is applied all the same, only not kept. */
    if (miss->entry) {
        miss->entry->length = length;
        memcpy(Memo::textOf(miss->entry.get()), list, length);
    }
    return nullptr;
}

void OptionMemo::settle(Miss miss, const Settings &settings)
{
    if (!miss.entry || settings.mountpoint || settings.fslocData || settings.uuid || settings.squashUids ||
        settings.squashGids)
        return;
    exportent record = {};
    fillRecord(record, settings);
    memcpy(miss.entry->outcome.tail, reinterpret_cast<const unsigned char *>(&record) + kRecordTailOffset,
           kRecordTailSize);
    memo_.keep(miss.probe, std::move(miss.entry));
}

} // namespace parser
