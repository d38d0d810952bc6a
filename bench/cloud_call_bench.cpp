// Cloud function round trips against the loopback cloud service, measured against the floor for
// that work: a raw libcurl POST (the same headers and body) to the same function endpoint on one
// easy handle kept from call to call, which keeps its connection open for the next call, as the
// project keeps its connections. A looser floor, a fresh easy handle (and so a new connection)
// for every call, is printed on a line of its own. The call side is the whole call a mini-app's
// logic makes below the script engine: the tenant session, the cached discovery, the attempt
// and the reading of its answer.
//
// All run in the same process, in interleaved rounds of many calls; reported are the median
// round trip of each and their ratio (1 is as fast as the floor).
//
// Usage: cloud_call_bench [rounds [calls per round]]

#include "cloud_fixture.h"
#include "bench_measure.h"

#include <velmora/cloud/functions.h>
#include <velmora/cloud/state.h>
#include <velmora/testing/cloud_test_server.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace velmora::bench;
using namespace velmora::cloud;

constexpr auto PAYLOAD = R"({"n":42.0,"text":"a small payload"})";

// A raw POST of the call on `curl`, whose headers `headers` holds; answers its time.
double raw_post_us(CURL* curl, curl_slist* headers, std::string const& url)
{
    auto const start = Clock::now();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, PAYLOAD);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto const ok = curl_easy_perform(curl) == CURLE_OK;
    if (!ok || body.find("\"ok\":true") == std::string::npos)
        std::fprintf(stderr, "raw call failed: %s\n", body.c_str());
    return ms_since(start) * 1000.0;
}

curl_slist* call_headers(std::string const& token)
{
    curl_slist* headers = nullptr;
    for (auto const* line : { "content-type: application/json", "accept: application/json", "x-function-name: echo",
             "x-velmora-id: velmora.test", "x-orbane-worker-id: app.home", "x-deadline-ms: 30000" })
        headers = curl_slist_append(headers, line);
    return curl_slist_append(headers, ("authorization: Bearer " + token).c_str());
}

// The loose floor: a fresh handle, its header list made for the call, and a new connection.
double fresh_call_us(std::string const& url, std::string const& token)
{
    auto const start = Clock::now();
    CURL* curl = curl_easy_init();
    curl_slist* headers = call_headers(token);
    raw_post_us(curl, headers, url);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ms_since(start) * 1000.0;
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    int const calls = argc > 2 ? std::atoi(argv[2]) : 200;
    velmora::testing::CloudTestServer server;
    server.set_interactive(false);
    auto host = std::make_shared<cloud_test::MemoryHost>();
    auto const ctx = cloud_test::context_for(host, server.base_url());
    CloudOptions options;
    options.device_poll_interval = std::chrono::milliseconds(5);
    auto state = CloudState::create(options);
    auto tenant = state.login(ctx, {});
    if (!tenant) {
        std::fprintf(stderr, "sign-in failed: %s\n", tenant.error().text().c_str());
        return 1;
    }
    auto const url = server.base_url() + "/api/v1/functions/_orbane/invoke";
    CURL* kept = curl_easy_init();
    curl_slist* kept_headers = call_headers(tenant->access_token);
    std::vector<double> ours, floor, loose;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> a, b, c;
        for (int i = 0; i < calls; ++i) {
            auto const start = Clock::now();
            auto value = functions::invoke_for_ctx(state, ctx, "echo", PAYLOAD, functions::EntryOptions {});
            a.push_back(ms_since(start) * 1000.0);
            if (!value)
                std::fprintf(stderr, "call failed: %s\n", value.error().text().c_str());
            b.push_back(raw_post_us(kept, kept_headers, url));
            c.push_back(fresh_call_us(url, tenant->access_token));
        }
        ours.push_back(median(a));
        floor.push_back(median(b));
        loose.push_back(median(c));
    }
    curl_slist_free_all(kept_headers);
    curl_easy_cleanup(kept);
    auto const call = median(ours);
    auto const raw = median(floor);
    std::printf("cloud call p50 %.1f us, raw libcurl POST on a kept handle p50 %.1f us, ratio %s\n", call, raw,
        judged(call / raw, at_most(1.15)).c_str());
    std::printf("  loose floor, raw libcurl POST on a fresh handle and connection: p50 %.1f us, ratio %.2fx\n", median(loose),
        call / median(loose));
    return 0;
}
