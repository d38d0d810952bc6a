#include <velmora/service/storage.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace velmora::service::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t KB = 1024;

// Writes `size` bytes and sets both times to `when` seconds after the epoch.
void put(testing::TempDir const& dir, fs::path const& relative, std::uint64_t size, std::int64_t when = 1000)
{
    dir.write(relative, std::string(size, 'x'));
    timespec times[2] = { { when, 0 }, { when, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / relative).c_str(), times, 0), 0);
}

bool exists(testing::TempDir const& dir, fs::path const& relative) { return fs::exists(dir / relative); }

StorageLimits limits(std::uint64_t temp, std::uint64_t cache, std::uint64_t data, std::uint64_t app)
{
    return { temp, cache, data, app };
}

TEST(StorageQuota, DetailCodesAndDiskFull)
{
    EXPECT_EQ(detail(StorageQuotaError::TempQuotaExceeded), "TEMP_QUOTA_EXCEEDED");
    EXPECT_EQ(detail(StorageQuotaError::AppStorageQuotaExceeded), "APP_STORAGE_QUOTA_EXCEEDED");
    EXPECT_EQ(detail(StorageQuotaError::DestinationAlreadyExists), "DESTINATION_ALREADY_EXISTS");
    EXPECT_TRUE(is_enospc(std::error_code(28, std::system_category())));
    EXPECT_TRUE(is_enospc(std::make_error_code(std::errc::no_space_on_device)));
    EXPECT_FALSE(is_enospc(std::error_code(EDQUOT, std::system_category())));
    EXPECT_EQ(mb_to_bytes(2), 2u * 1024 * 1024);
    EXPECT_EQ(mb_to_bytes(~std::uint64_t { 0 }), ~std::uint64_t { 0 });
}

TEST(StorageQuota, CacheTrimEvictsLeastRecentlyUsedFromEightyDownToFiftyPercent)
{
    testing::TempDir dir;
    // 79 KB of 100 KB: untouched.
    put(dir, "c/old.bin", 40 * KB, 100);
    put(dir, "c/new.bin", 39 * KB, 300);
    enforce_cache_limits_preserving(dir / "c", 100 * KB, 0, {});
    EXPECT_TRUE(exists(dir, "c/old.bin"));

    // 80 KB: trimmed down to at most 50 KB, oldest use first.
    put(dir, "c/sub/mid.bin", 1 * KB, 200);
    enforce_cache_limits_preserving(dir / "c", 100 * KB, 0, {});
    EXPECT_FALSE(exists(dir, "c/old.bin"));
    EXPECT_TRUE(exists(dir, "c/sub/mid.bin"));
    EXPECT_TRUE(exists(dir, "c/new.bin"));

    // A reserve for a coming write pulls the trim earlier and deeper; the emptied
    // subdirectory goes, the cache directory itself never.
    enforce_cache_limits_preserving(dir / "c", 100 * KB, 45 * KB, {});
    EXPECT_FALSE(exists(dir, "c/sub"));
    EXPECT_FALSE(exists(dir, "c/new.bin"));
    EXPECT_TRUE(fs::is_directory(dir / "c"));
}

