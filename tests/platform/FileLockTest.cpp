// The file lock: two holders exclude each other (also two objects of one
// process), the holder's id is readable by the one refused, and the lock of a
// process that was killed while holding it is taken by the next.

#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

TEST(FileLock, ExcludesASecondHolderAndNamesTheFirst) {
    TestDir dir;
    const std::string path = dir.file("harvest.lock");
    FileLock first, second;
    ASSERT_TRUE(first.tryLock(path));
    EXPECT_TRUE(first.tryLock(path));  // already held
    EXPECT_EQ(dir.read("harvest.lock"), std::to_string(getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(second.tryLock(path));
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), getpid());

    first.unlock();
    EXPECT_EQ(dir.read("harvest.lock"), "");  // no stale id left for a reader
    EXPECT_TRUE(second.tryLock(path));
    EXPECT_TRUE(second.held());

    FileLock nowhere;
    EXPECT_FALSE(nowhere.tryLock(dir.file("missing/harvest.lock")));
    EXPECT_EQ(nowhere.holder(), -1);
}

// A stale file (the id of a process long gone, no lock on it) and a lock whose
// holder is killed while it holds it: both are taken over.
TEST(FileLock, TakesOverTheLockOfADeadProcess) {
    TestDir dir;
    const std::string path = dir.file("harvest.lock");
    dir.write("harvest.lock", "999999999\n");
    {
        FileLock lock;
        ASSERT_TRUE(lock.tryLock(path));
        EXPECT_EQ(dir.read("harvest.lock"), std::to_string(getpid()) + "\n");
    }

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        FileLock held;
        char ok = held.tryLock(path) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    FileLock mine;
    EXPECT_FALSE(mine.tryLock(path));
    EXPECT_EQ(mine.holder(), child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(mine.tryLock(path));
    EXPECT_EQ(dir.read("harvest.lock"), std::to_string(getpid()) + "\n");
}

}  // namespace
}  // namespace ql::test
