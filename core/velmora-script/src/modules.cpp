/*
 * Keeps the table of the script platform's standard modules and puts them into a context, most of
 * the work being delayed until a module is needed. install_standard_modules gives an embedded
 * loader script two things: a native installer and a JSON list of modules with their needs and
 * globals. The loader returns a function that is kept in a context service. Script that touches a
 * global reaches the installer through the loader, while native code that needs a module's
 * internals calls install_pending_module, which goes through the same function. Both tables are
 * matched by module name, and needs are given as positions in the lazy table.
 */
#include <velmora/script/modules.h>

#include "embedded_script.h"
#include "runtime_impl.h"
#include "script_sources.h"
#include "streams_support.h"

#include <velmora/base/try.h>
#include <nlohmann/json.hpp>
#include <velmora/script/context.h>
#include <velmora/script/blob.h>
#include <velmora/script/compression.h>
#include <velmora/script/cron.h>
#include <velmora/script/fetch.h>
#include <velmora/script/crypto.h>
#include <velmora/script/kv_storage.h>
#include <velmora/script/streams.h>
#include <velmora/script/structured_clone.h>
#include <velmora/script/text_encoding.h>
#include <velmora/script/url.h>

#include <utility>

namespace velmora::script {

namespace {

// One global name of a lazy module and whether it shows up when the global object's properties are
// enumerated.
struct Global {
    char const* name;
    bool enumerable;
};

// A standard module installed on first touch of one of its globals (see lazy_globals.js).
struct LazyModule {
    std::string name; // as in standard_modules()
    // Modules that must be in before this one: those whose internals it reaches through the
    // platform registry, or whose globals it takes while installing.
    std::vector<std::size_t> needs;
    // Its globals, in the order the module defines them.
    std::vector<Global> globals;
    // Its key in the platform registry, for native callers of its internals.
    std::string internals;
};

// The lazy table. A row's position is its identity: `needs`, the JSON for the loader and
// install_lazy all use it.
std::vector<LazyModule> const& lazy_modules()
{
    // These values have to follow the order of the rows below, since they are used as indexes:
    // Streams is 3 because "streams" is the fourth row. The last two rows have no enumerator, as
    // no row needs them.
    enum : std::size_t { TextEncoding, Url, StructuredClone, Streams, TextStreams, Blob, Fetch, Compression, Crypto };
    // Never destroyed, like the module list.
    static auto const& modules = *new std::vector<LazyModule> {
        { "text encoding", {}, { { "TextEncoder", false }, { "TextDecoder", false }, { "atob", true }, { "btoa", true } }, {} },
        { "URL", {}, { { "URL", false }, { "URLSearchParams", false } }, {} },
        { "structured clone", {}, { { "structuredClone", true } }, "clone" },
        { "streams", { StructuredClone },
            { { "ReadableStream", false }, { "ReadableStreamDefaultReader", false },
                { "ReadableStreamBYOBReader", false }, { "ReadableStreamDefaultController", false },
                { "ReadableByteStreamController", false }, { "ReadableStreamBYOBRequest", false },
                { "WritableStream", false }, { "WritableStreamDefaultWriter", false },
                { "WritableStreamDefaultController", false }, { "TransformStream", false },
                { "TransformStreamDefaultController", false }, { "ByteLengthQueuingStrategy", false },
                { "CountQueuingStrategy", false } },
            "streams" },
        { "text streams", { TextEncoding, Streams }, { { "TextDecoderStream", false }, { "TextEncoderStream", false } }, {} },
        { "blob", { Streams }, { { "Blob", false }, { "File", false }, { "FormData", false } }, "blob" },
        { "fetch", { TextEncoding, Url, StructuredClone, Streams, Blob },
            { { "Headers", false }, { "Request", false }, { "Response", false }, { "fetch", true },
                { "MessageEvent", false }, { "EventSource", false } },
            {} },
        { "compression", { Streams }, { { "CompressionStream", false }, { "DecompressionStream", false } }, {} },
        { "crypto", {}, { { "CryptoKey", false }, { "SubtleCrypto", false }, { "Crypto", false }, { "crypto", true } }, {} },
        // No global: its class is defined when native code first hands script a storage object.
        { "kv-storage", {}, {}, {} },
        { "cron", {}, { { "cron", false } }, {} },
    };
    return modules;
}

// Linear search by exact name, null when there is none. The pointer stays valid because the table
// is never destroyed.
ScriptModule const* find_module(std::string_view name)
{
    for (auto const& module : standard_modules()) {
        if (module.name == name)
            return &module;
    }
    return nullptr;
}

// Runs one installer and puts the module's name in front of a failure, as in "module blob failed
// to initialise: ...". The error is copied and only its message changed, so its other fields reach
// the caller intact.
std::expected<void, ScriptError> run_install(ScriptModule const& module, Context& context)
{
    OwnScripts own(context.impl().runtime.get());
    if (auto installed = module.install(context); !installed) {
        auto error = installed.error();
        error.message = "module " + module.name + " failed to initialise: " + error.message;
        return std::unexpected(std::move(error));
    }
    return {};
}

// The context's loader of its pending modules.
struct LazyModules final : ContextService {
    // The function returned by the loader script, protected from the collector because only native
    // code holds it here. It is released at shutdown, while the context still exists.
    Protected load;
    void on_context_shutdown(Context&) override { load.reset(); }
};

// install(index): the installer of one lazy module, for the loader.
std::expected<JSValueRef, ScriptError> install_lazy(CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    double const index = JSValueToNumber(call.ctx, call.arg(0), nullptr);
    auto const& lazy = lazy_modules();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. A fraction is cut off below: 2.7 selects row 2.
    if (!(index >= 0 && index < static_cast<double>(lazy.size())))
        return std::unexpected(ScriptError::range_error("no such module"));
    // The lazy row has only the name; the install function is in standard_modules(), so the two
    // names have to match exactly.
    auto const* module = find_module(lazy[static_cast<std::size_t>(index)].name);
    if (!module)
        return std::unexpected(ScriptError::error("no such module"));
    VELMORA_TRY_VOID(run_install(*module, *call.context));
    return JSValueMakeUndefined(call.ctx);
}

// The modules as the loader takes them, in JSON: made once, parsed by the loader in each context.
std::string const& lazy_modules_json()
{
    // Built on first use by whichever thread comes first, as a function-local static is
    // initialised once, and then shared by all contexts.
    static auto const& text = *new std::string([] {
        json::Value modules = json::Value::array();
        for (auto const& module : lazy_modules()) {
            json::Value globals = json::Value::array();
            for (auto const& global : module.globals)
                globals.push_back(json::Value::array({ global.name, global.enumerable }));
            // The "text streams" row becomes ["text
            // streams",[0,3],[["TextDecoderStream",false],["TextEncoderStream",false]]]. The
            // `internals` key is left out, since only install_pending_module looks it up.
            modules.push_back(json::Value::array({ module.name, module.needs, std::move(globals) }));
        }
        return modules.dump();
    }());
    return text;
}

// Tells install_standard_modules which modules to leave to the loader.
bool is_lazy(std::string_view name)
{
    for (auto const& module : lazy_modules()) {
        if (module.name == name)
            return true;
    }
    return false;
}

}

// The install function of each module by name. A module that also has a lazy row waits for its
// first use; one listed only here is installed as soon as the context is set up.
std::vector<ScriptModule> const& standard_modules()
{
    // Never destroyed: a worker thread may still build a context while the process exits.
    static auto const& modules = *new std::vector<ScriptModule> {
        { "text encoding", [](Context& context) { return install_text_encoding(context); } },
        { "URL", [](Context& context) { return install_url(context); } },
        { "structured clone", [](Context& context) { return install_structured_clone(context); } },
        { "streams", [](Context& context) { return install_streams(context); } },
        { "text streams", [](Context& context) { return install_text_streams(context); } },
        { "blob", [](Context& context) { return install_blob(context); } },
        { "fetch",
            [](Context& context) -> std::expected<void, ScriptError> {
                // One module with two installers: EventSource is set up only after fetch has
                // succeeded, and the lazy row lists the globals of both.
                if (auto installed = install_fetch(context); !installed)
                    return installed;
                return install_event_source(context);
            } },
        { "compression", [](Context& context) { return install_compression(context); } },
        { "crypto", [](Context& context) { return install_crypto(context); } },
        { "kv-storage", [](Context& context) { return install_kv_storage(context); } },
        { "cron", [](Context& context) { return install_cron(context); } },
    };
    return modules;
}

std::expected<void, ScriptError> install_standard_modules(Context& context)
{
    OwnScripts own(context.impl().runtime.get());
    JSContextRef ctx = global_context(context);
    // The service marks a context that already has its loader, so a repeated call does not build a
    // second one.
    if (!context.service<LazyModules>()) {
        auto service = std::make_shared<LazyModules>();
        if (!context.set_service(service))
            return std::unexpected(ScriptError::context_closed());
        auto factory = VELMORA_TRY(evaluate_embedded(ctx, js::lazy_globals, "velmora:lazy-globals"));
        // The loader calls back into install_lazy with a row's index and gets the table as text to
        // parse.
        JSValueRef args[] = { make_function(ctx, "install", 1, install_lazy), make_string(ctx, lazy_modules_json()) };
        auto load = VELMORA_TRY(call_function(ctx, factory, nullptr, args));
        service->load = Protected(ctx, load);
    }
    for (auto const& module : standard_modules()) {
        // Each module in the present tables has a lazy row, so this loop now installs none itself.
        if (is_lazy(module.name))
            continue;
        VELMORA_TRY_VOID(run_install(module, context));
    }
    return {};
}

namespace platform_detail {

// Brings in the module whose internals native code is about to use. For "blob" it finds row 5 and
// calls the loader with 5, the same route script takes, so the loader sees the request too. An
// unknown key counts as success, and only a failing loader gives an error.
std::expected<void, ScriptError> install_pending_module(JSContextRef ctx, std::string_view internals)
{
    auto* context = context_of(ctx);
    if (!context)
        return {};
    auto service = context->service<LazyModules>();
    // `load` is empty before the loader has been set up and again after shutdown; there is then
    // nothing to bring in.
    if (!service || !service->load)
        return {};
    auto const& lazy = lazy_modules();
    for (std::size_t index = 0; index < lazy.size(); ++index) {
        if (lazy[index].internals != internals)
            continue;
        JSValueRef argument = JSValueMakeNumber(ctx, static_cast<double>(index));
        VELMORA_TRY(call_function(ctx, service->load.get(), nullptr, std::span<JSValueRef const>(&argument, 1)));
        return {};
    }
    return {};
}

}

}
