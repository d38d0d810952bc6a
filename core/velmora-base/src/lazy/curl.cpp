// libcurl, opened on the first transfer. The option setters take one argument whose type the
// option's number says (libcurl's own ranges), so each reads that one and passes it on.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "forward.h"

#include <cstdarg>

namespace {

constexpr velmora::base::lazy::Library LIBCURL { "libcurl.so.4" };

using FunctionPointer = void (*)();

// Shared body of the easy and multi setters. The static pointer inside belongs to the
// instantiation, not to the name passed in: this works because the two callers use different
// option types and so get separate copies. A second function with the same three types would reuse
// the address found for the first. The caller owns the va_list, and exactly one argument is read
// from it.
template<typename Handle, typename Option, typename Result>
Result set_option(char const* name, Handle* handle, Option option, std::va_list arguments)
{
    using Setter = Result (*)(Handle*, Option, ...);
    static auto const real = reinterpret_cast<Setter>(velmora::base::lazy::symbol(LIBCURL, name));
    auto const number = static_cast<long>(option);
    // The tests run upwards, so each needs only the upper bound of its range. CURLOPT_TIMEOUT is
    // 13, below 10000, and is read as a long; CURLOPT_URL is 10002 and falls to the next test. The
    // caller must have passed a real long, such as 30L, because va_arg reads exactly the type
    // named here.
    if (number < CURLOPTTYPE_OBJECTPOINT)
        return real(handle, option, va_arg(arguments, long));
    if (number < CURLOPTTYPE_FUNCTIONPOINT)
        return real(handle, option, va_arg(arguments, void*));
    // CURLOPT_WRITEFUNCTION, 20011, lands here. The generic function type only carries the
    // address; nothing here calls through it.
    if (number < CURLOPTTYPE_OFF_T)
        return real(handle, option, va_arg(arguments, FunctionPointer));
    // curl_off_t is 64 bits wide even where long is 32, so a size such as
    // CURLOPT_INFILESIZE_LARGE, 30115, needs a read of its own type.
    if (number < CURLOPTTYPE_BLOB)
        return real(handle, option, va_arg(arguments, curl_off_t));
    return real(handle, option, va_arg(arguments, void*));
}

}

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    std::va_list arguments;
    va_start(arguments, option);
    // The result is held in a variable so that va_end can run before the return, in the same
    // function as its va_start.
    auto const result = set_option<CURL, CURLoption, CURLcode>("curl_easy_setopt", handle, option, arguments);
    va_end(arguments);
    return result;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* handle, CURLMoption option, ...)
{
    std::va_list arguments;
    va_start(arguments, option);
    auto const result = set_option<CURLM, CURLMoption, CURLMcode>("curl_multi_setopt", handle, option, arguments);
    va_end(arguments);
    return result;
}

// Every piece of information is answered through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    using Getter = CURLcode (*)(CURL*, CURLINFO, ...);
    static auto const real = reinterpret_cast<Getter>(velmora::base::lazy::symbol(LIBCURL, "curl_easy_getinfo"));
    std::va_list arguments;
    va_start(arguments, info);
    // The target may be a long*, a double* or a char**. Only the address is passed on and the
    // library writes through it, so the kind need not be known here.
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, target);
}

// What to share and unshare is an int, the lock functions function pointers, the user's data a
// pointer.
extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...)
{
    using Setter = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);
    static auto const real = reinterpret_cast<Setter>(velmora::base::lazy::symbol(LIBCURL, "curl_share_setopt"));
    std::va_list arguments;
    va_start(arguments, option);
    CURLSHcode result;
    // The share options are numbered one after another without type ranges, so the comparisons in
    // set_option would read them all as long. The type is chosen by name instead.
    switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
        result = real(share, option, va_arg(arguments, int));
        break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
        result = real(share, option, va_arg(arguments, FunctionPointer));
        break;
    // An option number not listed above also comes here, and its value is passed as a pointer for
    // the library to judge.
    default:
        result = real(share, option, va_arg(arguments, void*));
        break;
    }
    va_end(arguments);
    return result;
}

// These take fixed parameters, so the macro is enough. Memory goes back to the library that made
// it: a string from curl_easy_escape is released with curl_free, which resolves through the same
// handle and so reaches the matching allocator.
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_easy_cleanup, (CURL * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURL *, curl_easy_init, (void), ())
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_easy_reset, (CURL * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURL *, curl_easy_duphandle, (CURL * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLcode, curl_easy_pause, (CURL * a0, int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, CURLcode, curl_easy_perform, (CURL * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, const char *, curl_easy_strerror, (CURLcode a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, char *, curl_easy_escape, (CURL * a0, const char * a1, int a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBCURL, char *, curl_easy_unescape, (CURL * a0, const char * a1, int a2, int * a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_free, (void * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLcode, curl_global_init, (long a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_global_cleanup, (void), ())
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_add_handle, (CURLM * a0, CURL * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_cleanup, (CURLM * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLMsg *, curl_multi_info_read, (CURLM * a0, int * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, CURLM *, curl_multi_init, (void), ())
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_perform, (CURLM * a0, int * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_poll, (CURLM * a0, struct curl_waitfd a1[], unsigned int a2, int a3, int * a4), (a0, a1, a2, a3, a4))
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_remove_handle, (CURLM * a0, CURL * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, CURLMcode, curl_multi_wakeup, (CURLM * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, const char *, curl_multi_strerror, (CURLMcode a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLSHcode, curl_share_cleanup, (CURLSH * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLSH *, curl_share_init, (void), ())
VELMORA_LAZY_FORWARD(LIBCURL, struct curl_slist *, curl_slist_append, (struct curl_slist * a0, const char * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_slist_free_all, (struct curl_slist * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLU *, curl_url, (void), ())
VELMORA_LAZY_FORWARD(LIBCURL, void, curl_url_cleanup, (CURLU * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLU *, curl_url_dup, (CURLU * a0), (a0))
VELMORA_LAZY_FORWARD(LIBCURL, CURLUcode, curl_url_get, (CURLU * a0, CURLUPart a1, char ** a2, unsigned int a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBCURL, CURLUcode, curl_url_set, (CURLU * a0, CURLUPart a1, const char * a2, unsigned int a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBCURL, char *, curl_version, (void), ())
