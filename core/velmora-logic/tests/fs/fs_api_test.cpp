// ny.fs, NyFile and ny.getStorage as a mini-app's logic uses them.

#include "fs_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;

class FileApi : public MiniAppFilesTest {
protected:
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // also covers its existence.
    std::string read(stdfs::path const& path) const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lists files and folders at every depth, relative to userdata. The names are sorted because a
    // directory is walked in no defined order. Links to folders are listed but not entered.
    std::vector<std::string> userdata_names() const
    {
        std::vector<std::string> out;
        for (auto const& entry : stdfs::recursive_directory_iterator(userdata()))
            out.push_back(entry.path().lexically_relative(userdata()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FileApi, ALogicWritesReadsListsRenamesAndRemovesItsFiles)
{
    // The encoding name is trimmed, and "aGk=" decodes to "hi". The path of a NyFile is trimmed
    // for access too, yet file.path returns it exactly as given, blanks included. b.bin is renamed
    // away before the listing, which is why "notes" shows two entries and not three.
    EXPECT_EQ(run(R"(
        await ny.fs.write("notes/a.txt", "hello");
        await ny.fs.write("ny://userdata/notes/b.bin", new Uint8Array([1, 2, 3]));
        await ny.fs.write("notes/c.txt", "aGk=", { encoding: " base64 " });
        await ny.fs.mkdir("deep/x/y", { recursive: true });
        await ny.fs.copy("notes/a.txt", "ny://usercache/copy.txt");
        await ny.fs.rename("notes/b.bin", "deep/x/y/b.bin");
        const listed = (await ny.fs.readDir("notes")).map((e) => [e.name, e.isFile, e.isDirectory, e.isSymlink]).sort();
        const stat = await ny.fs.stat("deep/x/y/b.bin");
        const file = ny.fs.file("  notes/c.txt  ");
        const results = [listed, [stat.isFile, stat.size, typeof stat.lastModifiedTime], await file.text(), file.path,
            await ny.fs.file("ny://usercache/copy.txt").text(), Array.from(await ny.fs.file("deep/x/y/b.bin").bytes()),
            await ny.fs.file("notes/a.txt").base64(), await ny.fs.exists("notes/b.bin")];
        await ny.fs.remove("notes/a.txt");
        await ny.fs.remove("deep", { recursive: true });
        results.push(await ny.fs.exists("deep"), await ny.fs.file("notes/a.txt").exists());
        return results;
    )"),
        json::Value::parse(R"([[["a.txt", true, false, false], ["c.txt", true, false, false]],
            [true, 3, "number"], "hi", "  notes/c.txt  ", "hello", [1, 2, 3], "aGVsbG8=", false, false, false])"));
    EXPECT_EQ(userdata_names(), (std::vector<std::string> { "notes", "notes/c.txt" }));
    EXPECT_EQ(read(usercache() / "copy.txt"), "hello");
}

TEST_F(FileApi, WritesNeverLeaveTheAppsStorageOrFollowLinks)
{
    // The target folder lies beside the app's storage in the same temporary directory, so a write
    // that got through a link would be found there.
    auto const outside = m_dir.path() / "outside";
    stdfs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    // Links to a folder and to a file are told apart on purpose, since a link in the middle of a
    // path and a link at its end meet different rules.
    stdfs::create_directory_symlink(outside, userdata() / "link");
    stdfs::create_symlink(outside / "secret.txt", userdata() / "secret-link");
    stdfs::create_directory_symlink(outside, usercache() / "link");

    struct Case {
        std::string call;
        json::Value outcome;
    };
    auto const through = "must not pass through a symlink";
    // A link in the middle of a path is refused as passing through a symlink. A link at the end is
    // not followed: reading, copying or listing it fails because the link is itself neither a file
    // nor a directory. exists never rejects here; it says false for a path that would be refused
    // and true for 'secret-link', as the link itself is there.
    std::vector<Case> const cases = {
        { "ny.fs.write('../escape.txt', 'x')", failure("E_INVALID_ARG", 1002, "fs.write path must not contain empty, '.' or '..' segments") },
        { "ny.fs.write('/tmp/escape.txt', 'x')", failure("E_INVALID_ARG", 1002, "fs.write path must be a clean relative path or supported ny:// URI") },
        { "ny.fs.write('a\\u0000b', 'x')", failure("E_INVALID_ARG", 1002, "fs.write path must not contain control characters") },
        { "ny.fs.write('link/new.txt', 'x')", failure("E_INVALID_ARG", 1002, std::string("fs.write path ") + through) },
        { "ny.fs.file('link/secret.txt').text()", failure("E_INVALID_ARG", 1002, std::string("NyFile.text path ") + through) },
        { "ny.fs.file('secret-link').text()", failure("E_INVALID_ARG", 1002, "NyFile.text path must reference a file") },
        { "ny.fs.copy('secret-link', 'copy.txt')", failure("E_INVALID_ARG", 1002, "fs.copy source must reference a file") },
        { "ny.fs.copy('link/secret.txt', 'copy.txt')", failure("E_INVALID_ARG", 1002, std::string("fs.copy source ") + through) },
        { "ny.fs.rename('link/secret.txt', 'moved.txt')", failure("E_INVALID_ARG", 1002, std::string("fs.rename source ") + through) },
        { "ny.fs.remove('link/secret.txt')", failure("E_INVALID_ARG", 1002, std::string("fs.remove path ") + through) },
        // A ny:// reference gets the same answers as the relative path it names.
        { "ny.fs.file('ny://userdata/link/secret.txt').text()", failure("E_INVALID_ARG", 1002, std::string("NyFile.text path ") + through) },
        { "ny.fs.file('ny://userdata/secret-link').text()", failure("E_INVALID_ARG", 1002, "NyFile.text path must reference a file") },
        { "ny.fs.stat('ny://usercache/link/secret.txt')", failure("E_INVALID_ARG", 1002, std::string("fs.stat path ") + through) },
        { "ny.fs.write('ny://usercache/link/new.txt', 'x')", failure("E_INVALID_ARG", 1002, std::string("fs.write path ") + through) },
        { "ny.fs.copy('ny://userdata/link/secret.txt', 'copy.txt')", failure("E_INVALID_ARG", 1002, std::string("fs.copy source ") + through) },
        { "ny.fs.mkdir('ny://userdata')", failure("E_INVALID_ARG", 1002, "fs.mkdir path must reference a path under ny://userdata") },
        { "ny.fs.readDir('link')", failure("E_INVALID_ARG", 1002, "fs.readDir path must reference a directory") },
        { "ny.fs.exists('link/secret.txt')", false },
        { "ny.fs.exists('../x')", false },
        { "ny.fs.exists('secret-link')", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        // Each call is awaited in a script of its own, so one rejection does not end the others.
        EXPECT_EQ(run("return await " + c.call + ";"), c.outcome);
    }
    // Overwriting a link replaces the link itself; its target is untouched.
    EXPECT_EQ(run("await ny.fs.write('secret-link', 'mine', { overwrite: true });"), json::Value());
    // A write through the link would have changed this content to "mine".
    EXPECT_EQ(read(outside / "secret.txt"), "secret");
    EXPECT_EQ(read(userdata() / "secret-link"), "mine");
    EXPECT_FALSE(stdfs::is_symlink(userdata() / "secret-link"));
    // Removing a link removes the link.
    EXPECT_EQ(run("await ny.fs.remove('link');"), json::Value());
    // A remove that followed the link would have emptied the folder outside.
    EXPECT_TRUE(stdfs::exists(outside / "secret.txt"));
    EXPECT_EQ(stdfs::directory_iterator(outside)->path().filename(), "secret.txt");
}

// Covers what happens when the destination exists, how string data is decoded, and which system
// errors are passed on in the message. A string may carry an encoding; buffers may not, even when
// the encoding given is empty.
TEST_F(FileApi, OverwriteEncodingAndDataRules)
{
    stdfs::create_directories(userdata() / "dir");
    std::ofstream(userdata() / "dir" / "full") << "content";
    struct Case {
        std::string body;
        json::Value outcome;
    };
    // The entries share one context and one folder, so their order matters: r1.txt is written by
    // one, survives two refused renames, and is moved onto dir/full by a later one, whose "r" the
    // final copies then read. Renaming same.txt to itself succeeds although no such file was ever
    // made, so equal paths are settled before the source is looked up. The 'view.bin' entry writes
    // four bytes of a sixteen-byte buffer starting at offset 4, hence 4 to 7.
    std::vector<Case> const cases = {
        { "await ny.fs.write('x.txt', 'one'); return await ny.fs.write('x.txt', 'two');",
            failure("E_INVALID_ARG", 1002, "fs.write destination already exists") },
        { "await ny.fs.write('x.txt', 'two', { overwrite: true }); return await ny.fs.file('x.txt').text();", "two" },
        { "return await ny.fs.write('dir', 'x', { overwrite: true });",
            failure("E_INTERNAL", 1005, "fs.write failed: destination is a directory") },
        { "return await ny.fs.write('e.txt', 'x', { encoding: 'BASE64' });",
            failure("E_INVALID_ARG", 1002, "fs.write encoding must be utf8 or base64") },
        { "return await ny.fs.write('e.txt', new ArrayBuffer(2), { encoding: '' });",
            failure("E_INVALID_ARG", 1002, "fs.write encoding is only valid for string data") },
        { "return await ny.fs.write('e.txt', 'a=b=', { encoding: 'base64' });",
            failure("E_INVALID_ARG", 1002, "fs.write invalid base64 data: Invalid symbol 98, offset 2.") },
        { "return await ny.fs.write('e.txt', 'aGk', { encoding: 'base64' });",
            failure("E_INVALID_ARG", 1002, "fs.write invalid base64 data: Invalid padding") },
        { "return await ny.fs.write('e.txt', 'aGl=', { encoding: 'base64' });",
            failure("E_INVALID_ARG", 1002, "fs.write invalid base64 data: Invalid last symbol 108, offset 2.") },
        { "return await ny.fs.write('e.txt', 42);",
            failure("E_INVALID_ARG", 1002, "fs.write data must be string, ArrayBuffer, or TypedArray") },
        { "const b = new Uint8Array(16).map((_, i) => i); await ny.fs.write('view.bin', new Uint8Array(b.buffer, 4, 4));"
          "return Array.from(await ny.fs.file('view.bin').bytes());", json::Value::parse("[4, 5, 6, 7]") },
        { "await ny.fs.write('empty.txt', ''); const f = ny.fs.file('empty.txt');"
          "return [await f.text(), await f.base64(), (await f.bytes()).length, (await f.arrayBuffer()).byteLength];",
            json::Value::parse(R"(["", "", 0, 0])") },
        { "return await ny.fs.remove('dir');", failure("E_INTERNAL", 1005, "fs.remove directory failed: Directory not empty (os error 39)") },
        { "return await ny.fs.remove('nothing');", failure("E_NOT_FOUND", 1003, "fs.remove: no such file or directory") },
        { "return await ny.fs.mkdir('a/b/c');", failure("E_INTERNAL", 1005, "fs.mkdir failed: No such file or directory (os error 2)") },
        { "await ny.fs.mkdir('dir'); await ny.fs.mkdir('dir', { recursive: true }); return 'kept';", "kept" },
        { "return await ny.fs.mkdir('dir/full');", failure("E_INTERNAL", 1005, "fs.mkdir failed: File exists (os error 17)") },
        { "await ny.fs.write('r1.txt', 'r'); return await ny.fs.rename('r1.txt', 'dir/full');",
            failure("E_INVALID_ARG", 1002, "fs.rename destination already exists") },
        { "return await ny.fs.rename('r1.txt', 'dir', { overwrite: true });",
            failure("E_INVALID_ARG", 1002, "fs.rename overwrite only supports file destinations") },
        { "return await ny.fs.rename('nothing', 'r2.txt');", failure("E_NOT_FOUND", 1003, "fs.rename source not found") },
        { "return await ny.fs.rename('same.txt', 'ny://userdata/same.txt');", nullptr },
        { "await ny.fs.rename('r1.txt', 'dir/full', { overwrite: true }); return await ny.fs.file('dir/full').text();", "r" },
        { "return await ny.fs.copy('dir/full', 'dir/full');", failure("E_INVALID_ARG", 1002, "fs.copy destination already exists") },
        { "await ny.fs.copy('dir/full', 'dir/full', { overwrite: true }); return await ny.fs.file('dir/full').text();", "r" },
    };
    // In the base64 refusals the symbols are byte values: 98 is 'b', found after a padding sign in
    // "a=b=", and 108 is 'l' in "aGl=". With one padding sign the last symbol has two unused bits
    // that must be zero; 'k' has the value 36, binary 100100, and fits, while 'l' is 37 and does
    // not.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(run(c.body), c.outcome);
    }
    // No temporary file was left behind by any of them.
    for (auto const& name : userdata_names())
        EXPECT_EQ(name.find("velmora-tmp"), std::string::npos) << name;
}

TEST_F(FileApi, ArgumentsAreCheckedAtTheCall)
{
    // The call is not awaited, so an error has to be thrown by the call itself to be caught here.
    // One that arrived as a rejected promise would show up as 'returned'.
    auto thrown = [&](std::string const& call) {
        return eval("(() => { try { " + call + "; return 'returned'; } catch (e) { return [e.name, e.code, e.message]; } })()");
    };
    EXPECT_EQ(thrown("ny.fs.remove()"), json::Value::parse(R"(["TypeError", "E_INVALID_ARG", "1 arguments required, but 0 found"])"));
    EXPECT_EQ(thrown("ny.fs.write('a', 'b', null)"), json::Value::parse(R"(["TypeError", "E_TYPE", "Not JS Object"])"));
    // The first 35 characters are exactly the fixed words with the quoted field name; the rest of
    // the message is not compared.
    EXPECT_EQ(thrown("ny.fs.write('a', 'b', { overwrite: 'yes' })")[2].get<std::string>().substr(0, 35),
        "Failed to convert field 'overwrite'");
    EXPECT_EQ(thrown("ny.fs.mkdir('a', { recursive: 1 })")[2].get<std::string>().substr(0, 35), "Failed to convert field 'recursive'");
    EXPECT_EQ(thrown("ny.fs.file('')"), json::Value::parse(R"(["Error", "E_INVALID_ARG", "Invalid parameter"])"));
    // Reaches the class through the prototype of an existing file and shows that a script cannot
    // build one itself. The raw string needs its own delimiter because the message contains a
    // closing parenthesis followed by a quote.
    EXPECT_EQ(thrown("new (Object.getPrototypeOf(ny.fs.file('a')).constructor)()"),
        json::Value::parse(R"#(["Error", "E_ILLEGAL_CONSTRUCTOR", "Use ny.fs.file(path)"])#"));
    // A method taken from a NyFile and called on another object must be refused before it reads
    // any state from that object.
    EXPECT_EQ(thrown("ny.fs.file('a').text.call({})")[0], "TypeError");
    // exists stays lenient even about a missing path and answers false.
    EXPECT_EQ(run("return await ny.fs.exists(undefined);"), false);
}

// Names that differ only in lone surrogates would both become U+FFFD and reach one file: they
// are refused, while a proper pair is a character like any other.
TEST_F(FileApi, NamesWithLoneSurrogatesAreRefused)
{
    // The field differs by role: a copy names its destination, the calls with a single path name
    // "path".
    auto const refused = [](std::string_view api, std::string_view field) {
        return failure("E_INVALID_ARG", 1002, fmt::format("{} {} must not contain lone surrogates", api, field));
    };
    // The doubled backslash leaves the escape to the script, so the surrogate is created there.
    // D800 is a high half without its partner, and DC00 in the next call a low one.
    EXPECT_EQ(run("await ny.fs.write('a\\uD800.txt', 'one');"), refused("fs.write", "path"));
    EXPECT_EQ(run("await ny.fs.write('a\\uDC00.txt', 'two');"), refused("fs.write", "path"));
    EXPECT_EQ(run("await ny.fs.write('ok.txt', 'x'); await ny.fs.copy('ok.txt', 'b\\uDBFF');"), refused("fs.copy", "destination"));
    EXPECT_EQ(run("await ny.fs.mkdir('d\\uDFFF');"), refused("fs.mkdir", "path"));
    // file() gives no promise, but the script run here reports an error it throws in the same form
    // as a rejection.
    EXPECT_EQ(run("return ny.fs.file('\\uD800x').path;"), refused("fs.file", "path"));
    // D83D and DE00 together make the single character U+1F600, which is the name found on disk
    // below.
    EXPECT_EQ(run("await ny.fs.write('smile\\uD83D\\uDE00.txt', 'pair'); return await ny.fs.file('smile\\uD83D\\uDE00.txt').text();"),
        "pair");
    // The source of the refused copy is still there, and none of the refused names left anything
    // behind, not even under a replacement character.
    EXPECT_EQ(userdata_names(), (std::vector<std::string> { "ok.txt", "smile\U0001F600.txt" }));
}

TEST_F(FileApi, NyFileReadsUpToSixteenMebibytesAsUtf8OrJson)
{
    // Creates an empty file and then sets its length, so the big files need no content to be
    // written; the added part reads as zeros.
    auto const sized = [&](std::string const& name, std::uintmax_t size) {
        std::ofstream(userdata() / name).close();
        stdfs::resize_file(userdata() / name, size);
    };
    // The limit is inclusive: 16777216 bytes are read, and a single byte more is refused.
    sized("limit.bin", 16 * 1024 * 1024);
    sized("over.bin", 16 * 1024 * 1024 + 1);
    // C3 announces a two-byte character, but 28 cannot continue it, so one byte is invalid at
    // index 0.
    std::ofstream(userdata() / "bad.txt") << "\xC3\x28";
    // E2 82 are the first two bytes of a three-byte character that ends too soon. This is reported
    // as incomplete, not invalid, and from index 1, after the 'a'.
    std::ofstream(userdata() / "cut.txt") << "a\xE2\x82";
    std::ofstream(userdata() / "data.json") << R"({"a": [1, 2]})";
    std::ofstream(userdata() / "not.json") << "{oops";
    EXPECT_EQ(run("return (await ny.fs.file('limit.bin').bytes()).length;"), 16 * 1024 * 1024);
    EXPECT_EQ(run("return await ny.fs.file('over.bin').bytes();"),
        failure("E_INVALID_ARG", 1002, "NyFile.bytes file exceeds the 16 MiB limit"));
    EXPECT_EQ(run("return await ny.fs.file('bad.txt').text();"),
        failure("E_INVALID_ARG", 1002, "NyFile.text invalid utf8 data: invalid utf-8 sequence of 1 bytes from index 0"));
    // The text is checked as UTF-8 before it is parsed, so broken bytes give the encoding error
    // and not a SyntaxError.
    EXPECT_EQ(run("return await ny.fs.file('cut.txt').json();"),
        failure("E_INVALID_ARG", 1002, "NyFile.json invalid utf8 data: incomplete utf-8 byte sequence from index 1"));
    EXPECT_EQ(run("return await ny.fs.file('data.json').json();"), json::Value::parse(R"({"a": [1, 2]})"));
    // Malformed JSON keeps the script's own error kind instead of one of the API's codes.
    EXPECT_EQ(run("return await ny.fs.file('not.json').json();")["error"][0], "SyntaxError");
    EXPECT_EQ(run("return await ny.fs.file('missing.txt').text();"),
        failure("E_NOT_FOUND", 1003, "NyFile.text: no such file or directory"));
    EXPECT_EQ(run("return await ny.fs.file('ny://userdata').text();"),
        failure("E_INVALID_ARG", 1002, "NyFile.text path must reference a file"));
}

TEST_F(FileApi, AKeptNyFileOutlivesItsAppOnlyByItsPath)
{
    std::ofstream(userdata() / "a.txt") << "a";
    // Kept on globalThis so that the object stays reachable from the script after the app is gone.
    ASSERT_TRUE(m_context->evaluate("globalThis.kept = ny.fs.file('a.txt');"));
    EXPECT_EQ(run("return await kept.text();"), "a");
    // The context goes on running without the app. A kept file must notice this and reject, since
    // reading needs the app's storage, whereas its path is held by the object.
    m_app.reset();
    EXPECT_EQ(run("return await kept.text();"), failure("E_INTERNAL", 1005, "NyFile owner NyApp has been released"));
    EXPECT_EQ(eval("kept.path"), "a.txt");
}

// Listing a large folder makes tens of thousands of entries, enough for the collector to run
// while they are made: every entry must still be there, once, at the end.
TEST_F(FileApi, ReadingALargeFolderListsEveryEntryOnce)
{
    // The script below contains the same number as a literal, because the raw string is not
    // formatted; the two must be changed together.
    constexpr int COUNT = 20000;
    stdfs::create_directories(userdata() / "many");
    for (int i = 0; i < COUNT; ++i)
        std::ofstream(userdata() / "many" / fmt::format("f{}", i));
    // The three numbers separate the possible faults: a doubled entry makes the list longer than
    // the set, and a lost one raises the count of missing names.
    EXPECT_EQ(run(R"(
        const names = (await ny.fs.readDir("many")).map((e) => e.name);
        const distinct = new Set(names);
        let missing = 0;
        for (let i = 0; i < 20000; ++i)
            if (!distinct.has("f" + i))
                ++missing;
        return [names.length, distinct.size, missing];
    )"),
        json::Value::array({ COUNT, COUNT, 0 }));
}

TEST_F(FileApi, UsercacheReadsCountAsUse)
{
    stdfs::path const file = usercache() / "old.bin";
    std::ofstream(file) << "x";
    // The first entry is the access time and the second the modification time. Both are set to
    // 1000 seconds after the epoch, so any fresh time is clearly later.
    timespec times[2] = { { 1000, 0 }, { 1000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(run("return await ny.fs.file('ny://usercache/old.bin').text();"), "x");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The read moves the access time forward and must leave the modification time alone; updating
    // both would fail the next check.
    EXPECT_GT(after.st_atim.tv_sec, 1000);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
}

// A name as long as the system allows is written, copied and read like any other (the write
// goes through a temporary name beside it); a longer one is the caller's mistake.
TEST_F(FileApi, NamesUpToTheSystemsLimitAreWritten)
{
    // The limit of 255 counts bytes, not characters. Four characters of each name are the ".txt",
    // so "a" repeated 251 times gives exactly 255. The accented letter takes two bytes: 125 of
    // them and the ending make 254 bytes, but the script sees a length of 129, hence "x129". The
    // name of 256 bytes is refused with E_INVALID_ARG.
    EXPECT_EQ(run(R"(
        await ny.fs.mkdir("copies");
        const names = [240, 250, 255].map((n) => "a".repeat(n - 4) + ".txt");
        names.push("\u00e9".repeat(125) + ".txt");
        const read = [];
        for (const name of names) {
            await ny.fs.write(name, "x" + name.length);
            await ny.fs.copy(name, "copies/" + name);
            read.push(await ny.fs.file(name).text(), await ny.fs.file("copies/" + name).text());
        }
        let longer;
        try { await ny.fs.write("a".repeat(256), "x"); longer = "written"; } catch (e) { longer = e.code; }
        return [read, longer];
    )"),
        json::Value::parse(R"([["x240", "x240", "x250", "x250", "x255", "x255", "x129", "x129"], "E_INVALID_ARG"])"));
    // Four files, the folder "copies" and the four copies in it make nine.
    EXPECT_EQ(userdata_names().size(), 9u) << "no temporary file is left";
}

TEST_F(FileApi, StorageIsOneObjectPerContextAndKeepsItsDataAcrossLaunches)
{
    // The mark is set on one result of getStorage and read from another, which shows they are the
    // same object. For a missing key the result is null and the decoder is not called, or its
    // error would end the script. Lists come sorted whatever the order of writing, and a prefix
    // without matches gives an empty array.
    EXPECT_EQ(run(R"(
        const s = ny.getStorage();
        s.mark = "same";
        await s.set("user:b", 2);
        await s.set("user:a", JSON.stringify({ n: 1 }));
        await s.set("other", "x");
        return [ny.getStorage().mark, await s.get("missing", () => { throw new Error("called"); }),
            await s.get("user:a", JSON.parse), await s.list(), await s.list("user:"),
            Array.isArray(await s.list("none:")), await s.get("user:b")];
    )"),
        json::Value::parse(R"(["same", null, {"n": 1}, ["other", "user:a", "user:b"], ["user:a", "user:b"], true, 2])"));
    // An error thrown by the decoder rejects the get with its own message.
    EXPECT_EQ(run("return await ny.getStorage().get('user:b', () => { throw new Error('decoder failed'); });")["error"][2],
        "decoder failed");
    // A decoder of null is not the same as none: it is refused by the call itself, as the script
    // does not await anything.
    EXPECT_EQ(eval("(() => { try { ny.getStorage().get('k', null); return 'returned'; } catch (e) { return e.name; } })()"),
        "TypeError");

    // The next launch (a new context of the same app) sees the data; the old object is closed.
    ASSERT_TRUE(m_context->evaluate("globalThis.old = ny.getStorage();"));
    // The first context is ended before the next is made, as between two launches, so the data has
    // to come from the app's storage and not from a live object.
    m_context->shutdown();
    auto next = new_context();
    ASSERT_TRUE(next && bind(*next, m_app));
    // The same three keys show that the data belongs to the app, which both contexts share, and
    // not to the context that wrote it.
    EXPECT_EQ(run_in(*next, "return await ny.getStorage().list();"), json::Value::parse(R"(["other", "user:a", "user:b"])"));
    EXPECT_TRUE(stdfs::exists(m_app->storage_path()));
}

}
}
