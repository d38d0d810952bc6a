// Writes docs/api-reference.md from the tables the API is made from: the logic's member table
// (the one `ny` is installed from) and the extensions' (the cloud client's `ny.auth`, `ny.cloud`
// and `ny.device.getFingerprint`, the product's `ny.brevon`), the feature catalogue `ny.supports` answers from, the
// routes' audiences, and the members of `window.nyPage` as the page runtime defines them. The
// notes below add what a table cannot say; a note for a member that no table has is an error,
// so the reference cannot name what the code does not have.
//
//     ny-api-reference <bridge-runtime.js> <out.md>          writes the reference
//     ny-api-reference <bridge-runtime.js> --check <file.md>   fails when the file differs
//     ny-api-reference <bridge-runtime.js> --codes <root>     fails when the sources under
//                                                             <root> make an error code the
//                                                             reference does not list

#include <brevon/agent_bridge/agent_members.h>
#include <brevon/agent_tools/tool_members.h>
#include <brevon/native/brevon_members.h>
#include <brevon/tv_bridge/tv_members.h>
#include <velmora/cloud/script_members.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/capability.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/ny/ny_members.h>
#include <velmora/nyapp/bridge/host_routes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::logic::NyExtensionMember;
using velmora::logic::NyMemberFact;

// The extensions' tables, in the order their members are installed.
constexpr std::span<NyExtensionMember const> EXTENSION_TABLES[] = {
    velmora::cloud::SCRIPT_MEMBERS,
    brevon::native::BREVON_MEMBERS,
    brevon::agent_bridge::AGENT_MEMBERS,
    brevon::agent_tools::TOOL_MEMBERS,
    brevon::tv_bridge::TV_MEMBERS,
};

// One row of hand-written text, keyed by the name it belongs to. The views point into string
// literals, so the maps built in render() can keep them without copying.
struct Note {
    // Must equal the table's path character for character, such as "ny.host.exit" or
    // "JSSurface.prototype.close". In PAGE_NOTES it is the bare member name, such as "ready".
    std::string_view path;
    // Markdown for one table cell. Bars are escaped when the cell is written, but line breaks are
    // not, so the text has to stay on one line.
    std::string_view text;
};

