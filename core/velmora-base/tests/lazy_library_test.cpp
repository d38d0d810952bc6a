// The libraries opened on first use: nothing is opened before a call, and a call with variable
// arguments reaches the library with each argument of the type its option names.

#include <velmora/base/files/lazy_library.h>
#include <velmora/testing/temp_dir.h>

#include <archive.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace lazy = velmora::base::lazy;

namespace {

constexpr lazy::Library CURL_LIBRARY { "libcurl.so.4" };

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}

TEST(LazyLibrary, ALibraryIsOpenedByItsFirstCallAndNotBefore)
{
    EXPECT_FALSE(lazy::is_open(CURL_LIBRARY));
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_TRUE(lazy::is_open(CURL_LIBRARY));
    curl_easy_cleanup(easy);
}

TEST(LazyLibrary, OptionsOfEveryArgumentTypeReachTheLibrary)
{
    // A folder of the test's own: another run at the same moment must not remove its file.
    velmora::testing::TempDir dir("velmora-lazy-library");
    auto const path = dir / "twelve.txt";
    std::ofstream(path) << "twelve bytes";
    std::string const url = "file://" + path.string();

    struct Case {
        char const* name;
        bool no_body;          // a long
        curl_off_t resume_at;  // an off_t
        CURLcode code;
        char const* body;
    };
    for (auto const& c : { Case { "whole", false, 0, CURLE_OK, "twelve bytes" }, Case { "no body", true, 0, CURLE_OK, "" },
             Case { "resumed", false, 7, CURLE_OK, "bytes" } }) {
        CURL* easy = curl_easy_init();
        ASSERT_NE(easy, nullptr);
        std::string body;
        int marker = 0;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &marker);
        curl_easy_setopt(easy, CURLOPT_NOBODY, c.no_body ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, c.resume_at);
        EXPECT_EQ(curl_easy_perform(easy), c.code) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
        void* back = nullptr;
        EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &back), CURLE_OK);
        EXPECT_EQ(back, &marker) << c.name;
        curl_easy_cleanup(easy);
    }
}

TEST(LazyLibrary, AFormattedErrorReachesTheLibraryAsItsText)
{
    struct archive* reader = archive_read_new();
    ASSERT_NE(reader, nullptr);
    archive_set_error(reader, 22, "entry %s is %d bytes too large", "a/b", 17);
    EXPECT_STREQ(archive_error_string(reader), "entry a/b is 17 bytes too large");
    EXPECT_EQ(archive_errno(reader), 22);
    archive_read_free(reader);
}
