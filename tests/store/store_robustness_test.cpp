// What unattended runs meet: a store of a newer version, a second writer, a
// full disk, a writer killed at any moment.
#include <csignal>
#include <cstdio>
#include <random>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>

#include "store/schema.h"
#include "store_fixture.h"

namespace korvex::store::testing {
namespace {

// Puts a store through refused opens, a second writer, a full disk and sudden kills, and checks
// the error text or what is left in the file. Tests that need another process fork a Child, which
// opens its own Store and reports progress as lines on a pipe; the parent waits for a line before
// it acts, so it knows how far the child has come. OpenError turns a failed open into its message,
// with an empty string for an open that worked.
std::optional<std::int16_t> Steady(int logger, milliseconds) { return static_cast<std::int16_t>(100 + logger); }

// Goes through plain SQLite, so the version can be set to a number that Store itself would not
// write.
void SetUserVersion(const std::filesystem::path &file, int version) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// The store is closed again before this returns, so a successful open for writing leaves no lock
// behind. Exceptions other than StoreError pass through and fail the test.
std::string OpenError(const std::filesystem::path &file, Store::Mode mode) {
    try {
        Store store(file, mode);
    } catch (const StoreError &error) {
        return error.what();
    }
    return {};
}

// A child process that runs `work` and passes lines back through a pipe.
class Child {
public:
    // Forks at once. The parent gets the reading end of the pipe, and `work` runs in the child
    // with the writing end; its return value becomes the exit status.
    template <typename Work>
    explicit Child(Work work) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[0]);
            FILE *out = fdopen(ends[1], "w");
            // Line buffering hands each line to the pipe at its newline. With full buffering,
            // lines would sit in the child's memory and be lost on SIGKILL.
            setvbuf(out, nullptr, _IOLBF, 0);
            const int status = work(out);
            std::fflush(out);
            // Ends the child here, without running the exit handlers it inherited; returning would
            // let it carry on with the parent's tests.
            _exit(status);
        }
        // While the parent held this end open, the pipe would never report its end, and Line would
        // block after the child's death.
        close(ends[1]);
        in_ = fdopen(ends[0], "r");
    }
    // Covers a test that leaves early on a failed assertion: a child not yet waited for is killed,
    // so none outlives the test.
    ~Child() {
        if (pid_ > 0) Kill();
        std::fclose(in_);
    }
    // The next line, without its newline; empty at the end.
    std::string Line() {
        // A line of more than 511 characters comes back in pieces.
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, in_)) return {};
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    // SIGKILL cannot be caught, so no destructor runs in the child and its store is never closed
    // properly. Waiting afterwards makes sure the process is gone before the caller looks at the
    // file.
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Marks the child as reaped, so the destructor does not signal a process id the system may
        // have given to another process.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    FILE *in_ = nullptr;
};

TEST_F(StoreFile, RefusesAStoreOfANewerVersion) {
    { Store store(file_, Store::Mode::Write); }
    SetUserVersion(file_, static_cast<int>(kSchemaVersion + 1));
    for (Store::Mode mode : {Store::Mode::Read, Store::Mode::Write}) {
        const std::string error = OpenError(file_, mode);
        EXPECT_NE(error.find("was written by a newer version of korvex"), std::string::npos) << error;
        EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
    }
}

TEST_F(StoreFile, RefusesWhatIsNotAStore) {
    struct Case {
        std::string name;
        std::string content;
        std::string expected;
    };
    for (const Case &c : {Case{"text.db", "time,port\n", "not a korvex store"},
                          Case{"missing.db", "", "cannot be opened"}}) {
        const auto file = directory_ / c.name;
        // Empty content means that the file is not created at all, which is the missing.db case.
        if (!c.content.empty()) {
            FILE *out = std::fopen(file.c_str(), "w");
            std::fputs(c.content.c_str(), out);
            std::fclose(out);
        }
        const std::string error = OpenError(file, Store::Mode::Read);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((directory_ / "other.db").c_str(), &db), SQLITE_OK);
    // A sound SQLite database with a foreign table. It is opened for writing, the mode that
    // creates a store where none exists, and must still be refused.
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_NE(OpenError(directory_ / "other.db", Store::Mode::Write).find("not a korvex store"), std::string::npos);
}

