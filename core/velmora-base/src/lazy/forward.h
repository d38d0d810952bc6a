#pragma once

// Defines a function of a lazily opened library that forwards to the library's own: the
// look-up runs once, on the first call.
//
//   VELMORA_LAZY_FORWARD(LIB, CURL*, curl_easy_init, (void), ())

#include <velmora/base/files/lazy_library.h>

#define VELMORA_LAZY_FORWARD(library, result, name, parameters, arguments)                                 \
    extern "C" result name parameters                                                                  \
    {                                                                                                  \
        using Function = result(*) parameters;                                                         \
        static auto const real = reinterpret_cast<Function>(::velmora::base::lazy::symbol(library, #name)); \
        return real arguments;                                                                         \
    }
