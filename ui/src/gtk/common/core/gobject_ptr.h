#pragma once

// The binding holds GObjects and g_free'd strings through the platform's owners, which the
// core's GLib users share: one home, under the names the binding's code reads.

#include <velmora/platform/gobject_ptr.h>

namespace velmora::ui::gtk {

template <typename T>
using GObjectPtr = platform::GObjectPtr<T>;
template <typename T>
using GObjectWeak = platform::GObjectWeak<T>;
template <typename T>
using GObjectWatch = platform::GObjectWatch<T>;
using platform::GCharPtr;

}