// What each member takes and answers, beyond its shape. Paths are the tables' own.
constexpr Note MEMBER_NOTES[] = {
    { "ny.host.getBaseInfo",
        "`{ os, productName, version, sdkVersion }`: `os` is `\"linux\"`, `productName` and `version` are the host "
        "application's, `sdkVersion` is this API's (`\"0.30.0\"`)" },
    { "ny.host.exit", "quits the application; throws when the platform refuses (\"Failed to exit app\")" },
    { "ny.host.setBadge",
        "`(value, { surface })`: `value` is a string or a number, `null` or `undefined` clears the badge; `surface` "
        "is `\"auto\"` (the default: both), `\"appIcon\"` (the launcher icon) or `\"tray\"` (the status-bar item); "
        "resolves with whether a badge was set. With `capabilities.notifications` the launcher's badge also needs "
        "the notification permission `\"granted\"`" },
    { "ny.host.screenshot",
        "`({ windowId })`: a PNG of one of the application's windows (without `windowId` the active one, else the "
        "main window), saved under the app's `ny://temp`; resolves with `{ uri, width, height }`" },
    { "ny.host.checkUpdate",
        "resolves with `{ hasUpdate: false }` or `{ hasUpdate: true, update: { version, size, releaseNotes, "
        "channel, apply } }`, `channel` `\"direct\"` or `\"store\"`. `update.apply()` takes the update flow over "
        "(as `claimCustomUpdate`) and answers a task: `result` resolves with `{ state: \"installRequested\" }` or "
        "`{ state: \"storeOpened\" }`, `progress` hears `{ state: \"downloading\", downloadedBytes, progress }`, `{ "
        "state: \"downloaded\" }`, `{ state: \"installRequested\" }`, `{ state: \"storeOpened\" }` or `{ state: "
        "\"failed\", stage, error }`; a second `apply()` throws. Rejects while the host has no update service" },
    { "ny.host.claimCustomUpdate",
        "the Control app takes the host application's update flow over for the rest of the run: the host's own "
        "automatic checks and installs stop, and `checkUpdate` drives updates" },
    { "ny.host.getServiceEnv",
        "`{ buildEnv, serviceEnv, nextLaunchEnv, available, canToggle }`: each environment is `\"dev\"` or "
        "`\"prod\"`, `available` lists those this build knows" },
    { "ny.host.toggleServiceEnv",
        "switches the service environment of the next launch and asks the application to quit; returns `{ state, "
        "exitRequested, exitError }` (`state` as `getServiceEnv` answers it, `exitError` only when the quit was "
        "refused); throws when the build cannot switch" },
    { "ny.host.displayLanguage.get", "the effective display language tag, such as `\"en\"`" },
    { "ny.host.displayLanguage.watch",
        "`(callback)`: calls back at once with the language tag and again on each change" },
    { "ny.host.appearance.get",
        "`\"light\"` or `\"dark\"`, the app's look; right after the Control app's `setPreference` it may still be "
        "the earlier look, which `watch` follows" },
    { "ny.host.appearance.watch",
        "`(callback)`: calls back at once with `\"light\"` or `\"dark\"` and again on each change" },
    { "ny.host.control.displayLanguage.getPreference",
        "the stored preference: `\"auto\"` (follow the system) or a language tag. `ny.host.control` is present only "
        "in the Control app" },
    { "ny.host.control.displayLanguage.setPreference",
        "`(preference)`: `\"auto\"` or a language tag, stored and applied to every app; resolves with no value" },
    { "ny.host.control.displayLanguage.watchPreference",
        "`(callback)`: calls back at once with the preference and again whenever it changes" },
    { "ny.host.control.appearance.getPreference", "the stored preference: `\"auto\"`, `\"light\"` or `\"dark\"`" },
    { "ny.host.control.appearance.setPreference",
        "`(preference)`: `\"auto\"`, `\"light\"` or `\"dark\"`, stored and applied to every app; resolves with no "
        "value" },
    { "ny.host.control.appearance.watchPreference",
        "`(callback)`: calls back at once with the preference and again whenever it changes" },
    { "ny.host.control.devFolder.refused",
        "the folder `VELMORA_NYAPP_PATH` named that the start refused, `{ folder, reason }` with the console's words, "
        "or `null`; the Control app then runs in its place (it alone has `ny.host.control`)" },
    { "ny.host.autostart.isEnabled",
        "resolves with whether the application starts at login. `ny.host.autostart` is present where "
        "`app.autostart` is offered (`capabilities.autostart`)" },
    { "ny.host.autostart.setEnabled",
        "`(enabled)`: a boolean; writes or removes the entry in `$XDG_CONFIG_HOME/autostart`; resolves with no "
        "value" },
    { "ny.host.banner.show",
        "`({ title, body, id, actions: [{ id, label, style }], timeoutMs, background })`: a banner on the desktop; "
        "`title` is required, at most two actions (`style` `\"default\"`, `\"primary\"` or `\"destructive\"`), "
        "`background` `\"system\"`, `\"light\"`, `\"dark\"` or `#RGB`/`#RRGGBB`/`#RRGGBBAA`, `id` 1 to 64 "
        "characters (a new UUID when left out). It ends after `timeoutMs`, by default 5 s, or 60 s with actions; "
        "another app's lasts at most 60 s, the Control app's waits for the person with actions or `timeoutMs: 0`. "
        "Resolves when it ends with `{ id, status: \"ok\", action }` or `{ id, status: \"canceled\", reason }`, "
        "`reason` `\"dismissed\"`, `\"timeout\"` or `\"replaced\"`" },
    { "ny.host.banner.dismiss", "`(id)`: ends the app's banner of that id as dismissed; resolves with no value" },
    { "ny.host.notification.getPermission",
        "resolves with `\"granted\"` or `\"denied\"`: whether the desktop has a notification service. "
        "`ny.host.notification` is present where `app.notification` is offered (`capabilities.notifications`)" },
    { "ny.host.notification.requestPermission",
        "resolves with the permission after asking, as `getPermission` answers it" },
    { "ny.host.notification.show",
        "`({ title, body, id, silent, schedule: { at | delayMs }, target })`: `title` is required, `id` (1 to 64 "
        "characters) defaults to a new UUID, `at` is in epoch milliseconds; resolves with `{ id, status }`, status "
        "`\"posted\"`, `\"scheduled\"` or `\"suppressed\"`. `target` is what a click opens: an app's own "
        "notification opens only itself, `{ kind: \"app\", page, query }` (the default), and it keeps at most 32 "
        "live; the Control app's defaults to `{ kind: \"activate\" }` and may be `{ kind: \"app\", appId, page, "
        "query }` (naming `appId`), `{ kind: \"page\", page, query }`, `{ kind: \"route\", name, params }` or `{ "
        "kind: \"appLink\", url }`" },
    { "ny.host.notification.cancel", "`(id)`: withdraws the app's notification of that id; resolves with no value" },
    { "ny.host.notification.cancelAll",
        "withdraws the calling app's notifications (the Control app's: every notification); resolves with no value" },
    { "ny.host.cache.size",
        "resolves with the bytes the product's caches take. `ny.host.cache` is present only in the Control app" },
    { "ny.host.cache.clear",
        "clears the product's caches; resolves with `{ freedBytes, skippedActivePaths, webview, failures }`, "
        "`webview` `\"cleared\"`, `\"unsupported\"` or `\"failed\"`, `failures` the texts of what could not go" },
    { "ny.getAppInfo", "`{ appId, name, version, channel }`, `channel` `\"release\"` or `\"draft\"`" },
    { "ny.getDeviceInfo", "`{ brand, model, marketName, osName, osVersion }`" },
    { "ny.getScreenInfo", "`{ width, height, scale }` of the main screen" },
    { "ny.vibrateShort", "throws `E_NOT_SUPPORTED`: this host has no vibration" },
    { "ny.vibrateLong", "throws `E_NOT_SUPPORTED`: this host has no vibration" },
    { "ny.makePhoneCall", "`({ phoneNumber })`: throws `E_NOT_SUPPORTED`, this host makes no calls" },
    { "ny.getNetworkInfo",
        "resolves with `{ isConnected, networkType, ipv4, ipv6 }`: `networkType` `\"wifi\"`, `\"ethernet\"`, "
        "`\"2g\"` to `\"5g\"`, `\"none\"` or `\"unknown\"`, the address lists without loopback and link-local "
        "addresses" },
    { "ny.onNetworkChange",
        "`(callback)`: `callback` hears `{ isConnected, networkType, ipv4, ipv6 }` on each change" },
    { "ny.startWifi",
        "resolves with no value once NetworkManager's Wi-Fi answers; rejects with bizCode 12009 (\"WiFi is disabled\") "
        "while Wi-Fi is off, without a Wi-Fi device and without NetworkManager, 12001 when the system bus does not answer "
        "in time" },
    { "ny.stopWifi", "resolves with no value" },
    { "ny.connectWifi", "`({ ssid, password })`: `ssid` is required; resolves with no value once joined" },
    { "ny.getWifiList",
        "resolves with `[{ ssid, bssid, secure, signalStrength, frequency }]`, `signalStrength` 0 to 100; reading "
        "names needs location access (bizCode 12006 when refused)" },
    { "ny.getConnectedWifi",
        "resolves with the network joined now, `{ ssid, bssid, secure, signalStrength, frequency }`" },
    { "ny.onWifiConnected",
        "`(callback)`: `callback` hears `{ ssid, bssid, secure, signalStrength, frequency, connected, state }` on "
        "each change of the connection" },
    { "ny.clipboard.writeText", "`(text)`: at most 1 MiB; resolves with no value" },
    { "ny.clipboard.readText",
        "resolves with `{ status: \"ok\", text }`, or `{ status: \"empty\" }` when the clipboard holds no text" },
    { "ny.clipboard.write",
        "`({ type: \"text\", text })` or `({ type: \"image\", filePath })`: `filePath` a `ny://` path of the app or "
        "a file `ny.pickFile`/`ny.pickMedia` gave; resolves with no value" },
    { "ny.clipboard.read",
        "`({ type })`: `\"text\"` or `\"image\"`, both when left out; resolves with `{ status: \"ok\", items: [{ "
        "type: \"text\", text } | { type: \"image\", filePath }] }` (an image saved as PNG under the app's "
        "`ny://temp`) or `{ status: \"empty\" }`" },
    { "ny.clipboard.clear", "empties the clipboard; resolves with no value" },
    { "ny.clipboard.types", "resolves with the kinds the clipboard holds, such as `[\"text\", \"image\"]`" },
    { "ny.setDeviceOrientation",
        "`(\"portrait\" | \"landscape\")`: kept as the app's orientation and told to its "
        "`onDeviceOrientationChange` callbacks; a desktop window does not turn" },
    { "ny.onDeviceOrientationChange",
        "`(callback)`: calls back at once and on each change with `{ value: \"portrait\" }` or `{ value: "
        "\"landscape\" }`; throws while the current page's orientation is `\"auto\"`" },
    { "ny.getLocation",
        "`({ coordinateSystem, altitude, isHighAccuracy, timeoutMs })`: `coordinateSystem` `\"wgs84\"` (the "
        "default) or `\"gcj02\"`, `timeoutMs` default 10000; resolves with `{ latitude, longitude, speed, accuracy, "
        "altitude, verticalAccuracy, horizontalAccuracy }` (the last five when known), through the desktop's "
        "location service; rejects with bizCode 4001 without one" },
    { "ny.navigateToApp",
        "`({ appId, page, query, channel, targetVersion })`: opens another installed app (installing it, or the "
        "version asked for, first), `page` a configured page name; resolves with no value; the calling app's own id "
        "resolves at once" },
    { "ny.navigateBackApp", "closes the calling app's session; resolves with no value once it is closed" },
    { "JSUpdateManager.prototype.applyUpdate", "restarts the app on its downloaded update; throws when it cannot" },
    { "JSUpdateManager.prototype.onUpdateReady",
        "`(callback)`: hears each \"update ready\" event of the app, at once for one that came before; returns its "
        "remover" },
    { "JSUpdateManager.prototype.onUpdateFailed",
        "`(callback)`: hears each failed update of the app, at once for one that came before; returns its remover" },
    { "ny.getUpdateManager", "the app's `JSUpdateManager`, the same object on every call" },
    { "JSMessagePort.prototype.postMessage",
        "`(message)`: hands `message` itself (not a copy) to the other port's `onMessage` listeners at once" },
    { "JSMessagePort.prototype.onMessage", "`(listener)`: `listener(message)` for each message; returns its remover" },
    { "JSSurface.prototype.close",
        "closes the surface; returns a promise that resolves once it is closed, when `onClose` listeners hear `{ "
        "reason: \"programmatic\" }`" },
    { "JSSurface.prototype.postMessage",
        "`(message)`: hands `message` to the other side's `onMessage` listeners (the opened page's logic reaches "
        "its side as `this.surface`); throws on a closed surface" },
    { "JSSurface.prototype.onMessage", "`(listener)`: `listener(message)` for each message; returns its remover" },
    { "JSSurface.prototype.onClose",
        "`(listener)`: `listener({ reason })` when the surface closes; returns its remover. A handle also has "
        "`show()`, `hide()`, `onShow`, `onHide` and the fields `alive`, `visible`, `kind`, `realized` and `key`" },
    { "ny.openExternal",
        "`(url)`: hands an `https:` address of a domain the app is granted, or a `mailto:` or `tel:` one, to the "
        "desktop's handler" },
    { "ny.surface.openPage",
        "`(page, { as, position, size, interaction, query, chrome, key })`: one of the app's configured pages as a "
        "`\"float\"` (the default) or a `\"window\"` (where `surface.window` is offered; `as` may list both in "
        "order); `position` `\"center\"`, `\"top\"`, `\"bottom\"`, `\"left\"` or `\"right\"`, `size: { width, "
        "height }`, `interaction: { closeButton, modal, dismiss }` (`closeButton` and `modal` `true` or `false`, "
        "`dismiss` `\"tapOutside\"`, the default for a float, or `\"manual\"`, the default for a window), `chrome` "
        "`\"system\"` or `\"full\"`; resolves "
        "with its surface handle" },
    { "ny.surface.openUrl",
        "`(url, { as, edge, size, key })`: an `https:` address of a domain the app is granted, or a file it may "
        "read, as a browser `\"tab\"` (the default; the desktop's browser while none is built in) or an `\"aside\"` "
        "at `edge`; resolves with a handle (`alive`, `close()`, `activate()`, `onClose`)" },
    { "ny.surface.openDeclared",
        "`(surface)`: shows a surface the application declares (in its `ui.json`, or a panel of its `app.json`); "
        "resolves with its handle (`kind` `\"app\"` or `\"declared\"`); takes no options" },
    { "ny.surface.getByKey", "`(key)`: the live page or tab handle opened with that `key`, or `undefined`" },
    { "ny.surface.watchContext",
        "`(callback)`: calls back at once and on each change with `{ canDock, sizeClass, width, height }` of the "
        "app's surface" },
    { "ny.surface.bringToFront",
        "`({ page, query })`: brings the calling app to the front, on `page` when given; another app than the "
        "Control app may do so only within 10 s of the person choosing an action of its banner; resolves with no "
        "value" },
    { "ny.shell.openApp",
        "`(appId, { as, edge, page, query, channel, targetVersion })`: opens an app (installing it first) as the "
        "`\"main\"` (the default) or an `\"aside\"` at `edge`, or moves an open one; resolves with its handle" },
    { "ny.shell.getApp", "`(appId)`: the handle of an app that has a surface open, or `undefined`" },
    { "ny.shell.getDeclared", "`(id, key)`: the handle of a declared surface that is open, or `undefined`" },
    { "ny.shell.openBuiltin",
        "`(\"downloads\")`: the browser's downloads page; needs `capabilities.browser`; resolves with `{ kind: "
        "\"builtin\", realized: \"main\", alive, visible }`" },
    { "ny.shell.openDeclared",
        "`(id, { key, as, edge })`: a surface the application declares, as `ny.surface.openDeclared`, `as` "
        "`\"main\"`, `\"aside\"` or `\"float\"`, `key` an instance of a native one; resolves with its handle" },
    { "ny.onKeyDown",
        "`(callback)`: `callback({ key, keyCode, shiftKey, ctrlKey, altKey, metaKey })` for each key pressed while "
        "the app's window has the keyboard; `key` as a web page names it, `keyCode` the X key symbol; returns the "
        "function that stops the hearing" },
    { "ny.onKeyUp", "`(callback)`: as `ny.onKeyDown`, for each key released" },
    { "ny.showToast",
        "`({ title, icon, image, durationMs, mask, position })`: `title` is required, `icon` `\"success\"`, "
        "`\"error\"`, `\"loading\"` or `\"none\"` (the default; the toast then shows its title alone), drawn "
        "as a tick, a cross or a spinner above the title, `image` a picture of the app's own files (a `ny://` "
        "path or a path in its package, a regular file of at most 512 KiB) shown there in place of the icon, "
        "a path outside them or naming no file rejecting the call with `E_NOT_FOUND` and a folder, a pipe or a "
        "larger file with `E_INVALID_ARG`, the reason in `err.data.detail`, `durationMs` default "
        "1500, `mask` default `false`, `position` `\"top\"`, `\"center\"` (the default) or `\"bottom\"`; resolves "
        "once shown with a handle whose `dismiss()` hides it while no newer toast has come" },
    { "ny.hideToast", "hides the toast on the current page; resolves with no value" },
    { "ny.alert",
        "`({ title, content, confirmText, confirmColor })` resolves when the dialog closes; the person has 15 s to "
        "answer, then it rejects" },
    { "ny.confirm",
        "`({ title, content, cancelText, cancelColor, confirmText, confirmColor })` resolves with whether the "
        "person confirmed; 15 s to answer" },
    { "ny.showModal",
        "`({ title, content, showCancel, cancelText, cancelColor, confirmText, confirmColor })`, `showCancel` "
        "default `true`; resolves with `{ status: \"ok\" }` or `{ status: \"canceled\" }`; 15 s to answer" },
    { "ny.showActionSheet",
        "`({ items: [{ id, label }], itemColor })`: unique non-empty ids, `itemColor` default `\"#007AFF\"`; "
        "resolves with `{ status: \"ok\", id }` or `{ status: \"canceled\" }`; 15 s to answer" },
    { "ny.navigationBar.update",
        "`({ title, homeButton, style: { backgroundColor, foregroundColor, dividerColor } })`: the current page's "
        "bar; `title` (the header shows the app's name while the page has none), `homeButton` `\"auto\"` or `\"hidden\"`, colours `\"#RRGGBB\"` (the divider may be `\"#RRGGBBAA\"`); "
        "a key left out keeps its value, `null` brings back the page's own; resolves with no value" },
    { "ny.tabBar.update",
        "`({ visibility, items: [{ index, text, iconPath, badge, redDot }] })`: `visibility` `\"auto\"`, "
        "`\"visible\"` or `\"hidden\"`; changes the manifest's tab bar at run time, a value of `null` brings back "
        "the manifest's; an item without an icon shows a dot in its colour above its caption; resolves with no value" },
    { "ny.navigateTo",
        "`({ page, query })`: a configured page name, opened on top; resolves with a `JSMessagePort` whose other "
        "end is the new page's `this.opener`" },
    { "ny.navigateBack", "`({ delta })`: closes `delta` pages (default 1), never the first; resolves with no value" },
    { "ny.redirectTo", "`({ page, query })`: replaces the current page (not with a tab page); resolves with no value" },
    { "ny.switchTab", "`({ page, query })`: a page of the tab bar, shown alone on the stack; resolves with no value" },
    { "ny.reLaunch", "`({ page, query })`: closes every page and opens `page`; resolves with no value" },
    { "ny.startPullDownRefresh",
        "starts the current page's pull-down refresh; throws with bizCode 4004 unless the page's configuration "
        "file (`pages/x/index.json`) has `enablePullDownRefresh: true`" },
    { "ny.stopPullDownRefresh", "ends the current page's pull-down refresh" },
    { "ny.setMoreActions",
        "`([{ label, icon, onClick }])`: up to seven entries of the window's \"more\" menu, each with all three: "
        "`label` and `icon` non-empty strings (`icon` a path inside the app or a `ny://` resource), `onClick` a "
        "function; an entry without one throws (\"More action icon must be a string\"); each call replaces the menu" },
    { "ny.shell.setAppDisplay",
        "`({ name, icon })`: the name and icon the shell shows for the calling app, `icon` a local file of the app; "
        "`null` or `\"\"` brings back its own; resolves with no value" },
    { "ny.shell.sidebarActions.replace",
        "`([{ id, placement, label, icon, value, disabled, onActivate }])`: the sidebar's buttons, `placement` "
        "`\"header\"` (at most two) or `\"footer\"`, `value` only on a footer one (at most two have one), "
        "`onActivate` called on a click; returns a promise that resolves with no value" },
    { "ny.shell.sidebarActions.update",
        "`(id, { label, icon, value, disabled })`: changes one button; returns a promise that resolves with no "
        "value" },
    { "ny.shell.sidebarActions.remove", "`(id)`: removes one button; returns a promise that resolves with no value" },
    { "ny.tray.setIcon",
        "`(icon)`: the path of a picture file, the status-bar item's icon; a text that names no file throws "
        "E_INTERNAL \"Failed to set tray icon\"" },
    { "ny.tray.setTitle", "`(title)`: its text; `null` or `undefined` clears it" },
    { "ny.tray.setMenu",
        "`([{ label, enabled, checked, separator, onClick }])`: its menu, `enabled` default `true`; each call "
        "replaces it" },
    { "ny.tray.onClick",
        "`(callback)`: hears clicks on the item; while one is registered a click no longer brings the window "
        "forward" },
    { "ny.tray.show", "shows the status-bar item" },
    { "ny.tray.hide", "hides the status-bar item" },
    { "ny.getSystemSetting",
        "`{ bluetoothEnabled, locationEnabled, wifiEnabled }`; `bluetoothEnabled` is always `false`" },
    { "ny.share",
        "`({ title, text, page, files })`: the current page's link (`page: true` or `{ query }`, needs the "
        "configuration's `appLinks.hosts`) or the app's files (not with `page` or `text`) in a small chooser; "
        "resolves with `{ outcome }`, `\"completed\"`, `\"dismissed\"` or `\"unknown\"`" },
    { "ny.previewMedia",
        "`(path)`, `({ path, type, rotate, objectFit, durationMs, advance, showIndexIndicator, signal })` or `({ "
        "sources: [{ path, type, ... }], startIndex, advance, showIndexIndicator, signal })`: a preview window; "
        "returns a handle with `current` (`{ index, source }`), `onChange(listener)`, `presented` (a promise of `{ "
        "status: \"presented\" }` or `{ status: \"notPresented\", reason }`) and `completed` (a promise of `{ "
        "reason, index, source }`); `advance` `\"manual\"`, `\"next\"` or `\"loop\"`" },
    { "ny.saveImageToPhotosAlbum", "`({ filePath })`: rejects: the desktop has no photo album" },
    { "ny.saveVideoToPhotosAlbum", "`({ filePath })`: rejects: the desktop has no photo album" },
    { "ny.getImageInfo", "`({ path })` resolves with `{ width, height, type, path }`, `type` the picture's MIME type" },
    { "ny.compressImage",
        "`({ path, quality, compressedWidth, compressedHeight })`: a JPEG (`quality` 0 to 100, default 80), scaled "
        "down to fit the given width and height, under the app's `ny://temp`; resolves with `{ uri }`" },
    { "ny.getVideoInfo",
        "`({ path })` resolves with `{ width, height, durationMs, size, rotation, bitrate, fps, type, videoCodec, "
        "hasAudio, audioCodec, path }` (the optional ones when known)" },
    { "ny.extractVideoThumbnail",
        "`({ path, outputPath, maxWidth, maxHeight, timeMs, quality })`: a JPEG of one frame (`quality` default "
        "80); resolves with `{ uri, width, height, type }`" },
    { "ny.compressVideo",
        "`({ path, outputPath, quality, bitrate, fps, resolution, signal })`: an MP4, `quality` `\"low\"`, "
        "`\"medium\"` or `\"high\"`, or `bitrate` (kbit/s), `fps` and `resolution` (a ratio in (0, 1]); a task: "
        "`result` resolves with `{ uri, width, height, durationMs, size, type }`, `progress` hears `{ progress }`, "
        "`cancel()`" },
    { "ny.pickMedia",
        "`({ count, mediaType, sourceType, camera, maxDurationSeconds })`: `count` default 9, `mediaType` a list of "
        "`\"image\"` and `\"video\"` (both by default), `sourceType` of `\"album\"` (the default) and `\"camera\"`; "
        "resolves with `{ status: \"ok\", entries: [{ uri, fileType, isOriginal }] }` (each `uri` readable by "
        "`ny.fs`) or `{ status: \"canceled\" }`" },
    { "ny.scanCode",
        "`({ scanType, onlyFromCamera })`: the person picks a picture and the code in it is read (`scanType` a list "
        "of `\"barCode\"`, `\"qrCode\"`, `\"datamatrix\"`, `\"pdf417\"`; `onlyFromCamera` changes nothing on this "
        "host); resolves with `{ status: \"ok\", scanResult, scanType }` (`scanType` the format's name, such as "
        "`\"QR_CODE\"`) or `{ status: \"canceled\" }`; an app link of the service opens its app" },
    { "JSVideoContext.prototype.play", "plays the component's video" },
    { "JSVideoContext.prototype.pause", "pauses it" },
    { "JSVideoContext.prototype.stop", "stops it" },
    { "JSVideoContext.prototype.seek", "`(seconds)`: moves to that position" },
    { "JSVideoContext.prototype.requestFullScreen", "shows the video full screen" },
    { "JSVideoContext.prototype.exitFullScreen", "leaves full screen" },
    { "JSVideoContext.prototype.setStreamSource",
        "`({ provider, isLive, durationSeconds, params })`: plays what a registered stream provider delivers; this "
        "build registers none, so it throws \"Stream provider not found\"" },
    { "ny.createVideoContext",
        "`(componentId)`: a `JSVideoContext` for the page's `video.native` component of that id" },
    { "NyFile.prototype.text", "resolves with the file's text (UTF-8; files up to 16 MiB, as for every reader)" },
    { "NyFile.prototype.json", "resolves with the file's text parsed as JSON" },
    { "NyFile.prototype.base64", "resolves with the file's bytes as base64 text" },
    { "NyFile.prototype.bytes", "resolves with the file's bytes as a `Uint8Array`" },
    { "NyFile.prototype.arrayBuffer", "resolves with the file's bytes as an `ArrayBuffer`" },
    { "NyFile.prototype.exists", "resolves with whether the file exists" },
    { "NyFile.prototype.stat", "resolves with its stats, as `ny.fs.stat`" },
    { "NyFile.prototype.path", "a getter: the path the file was named by" },
    { "ny.openFile",
        "`({ filePath, fileType, mode, showMenu })`: shows a file the app may read in a preview (`mode` "
        "`\"review\"`), the desktop's application for it (`\"external\"`) or the first that works (`\"auto\"`, the "
        "default); resolves with no value" },
    { "ny.pickFile",
        "`({ filters: [{ name, extensions }], defaultPath })` resolves with `{ status: \"ok\", uri, name }` or `{ "
        "status: \"canceled\" }`; `uri` is readable by `ny.fs` for the rest of the session" },
    { "ny.pickFiles",
        "`({ filters, defaultPath })` as `ny.pickFile`, several at once: `{ status: \"ok\", files: [{ uri, name }] "
        "}` or `{ status: \"canceled\" }`" },
    { "ny.pickDirectory",
        "`({ defaultPath })` resolves with `{ status: \"ok\", uri, name }` or `{ status: \"canceled\" }`" },
    { "ny.fs.file",
        "`(path)`: an `NyFile` for a path the app may read: `ny://userdata/...`, `ny://usercache/...`, "
        "`ny://temp/...`, a granted file, or a relative path under `ny://userdata`" },
    { "ny.fs.exists", "`(path)` resolves with whether it exists (a final symbolic link is not followed)" },
    { "ny.fs.stat",
        "`(path)` resolves with `{ isFile, isDirectory, isSymlink, size, lastModifiedTime, lastAccessedTime, "
        "createTime }`, times in epoch milliseconds when known" },
    { "ny.fs.readDir", "`(path)` resolves with `[{ name, isFile, isDirectory, isSymlink }]`" },
    { "ny.fs.mkdir",
        "`(path, { recursive })`: under `ny://userdata` or `ny://usercache`; `recursive` (default `false`) makes "
        "the missing parents; an existing directory is no error" },
    { "ny.fs.write",
        "`(path, data, { encoding, overwrite })`: under `ny://userdata` or `ny://usercache`; `data` is a string "
        "(`encoding` `\"utf8\"` or `\"base64\"`), an `ArrayBuffer` or a typed array. Without `overwrite: true` an "
        "existing file is not replaced: the call rejects with `E_INVALID_ARG`, detail \"fs.write destination "
        "already exists\"" },
    { "ny.fs.copy",
        "`(source, destination, { overwrite })`: copies a file the app may read to `ny://userdata` or "
        "`ny://usercache`; `overwrite` as for `ny.fs.write`" },
    { "ny.fs.rename",
        "`(source, destination, { overwrite })`: moves an entry of `ny://temp`, `ny://userdata` or `ny://usercache` "
        "to `ny://userdata` or `ny://usercache`; `overwrite` as for `ny.fs.write`, files only" },
    { "ny.fs.remove",
        "`(path, { recursive })`: under `ny://userdata` or `ny://usercache`; a directory that is not empty needs "
        "`recursive: true`" },
    { "ny.downloadFile",
        "`({ url, headers, timeoutMs, filePath, destination, suggestedName, signal })` answers a task: "
        "`task.result` resolves with `{ uri, storage, mimeType, sizeBytes }`; `for await (const event of "
        "task.progress)` hears `{ kind: \"progress\", downloadedBytes, totalBytes, progress }`, `{ kind: \"paused\" "
        "}`, `{ kind: \"resumed\" }`, `{ kind: \"canceled\" }` and `{ kind: \"completed\", result }`; "
        "`task.pause()`, `task.resume()` and `task.cancel()` control it. `timeoutMs` defaults to 90000; `filePath` "
        "is a new file under `ny://userdata` (without it the file goes to `ny://temp`); `destination: "
        "\"downloads\"` (the default is `\"app\"`) saves to the user's downloads with `suggestedName` (without "
        "it, under the name the server's `Content-Disposition` gives, else the URL's) and needs the `downloads` "
        "privilege of the app's grant" },
    { "ny.uploadFile",
        "`({ url, filePath, name, fileName, formData, headers, method, mimeType, bodyMode, timeoutMs, signal })` "
        "answers a task: `result` resolves with `{ statusCode, data }` (the answer's text, at most 16 MiB), "
        "`progress` hears `{ kind: \"progress\", uploadedBytes, totalBytes, progress }`, `{ kind: \"canceled\" }` "
        "and `{ kind: \"completed\", result }`, `task.cancel()`. `bodyMode` `\"multipart\"` (the default: the file "
        "as field `name`, default `\"file\"`, beside `formData`'s strings) or `\"raw\"`; `method` `\"POST\"` "
        "(default), `\"PUT\"` or `\"PATCH\"`; `timeoutMs` default 90000" },
    { "ny.getStorage",
        "the app's own key-value store, the same object on every call. Its methods answer promises: `set(key, "
        "value)` (JSON data, or an `ArrayBuffer`, typed array or `DataView`, read back as a `Uint8Array`), "
        "`get(key, decoder)` (the value, `undefined` when absent, or `decoder(value)`), `has(key)` and "
        "`delete(key)` (booleans: whether it was there), `clear()`, `list(prefix)` (the keys in order), `info()` "
        "(`{ keys, usedBytes, maxKeyBytes, maxValueBytes, maxTotalBytes }`); a key holds up to 1 KiB, a value 5 "
        "MiB, the store 20 MiB" },
};

