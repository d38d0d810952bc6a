#pragma once

// One libcurl easy transfer and what its options point at, for every HTTP layer of ours that
// drives libcurl: the handle, the request's header list and the buffer that receives a
// failure's detail live exactly as long as the transfer, and libcurl's process set-up is done
// first. Each caller still sets its own options (time-outs, size bounds, redirects, TLS) on
// get(). Header-only: only code that links libcurl includes it.
//
//   base::curl::Easy easy;
//   if (!easy) ...;
//   curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
//   easy.add_header("accept: application/json");
//   std::string body;
//   easy.collect_body(body);
//   auto const code = easy.perform();

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace velmora::base::curl {

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiFree {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareFree {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's process set-up, once, whichever thread asks first.
inline void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends one line to a list (a header list, a resolve list).
inline void append(SlistPtr& list, char const* line) { list.reset(curl_slist_append(list.release(), line)); }

// A write function that appends what arrives to the std::string its data points at.
inline std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

class Easy {
public:
    // A new handle; none (false) when libcurl cannot make one.
    Easy()
    {
        global_init();
        m_handle.reset(curl_easy_init());
    }
    // The handle's options point into this object, so it stays where it was made.
    Easy(Easy const&) = delete;
    Easy& operator=(Easy const&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    CURL* get() const { return m_handle.get(); }

    // Sends the line ("name: value", "name;" for an empty value, "name:" to drop one of
    // libcurl's) with the request, after the lines added before it.
    void add_header(char const* line)
    {
        append(m_headers, line);
        curl_easy_setopt(get(), CURLOPT_HTTPHEADER, m_headers.get());
    }
    void add_header(std::string const& line) { add_header(line.c_str()); }

    // Keeps libcurl's detail of a failure for error_text().
    void keep_error_detail() { curl_easy_setopt(get(), CURLOPT_ERRORBUFFER, m_error); }
    // The detail libcurl kept of the failure when it kept one, else its description of `code`.
    std::string error_text(CURLcode code) const { return m_error[0] ? m_error : curl_easy_strerror(code); }
    char const* error_detail() const { return m_error; }

    // Collects the whole response body into `body`, with no bound.
    void collect_body(std::string& body)
    {
        curl_easy_setopt(get(), CURLOPT_WRITEFUNCTION, &append_to_string);
        curl_easy_setopt(get(), CURLOPT_WRITEDATA, &body);
    }

    CURLcode perform() { return curl_easy_perform(get()); }
    // The last response's status code, 0 before one arrived.
    long response_code() const
    {
        long status = 0;
        curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

private:
    // NB: declared before the handle, which points at them, so that the handle goes first.
    SlistPtr m_headers;
    char m_error[CURL_ERROR_SIZE] = {};
    EasyPtr m_handle;
};

}
