// String hash and string list: layout, growth, order on removal, lookups at
// scale and allocation failures.
#include <stddef.h>

#include <string>
#include <vector>

#include "alloc_fault.h"
#include "sandbox_test.h"
#include "vekocore.h"

namespace {

using vtest::clearError;
using vtest::lastError;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the string hash and the string list through their calls and checks the result both by
// lookup and directly in the structures. Setting and pushing take the address of the caller's
// pointer, because growth may move the whole block; lookups, removal and freeing take the pointer
// itself. The failure tests repeat one call with the n-th allocation failing, for n = 1, 2 and so
// on, until a run gets through without reaching it.
class Containers : public vtest::SandboxTest {};

// Copies the keys in entry-array order, so a comparison with the result checks their order as well
// as which keys are present.
std::vector<std::string> keysOf(const VSZHASH *hash)
{
    std::vector<std::string> keys;
    for (int i = 0; i < hash->count; ++i)
        keys.push_back(hash->entries[i].key);
    return keys;
}

// Callers read the count and the entries at fixed places.
TEST_F(Containers, LayoutAsCallersReadIt)
{
    // The offsets are written as plain numbers, so a field added or widened ahead of count fails
    // here although the code would still compile.
    EXPECT_EQ(offsetof(VSZHASH, count), 8u);
    EXPECT_EQ(offsetof(VSZLIST, count), 4u);
    EXPECT_EQ(sizeof(VSZHASH_ENTRY), 2 * sizeof(char *));
}

TEST_F(Containers, HashSetGetReplace)
{
    VSZHASH *hash = VLIBCSzHashAlloc(4);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "alice@EXAMPLE.COM", "alice"), 0);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "bob", "bob"), 0);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "alice@EXAMPLE.COM", "root"), 0);
    // Three sets but two distinct keys: the replacing set must not add an entry.
    EXPECT_EQ(hash->count, 2);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "alice@EXAMPLE.COM"), "root");
    EXPECT_STREQ(hash->entries[0].value, "root"); // replaced where it was
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "carol"), nullptr);
    // A null value is kept as an empty text.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "empty", nullptr), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "empty"), "");
    // The hash holds its own copies.
    char key[] = "dave", value[] = "dave";
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, key, value), 0);
    key[0] = value[0] = 'X';
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "dave"), "dave");
    VLIBCSzHashFree(hash);
    VLIBCSzHashFree(nullptr);
}

TEST_F(Containers, HashBadArguments)
{
    VSZHASH *hash = VLIBCSzHashAlloc(1);
    VSZHASH *none = nullptr;
    struct Case {
        const char *what;
        int result;
    } cases[] = {
        {"null reference", VLIBCSzHashSetValue(nullptr, "k", "v")},
        {"null hash", VLIBCSzHashSetValue(&none, "k", "v")},
        {"null key", VLIBCSzHashSetValue(&hash, nullptr, "v")},
        {"remove from null", VLIBCSzHashRemoveKey(nullptr, "k")},
    };
    // The calls ran while the table was being filled; the loop only looks at their results, and
    // the error check after it sees the state left once all of them were done.
    for (const Case &c : cases)
        EXPECT_LT(c.result, 0) << c.what;
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    EXPECT_EQ(VLIBCSzHashAlloc(-1), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    VLIBCSzHashFree(hash);
}

// Growing beyond the capacity moves the hash; the reference is updated and
// every entry and lookup survives.
TEST_F(Containers, HashGrowthMovesTheBlock)
{
    VSZHASH *hash = VLIBCSzHashAlloc(2);
    ASSERT_NE(hash, nullptr);
    // Kept only to compare addresses; once the hash has moved, this pointer must not be followed.
    const VSZHASH *before = hash;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(VLIBCSzHashSetValue(&hash, ("k" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_NE(hash, before);
    // Room for 2 and three keys, so the third set is the one that has to grow the hash.
    EXPECT_GT(hash->capacity, 2);
    EXPECT_THAT(keysOf(hash), ElementsAre("k0", "k1", "k2"));
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, ("k" + std::to_string(i)).c_str()), "v");
    VLIBCSzHashFree(hash);

    // A hash made with room for nothing grows as well.
    hash = VLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "a", "1"), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "a"), "1");
    VLIBCSzHashFree(hash);
}

