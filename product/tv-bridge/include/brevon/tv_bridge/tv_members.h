#pragma once

// `ny.brevon.tv` and the class `TvDevice`, as the bridge installs them in every mini-app's logic
// and the API reference lists them.

#include <velmora/logic/ny/ny_members.h>

namespace brevon::tv_bridge {

using MemberAnswer = velmora::logic::NyMemberFact::Answer;

inline constexpr velmora::logic::NyExtensionMember TV_MEMBERS[] = {
    { "ny.brevon.tv.scan", 0, MemberAnswer::Promise, "every app",
        "`({ timeoutMs, hosts })`: finds televisions on the local network (`timeoutMs` 6000 by default, 500 to "
        "15000; `hosts`: at most 16 private IPv4 addresses to ask in place of the sweep). Resolves with `TvDevice` "
        "objects" },
    { "TvDevice.prototype.key", 1, MemberAnswer::Promise, "every app", "`(name | [names])`: sends keys; resolves with `null`" },
    { "TvDevice.prototype.apps", 0, MemberAnswer::Promise, "every app", "resolves with `[{ packageName, name, system }]`" },
    { "TvDevice.prototype.currentApp", 0, MemberAnswer::Promise, "every app",
        "resolves with `{ packageName, activity, name }` of the app in front" },
    { "TvDevice.prototype.launch", 1, MemberAnswer::Promise, "every app",
        "`(packageName, activity)`: starts the app, at its activity when one is given; resolves with `null`" },
    { "TvDevice.prototype.stopApp", 1, MemberAnswer::Promise, "every app", "`(packageName)`; resolves with `null`" },
    { "TvDevice.prototype.install", 1, MemberAnswer::Task, "every app",
        "`(path)`: installs an Android package of the app's files; a task with `result`, `events` (`{ kind: "
        "\"code\", code, retry }` when the television asks for the code it shows, `{ kind: \"progress\", sent, "
        "total }`), `submitCode(code)`, `resendCode()` and `cancel()`" },
    { "TvDevice.prototype.uninstall", 1, MemberAnswer::Promise, "every app", "`(packageName)`; resolves with `null`" },
    { "TvDevice.prototype.authorize", 0, MemberAnswer::Task, "every app",
        "`({ timeoutMs })`: pairs with the television through the code it shows; a task like `install`'s" },
    { "TvDevice.prototype.screenshot", 0, MemberAnswer::Promise, "every app",
        "`({ maxWidth, quality })`: resolves with the screen as an `ArrayBuffer` (`maxWidth` 64 to 3840, `quality` 1 "
        "to 100)" },
    { "TvDevice.prototype.authorized", 0, MemberAnswer::Value, "every app", "a getter: whether the host is paired" },
    { "TvDevice.prototype.endpoints", 0, MemberAnswer::Value, "every app", "a getter: `[{ ip, transport, port }]`" },
    { "TvDevice.prototype.id", 0, MemberAnswer::Value, "every app", "a getter: the television's id, or `null`" },
    { "TvDevice.prototype.name", 0, MemberAnswer::Value, "every app", "a getter: its name, or `null`" },
    { "TvDevice.prototype.transport", 0, MemberAnswer::Value, "every app", "a getter: `\"airkan\"` or `\"adb\"`" },
    { "TvDevice.prototype.unresponsive", 0, MemberAnswer::Value, "every app",
        "a getter: whether it was found but did not answer" },
};

}
