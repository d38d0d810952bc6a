// A writer process killed at random points must leave the store in exactly one committed state.

#include <velmora/kv/store.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::kv {
namespace {

constexpr int KEYS = 8;

std::string key(int i) { return "key-" + std::to_string(i); }

// The values of generation `generation`: long enough, and of varying size, that one commit
// spans several pages.
std::string value(std::uint64_t generation, int i)
{
    return std::to_string(generation) + ":" + std::string(static_cast<std::size_t>((generation * 37 + i * 101) % 1500), 'v');
}

// Each transaction moves the store from generation g to g + 1: it rewrites every key of the
// "data" table, writes the generation into "meta" and replaces the marker "m-g" by
// "m-(g+1)" in "markers". Any torn state breaks one of the relations the parent checks.
// `mixed`: every other commit travels Buffered on the store's own durability, as a figure
// written often beside the store's flushed changes is.
[[noreturn]] void run_writer(std::filesystem::path const& path, Durability durability, bool mixed, int report)
{
    auto store = Store::create(path, durability);
    if (!store)
        ::_exit(10);
    for (int round = 0; round < 100000; ++round) {
        auto write = mixed && round % 2 ? (*store)->begin_write(Durability::Buffered) : (*store)->begin_write();
        if (!write)
            ::_exit(11);
        auto meta = write->open_table("meta");
        auto data = write->open_table("data");
        auto markers = write->open_table("markers");
        if (!meta || !data || !markers)
            ::_exit(12);
        auto current = meta->get("generation");
        if (!current)
            ::_exit(13);
        std::uint64_t const generation = *current ? std::stoull(**current) : 0;
        std::uint64_t const next = generation + 1;
        for (int i = 0; i < KEYS; ++i)
            if (!data->insert(key(i), value(next, i)))
                ::_exit(14);
        if (!markers->remove("m-" + std::to_string(generation)) || !markers->insert("m-" + std::to_string(next), "")
            || !meta->insert("generation", std::to_string(next)))
            ::_exit(15);
        if (!write->commit())
            ::_exit(16);
        if (::write(report, &next, sizeof next) != sizeof next)
            ::_exit(17);
    }
    ::_exit(0);
}

// Checks the store holds one whole generation and returns it (0: nothing committed yet).
std::uint64_t committed_generation(std::filesystem::path const& path)
{
    auto store = Store::create(path);
    EXPECT_TRUE(store) << store.error().message();
    if (!store)
        return 0;
    auto read = (*store)->begin_read();
    EXPECT_TRUE(read);
    auto meta = read->open_table("meta");
    if (!meta) {
        // Killed before the first commit: no table may exist at all.
        EXPECT_EQ(meta.error().kind(), Error::Kind::TableNotFound);
        EXPECT_FALSE(read->open_table("data"));
        EXPECT_FALSE(read->open_table("markers"));
        return 0;
    }
    auto stored = meta->get("generation");
    EXPECT_TRUE(stored && *stored);
    if (!stored || !*stored)
        return 0;
    std::uint64_t const generation = std::stoull(**stored);

    auto data = read->open_table("data");
    auto markers = read->open_table("markers");
    EXPECT_TRUE(data);
    EXPECT_TRUE(markers);
    if (!data || !markers)
        return generation;
    auto entries = data->entries();
    EXPECT_TRUE(entries);
    EXPECT_EQ(entries->size(), std::size_t(KEYS));
    for (int i = 0; i < KEYS; ++i)
        EXPECT_EQ(data->get(key(i)), value(generation, i)) << "generation " << generation << " key " << i;
    auto marks = markers->entries();
    EXPECT_TRUE(marks);
    EXPECT_EQ(*marks, (std::vector<Entry> { { "m-" + std::to_string(generation), "" } }));
    return generation;
}

// Reads every generation the writer reported, until `wanted` are in or the deadline passes.
// Answers the last one reported.
std::uint64_t read_reports(int fd, std::uint64_t last, std::uint64_t wanted, std::chrono::steady_clock::time_point deadline)
{
    std::uint64_t seen = 0;
    while (seen < wanted) {
        // Past the deadline, only what is already in the pipe is read.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting { fd, POLLIN, 0 };
        if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
            break;
        std::uint64_t generation = 0;
        auto const got = ::read(fd, &generation, sizeof generation);
        if (got != static_cast<ssize_t>(sizeof generation))
            break;
        last = generation;
        ++seen;
    }
    return last;
}

TEST(StoreCrash, KilledWriterLeavesExactlyOneCommittedState)
{
    testing::TempDir dir("velmora-kv-crash");
    auto const path = dir / "crash.db";
    std::random_device seed_source;
    auto const seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::uint64_t generation = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        auto const durability = round % 3 == 1 ? Durability::Buffered : Durability::Flushed;
        bool const mixed = round % 3 == 2;
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            run_writer(path, durability, mixed, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);

        // Let the writer commit a random number of times (none in some rounds, so that the
        // kill also lands in the opening), then kill it a random moment later.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::uint64_t const commits = std::uniform_int_distribution<std::uint64_t>(0, 30)(random);
        std::uint64_t reported = read_reports(pipe_fds[0], generation, commits, deadline);
        if (commits > 0) {
            ASSERT_GE(reported, generation + commits) << "the writer stopped early";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
        // Reports written before the kill are still in the pipe.
        reported = read_reports(pipe_fds[0], reported, UINT64_MAX, std::chrono::steady_clock::now());
        ::close(pipe_fds[0]);

        // Every reported commit survives; one more may have completed unreported.
        std::uint64_t const found = committed_generation(path);
        EXPECT_GE(found, reported);
        EXPECT_LE(found, reported + 1);
        generation = found;
        if (HasFailure())
            return;
    }
}

}
}
