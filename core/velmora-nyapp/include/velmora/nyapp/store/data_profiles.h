#pragma once

// Data profiles: an app's storage and folders can be placed under a profile root of their own
// instead of the default locations derived from its install fingermark. Profile roots used by
// tests live in the "test-profiles" folder, which every start-up sweeps clean of whatever no
// registered root still uses.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::nyapp {

// The locations an app uses below a profile root R.
struct ProfilePaths {
    std::filesystem::path storage_file; // R/storage + the key-value store's extension
    std::filesystem::path userdata;     // R/userdata
    std::filesystem::path usercache;    // R/usercache
    std::filesystem::path temp;         // R/temp

    static ProfilePaths under(std::filesystem::path const& root);

    friend bool operator==(ProfilePaths const&, ProfilePaths const&) = default;
};

// App id -> profile root. Safe for any number of threads; a lookup locks only the shard that
// holds its key.
class ProfileOverrides {
public:
    ProfileOverrides() = default;
    ProfileOverrides(ProfileOverrides const&) = delete;
    ProfileOverrides& operator=(ProfileOverrides const&) = delete;

    // Inserts or replaces the app's root.
    void insert(std::string appid, std::filesystem::path root);
    // The app's root, or nothing.
    std::optional<std::filesystem::path> get(std::string_view appid) const;
    // Removes the app's root; whether there was one.
    bool remove(std::string_view appid);
    // A snapshot of every registered root.
    std::vector<std::filesystem::path> roots() const;

private:
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<std::string, std::filesystem::path> roots;
    };
    static constexpr std::size_t SHARDS = 16;
    Shard& shard_for(std::string_view appid) const;

    mutable std::array<Shard, SHARDS> m_shards;
};

// The process-wide map, created empty on first use. Nothing in the host registers roots; a
// harness that wants an app under a profile root registers it before the runtime starts.
ProfileOverrides& overrides();

// <data dir>/velmora/test-profiles
std::filesystem::path test_profiles_dir(std::filesystem::path const& data_dir);

// Deletes every entry of the test-profile folder below `data_dir` that no root registered in
// `roots` lies at or below. A folder that cannot be listed is no error; an entry that cannot
// be deleted is logged ("failed to sweep test profile {}: {}") and kept.
void sweep_test_profiles(std::filesystem::path const& data_dir, ProfileOverrides const& roots);
// The same with the process-wide map: run at start-up, just before the metadata database opens.
void sweep_test_profiles(std::filesystem::path const& data_dir);

}
