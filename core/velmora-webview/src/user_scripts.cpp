/*
 * Gives callers the page scripts as text without exposing the private headers that hold them: each
 * accessor passes one script constant through script_text and keeps no state of its own.
 */
#include <velmora/webview/scripts.h>

#include "script_text.h"
#include "webview_scripts.h"

namespace velmora::webview::user_scripts {

std::string_view console_forwarder() { return script_text(js::console_forwarder); }

std::string_view bfcache_notice() { return script_text(js::bfcache_notice); }

std::string_view file_input_hint() { return script_text(js::file_input_hint); }

std::string_view page_console_recorder() { return script_text(js::page_console_recorder); }

// The constant behind this one is input_helper, without the suffix; the other accessors share
// their constant's name.
std::string_view input_helper_installer() { return script_text(js::input_helper); }

std::string_view desktop_class_and_style() { return script_text(js::desktop_class_and_style); }

std::string_view dialog_speaker_page() { return script_text(js::dialog_speaker_page); }

std::string_view dialog_speaker_world() { return script_text(js::dialog_speaker_world); }

std::string_view first_paint_world() { return script_text(js::first_paint_world); }

}