TEST_F(StoreFile, TakesOneWriterAtATimeAndReadersBesideIt) {
    const auto file = file_;
    Child writer([file](FILE *out) {
        Store store(file, Store::Mode::Write);
        store.Append(MakeRead(seconds(1), 2, Steady));
        // Sent after the append, so once the parent reads it the lock is held and two readings are
        // stored.
        std::fputs("open\n", out);
        // Keeps `store` alive, and with it the lock, until the parent kills the process.
        pause();
        return 0;
    });
    ASSERT_EQ(writer.Line(), "open");
    EXPECT_NE(OpenError(file_, Store::Mode::Write).find("is being written by another process"), std::string::npos);
    {
        Store reader(file_, Store::Mode::Read);
        Query query;
        query.resolution = Resolution::Raw;
        EXPECT_EQ(reader.Find(query).readings.size(), 2u);
    }
    writer.Kill();
    EXPECT_EQ(OpenError(file_, Store::Mode::Write), "") << "the lock goes with the process";
}

// A tmpfs of 256 KiB in a mount namespace of the child's own.
TEST_F(StoreFile, SaysSoWhenTheDiskIsFull) {
    const auto directory = directory_;
    Child child([directory](FILE *out) {
        // Making every mount private first keeps the tmpfs from spreading to the parent's
        // namespace; it disappears with the child. The parent does not see full.db either, so the
        // error text has to travel through the pipe.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=256k") != 0) {
            std::fputs("skip\n", out);
            return 0;
        }
        try {
            Store store(directory / "full.db", Store::Mode::Write);
            // Has no end of its own: the StoreError of a failed append is what leaves the loop.
            for (milliseconds time{0};; time += seconds(1)) store.Append(MakeRead(time, 50, Steady));
        } catch (const StoreError &error) {
            std::fprintf(out, "%s\n", error.what());
        }
        return 0;
    });
    const std::string line = child.Line();
    child.Wait();
    if (line == "skip") GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_NE(line.find("the disk is full"), std::string::npos) << line;
}

// A writer killed at random moments, five times over one store: each time
// the store opens, is intact, and holds every read the writer had finished.
TEST_F(StoreFile, SurvivesAWriterKilledAtAnyMoment) {
    // The fixed seed repeats the same delays on every run; where a kill lands in the writer's work
    // still varies.
    std::mt19937 random(20261216);
    std::int64_t next = 0;
    for (int run = 0; run < 5; ++run) {
        const auto file = file_;
        const std::int64_t first = next;
        Child writer([file, first](FILE *out) {
            Store store(file, Store::Mode::Write, Retention{milliseconds(minutes(2)), std::nullopt});
            for (std::int64_t read = first;; ++read) {
                store.Append(MakeRead(seconds(read), 20, Steady));
                // Printed once Append has returned, so a number in the pipe stands for a finished
                // read.
                std::fprintf(out, "%lld\n", static_cast<long long>(read));
            }
            return 0;
        });
        // Waiting for the first line guarantees one finished read. That line is read number
        // `first`, which is why `done` starts there.
        ASSERT_NE(writer.Line(), "") << "the writer started";
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(5, 300)(random)));
        writer.Kill();
        std::int64_t done = first;
        // What the writer sent before its death is still in the pipe. The last number read is the
        // last append known to be finished.
        for (std::string line; !(line = writer.Line()).empty();) done = std::stoll(line);

        Connection check(file_, false);
        Statement integrity(check, "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.Step());
        EXPECT_EQ(integrity.Text(0), "ok");
        integrity.Reset();
        Statement count(check, "SELECT count(*) FROM reading WHERE time >= ?1 AND time <= ?2");
        // Looks at the last 101 reads at most, well within the two minutes that retention keeps.
        // With done = 250 the span is 150 s to 250 s, so 101 * 20 = 2020 rows; with done = 40 it
        // is 0 s to 40 s, so 820.
        count.Bind(1, std::int64_t{(std::max<std::int64_t>(done - 100, 0)) * 1000}).Bind(2, done * 1000);
        ASSERT_TRUE(count.Step());
        EXPECT_EQ(count.Int(0), 20 * (done - std::max<std::int64_t>(done - 100, 0) + 1)) << "run " << run;
        count.Reset();
        Statement last(check, "SELECT max(time) FROM reading");
        ASSERT_TRUE(last.Step());
        // Continues from the newest stored read, not from `done`: the writer may have been killed
        // between storing a read and reporting it. That way the next run leaves no gap in the
        // seconds it counts.
        next = last.Int(0) / 1000 + 1;
        last.Reset();
    }
}

}  // namespace
}  // namespace korvex::store::testing
