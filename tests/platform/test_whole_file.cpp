// The whole-file reader shared by the library, the stand-ins and the tool:
// a file read for a size it no longer has, grown or shrunk, and read errors.
// A pipe stands for a file that grows while it is read: it holds more than
// the size it is read for.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "descriptor.h"
#include "sandbox_test.h"
#include "whole_file.h"

namespace {

using vekonfs::Growth;
using vekonfs::MallocPtr;
using vekonfs::WholeRead;

class WholeFile : public vtest::SandboxTest {};

// A pipe holding the content, its writing end closed.
int pipeOf(const std::string &content)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const bool written = write(ends[1], content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(ends[1]);
    if (!written) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

TEST_F(WholeFile, ReadsToTheEndOrRefusesGrowth)
{
    // Less than the 64 KiB a pipe holds, and many times the room first made.
    std::string longText;
    for (int i = 0; longText.size() < 40000; ++i)
        longText += "/volume1/share" + std::to_string(i) + "\t*(rw)\n";
    const struct {
        const char *what;
        std::string content;
        size_t size; // the size the read is made for
        Growth growth;
        WholeRead result;
        int error; // errno after a failure
    } cases[] = {
        {"exactly its size", "[libdefaults]\n", 14, Growth::kRefuse, WholeRead::kRead, 0},
        {"shrunk since", "[a]\n", 100, Growth::kRefuse, WholeRead::kRead, 0},
        {"empty", "", 0, Growth::kRefuse, WholeRead::kRead, 0},
        {"grown by one byte, followed", "[a]\nb", 4, Growth::kFollow, WholeRead::kRead, 0},
        {"grown many times over, followed", longText, 0, Growth::kFollow, WholeRead::kRead, 0},
        {"grown by one byte, refused", "[a]\nb", 4, Growth::kRefuse, WholeRead::kFailed, EAGAIN},
        {"grown many times over, refused", longText, 10, Growth::kRefuse, WholeRead::kFailed, EAGAIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const vekonfs::Descriptor fd(pipeOf(c.content));
        ASSERT_TRUE(fd);
        MallocPtr<char> text;
        size_t length = 99;
        errno = 0;
        const WholeRead result = vekonfs::readWholeFile(fd.get(), c.size, c.growth, &text, &length);
        EXPECT_EQ(result, c.result);
        if (c.result != WholeRead::kRead) {
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.get(), length), c.content);
        EXPECT_EQ(text.get()[length], '\0');
    }
}

TEST_F(WholeFile, ReadsFromTheOffsetAndReportsReadErrors)
{
    vtest::writeFile("/etc/nfs/whole", "skipped:kept\n");
    {
        const vekonfs::Descriptor fd(open("/etc/nfs/whole", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(lseek(fd.get(), 8, SEEK_SET), 8);
        MallocPtr<char> text;
        size_t length = 0;
        ASSERT_EQ(vekonfs::readWholeFile(fd.get(), 13, Growth::kRefuse, &text, &length), WholeRead::kRead);
        EXPECT_STREQ(text.get(), "kept\n");
    }
    const struct {
        const char *what;
        int fd;
        int error;
    } failures[] = {{"a directory", open("/etc/nfs", O_RDONLY | O_DIRECTORY | O_CLOEXEC), EISDIR},
                    {"a closed descriptor", -1, EBADF}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        const vekonfs::Descriptor fd(f.fd);
        MallocPtr<char> text;
        size_t length = 0;
        EXPECT_EQ(vekonfs::readWholeFile(fd.get(), 0, Growth::kFollow, &text, &length), WholeRead::kFailed);
        EXPECT_EQ(errno, f.error);
        EXPECT_EQ(text, nullptr);
    }
}

} // namespace