// Notes for the members that page_members() finds in the page runtime. A member without a note
// still gets a row, with an empty cell, but a note for a member that is not found is a fault and
// stops the reference from being written.
constexpr Note PAGE_NOTES[] = {
    { "data", "the page's copy of its logic's data (read-only)" },
    { "rev", "the revision of that copy; it rises with every change" },
    { "ready", "a promise that resolves with `nyPage.session` once the page is connected to its logic and `nyPage.data` holds its first data" },
    { "session", "`{ id, hostMethods, hostChannels }`, filled in once `ready` resolves: the host routes and channels the page may use" },
    { "onData", "`(listener)`: `listener(data, ops)` after every change; returns its remover" },
    { "call", "`(method, params, { onEvent, signal })`: calls the logic's handler (or a `host.` route) and resolves with its answer" },
    { "notify", "`(method, params)`: calls a handler without waiting for an answer" },
    { "channel", "`(topic, params)` resolves with a channel: `send`, `on(\"data\" | \"close\")` (returns its remover), `close`" },
    { "handle", "`(method, fn)`: answers calls the host makes into the page" },
};

// Every code a member's failure can carry, and when. A code that the sources make and this table
// lacks fails the `--codes` check, so the reference's list cannot fall behind the code. A row whose
// code ends in "_" is a family: the prefix and the name of the failure's kind.
struct ErrorCode {
    // The code is matched by listed() as well as printed, so a trailing underscore is not
    // decoration: it turns the row from one exact code into a prefix. The second text becomes a
    // table cell and follows the same one-line rule as a note.
    std::string_view code, when;
};
// Rows are printed in this order. Two of them are families, "E_TV_" and "E_AGENT_", so a new code
// that begins with either passes the check without a new row. Any other code needs a row of its
// own: "E_STORAGE" does not cover "E_STORAGE_CLOSED", which is why both are listed.
constexpr ErrorCode ERROR_CODES[] = {
    { "E_INVALID_ARG", "an argument or an option has a wrong value" },
    { "E_NOT_FOUND", "what the call names is not there: a file, a page, an app, a key" },
    { "E_ABORT", "the call was cancelled, by its signal or by the person (a dialog or a picker dismissed)" },
    { "E_PERMISSION_DENIED", "the app may not do this: a member for another app, a path outside its folders, a permission refused" },
    { "E_INVALID_STATE", "the call does not fit the present state (no page is shown, the task has ended)" },
    { "E_TIMEOUT", "the host or a peer did not answer in time" },
    { "E_NETWORK", "a network request failed" },
    { "E_NOT_SUPPORTED", "this host has no such service (\"Feature not supported\")" },
    { "E_INTERNAL", "the host failed" },
    { "E_TYPE", "thrown at once, before any promise: an argument is not of the type the member takes "
                "(\"Not JS Object\", as `ny.showToast(42)` throws)" },
    { "E_MISSING_PROPERTY", "thrown at once: a required option is missing (\"Required field 'title' is missing\", as "
                            "`ny.showToast({})` throws)" },
    { "E_NOT_FUNCTION", "thrown at once: a listener is not a function" },
    { "E_ILLEGAL_CONSTRUCTOR", "thrown at once: `new` on a class whose objects only the host makes (a file, a port, a "
                               "surface, an update)" },
    { "E_STORAGE", "`getStorage()`: the store could not read or write its file, or a stored value is damaged" },
    { "E_STORAGE_CLOSED", "`getStorage()`: the store is closed (\"storage is closed\"), as it is once its app has ended" },
    { "E_KEY_TOO_LARGE", "`getStorage()`: a key past 1 KiB" },
    { "E_VALUE_TOO_LARGE", "`getStorage()`: a value past 5 MiB" },
    { "E_QUOTA_EXCEEDED", "`getStorage()`: the store would pass 20 MiB" },
    { "E_SURFACE_CLOSED", "`ny.surface`: the surface has closed" },
    { "E_SURFACE_CONFLICT", "`ny.surface`: another surface holds what the call asks for" },
    { "E_SURFACE_ROLE_LOCKED", "`ny.surface`: the surface's role cannot change" },
    { "E_CAPABILITY_MISSING", "`ny.surface`: the manifest does not declare the capability the surface needs" },
    { "E_PLATFORM", "a desktop service failed (the clipboard, the screen, a download, ...)" },
    { "E_INVALID_PARAMETER", "a desktop service refused a value" },
    { "E_CALLBACK_DROPPED", "a desktop service ended without answering" },
    { "E_IO", "the app's logic or plugin script could not be read" },
    { "E_VIEW", "a call the host made into a page failed with an error that has no code (a `nyPage.handle` handler threw one)" },
    { "E_ERROR", "`ny.brevon`, `ny.tv` and `ny.agent`: the product's members; the `message` of a TV or agent failure "
                 "begins with the failure's name (below) and a colon" },
    { "E_TV_", "in the `message` of a `ny.tv` failure: `E_TV_` and the kind, such as `E_TV_UNREACHABLE`, `E_TV_TIMEOUT`, "
               "`E_TV_UNAUTHORIZED` (not paired), `E_TV_WRONG_CODE`, `E_TV_INVALID_ARG`, `E_TV_CANCELLED`, `E_TV_IO`, "
               "`E_TV_INTERNAL`" },
    { "E_AGENT_", "in the `message` of a `ny.agent` failure: `E_AGENT_CLI_NOT_FOUND`, `E_AGENT_NODE_NOT_FOUND`, "
                  "`E_AGENT_CWD_INVALID`, `E_AGENT_SPAWN_FAILED`, `E_AGENT_TOO_MANY_SESSIONS`, `E_AGENT_SESSION_NOT_FOUND`, "
                  "`E_AGENT_SESSION_CLOSED`, `E_AGENT_WRITE_FAILED`, `E_AGENT_LINE_INVALID`, `E_AGENT_READ_BUSY`, "
                  "`E_AGENT_TOOL_INVALID`" },
};

