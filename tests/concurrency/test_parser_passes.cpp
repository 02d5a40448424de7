// A caller's own parser pass used wrongly: its thread ends with the pass
// open, or another thread closes it. Neither leaves the other threads of
// the process waiting for ever; each is logged.
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "sandbox_test.h"
#include "vekonfs.h"

namespace {

constexpr int kShares = 20;

class ParserPasses : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        std::string table;
        for (int i = 0; i < kShares; ++i)
            table += "/volume1/share" + std::to_string(i) + " 10.0.0." + std::to_string(i) + "(rw,sync)\n";
        vtest::writeFile("/etc/exports", table);
    }
};

struct Parser {
    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    // Opens a pass over /etc/exports and reads its first record.
    bool begin()
    {
        if (VEKONFSDlOpenFunc(&set, &get, &end) != 0)
            return false;
        set("/etc/exports", "r");
        return get(0, 1) != nullptr;
    }
};

// A reader's answer: 1 when the share is found.
int readShare(int i)
{
    NFSRuleExt *rule = nullptr;
    const int found = VEKONFSRuleExtGet("/etc/exports", ("/volume1/share" + std::to_string(i)).c_str(), &rule);
    VEKONFSRuleExtFree(rule);
    return found;
}

struct Ending {
    const char *how;
    std::function<void()> end; // runs on the thread, its pass open
};

void *blockInRead(void *fds)
{
    char byte;
    // A cancellation point; nothing is ever written.
    if (read(static_cast<int *>(fds)[0], &byte, 1) < 0)
        return fds;
    return nullptr;
}

// However the thread ends, its pass is abandoned with one log line, and
// the other threads' calls and passes go on.
TEST_F(ParserPasses, AThreadThatEndsInsideItsPassGivesItUp)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const Ending endings[] = {
        {"returns", [] {}},
        {"calls pthread_exit", [] { pthread_exit(nullptr); }},
        {"is cancelled", [&] { blockInRead(pipeFds); }},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.how);
        pid_t id = 0;
        std::promise<void> opened;
        struct Body {
            const Ending *ending;
            pid_t *id;
            std::promise<void> *opened;
            bool began = false;
        } body{&ending, &id, &opened};
        pthread_t thread;
        ASSERT_EQ(0, pthread_create(
                         &thread, nullptr,
                         [](void *arg) -> void * {
                             auto *b = static_cast<Body *>(arg);
                             *b->id = gettid();
                             Parser parser;
                             b->began = parser.begin();
                             b->opened->set_value();
                             b->ending->end();
                             return nullptr;
                         },
                         &body));
        opened.get_future().wait();
        if (std::string(ending.how) == "is cancelled")
            pthread_cancel(thread);
        ASSERT_EQ(0, pthread_join(thread, nullptr));
        EXPECT_TRUE(body.began);

        EXPECT_EQ(nullptr, dlHandler);
        EXPECT_EQ(1, readShare(3));
        Parser own;
        EXPECT_TRUE(own.begin());
        own.end();
        VEKONFSDlCloseFunc();
        EXPECT_THAT(logged(), ::testing::ElementsAre("nfs_dl_open_func thread " + std::to_string(id) +
                                                     " ended without VEKONFSDlCloseFunc: its parser pass is abandoned"));
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// A close from a thread that has no pass of its own leaves the pass of the
// thread that opened it as it is, and says so; that thread reads on and
// closes it itself.
TEST_F(ParserPasses, ACloseFromAnotherThreadLeavesThePassToItsOwner)
{
    pid_t owner = 0;
    int records = 0;
    std::promise<void> opened, closedElsewhere;
    std::thread pass([&] {
        owner = gettid();
        Parser parser;
        records = parser.begin() ? 1 : 0;
        opened.set_value();
        closedElsewhere.get_future().wait();
        while (parser.get(0, 1))
            ++records;
        parser.end();
        VEKONFSDlCloseFunc();
    });
    opened.get_future().wait();
    VEKONFSDlCloseFunc();
    EXPECT_NE(nullptr, dlHandler);
    EXPECT_THAT(logged(), ::testing::ElementsAre("nfs_dl_open_func VEKONFSDlCloseFunc called by thread " +
                                                 std::to_string(gettid()) + ", but the parser pass is thread " +
                                                 std::to_string(owner) + "'s: not closed"));
    closedElsewhere.set_value();
    pass.join();
    EXPECT_EQ(kShares, records);
    EXPECT_EQ(nullptr, dlHandler);
    EXPECT_EQ(1, readShare(7));
    // With no pass open anywhere a close does nothing, and says nothing.
    VEKONFSDlCloseFunc();
    EXPECT_THAT(logged(), ::testing::IsEmpty());
}

} // namespace
