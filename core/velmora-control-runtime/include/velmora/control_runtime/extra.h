#pragma once

// Control namespaces a product adds: a name (the text before the first "." of its methods)
// and one handler for every method of it. Framework names are reserved.

#include <velmora/control_runtime/outcome.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_runtime::extra {

// "app", "browser", "control", "desktop", "echo", "nyapp", "runner", "session".
bool is_framework_namespace(std::string_view name);

// Registers or replaces the handler of a namespace. A reserved name is a programming error
// of the product: the process stops with "control namespace `{}` is reserved by Velmora".
void register_control_namespace(std::string_view name, Handler handler);

// Whether a product registered this name (never true for a reserved name).
bool is_registered_host_namespace(std::string_view name);

// The handler registered under the name, copied out under the registry's lock.
Handler find_handler(std::string_view name);

// The registered names in registration order.
std::vector<std::string> registered_names();

// Forgets every registration, so that a test starts from a process without a product.
void clear_for_testing();

}