// Written straight after the last row of the error table. The literal starts with a line break,
// which gives the blank line that ends the table in Markdown; without it this paragraph would be
// read as one more row.
constexpr std::string_view CODES_AFTER = R"(
Some failures carry no `E_` code. The key-value store rejects a missing key, and a value it
cannot turn into JSON (a function, a cycle: "storage value cannot be serialised to JSON"), with a
plain `TypeError`; a value nested deeper than the store's JSON is held to fails with
`E_INVALID_ARG`. A desktop service that answers with a number of its own fails with that number
as the `code` text and in `err.data.bizCode`. A page's `nyPage.call` of a `host.` route fails with the bridge's
codes, not these: see [page-api.md](page-api.md).
)";

// The literal starts on the line of its opening bracket, so the document begins with the heading
// and not with an empty line. A closing bracket directly followed by a double quote would end the
// literal early, so the text must not contain that pair. The words used in its table of answers
// are those answer_text() returns, and the link to the error codes relies on the heading that
// render() writes next. The whole text is part of what --check compares, so an edit here calls for
// a new reference.
constexpr std::string_view HEAD = R"(# API reference

This file is generated from the code's own tables (`ny-api-reference` in the build; run
`cmake --build build --target api-reference` after changing them) and a test checks that it
matches them. [writing-a-mini-app.md](writing-a-mini-app.md) and [page-api.md](page-api.md)
explain how the pieces fit.

