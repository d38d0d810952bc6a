/*
 * Checks the credential store through its file: what is written, when it is written, and which
 * contents are refused. Each test makes its own temporary directory, drives a FileStore on a path
 * in it, and compares the file's bytes as well as the returned values. MemoryStore is held to the
 * same serial number rules. The tests read and plant file contents directly, so a change to the
 * JSON layout shows up here.
 */
#include <airkan/store.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace airkan;
using namespace airkan::store;

namespace {

// mkdtemp replaces the X characters inside p and returns a pointer into it, so p must be a
// writable string; path keeps its own copy. The destructor removes the directory with all that the
// test left in it.
struct Dir {
    std::filesystem::path path;
    Dir()
    {
        std::string p = (std::filesystem::temp_directory_path() / "airkan-store-XXXXXX").string();
        path = ::mkdtemp(p.data());
    }
    ~Dir() { std::filesystem::remove_all(path); }
};

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string slurp(std::filesystem::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the store sees the full contents
// on the next line. Earlier contents are replaced.
void spit(std::filesystem::path const& p, std::string const& s) { std::ofstream(p, std::ios::binary) << s; }

constexpr Ipv4 TV20 { 192, 168, 1, 20 };
constexpr Ipv4 TV100 { 192, 168, 1, 100 };

Credentials sample()
{
    // Filled by position, so the order of the members in Credentials matters here: neighbours of
    // the same type could be swapped without a compile error.
    return { "airkan-0123456789abcdef", "TVKEY$", std::string("tv-1"), std::string("CLIENT$$"), std::nullopt, 200 };
}

TEST(AirkanStore, ClientIdCreatesTheFileOnce)
{
    Dir dir;
    FileStore store(dir.path / "state/airkan.json");
    // Loading from a missing file is no error and does not create it; the first client_id does,
    // together with the parent directory.
    EXPECT_EQ(*store.load(TV20), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "state/airkan.json"));
    auto id = store.client_id();
    ASSERT_TRUE(id);
    // Seven characters for "airkan-" and sixteen after it.
    EXPECT_EQ(id->size(), 23u);
    EXPECT_TRUE(id->starts_with("airkan-"));
    auto text = slurp(dir.path / "state/airkan.json");
    EXPECT_EQ(text, "{\n  \"client_id\": \"" + *id + "\",\n  \"devices\": {}\n}");
    struct stat st;
    ::stat((dir.path / "state/airkan.json").c_str(), &st);
    // The mask leaves the permission bits: only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto mtime = std::filesystem::last_write_time(dir.path / "state/airkan.json");
    EXPECT_EQ(*store.client_id(), *id);
    // An unchanged time shows that asking for an existing id does not write the file again.
    EXPECT_EQ(std::filesystem::last_write_time(dir.path / "state/airkan.json"), mtime);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "state/airkan.json.tmp"));
}

TEST(AirkanStore, SaveLoadListAndOrder)
{
    Dir dir;
    FileStore store(dir.path / "airkan.json");
    ASSERT_TRUE(store.save(TV20, sample()));
    auto other = sample();
    other.tv_device_id = "dev-9";
    ASSERT_TRUE(store.save(TV100, other));
    EXPECT_EQ(*store.load(TV20), sample());
    EXPECT_EQ(*store.load(TV100), other);
    auto text = slurp(dir.path / "airkan.json");
    EXPECT_LT(text.find("192.168.1.100"), text.find("192.168.1.20")) << "members in key text order";
    EXPECT_NE(text.find("\"tv_ip\": \"192.168.1.20\""), std::string::npos);
    auto listed = store.list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).first, TV100);
    auto replaced = sample();
    replaced.device_id = "other";
    // A save replaces the whole entry: the tv_id of the earlier save must not survive when the new
    // credentials have none.
    replaced.tv_id.reset();
    ASSERT_TRUE(store.save(TV20, replaced));
    EXPECT_EQ(*store.load(TV20), replaced);
}

TEST(AirkanStore, SerialsSaturateAndNeedAPairing)
{
    Dir dir;
    FileStore store(dir.path / "airkan.json");
    auto c = sample();
    c.serial_num = 4294967290u;
    ASSERT_TRUE(store.save(TV20, c));
    // A serial goes up by 10 and stops at the largest 32-bit value: 4294967290 + 10 would be
    // 4294967300, so 4294967295 is returned, and again on the next call.
    EXPECT_EQ(*store.next_serial(TV20), 4294967295u);
    EXPECT_EQ(*store.next_serial(TV20), 4294967295u);
    auto none = store.next_serial(TV100);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "no pairing stored for 192.168.1.100 (not paired)");
    MemoryStore memory;
    EXPECT_EQ(memory.next_serial(TV20).error().kind(), error::ErrorKind::NotPaired);
    ASSERT_TRUE(memory.save(TV20, sample()));
    EXPECT_EQ(*memory.next_serial(TV20), 210u);
    EXPECT_EQ(*memory.client_id(), *memory.client_id());
}

TEST(AirkanStore, ReadingRules)
{
    Dir dir;
    auto path = dir.path / "airkan.json";
    FileStore store(path);
    spit(path, R"({"extra":1,"devices":{"192.168.1.20":{"device_id":"d","tv_pubkey_b64":null,"serial_num":5},"not-an-ip":{"device_id":"x","tv_pubkey_b64":"K"}}})");
    // An entry without a television key does not count as a pairing for load and list, yet
    // next_serial still works on it, from 5 to 15. The entry whose name is no address is left out
    // of the list but kept in the file.
    EXPECT_EQ(*store.load(TV20), std::nullopt);
    EXPECT_TRUE(store.list()->empty());
    EXPECT_EQ(*store.next_serial(TV20), 15u);
    auto text = slurp(path);
    EXPECT_EQ(text.find("extra"), std::string::npos) << "unknown members go at the next write";
    EXPECT_NE(text.find("not-an-ip"), std::string::npos);
    auto before = slurp(path);
    // Removing a television that has no entry succeeds and leaves the contents as they were.
    ASSERT_TRUE(store.remove(TV100));
    EXPECT_EQ(slurp(path), before);

    struct Case {
        char const* what;
        std::string text;
    } invalid[] = {
        { "empty", "" },
        { "top-level twice", R"({"devices":{},"devices":{}})" },
        { "no device_id", R"({"devices":{"1.2.3.4":{"tv_pubkey_b64":"K"}}})" },
        { "bad serial", R"({"devices":{"1.2.3.4":{"device_id":"d","serial_num":4294967296}}})" },
        { "null devices", R"({"devices":null})" },
        { "not an object", "[]" },
    };
    for (auto const& c : invalid) {
        spit(path, c.text);
        // client_id would normally write, as none of these texts holds an id, so it is the call
        // that would overwrite a broken file. An empty file is invalid, unlike a missing one.
        auto r = store.client_id();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), error::ErrorKind::Store) << c.what;
        EXPECT_TRUE(r.error().message().starts_with(path.string() + " is not a valid store: ")) << c.what;
        EXPECT_EQ(slurp(path), c.text) << c.what << ": an invalid file is never replaced";
    }
    // A repeated address inside devices is accepted and the last entry wins, whereas a repeated
    // top-level member is refused above.
    spit(path, R"({"devices":{"1.2.3.4":{"device_id":"a","tv_pubkey_b64":"A"},"1.2.3.4":{"device_id":"b","tv_pubkey_b64":"B"}}})");
    EXPECT_EQ(store.load(Ipv4 { 1, 2, 3, 4 })->value().device_id, "b");
}

}
