/*
 * Turns the shell's window state into JSON and back, and replaces values that decode but cannot be
 * used. Decoding reads the members and leaves range checks to `repaired()`, which handles the
 * sidebar and the frame separately, so a bad frame does not cost the sidebar settings. The
 * encoders and decoders share key names and have to change together.
 */
#include <velmora/shell/window_state.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora::shell {

// The position may be negative but must be finite. The size needs both tests, since infinity would
// pass `> 0` alone.
bool WindowFrame::valid(WindowFrame const& frame)
{
    return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) && frame.width > 0
        && std::isfinite(frame.height) && frame.height > 0;
}

ShellWindowState ShellWindowState::repaired() const
{
    ShellWindowState state = *this;
    if (!std::isfinite(state.sidebar.expanded_width) || state.sidebar.expanded_width <= 0)
        state.sidebar.expanded_width = DEFAULT_SIDEBAR_WIDTH;
    // A bad frame is dropped whole: width 0 with height 10 leaves no window at all.
    if (state.window && !WindowFrame::valid(*state.window))
        state.window.reset();
    return state;
}

json::Value to_json(WindowFrame const& frame)
{
    json::Value object = json::Value::object();
    object["x"] = frame.x;
    object["y"] = frame.y;
    object["width"] = frame.width;
    object["height"] = frame.height;
    // Written only when true; `decode` pairs this with `defaulted`, so a missing key is accepted.
    if (frame.maximized)
        object["maximized"] = true;
    return object;
}

json::Value to_json(SidebarChrome const& sidebar)
{
    json::Value object = json::Value::object();
    object["expanded"] = sidebar.expanded;
    object["expandedWidth"] = sidebar.expanded_width;
    return object;
}

json::Value to_json(ShellWindowState const& state)
{
    json::Value object = json::Value::object();
    object["sidebar"] = to_json(state.sidebar);
    if (state.window)
        object["window"] = to_json(*state.window);
    return object;
}

json::Result decode(json::Value const& value, WindowFrame& out)
{
    json::RecordReader record(value, "struct WindowFrame");
    record.required("x", out.x);
    record.required("y", out.y);
    record.required("width", out.width);
    record.required("height", out.height);
    record.defaulted("maximized", out.maximized);
    return record.finish();
}

json::Result decode(json::Value const& value, SidebarChrome& out)
{
    json::RecordReader record(value, "struct SidebarChrome");
    record.required("expanded", out.expanded);
    record.required("expandedWidth", out.expanded_width);
    return record.finish();
}

json::Result decode(json::Value const& value, ShellWindowState& out)
{
    json::RecordReader record(value, "struct ShellWindowState");
    record.required("sidebar", out.sidebar);
    record.optional("window", out.window);
    return record.finish();
}

}