## How members answer

| answers | what a call gives |
|---|---|
| value | the value, at once; a failure throws |
| promise | a promise of the value; a failure rejects it |
| subscription | takes a callback and returns the function that removes it |
| task | an object with `result` (a promise), `progress` (an async iterable of events) and its control methods |

A failure is an `Error` whose `code` is one of the codes listed under [Error codes](#error-codes):
most are one of the nine host codes `E_INVALID_ARG`, `E_NOT_FOUND`, `E_ABORT`,
`E_PERMISSION_DENIED`, `E_INVALID_STATE`, `E_TIMEOUT`, `E_NETWORK`, `E_NOT_SUPPORTED` and
`E_INTERNAL`, while the script runtime's own checks of an argument, the key-value store, the
surfaces and the platform's services have codes of their own. The host's errors carry `err.data.bizCode` (a number: 1002 invalid parameter, 3000
permission denied, 4000 service unavailable, 6000 not supported, ...) and the reason in
`err.data.detail`, while `err.message` stays short ("Permission denied"); read
`err.data?.detail ?? err.message`. A member the host has no service for fails with
`E_NOT_SUPPORTED` and "Feature not supported".

"Control app" members answer only the Control app (the configuration's `homeAppId`, or the
folder of a `VELMORA_NYAPP_PATH` run); every other app gets them too, and is refused with
`E_PERMISSION_DENIED`, but for `ny.host.control` and `ny.host.cache`, which only the Control app has. "app session" members answer the logic of any app. "Control app only"
members are installed in the Control app's logic alone, and "the agent app" members in the logic
of the app the agent grant names.
)";