// Removing keeps the lower entries in place and the higher ones in order.
TEST_F(Containers, HashRemovalKeepsOrder)
{
    VSZHASH *hash = VLIBCSzHashAlloc(8);
    for (const char *k : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(VLIBCSzHashSetValue(&hash, k, k), 0);
    // The pointer is compared later, not the text: "b" at index 1 lies below the removed "c" at
    // index 2, so its key must still be the same string in the same slot.
    char *lowerKey = hash->entries[1].key;
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "c"), 0);
    EXPECT_THAT(keysOf(hash), ElementsAre("a", "b", "d", "e"));
    EXPECT_EQ(hash->entries[1].key, lowerKey);
    // Removing a key that is not there counts as success and leaves the entries alone.
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "absent"), 0);
    // After the middle entry, the last and then the first one go, so each position in the array is
    // covered.
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "e"), 0);
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "a"), 0);
    EXPECT_THAT(keysOf(hash), ElementsAre("b", "d"));
    for (const char *k : {"b", "d"})
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, k), k);
    for (const char *k : {"a", "c", "e"})
        EXPECT_EQ(VLIBCSzHashGetValue(hash, k), nullptr);
    // Removed keys can come back, at the end.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "a", "again"), 0);
    EXPECT_THAT(keysOf(hash), ElementsAre("b", "d", "a"));
    VLIBCSzHashFree(hash);
}

