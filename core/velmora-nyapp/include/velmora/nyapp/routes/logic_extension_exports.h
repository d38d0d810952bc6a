#pragma once

// The two entry points through which start-up hands logic extensions to the core, exported
// with the C calling convention so that a separately built host can call them. Each takes two
// pointer-size words: an owned object and the table of operations on it. Ownership of the
// object passes to the core with the call.
//
//     auto [object, ops] = velmora::nyapp::export_logic_extension(extension);
//     velmora_nyapp_register_framework_logic_extension_v1(object, ops);

#include <functional>
#include <memory>

namespace velmora::nyapp {
class LogicExtension;
}

extern "C" {

// The operations on an exported extension object.
struct VelmoraNyappLogicExtensionOpsV1 {
    // The extension the object holds; valid until the object is released.
    velmora::nyapp::LogicExtension* (*extension)(void* object);
    // Releases the object; called once, when the core lets go of it.
    void (*release)(void* object);
};

// The operations on an exported one-shot callback.
struct VelmoraNyappCallbackOpsV1 {
    // Runs the callback and releases it.
    void (*run)(void* closure);
    // Releases the callback without running it.
    void (*release)(void* closure);
};

// Registers the framework's own logic extension, trusted. A null object or table registers
// nothing.
void velmora_nyapp_register_framework_logic_extension_v1(void* object, VelmoraNyappLogicExtensionOpsV1 const* ops);

// Runs the callback inside the host's extension registration phase, where every extension
// registered is trusted. Starting one from inside another stops the process ("nested host
// extension registration").
void velmora_nyapp_run_host_extension_registration_v1(void* closure, VelmoraNyappCallbackOpsV1 const* ops);
}

namespace velmora::nyapp {

// The two words for an extension held by a shared pointer.
struct ExportedLogicExtension {
    void* object = nullptr;
    VelmoraNyappLogicExtensionOpsV1 const* ops = nullptr;
};
ExportedLogicExtension export_logic_extension(std::shared_ptr<LogicExtension> extension);

// The two words for a one-shot callback.
struct ExportedCallback {
    void* closure = nullptr;
    VelmoraNyappCallbackOpsV1 const* ops = nullptr;
};
ExportedCallback export_callback(std::move_only_function<void()> callback);

}
