#include <velmora/base/files/lazy_library.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace velmora::base::lazy {

namespace {

// The lock and the table are never destroyed: a worker thread still running while the process
// exits (a download that goes on, say) may look a function up after static destructors ran.
std::mutex& handles_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, void*>& handles()
{
    static auto* open = new std::map<std::string, void*>;
    return *open;
}

[[noreturn]] void give_up(char const* what, char const* name)
{
    char const* detail = dlerror();
    std::fprintf(stderr, "cannot load %s %s: %s\n", what, name, detail ? detail : "unknown error");
    std::abort();
}

void* handle_of(Library const& library)
{
    std::lock_guard guard(handles_lock());
    auto& open = handles();
    if (auto found = open.find(library.soname); found != open.end())
        return found->second;
    void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        give_up("the library", library.soname);
    open.emplace(library.soname, handle);
    return handle;
}

}

void* symbol(Library const& library, char const* name)
{
    void* handle = handle_of(library);
    dlerror();
    void* address = dlsym(handle, name);
    if (!address)
        give_up("the function", name);
    return address;
}

bool is_open(Library const& library)
{
    std::lock_guard guard(handles_lock());
    return handles().contains(library.soname);
}

}
