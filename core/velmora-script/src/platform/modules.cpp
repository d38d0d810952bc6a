#include <velmora/script/engine/modules.h>

#include "engine/embedded_script.h"
#include "engine/runtime_impl.h"
#include "script_sources.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <nlohmann/json.hpp>
#include <velmora/script/engine/context.h>
#include <velmora/script/net/blob.h>
#include <velmora/script/crypto/compression.h>
#include <velmora/script/platform/cron.h>
#include <velmora/script/net/fetch.h>
#include <velmora/script/crypto/crypto.h>
#include <velmora/script/platform/kv_storage.h>
#include <velmora/script/streams/streams.h>
#include <velmora/script/platform/structured_clone.h>
#include <velmora/script/text/text_encoding.h>
#include <velmora/script/text/url.h>

#include <utility>

namespace velmora::script {

namespace {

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
    // The runtime's own module, installed by this rather than by a standard module's installer.
    std::expected<void, ScriptError> (*install)(Context&) = nullptr;
};

// The runtime's web globals that install on first touch (before the standard modules, which
// use them; the console and the error reporters stay eager).
constexpr std::size_t WEB_MODULES = 1;

std::vector<LazyModule> const& lazy_modules()
{
    enum : std::size_t { Web, TextEncoding, Url, StructuredClone, Streams, TextStreams, Blob, Fetch, Compression, Crypto };
    // Never destroyed, like the module list. Every standard module needs the web globals: their
    // scripts take DOMException, the events or abort signals while installing.
    static auto const& modules = *new std::vector<LazyModule> {
        { "web events", {},
            { { "Event", false }, { "CustomEvent", false }, { "EventTarget", false }, { "AbortSignal", false },
                { "AbortController", false }, { "DOMException", false }, { "QuotaExceededError", false } },
            "events", install_web_events },
        { "text encoding", { Web }, { { "TextEncoder", false }, { "TextDecoder", false }, { "atob", true }, { "btoa", true } }, {} },
        { "URL", { Web }, { { "URL", false }, { "URLSearchParams", false } }, {} },
        { "structured clone", { Web }, { { "structuredClone", true } }, "clone" },
        { "streams", { Web, StructuredClone },
            { { "ReadableStream", false }, { "ReadableStreamDefaultReader", false },
                { "ReadableStreamBYOBReader", false }, { "ReadableStreamDefaultController", false },
                { "ReadableByteStreamController", false }, { "ReadableStreamBYOBRequest", false },
                { "WritableStream", false }, { "WritableStreamDefaultWriter", false },
                { "WritableStreamDefaultController", false }, { "TransformStream", false },
                { "TransformStreamDefaultController", false }, { "ByteLengthQueuingStrategy", false },
                { "CountQueuingStrategy", false } },
            "streams" },
        { "text streams", { Web, TextEncoding, Streams }, { { "TextDecoderStream", false }, { "TextEncoderStream", false } }, {} },
        { "blob", { Web, Streams }, { { "Blob", false }, { "File", false }, { "FormData", false } }, "blob" },
        { "fetch", { Web, TextEncoding, Url, StructuredClone, Streams, Blob },
            { { "Headers", false }, { "Request", false }, { "Response", false }, { "fetch", true },
                { "MessageEvent", false }, { "EventSource", false } },
            {} },
        { "compression", { Web, Streams }, { { "CompressionStream", false }, { "DecompressionStream", false } }, {} },
        { "crypto", { Web }, { { "CryptoKey", false }, { "SubtleCrypto", false }, { "Crypto", false }, { "crypto", true } }, {} },
        // No global: its class is defined when native code first hands script a storage object.
        { "kv-storage", { Web }, {}, {} },
        { "cron", { Web }, { { "cron", false } }, {} },
    };
    return modules;
}

ScriptModule const* find_module(std::string_view name)
{
    for (auto const& module : standard_modules()) {
        if (module.name == name)
            return &module;
    }
    return nullptr;
}

template <typename Install>
std::expected<void, ScriptError> run_install(std::string const& name, Install const& install, Context& context)
{
    OwnScripts own(context.impl().runtime.get());
    if (auto installed = install(context); !installed) {
        auto error = installed.error();
        error.message = "module " + name + " failed to initialise: " + error.message;
        return std::unexpected(std::move(error));
    }
    return {};
}

// The context's loader of its pending modules.
struct LazyModules final : ContextService {
    Protected load;
    Protected add;
    Protected original;
    bool standard_added = false;
    void on_context_shutdown(Context&) override
    {
        load.reset();
        add.reset();
        original.reset();
    }
};

// install(index): the installer of one lazy module, for the loader.
std::expected<JSValueRef, ScriptError> install_lazy(CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    double const index = JSValueToNumber(call.ctx, call.arg(0), nullptr);
    auto const& lazy = lazy_modules();
    if (!(index >= 0 && index < static_cast<double>(lazy.size())))
        return std::unexpected(ScriptError::range_error("no such module"));
    auto const& entry = lazy[static_cast<std::size_t>(index)];
    if (entry.install) {
        VELMORA_TRY_VOID(run_install(entry.name, entry.install, *call.context));
        return JSValueMakeUndefined(call.ctx);
    }
    auto const* module = find_module(entry.name);
    if (!module)
        return std::unexpected(ScriptError::error("no such module"));
    VELMORA_TRY_VOID(run_install(module->name, module->install, *call.context));
    return JSValueMakeUndefined(call.ctx);
}

// Modules [first, last) as the loader takes them, in JSON.
std::string modules_json(std::size_t first, std::size_t last)
{
    json::Value modules = json::Value::array();
    for (std::size_t index = first; index < last; ++index) {
        auto const& module = lazy_modules()[index];
        json::Value globals = json::Value::array();
        for (auto const& global : module.globals)
            globals.push_back(json::Value::array({ global.name, global.enumerable }));
        modules.push_back(json::Value::array({ module.name, module.needs, std::move(globals) }));
    }
    return modules.dump();
}

// The runtime's web globals and the standard modules, in JSON: made once, parsed by the loader
// in each context. Their engine strings are made once for the process too (the texts live as
// long as it): a context no longer converts some kilobytes of text to hand them over.
JSStringRef web_modules_json()
{
    static auto const& text = *new std::string(modules_json(0, WEB_MODULES));
    return embedded_script(text.c_str());
}

JSStringRef standard_modules_json()
{
    static auto const& text = *new std::string(modules_json(WEB_MODULES, lazy_modules().size()));
    return embedded_script(text.c_str());
}

// The context's loader, made with the runtime's web globals in it.
std::expected<std::shared_ptr<LazyModules>, ScriptError> ensure_loader(Context& context)
{
    if (auto service = context.service<LazyModules>())
        return service;
    JSContextRef ctx = global_context(context);
    auto service = std::make_shared<LazyModules>();
    if (!context.set_service(service))
        return std::unexpected(ScriptError::context_closed());
    auto factory = VELMORA_TRY(evaluate_embedded(ctx, js::lazy_globals, "velmora:lazy-globals"));
    JSValueRef install = make_function(ctx, "install", 1, install_lazy);
    auto loader = VELMORA_TRY(call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&install, 1)));
    if (!JSValueIsObject(ctx, loader))
        return std::unexpected(ScriptError::error("the module loader could not be made"));
    auto load = VELMORA_TRY(get_property(ctx, platform_detail::as_object(loader), "load"));
    auto add = VELMORA_TRY(get_property(ctx, platform_detail::as_object(loader), "add"));
    auto original = VELMORA_TRY(get_property(ctx, platform_detail::as_object(loader), "original"));
    service->load = Protected(ctx, load);
    service->add = Protected(ctx, add);
    service->original = Protected(ctx, original);
    JSValueRef modules = JSValueMakeString(ctx, web_modules_json());
    VELMORA_TRY(call_function(ctx, add, nullptr, std::span<JSValueRef const>(&modules, 1)));
    return service;
}

