#pragma once

// The script runtime's standard modules, which install the web APIs into every new context.

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::script {

class Context;

// A standard module of the script runtime (text encoding, URL, streams, fetch, ...): installs
// its globals into a new context. A context is usable only when every module installed.
struct ScriptModule {
    std::string name;
    std::function<std::expected<void, ScriptError>(Context&)> install;
};

// The runtime's standard modules, in installation order (later modules may use earlier ones).
std::vector<ScriptModule> const& standard_modules();

// Installs every standard module into the context; the first failure names its module. The
// modules written in script install on first touch of one of their globals (a read, a write, or
// native code reaching their internals), after the modules they need: until then their globals
// are accessors with the module's names, order and enumerability, and a module's failure to
// install is thrown where its global was touched.
std::expected<void, ScriptError> install_standard_modules(Context& context);

// The runtime's own value of one of the web globals it installs on first use (`Event`,
// `AbortController`, `DOMException` ...): installs them if they wait, and answers the value they
// were made with, whatever app code did to the global since. For the runtime's own scripts that
// take such a class before app code runs. Undefined for other names.
std::expected<JSValueRef, ScriptError> runtime_global(Context& context, std::string_view name);

// What a context's network requests must pass: the host of every request is checked before a
// connection is made. Installed per context as a service by whoever owns the context (the
// logic workers) with `Context::set_service<NetworkGuard>`; without one, network modules
// refuse every request.
class NetworkGuard : public ContextService {
public:
    virtual ~NetworkGuard() = default;
    // Nothing when the URL may be fetched, else the error to reject the request with.
    virtual std::expected<void, ScriptError> check(std::string_view url) const = 0;
    // The same decision, with the addresses a connection for the URL may go to (IPv4 dotted
    // or IPv6 text). A guard that judges the host by its addresses names the ones it judged:
    // the request then connects only to those, never to what a second lookup of the name might
    // answer, and goes direct rather than through a proxy that would look the name up again.
    // Empty leaves the lookup and the connection to the HTTP client.
    virtual std::expected<std::vector<std::string>, ScriptError> admit(std::string_view url) const
    {
        VELMORA_TRY_VOID(check(url));
        return std::vector<std::string> {};
    }
};

}