// Gives the word for the "answers" column. The four words are explained to the reader by the table
// in HEAD, so a new kind of answer needs a row there as well as a case here.
std::string answer_text(NyMemberFact::Answer answer)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when one is added.
    switch (answer) {
    case NyMemberFact::Answer::Value: return "value";
    case NyMemberFact::Answer::Promise: return "promise";
    case NyMemberFact::Answer::Subscription: return "subscription";
    case NyMemberFact::Answer::Task: return "task";
    }
    // Reached only by a value outside the four enumerators, and needed so that every path returns
    // a string.
    return "value";
}

// Fills the "who may call" column of the logic's own members from the policy of the host route
// behind each one. The extensions' members do not come through here: their tables carry the
// audience as text.
std::string audience(NyMemberFact const& member)
{
    // A member without a route has no policy to look up, so the table names no restriction for it.
    if (!member.route)
        return "every app";
    using velmora::nyapp::HostRoutePolicy;
    // The policy is read from the same authorization lookup the logic offers, so the column
    // follows a change of policy without an edit here. Two policies get the wording that HEAD
    // explains.
    switch (velmora::logic::authorization::policy(*member.route)) {
    case HostRoutePolicy::ControlAppOnly: return "Control app";
    case HostRoutePolicy::AppSessionOnly: return "app session";
    // The remaining policies appear under their own names, so a new one shows up in the reference
    // without a case here.
    default: return std::string(velmora::nyapp::as_str(velmora::logic::authorization::policy(*member.route)));
    }
}

// Builds the "offered when" text from two sources: the condition the predicate stands for, and the
// other features the entry requires. A Window entry that requires `a` reads "a desktop host (not a
// phone or tablet), when `a` is offered". An unconditional one that requires `a` reads "whenever
// `a` is offered".
std::string feature_needs(velmora::logic::capability::FeatureEntry const& entry)
{
    using velmora::logic::capability::Predicate;
    std::string needs;
    // Each case must set the text, since there is no default: a predicate without a case would
    // leave the cell empty, or starting with a comma when the entry has requirements. The word
    // "always" has a second role, because the return at the end compares against it. A case that
    // means "no condition" must use exactly that word.
    switch (entry.predicate) {
    case Predicate::Always: needs = "always"; break;
    case Predicate::Terminal: needs = "the terminal runtime (not in this build)"; break;
    case Predicate::Autostart: needs = "`capabilities.autostart` and a desktop with autostart"; break;
    case Predicate::Notifications: needs = "`capabilities.notifications`"; break;
    case Predicate::Banner: needs = "always"; break;
    case Predicate::Browser: needs = "`capabilities.browser` and the built-in browser"; break;
    case Predicate::Proxy: needs = "`capabilities.proxy` with the browser, in a build with a proxy"; break;
    case Predicate::SelfUpdate: needs = "an application that may update itself"; break;
    case Predicate::AppUse: needs = "`capabilities.appUse` or `capabilities.computerUse`"; break;
    case Predicate::ComputerUse: needs = "`capabilities.computerUse`"; break;
    case Predicate::BrowserUse: needs = "the browser and `capabilities.browserUse`"; break;
    case Predicate::MediaCapture: needs = "`capabilities.mediaCapture`"; break;
    case Predicate::Window: needs = "a desktop host (not a phone or tablet)"; break;
    case Predicate::FullChrome: needs = "always"; break;
    }
    // The empty string doubles as the mark of the first name, which gets no comma before it. The
    // names `a` and `b` become "`a`, `b`", each in its own backticks.
    std::string required;
    for (auto const& name : entry.required)
        required += (required.empty() ? "`" : ", `") + name + "`";
    // With no required features the condition stands alone, so an unconditional entry reads simply
    // "always".
    if (required.empty())
        return needs;
    // An unconditional entry drops its first half, because "always, when `a` is offered" would
    // contradict itself.
    return needs == "always" ? "whenever " + required + " is offered" : needs + ", when " + required + " is offered";
}

// The members of the object `window.nyPage` is frozen from, as the page runtime writes them: one
// a line at the literal's first indentation, `name:` or `get name()`.
std::vector<std::string> page_members(std::string const& runtime)
{
    // Kept in the order of the source, which is also the order of the rows in the reference. The
    // names are copied into strings of their own, since each line's buffer is reused by the next.
    std::vector<std::string> members;
    // Looks for this exact text, spacing included. If the runtime writes the assignment in another
    // way, nothing is found and the empty result becomes a fault in render() instead of an empty
    // table.
    auto const start = runtime.find("window.nyPage = Object.freeze({");
    if (start == std::string::npos)
        return members;
    std::istringstream lines(runtime.substr(start));
    std::string line;
    // Drops the rest of the opening line. It holds the assignment itself, and its indentation must
    // not be taken for that of the members.
    std::getline(lines, line);
    // npos stands for "not known yet". The first line with content sets the depth, so the scan
    // does not depend on how many spaces the runtime uses.
    std::size_t indent = std::string::npos;
    while (std::getline(lines, line)) {
        // Only spaces count as indentation. A line of nothing but spaces, or an empty one, gives
        // npos and is skipped, so it cannot set the depth.
        auto const first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        // Tested before the depth is set or compared, since the closing line normally stands
        // further to the left than the members. For a literal with nothing in it the scan ends
        // here with no names. The first line that begins with these characters after its spaces
        // ends the scan.
        if (line.compare(first, 3, "});") == 0)
            break;
        if (indent == std::string::npos)
            indent = first;
        // Deeper lines belong to a member's body or to a nested object. With members at 8 spaces,
        // a `return` at 12 spaces is passed over here.
        if (first != indent)
            continue;
        // A view into the line, cut from the left and later from the right. It stays valid because
        // the line is not changed before the next turn of the loop.
        auto name = std::string_view(line).substr(first);
        if (name.starts_with("get "))
            name.remove_prefix(4);
        // A member's line starts with its name; the others at this depth close a function.
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_' || name.front() == '$'))
            continue;
        // The name ends at a colon, a bracket or a space, whichever comes first. `data: copy`
        // gives "data", `call(method, params) {` gives "call", and `get rev() {` has already lost
        // its first word and gives "rev". A line with none of the three is taken whole.
        auto const end = name.find_first_of(":( ");
        members.emplace_back(name.substr(0, end));
    }
    return members;
}