bool is_lazy(std::string_view name)
{
    for (auto const& module : lazy_modules()) {
        if (module.name == name)
            return true;
    }
    return false;
}

}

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
    auto service = VELMORA_TRY(ensure_loader(context));
    if (!service->standard_added) {
        if (!service->add)
            return std::unexpected(ScriptError::context_closed());
        JSValueRef modules = JSValueMakeString(ctx, standard_modules_json());
        VELMORA_TRY(call_function(ctx, service->add.get(), nullptr, std::span<JSValueRef const>(&modules, 1)));
        service->standard_added = true;
    }
    for (auto const& module : standard_modules()) {
        if (is_lazy(module.name))
            continue;
        VELMORA_TRY_VOID(run_install(module.name, module.install, context));
    }
    return {};
}

std::expected<JSValueRef, ScriptError> runtime_global(Context& context, std::string_view name)
{
    OwnScripts own(context.impl().runtime.get());
    JSContextRef ctx = global_context(context);
    auto service = context.service<LazyModules>();
    if (!service || !service->original)
        return std::unexpected(ScriptError::context_closed());
    JSValueRef argument = make_string(ctx, name);
    return call_function(ctx, service->original.get(), nullptr, std::span<JSValueRef const>(&argument, 1));
}

namespace platform_detail {

std::expected<void, ScriptError> install_web_loader(Context& context)
{
    VELMORA_TRY(ensure_loader(context));
    return {};
}

std::expected<void, ScriptError> install_pending_module(JSContextRef ctx, std::string_view internals)
{
    auto* context = context_of(ctx);
    if (!context)
        return {};
    auto service = context->service<LazyModules>();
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