TEST(StorageQuota, MarkersLocksLinksAndPreservedFilesAreNeverEvicted)
{
    testing::TempDir dir;
    put(dir, "c/a.bin", 10 * KB, 1);
    put(dir, "c/a.lock", 0, 1);
    put(dir, "c/b.part", 10 * KB, 1);
    put(dir, "c/c.bin", 10 * KB, 2);
    put(dir, "c/c.ok", 1, 2);
    put(dir, "c/keep.bin", 10 * KB, 3);
    put(dir, "outside.bin", 10 * KB, 0);
    fs::create_symlink(dir / "outside.bin", dir / "c/link.bin");

    auto [entries, total] = collect_cache_entries(dir / "c");
    EXPECT_EQ(total, 40 * KB + 1) << "markers count, links do not";
    EXPECT_EQ(entries.size(), 2u) << "c.bin and keep.bin";

    enforce_cache_limits_preserving(dir / "c", 20 * KB, 0, { dir / "c/keep.bin", dir / "c/missing.bin", dir / "c" });
    EXPECT_TRUE(exists(dir, "c/a.bin"));
    EXPECT_TRUE(exists(dir, "c/b.part"));
    EXPECT_FALSE(exists(dir, "c/c.bin"));
    EXPECT_FALSE(exists(dir, "c/c.ok")) << "goes with its file";
    EXPECT_TRUE(exists(dir, "c/keep.bin"));
    EXPECT_TRUE(exists(dir, "outside.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "c/link.bin"));
}

TEST(StorageQuota, UsercacheEvictsForTheWriteAndRefusesWhatCannotFit)
{
    testing::TempDir dir;
    auto const cache = limits(0, 100 * KB, 0, 0);
    put(dir, "c/old.bin", 50 * KB, 10);
    put(dir, "c/target.bin", 20 * KB, 5);
    put(dir, "c/recent.bin", 10 * KB, 30);

    auto larger = ensure_usercache_quota(dir / "c", dir / "c/new.bin", 101 * KB, std::nullopt, cache);
    EXPECT_EQ(larger, std::unexpected(StorageQuotaError::UsercacheQuotaExceeded));
    EXPECT_TRUE(exists(dir, "c/old.bin")) << "a write over the whole limit deletes nothing";

    // Rewriting target.bin with 40 KB: the target is kept although it is the oldest.
    EXPECT_TRUE(ensure_usercache_quota(dir / "c", dir / "c/target.bin", 40 * KB, std::nullopt, cache));
    EXPECT_TRUE(exists(dir, "c/target.bin"));
    EXPECT_FALSE(exists(dir, "c/old.bin"));
    EXPECT_TRUE(exists(dir, "c/recent.bin"));

    // Nothing evictable left and still too much: refused.
    put(dir, "c/pinned.bin", 80 * KB, 1);
    put(dir, "c/pinned.lock", 0, 1);
    EXPECT_EQ(ensure_usercache_quota(dir / "c", dir / "c/x.bin", 30 * KB, std::nullopt, cache),
        std::unexpected(StorageQuotaError::UsercacheQuotaExceeded));

    EXPECT_TRUE(ensure_usercache_quota(dir / "c", dir / "c/x.bin", 30 * KB, std::nullopt, limits(0, 0, 0, 0)))
        << "a limit of 0 switches the check off";
}

TEST(StorageQuota, UserdataCreditsOverwritesAndRenamesButNeverDeletes)
{
    testing::TempDir dir;
    auto const data = limits(0, 0, 30 * KB, 0);
    put(dir, "d/a.bin", 10 * KB);
    put(dir, "d/b.bin", 10 * KB);
    put(dir, "d/c.bin", 10 * KB);
    put(dir, "elsewhere.bin", 10 * KB);

    EXPECT_EQ(ensure_userdata_quota(dir / "d", dir / "d/new.bin", 1, data),
        std::unexpected(StorageQuotaError::UserdataQuotaExceeded));
    EXPECT_TRUE(ensure_userdata_quota(dir / "d", dir / "d/a.bin", 10 * KB, data)) << "an overwrite credits the old size";
    EXPECT_TRUE(ensure_userdata_quota_with_removed(dir / "d", dir / "d/new.bin", 10 * KB, dir / "d/b.bin", data));
    EXPECT_FALSE(ensure_userdata_quota_with_removed(dir / "d", dir / "d/new.bin", 10 * KB, dir / "elsewhere.bin", data))
        << "a removed path outside the directory is not credited";
    EXPECT_FALSE(ensure_userdata_quota_with_removed(dir / "d", dir / "d/new.bin", 10 * KB, dir / "d/new.bin", data));
    EXPECT_TRUE(exists(dir, "d/a.bin") && exists(dir, "d/b.bin") && exists(dir, "d/c.bin"));
}

// A check that passes does not list the tree again: it goes by the last measurement and the
// writes admitted since. A refusal is always measured, so a count that ran high (a write that
// never happened) refuses nothing that fits.
TEST(StorageQuota, UserdataChecksGoByTheirCountAndMeasureBeforeRefusing)
{
    testing::TempDir dir;
    auto const data = limits(0, 0, 30 * KB, 0);
    put(dir, "d/a.bin", 10 * KB);
    EXPECT_TRUE(ensure_userdata_quota(dir / "d", dir / "d/one.bin", 10 * KB, data));
    // Another program's file counts from the next measurement: this check lists nothing, also
    // when it comes long after the last (a count does not grow old: each check listing a large
    // tree again cost a whole walk of it).
    put(dir, "d/other.bin", 20 * KB);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(ensure_userdata_quota(dir / "d", dir / "d/two.bin", 5 * KB, data));
    // Over the count: measured again, and refused on what is really there.
    EXPECT_EQ(ensure_userdata_quota(dir / "d", dir / "d/three.bin", 10 * KB, data),
        std::unexpected(StorageQuotaError::UserdataQuotaExceeded));

    put(dir, "e/a.bin", 10 * KB);
    EXPECT_TRUE(ensure_userdata_quota(dir / "e", dir / "e/big.bin", 20 * KB, data));
    // big.bin was never written: the count says 30 KiB, the folder holds 10.
    EXPECT_TRUE(ensure_userdata_quota(dir / "e", dir / "e/other.bin", 20 * KB, data));
}

TEST(StorageQuota, TempEvictsOldestAndDeletesATargetThatCannotFit)
{
    testing::TempDir dir;
    auto const temp = limits(100 * KB, 0, 0, 0);
    put(dir, "t/a", 30 * KB, 1);
    put(dir, "t/b", 30 * KB, 2);
    put(dir, "t/c", 30 * KB, 3);
    put(dir, "t/.download-staging/s", 90 * KB, 0);

    // 90 KB + 15 KB: a small write evicts down to 80 %.
    EXPECT_TRUE(ensure_temp_quota(dir / "t", dir / "t/new", 15 * KB, temp));
    EXPECT_FALSE(exists(dir, "t/a"));
    EXPECT_TRUE(exists(dir, "t/b"));
    EXPECT_TRUE(exists(dir, "t/.download-staging/s")) << "the staging area is neither counted nor deleted";

    // 60 KB + 45 KB: a write of over a fifth of the quota evicts only down to the limit.
    put(dir, "t/d", 0, 4);
    EXPECT_TRUE(ensure_temp_quota(dir / "t", dir / "t/big", 45 * KB, temp));
    EXPECT_FALSE(exists(dir, "t/b"));
    EXPECT_TRUE(exists(dir, "t/c"));

    // The target itself is never evicted; when the write still does not fit it is deleted.
    put(dir, "t/target", 10 * KB, 0);
    EXPECT_EQ(ensure_temp_quota(dir / "t", dir / "t/target", 101 * KB, temp),
        std::unexpected(StorageQuotaError::TempQuotaExceeded));
    EXPECT_FALSE(exists(dir, "t/target"));
}

TEST(StorageQuota, AppStorageTrimsEveryCacheThenEvictsAcrossAppsLeastRecentlyUsedFirst)
{
    testing::TempDir dir;
    // Two mini-apps; userdata counts but is never deleted; temp does not count.
    put(dir, "userdata/a/data.bin", 40 * KB);
    put(dir, "usercache/a/a1.bin", 20 * KB, 50);
    put(dir, "usercache/b/b1.bin", 20 * KB, 10);
    put(dir, "usercache/b/b2.bin", 20 * KB, 60);
    put(dir, "temp/a/huge.bin", 500 * KB);
    auto const lims = limits(0, 1000 * KB, 0, 110 * KB);

    // 100 KB + 15 KB: only b1 (least recently used across both apps) must go.
    EXPECT_TRUE(ensure_app_storage_quota(dir / "userdata/a", dir / "usercache/a", dir / "usercache/a/new.bin", 15 * KB, lims));
    EXPECT_FALSE(exists(dir, "usercache/b/b1.bin"));
    EXPECT_TRUE(exists(dir, "usercache/a/a1.bin"));
    EXPECT_TRUE(exists(dir, "usercache/b/b2.bin"));

    // Preserved files stay; with nothing else left the check fails.
    EXPECT_EQ(ensure_app_storage_quota_preserving_many(dir / "userdata/a", dir / "usercache/a",
                  dir / "usercache/a/new.bin", 60 * KB, { dir / "usercache/b/b2.bin" }, lims),
        std::unexpected(StorageQuotaError::AppStorageQuotaExceeded));
    EXPECT_FALSE(exists(dir, "usercache/a/a1.bin"));
    EXPECT_TRUE(exists(dir, "usercache/b/b2.bin"));
    EXPECT_TRUE(exists(dir, "userdata/a/data.bin"));
}

TEST(StorageQuota, FreeingBytesStopsOnceEnoughIsFreed)
{
    testing::TempDir dir;
    put(dir, "root/a/1", 10 * KB, 1);
    put(dir, "root/b/2", 10 * KB, 2);
    put(dir, "root/a/3", 10 * KB, 3);
    put(dir, "root/loose", 10 * KB, 0);
    cleanup_cache_to_free_bytes(dir / "root", 15 * KB, {});
    EXPECT_FALSE(exists(dir, "root/a/1"));
    EXPECT_FALSE(exists(dir, "root/b/2"));
    EXPECT_TRUE(exists(dir, "root/a/3"));
    EXPECT_TRUE(exists(dir, "root/loose")) << "files directly in the root are no cache";
    EXPECT_TRUE(fs::is_directory(dir / "root/b"));
}

}
}