// A bar ends a cell in a Markdown table, even between backticks, so each one gets a backslash:
// "a|b" becomes "a\|b". The note of `ny.clipboard.read` needs this, as it writes a choice of two
// shapes with a bar. Other characters pass through unchanged, so the text may carry its own
// Markdown.
std::string escape_cell(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// The finished document together with what is wrong with its sources. The text is filled in even
// when there are faults, so a caller has to look at the faults before it uses the text.
struct Rendered {
    std::string text;
    // One message per problem, without the program's name, which main() puts in front. An empty
    // list is the condition for writing or comparing the text.
    std::vector<std::string> faults;
};

// Builds the whole document in memory from the tables and the text of the page runtime, without
// touching a file. Writing and checking therefore share one result, and --check compares with
// exactly what a write would produce. A fault does not stop the work: it is noted and the
// rendering goes on, so that one run reports all the problems it can find.
Rendered render(std::string const& runtime)
{
    Rendered out;
    std::ostringstream md;
    md << HEAD;

    md << "\n## Error codes\n\n| code | when |\n|---|---|\n";
    // A family gets an ellipsis after its prefix, so "E_TV_" is printed as `E_TV_…` and cannot be
    // taken for a complete code. The second column goes through escape_cell(), the code itself
    // does not.
    for (auto const& entry : ERROR_CODES)
        md << "| `" << entry.code << (entry.code.ends_with('_') ? "…" : "") << "` | " << escape_cell(entry.when) << " |\n";
    md << CODES_AFTER;

    // For looking notes up by path while the member table sets the order of the rows. emplace
    // keeps the first entry, so a second note for the same path would have no effect and raise no
    // fault.
    std::map<std::string_view, std::string_view> notes;
    for (auto const& note : MEMBER_NOTES)
        notes.emplace(note.path, note.text);
    // Collects the paths of the logic's own table, for the check of the notes further down. The
    // extensions' members are left out on purpose of that check: their notes live in their own
    // tables, and a MEMBER_NOTES entry for one of them is reported as a fault.
    std::set<std::string_view> tabled;

    md << "\n## Features `ny.supports` takes\n\n";
    md << "`ny.supports(name)` answers whether this host offers the feature to the calling app. A "
          "member that needs no feature is installed for every app.\n\n";
    md << "| name | offered when |\n|---|---|\n";
    // The catalogue arrives either as a value or as an error text. On an error the table keeps its
    // heading but no rows, and the fault makes main() refuse the result.
    auto const& catalogue = velmora::logic::capability::registry();
    if (!catalogue)
        out.faults.push_back("the feature catalogue does not load: " + catalogue.error());
    else
        for (auto const& entry : *catalogue)
            md << "| `" << entry.key << "` | " << feature_needs(entry) << " |\n";

    md << "\n## `ny`\n\n`ny.supports(name)` is the first member; `ny.env.USER_DATA_PATH` and "
          "`ny.env.USER_CACHE_PATH` are `\"ny://userdata\"` and `\"ny://usercache\"`, `ny.host.env` is "
          "`\"dev\"` or `\"prod\"`, the service environment (the `env` key of `app.json`, which picks the cloud "
          "server and the link hosts). It does not tell a development run: the shipped configuration says "
          "`\"prod\"`, in a run on a folder (`VELMORA_NYAPP_PATH`) too; [writing-a-mini-app.md](writing-a-mini-app.md) "
          "says how to tell one.\n";
    // One section per object, in the order the objects are first installed.
    std::vector<std::pair<std::string, std::string>> sections;
    // Adds one row to the section of the member's owner, the part of the path before the last dot.
    // "ny.host.banner.show" goes to section "ny.host.banner" as `show`, and
    // "JSSurface.prototype.close" to "JSSurface.prototype" as `close`. Rows are gathered per
    // section and not written to the document at once, because members with the same owner may
    // come from different tables.
    auto const add_row = [&](std::string_view member_path, unsigned length, NyMemberFact::Answer answer, std::string_view who,
                             std::string_view note) {
        auto const path = std::string(member_path);
        // A path without a dot would be its own owner and its own member name: rfind gives npos,
        // which takes the whole text here, and npos + 1 wraps to 0 in the row below.
        auto const owner = path.substr(0, path.rfind('.'));
        // A linear search over a vector, since a map would sort the sections by name and lose the
        // order of installation.
        auto section = std::ranges::find(sections, owner, &std::pair<std::string, std::string>::first);
        // insert returns the position of the new element. It has to replace the old iterator,
        // which is no longer valid once the vector has grown.
        if (section == sections.end())
            section = sections.insert(sections.end(), { owner, std::string() });
        // The five cells must keep the order of the heading written with each section below. A
        // member `ny.a.b` of length 2 that answers a promise and has no route gives the cells `b`,
        // 2, promise, every app and its note.
        section->second += "| `" + path.substr(path.rfind('.') + 1) + "` | " + std::to_string(length) + " | "
            + answer_text(answer) + " | " + std::string(who) + " | " + escape_cell(note) + " |\n";
    };
    // These members come first, so their owners fix the order of the leading sections. A member
    // without a note gets an empty cell and no fault, as its name, length and answer already say
    // something.
    for (auto const& member : velmora::logic::ny_member_table()) {
        tabled.insert(member.path);
        auto const note = notes.find(member.path);
        add_row(member.path, member.length, member.answer, audience(member), note == notes.end() ? std::string_view() : note->second);
    }
    // An extension's member joins the section of its owner when the logic's table has already
    // opened one, and otherwise opens a new section after those. The order of EXTENSION_TABLES is
    // thus visible in the document.
    for (auto const& table : EXTENSION_TABLES)
        for (auto const& member : table) {
            // Stricter than for the logic's members: an extension carries its note in its own
            // table, so an empty one is reported. The row is still added, which keeps the rest of
            // the rendering the same.
            if (member.note.empty())
                out.faults.push_back("an extension's member has no note: " + std::string(member.path));
            add_row(member.path, member.length, member.answer, member.audience, member.note);
        }
    // The sections are written once all tables have been read, so each owner gets a single heading
    // and a single table. The rows already end in line breaks and are passed through as they are.
    for (auto const& [owner, rows] : sections)
        md << "\n### `" << owner << "`\n\n| member | parameters | answers | who may call | notes |\n|---|---|---|---|---|\n" << rows;
    // The reverse of the lookup above. A renamed or removed member would otherwise leave its note
    // behind unseen, as the loop over the table never asks for it.
    for (auto const& note : MEMBER_NOTES)
        if (!tabled.contains(note.path))
            out.faults.push_back("a note names a member the table does not have: " + std::string(note.path));

    md << "\n## `nyPage`\n\nThe page runtime (`ny://assets/bridge-runtime.js`) gives every page document one "
          "frozen global, `nyPage`.\n\n| member | what it is |\n|---|---|\n";
    // Found by reading the runtime's source as text, not by running it, so the result depends on
    // how that source is laid out.
    auto const members = page_members(runtime);
    // Also the outcome when the runtime could not be read, because read_file() then gives an empty
    // text. In that case all nine entries of PAGE_NOTES are reported below as well, which makes
    // ten messages for the one cause.
    if (members.empty())
        out.faults.push_back("the page runtime defines no nyPage members");
    std::map<std::string_view, std::string_view> page_notes;
    for (auto const& note : PAGE_NOTES)
        page_notes.emplace(note.path, note.text);
    // The rows follow the runtime's order and not that of PAGE_NOTES. A new member appears here as
    // soon as the runtime defines it, with an empty cell until a note is added.
    for (auto const& name : members) {
        auto const note = page_notes.find(name);
        md << "| `nyPage." << name << "` | " << (note == page_notes.end() ? std::string() : escape_cell(note->second)) << " |\n";
    }
    // Searches the names found in the runtime, so a note outlives its member only as a fault.
    for (auto const& note : PAGE_NOTES)
        if (std::ranges::find(members, note.path) == members.end())
            out.faults.push_back("a note names a nyPage member the page runtime does not have: " + std::string(note.path));
    out.text = md.str();
    return out;
}

// Reads the whole file into memory. A path that cannot be opened gives an empty string and no
// error, so each caller has to treat an empty text as a failure by its own means: render() finds
// no page members in it, and --check sees a difference.
std::string read_file(char const* path)
{
    // Binary, so that line endings arrive untouched and the comparison in --check is byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Tells whether the reference covers a code, either by a row of its own or by a family. "E_IO"
// matches its row exactly, "E_TV_TIMEOUT" matches through "E_TV_", and "E_TVX" matches neither
// way.
bool listed(std::string_view code)
{
    return std::ranges::any_of(ERROR_CODES, [&](ErrorCode const& entry) {
        // The underscore at the end of the row decides how it is compared. Using the prefix test
        // for all rows would let "E_IO" accept any longer code that starts with it, and the check
        // would miss new codes.
        if (!entry.code.ends_with('_'))
            return entry.code == code;
        // A family: its prefix alone (the start of a code made at run time) or a member of it.
        return code.starts_with(entry.code) || code == entry.code.substr(0, entry.code.size() - 1);
    });
}

// The error codes the sources under `root` write as a whole string literal ("E_" and capitals),
// outside tests, benchmarks and fuzz targets, with a place each is made.
std::map<std::string, std::string> codes_made(std::filesystem::path const& root)
{
    // Sorted by code, so the messages of main() come out in a steady order. emplace keeps the
    // first place found for a code and ignores the later ones, so one missing code gives one
    // message, however often it is made.
    std::map<std::string, std::string> found;
    // Only these folders below the root are searched. This tool lives under docs, so its own table
    // of codes is not counted as a place where they are made.
    for (auto const* top : { "core", "product", "velmora-cloud-client", "resources" }) {
        std::error_code error;
        // The overloads that take an error code are used so that a folder that is absent or cannot
        // be read does not throw. The iterator then equals the end and the folder adds nothing. An
        // error during the walk ends the walk of that folder, and the next folder starts with a
        // fresh error code.
        for (auto it = std::filesystem::recursive_directory_iterator(root / top, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            auto const name = it->path().filename().string();
            // Matches whole folder names at any depth. Test code may invent codes that no member's
            // failure carries, and those should not be demanded of the reference.
            if (it->is_directory() && (name == "tests" || name == "bench" || name == "fuzz")) {
                // Skipping the entry alone would not be enough: without this call the next
                // increment would still step into the folder.
                it.disable_recursion_pending();
                continue;
            }
            // Compared with the dot and in lower case. Directories are dropped by the same
            // condition, even one named like a source file, since they are not regular files.
            auto const extension = it->path().extension();
            if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".js"))
                continue;
            auto const text = read_file(it->path().c_str());
            // The opening quote is part of the search, so a code is seen only at the start of a
            // literal. The next search begins one character further on, which cannot find the same
            // place again.
            for (auto at = text.find("\"E_"); at != std::string::npos; at = text.find("\"E_", at + 1)) {
                // Starts at the E behind the quote and runs to the first character that cannot be
                // part of a code. For a match at 10 in "E_IO", end moves from 11 to 15, where the
                // closing quote stands.
                auto end = at + 1;
                // The casts are needed because isupper and isdigit are undefined for negative
                // values, which bytes of UTF-8 text can have where char is signed.
                while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) || text[end] == '_'
                           || std::isdigit(static_cast<unsigned char>(text[end]))))
                    ++end;
                // The closing quote must follow at once, so a sentence such as "E_IO: cannot read"
                // is not taken for a code. With at = 10 and end = 15 the length is 4, which is
                // "E_IO" without its quotes. The bounds test covers a file that ends inside the
                // literal. The place is stored relative to the root, which keeps the messages
                // short.
                if (end < text.size() && text[end] == '"')
                    found.emplace(text.substr(at + 1, end - at - 1), std::filesystem::relative(it->path(), root).string());
            }
        }
    }
    return found;
}

}