// Many entries, growth and removals from both ends and the middle: every
// lookup agrees with the entry array afterwards.
TEST_F(Containers, HashLookupsStayRightAtScale)
{
    const int n = 20000;
    // Starts with room for 16, so adding 20000 keys takes the hash through growth before the
    // removals begin.
    VSZHASH *hash = VLIBCSzHashAlloc(16);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(VLIBCSzHashSetValue(&hash, ("user" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
    // Removing from the top down, as the static-map filter does.
    for (int i = n - 1; i >= 0; i -= 3)
        ASSERT_EQ(VLIBCSzHashRemoveKey(hash, ("user" + std::to_string(i)).c_str()), 0);
    // Some of these even numbers, such as 4, already went in the first pass; removing them again
    // must return 0 too.
    for (int i = 0; i < 500; i += 2)
        ASSERT_EQ(VLIBCSzHashRemoveKey(hash, ("user" + std::to_string(i)).c_str()), 0);
    int expected = 0;
    for (int i = 0; i < n; ++i) {
        // Repeats the conditions of the two removal loops: 4 went in the first (19999 - 4 = 19995,
        // a multiple of 3), 2 in the second, and 3 in neither.
        bool removed = (n - 1 - i) % 3 == 0 || (i < 500 && i % 2 == 0);
        const char *value = VLIBCSzHashGetValue(hash, ("user" + std::to_string(i)).c_str());
        if (removed) {
            ASSERT_EQ(value, nullptr) << i;
        } else {
            ASSERT_NE(value, nullptr) << i;
            ASSERT_STREQ(value, std::to_string(i).c_str());
            ++expected;
        }
    }
    // The first pass takes 6667 keys and the second 167 more, which leaves 13166.
    EXPECT_EQ(hash->count, expected);
    // The opposite direction: starting from each remaining entry, the lookup must lead back to
    // that entry's value, which fails if removals left lookups pointing at shifted slots.
    for (int i = 0; i < hash->count; ++i)
        ASSERT_STREQ(VLIBCSzHashGetValue(hash, hash->entries[i].key), hash->entries[i].value);
    VLIBCSzHashFree(hash);
}

// Every allocation of a set may fail; the hash is then exactly as before.
TEST_F(Containers, HashAllocationFailureChangesNothing)
{
    struct Case {
        const char *what;
        const char *key;
        // The hash holds k0 and k1 before the tested set, so 4 leaves room for a new key while 2
        // forces growth.
        int capacity;
    } cases[] = {{"replace", "k0", 4}, {"add", "new", 4}, {"add and grow", "new", 2}};
    for (const Case &c : cases) {
        // There is no need to know how many allocations a set makes: n rises until the call
        // finishes without reaching the n-th, and that successful run ends the loop. Each round
        // builds a new hash, so no round depends on what an earlier one left.
        for (int n = 1;; ++n) {
            VSZHASH *hash = VLIBCSzHashAlloc(c.capacity);
            ASSERT_EQ(VLIBCSzHashSetValue(&hash, "k0", "v0"), 0);
            ASSERT_EQ(VLIBCSzHashSetValue(&hash, "k1", "v1"), 0);
            VSZHASH *before = hash;
            int count = hash->count;
            clearError();
            vtest::failNthAlloc(n);
            int result = VLIBCSzHashSetValue(&hash, c.key, "changed");
            // Disarms before any check runs; otherwise an allocation made by the checks could use
            // up the countdown and be taken for one of the set's.
            bool failed = vtest::allocFailed();
            if (!failed) {
                EXPECT_EQ(result, 0) << c.what;
                VLIBCSzHashFree(hash);
                break;
            }
            EXPECT_LT(result, 0) << c.what << " allocation " << n;
            EXPECT_EQ(lastError(), ERR_NO_MEMORY);
            EXPECT_EQ(hash, before);
            EXPECT_EQ(hash->count, count);
            // The old value of k0 is what matters in the replace case, the absence of "new" in the
            // two adding cases.
            EXPECT_STREQ(VLIBCSzHashGetValue(hash, "k0"), "v0");
            EXPECT_EQ(VLIBCSzHashGetValue(hash, "new"), nullptr);
            VLIBCSzHashFree(hash);
        }
    }
}

TEST_F(Containers, ListPushGetFind)
{
    VSZLIST *list = VLIBCSzListAlloc(2);
    ASSERT_NE(list, nullptr);
    const VSZLIST *before = list;
    for (const char *name : {"root", "alice", "bob", "alice"})
        ASSERT_EQ(VLIBCSzListPush(&list, name), 0);
    EXPECT_NE(list, before); // grew and moved
    // Unlike the hash, the list keeps duplicates: "alice" is stored twice.
    EXPECT_EQ(list->count, 4);
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "root");
    EXPECT_STREQ(VLIBCSzListGet(list, 3), "alice");
    EXPECT_EQ(VLIBCSzListGet(list, 4), nullptr);
    EXPECT_EQ(VLIBCSzListGet(list, -1), nullptr);
    EXPECT_EQ(VLIBCSzListFind(list, "bob"), 2);
    EXPECT_EQ(VLIBCSzListFind(list, "alice"), 1); // the first of equal texts
    // Texts are compared with regard to case.
    EXPECT_LT(VLIBCSzListFind(list, "Alice"), 0);
    EXPECT_LT(VLIBCSzListFind(list, "carol"), 0);
    EXPECT_LT(VLIBCSzListPush(&list, nullptr), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    EXPECT_EQ(list->count, 4);
    EXPECT_EQ(VLIBCSzListAlloc(-1), nullptr);
    VLIBCSzListFree(list);
    VLIBCSzListFree(nullptr);
}

// The ID-map writer looks up every static entry in a list of all users.
TEST_F(Containers, ListFindAtScale)
{
    const int n = 10000;
    VSZLIST *list = VLIBCSzListAlloc(512);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back("user" + std::to_string(i));
        ASSERT_EQ(VLIBCSzListPush(&list, names.back().c_str()), 0);
    }
    // All names differ, so each must be found at exactly the position where it was pushed.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(VLIBCSzListFind(list, names[i].c_str()), i);
    // One past the last name pushed, and it begins with the stored "user1000", so a match on the
    // prefix alone would show up here.
    EXPECT_LT(VLIBCSzListFind(list, "user10000"), 0);
    VLIBCSzListFree(list);
}

TEST_F(Containers, ListAllocationFailureChangesNothing)
{
    for (int n = 1;; ++n) {
        VSZLIST *list = VLIBCSzListAlloc(1);
        // Fills the only slot, so that the push under test has to grow the list.
        ASSERT_EQ(VLIBCSzListPush(&list, "root"), 0);
        VSZLIST *before = list;
        clearError();
        vtest::failNthAlloc(n);
        int result = VLIBCSzListPush(&list, "alice"); // needs to grow
        if (!vtest::allocFailed()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(VLIBCSzListFind(list, "alice"), 1);
            VLIBCSzListFree(list);
            break;
        }
        EXPECT_LT(result, 0) << "allocation " << n;
        EXPECT_EQ(lastError(), ERR_NO_MEMORY);
        // A failed push must leave the caller's pointer as it was, since the caller goes on using
        // and finally frees the list through it.
        EXPECT_EQ(list, before);
        EXPECT_EQ(list->count, 1);
        EXPECT_LT(VLIBCSzListFind(list, "alice"), 0);
        VLIBCSzListFree(list);
    }
}

} // namespace
