// Out of memory in the parser is a failed read (null, errno ENOMEM), never
// the end of the table. The parser grows its buffers with realloc; this
// program interposes realloc and fails the parser's own calls on demand.
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include "parser_client.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void *__interceptor_realloc(void *block, size_t size);
#define REAL_REALLOC __interceptor_realloc
#else
extern "C" void *__libc_realloc(void *block, size_t size);
#define REAL_REALLOC __libc_realloc
#endif

namespace {

uintptr_t g_begin = 0, g_end = 0; // the parser's code
int g_countdown = 0;              // fail the n-th call from the parser; 0: none
int g_calls = 0;                  // calls from the parser so far

int findParser(dl_phdr_info *info, size_t, void *)
{
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libexportent.so"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            g_begin = info->dlpi_addr + ph.p_vaddr;
            g_end = g_begin + ph.p_memsz;
        }
    }
    return 1;
}

} // namespace

extern "C" void *realloc(void *block, size_t size) noexcept
{
    auto at = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (at >= g_begin && at < g_end) {
        ++g_calls;
        if (g_countdown > 0 && --g_countdown == 0) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return REAL_REALLOC(block, size);
}

namespace {

class Memory : public ptest::ParserTest {
protected:
    void SetUp() override
    {
        ptest::ParserTest::SetUp();
        dl_iterate_phdr(findParser, nullptr);
        ASSERT_NE(g_begin, 0u);
    }
    void TearDown() override
    {
        g_countdown = 0;
        ptest::ParserTest::TearDown();
    }
};

// Every table needs the parser's own buffers: the continued line, the id
// ranges, and the copy of its path.
// Squash ranges from `first` to `last`, one word each.
std::string squashWords(int first, int last)
{
    std::string words;
    for (int id = first; id <= last; ++id)
        words += (id == first ? "squash_uids=" : ",squash_uids=") + std::to_string(id);
    return words;
}

const std::string kTable = "/v/a 10.0.0.1(rw) \\\n -" + squashWords(0, 29) + " 10.0.0.2(" + squashWords(30, 55) +
                           ")\n/v/b 10.0.0.3\n";

TEST_F(Memory, EveryFailedAllocationIsAFailedRead)
{
    vtest::writeFile("/etc/exports_veko", kTable);
    g_calls = 0;
    ptest::Table whole = parser_.read("/etc/exports_veko");
    ASSERT_EQ(whole.records.size(), 3u);
    const int calls = g_calls;
    ASSERT_GT(calls, 0);

    int failedReads = 0;
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        g_countdown = n;
        ptest::Table t = parser_.read("/etc/exports_veko");
        g_countdown = 0;
        // Either the failure ended the pass with ENOMEM, or it was one the
        // parser can do without (a cached option list), and every record came.
        if (t.endErrno != 0) {
            ++failedReads;
            EXPECT_EQ(t.endErrno, ENOMEM);
            EXPECT_LT(t.records.size(), 3u);
        } else {
            EXPECT_EQ(ptest::describe(t.records), ptest::describe(whole.records));
        }
    }
    EXPECT_GT(failedReads, 2);
}

TEST_F(Memory, FailureHoldsUntilTheNextPass)
{
    vtest::writeFile("/etc/exports_veko", kTable);
    g_countdown = 1;
    parser_.set("/etc/exports_veko", "r");
    errno = 0;
    EXPECT_EQ(parser_.get(0, 1), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(parser_.get(0, 1), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    parser_.end();
    EXPECT_EQ(parser_.read("/etc/exports_veko").records.size(), 3u);
}

} // namespace
