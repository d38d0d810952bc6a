#pragma once

// Opens a shared library the first time one of its functions is called, not when the process
// starts. The libraries that only some paths need (transfers, packages, pictures, codes) bring
// two dozen more libraries of their own; mapped and relocated at start, and searched by every
// symbol look-up of every library after them, they cost a cold start far more than the first
// call that opens them later. The functions of such a library are defined
// once, in src/lazy/, with the library's own names and prototypes, each forwarding to the
// library's own function found here.
//
// The library is opened with RTLD_LOCAL, so its symbols stay out of the process's global scope,
// and once opened it stays open. A library that cannot be opened ends the process with a line
// that names it, as the dynamic loader would have at start: every one of them is a package
// dependency of the application.

namespace velmora::base::lazy {

struct Library {
    char const* soname;
};

// The address of `symbol` in `library`, which is opened on the first call.
void* symbol(Library const& library, char const* symbol);

// Whether `library` has been opened by a call into it yet (for tests and benchmarks).
bool is_open(Library const& library);

}