// Runs one of three jobs: write the reference, compare it with a file, or look for codes the
// reference lacks. The exit status is 0 for success, 1 when the sources, the file or the codes are
// not in order, and 2 for a wrong command line, so a build step can tell a failed check from a bad
// call.
int main(int argc, char** argv)
{
    // The two checking modes need the option as second argument and one more after it. Four
    // arguments with any other option match neither and fall through to the usage message.
    bool const check = argc == 4 && std::string_view(argv[2]) == "--check";
    bool const codes = argc == 4 && std::string_view(argv[2]) == "--codes";
    // With three arguments the second one is the output path. The file name stands in argv[2] in
    // that form and in argv[3] in the other two, which is why the branches below read different
    // places.
    if (argc != 3 && !check && !codes) {
        std::fprintf(stderr, "usage: ny-api-reference <bridge-runtime.js> <out.md> | --check <file.md> | --codes <root>\n");
        return 2;
    }
    // Handled before anything is rendered. The runtime's path must still be given, because the
    // argument count is the same for all checks, but the file is not opened in this mode.
    if (codes) {
        auto const made = codes_made(argv[3]);
        // Finding nothing is treated as a failure. Folders that are absent are skipped without a
        // message, so a mistyped root would otherwise pass as "no code is missing".
        if (made.empty()) {
            std::fprintf(stderr, "ny-api-reference: no error code found under %s\n", argv[3]);
            return 1;
        }
        // Counted and not returned at the first hit, so that one run names all the codes that need
        // a row.
        int missing = 0;
        for (auto const& [code, where] : made)
            if (!listed(code)) {
                std::fprintf(stderr, "ny-api-reference: %s (made in %s) is not among the reference's error codes\n", code.c_str(),
                    where.c_str());
                ++missing;
            }
        // The count is reduced to 0 or 1 because a process keeps only the low eight bits of its
        // exit status: 256 missing codes would otherwise read as success.
        return missing ? 1 : 0;
    }
    // Shared by the two remaining modes. A runtime path that cannot be read is not reported here
    // but shows up among the faults, as a runtime without members.
    auto const rendered = render(read_file(argv[1]));
    for (auto const& fault : rendered.faults)
        std::fprintf(stderr, "ny-api-reference: %s\n", fault.c_str());
    // Leaves before the output file is opened, so a faulty table cannot truncate or replace a
    // reference that was good. In --check mode it also keeps the advice to regenerate from being
    // printed, as that would not help while the tables are at fault.
    if (!rendered.faults.empty())
        return 1;
    // Compares and never writes, so it can run on a source tree that must not change. The texts
    // must be equal to the last byte, and a file that does not exist reads as empty and so counts
    // as different.
    if (check) {
        if (read_file(argv[3]) == rendered.text)
            return 0;
        std::fprintf(stderr, "ny-api-reference: %s does not match the tables; run `cmake --build build --target api-reference`\n",
            argv[3]);
        return 1;
    }
    // Binary again, so that a later --check reads back the bytes written here. Truncation removes
    // the tail of a longer earlier version.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << rendered.text;
    // A path that cannot be opened leaves the stream in a failed state, the output above is then
    // ignored, and the failure is reported here as 1.
    return out ? 0 : 1;
}
