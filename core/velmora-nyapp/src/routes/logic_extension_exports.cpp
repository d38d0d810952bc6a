/*
 * Carries logic extensions and registration callbacks across a C interface, as an opaque pointer
 * with a table of functions. The export functions box a C++ object on the heap; the extern "C"
 * functions take such a pair, then register the extension or run the callback. Ownership travels
 * with the pointer: it ends through release, or through run, which consumes the closure.
 */
#include <velmora/nyapp/routes/logic_extension_exports.h>

#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/nyapp/workers/logic_extensions.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace velmora::nyapp {

namespace {

[[noreturn]] void stop(char const* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

using SharedExtension = std::shared_ptr<LogicExtension>;

VelmoraNyappLogicExtensionOpsV1 const SHARED_EXTENSION_OPS {
    .extension = [](void* object) { return static_cast<SharedExtension*>(object)->get(); },
    .release = [](void* object) { delete static_cast<SharedExtension*>(object); },
};

using Callback = std::move_only_function<void()>;

VelmoraNyappCallbackOpsV1 const CALLBACK_OPS {
    .run =
        [](void* closure) {
            // Taking ownership before the call means the closure is deleted even if the callback
            // throws. After run, release must not be called on the same closure.
            std::unique_ptr<Callback> callback(static_cast<Callback*>(closure));
            if (*callback)
                (*callback)();
        },
    .release = [](void* closure) { delete static_cast<Callback*>(closure); },
};

}

ExportedLogicExtension export_logic_extension(std::shared_ptr<LogicExtension> extension)
{
    return { new SharedExtension(std::move(extension)), &SHARED_EXTENSION_OPS };
}

ExportedCallback export_callback(std::move_only_function<void()> callback)
{
    return { new Callback(std::move(callback)), &CALLBACK_OPS };
}

}

extern "C" void velmora_nyapp_register_framework_logic_extension_v1(void* object, VelmoraNyappLogicExtensionOpsV1 const* ops)
{
    using namespace velmora::nyapp;
    if (!object || !ops || !ops->extension || !ops->release) {
        if (object && ops && ops->release)
            ops->release(object);
        return;
    }
    // The registry keeps the extension itself (so the workers see its real type); the object
    // around it is released when the last reference goes.
    auto* extension = ops->extension(object);
    // Made before the null check, so an object that yields no extension is still released on
    // return.
    std::shared_ptr<void> holder(object, ops->release);
    if (!extension)
        return;
    // The aliasing constructor points at the extension while counting references on the holder.
    register_logic_extension(std::shared_ptr<LogicExtension>(std::move(holder), extension), true);
}

extern "C" void velmora_nyapp_run_host_extension_registration_v1(void* closure, VelmoraNyappCallbackOpsV1 const* ops)
{
    using namespace velmora::nyapp;
    if (!closure || !ops || !ops->run) {
        if (closure && ops && ops->release)
            ops->release(closure);
        return;
    }
    // Tested before anything is run, so the closure is still whole here and has to be given up
    // through release.
    if (in_host_extension_registration()) {
        if (ops->release)
            ops->release(closure);
        stop("nested host extension registration");
    }
    // An exception must not cross the C boundary: it would end the process without a word.
    auto ran = run_host_extension_registration([closure, ops] {
        try {
            ops->run(closure);
        } catch (std::exception const& e) {
            std::fprintf(stderr, "host extension registration failed: %s\n", e.what());
            std::abort();
        } catch (...) {
            stop("host extension registration failed");
        }
    });
    if (!ran)
        stop("nested host extension registration");
}
