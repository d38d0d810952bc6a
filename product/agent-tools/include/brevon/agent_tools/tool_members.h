/*
 * Holds constant data only: one entry for each of the two script functions, giving its full name,
 * its promise answer, who may call it and the text a script author reads. That text is written by
 * hand, so a change to what a call resolves with has to be repeated here.
 */
#pragma once

// `tools` and `callTool` of the agent namespace, as `install_script_members` defines them and the
// API reference lists them.

#include <velmora/logic/ny/ny_members.h>

namespace brevon::agent_tools {

// `inline constexpr` lets many sources include the table without duplicate definitions.
// Neighbouring string literals join into one text, so each piece must carry its own space at the
// break.
inline constexpr velmora::logic::NyExtensionMember TOOL_MEMBERS[] = {
    { "ny.brevon.agent.tools", 0, velmora::logic::NyMemberFact::Answer::Promise, "the agent app",
        "resolves with the offered tools, `[{ name, description, inputSchema, effect }]`" },
    { "ny.brevon.agent.callTool", 2, velmora::logic::NyMemberFact::Answer::Promise, "the agent app",
        "`(name, arguments, { approved, session })`: runs a tool (the calls of one `session`, any name the app gives the "
        "agent it serves, never keep another session's calls waiting for a thread); resolves with `{ status: \"ok\", text, images }`, `{ status: "
        "\"needs-approval\", effect, title, detail, action: { id, params, values }, page, picture }` (call again with `approved: true` once the person "
        "agreed; a call on a tab that has moved to another site since, or whose element's drawn words changed, asks again; `picture`, for a call on "
        "an element, is the element as painted, to show the person beside `detail`: `{ mimeType: \"image/png\", data, width, height, box }`, the "
        "part of the page round the element in base64 PNG, `width` by `height` CSS pixels, the element framed in it at `box` (`{ x, y, width, "
        "height }`), or `{ missing }` saying why no picture could be had) "
        "or `{ status: \"error\", code, text }`" },
};

}
