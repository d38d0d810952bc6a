# The mini-app runtime's error (`NyAppError`) is the runtime's own: another component answers in
# its own error and meets the runtime's only where the runtime's signatures carry it, or at the one
# place where it turns its own error into the runtime's and back. A file outside the runtime that
# names it is listed here with the reason, one line a file:
#   implements ...  it fills in an interface of the runtime whose signature carries the error (a
#                   route handler, a service the runtime calls, a hook the runtime installs), or
#                   waits for an answer of the runtime's that carries it
#   converts ...    the component's boundary with the runtime's error
#   left for later  it still speaks the runtime's error where its own belongs
# Tests, benchmarks and fuzz targets drive the runtime as it is and are not read. The user
# interface's `NyAppErrorPayload` is its own type and not this one.
set(FORM_NAME "mini-app runtime's error")
set(FORM_PATTERNS "(^|[^A-Za-z0-9_])NyAppError([^A-Za-z0-9_]|$)")
set(FORM_COUNTED "use(s) of the mini-app runtime's error in an unlisted file")
set(FORM_USE "the component's own error, converted to the runtime's at the component's boundary (or list the file here with its reason)")
set(FORM_ALLOWED "")
set(FORM_HOME "core/velmora-nyapp")
set(FORM_FILES
    "core/velmora-browser/include/velmora/browser/error.h" "converts: the browser's error carries a failure of the runtime whole and turns into the runtime's error"
    "core/velmora-browser/src/error.cpp" "converts: the browser's error to and from the runtime's"
    "core/velmora-browser-shell/include/velmora/browser_shell/error.h" "converts: the browser shell's error turns into the runtime's for the routes' answers"
    "core/velmora-browser-shell/src/error.cpp" "converts: the browser shell's error into the runtime's"
    "core/velmora-browser-shell/src/shell_error.h" "converts: declares the shell state's refusal as the runtime's error, made in error.cpp, for the routes and the component's own error"
    "core/velmora-browser-shell/src/route_support.h" "implements: the route handlers' result and stream feed, whose failure is the runtime's error"
    "core/velmora-browser-shell/src/route_support.cpp" "implements: the route handlers' data folder and worker thread, answering in the route result's error"
    "core/velmora-browser-shell/src/routes.h" "implements: the routes' turning of download and platform failures into their answers"
    "core/velmora-browser-shell/src/bookmark_routes.cpp" "implements: the bookmark route handlers, answering in the runtime's error"
    "core/velmora-browser-shell/src/download_routes.cpp" "implements: the download route handlers, answering in the runtime's error, and the routes' turning of download and platform failures into it"
    "core/velmora-browser-shell/src/history_routes.cpp" "implements: the history route handlers, answering in the runtime's error"
    "core/velmora-browser-shell/src/privacy_routes.cpp" "implements: the privacy route handlers, answering in the runtime's error"
    "core/velmora-browser-shell/src/settings_routes.cpp" "implements: the settings route handlers, answering in the runtime's error"
    "core/velmora-browser-shell/src/shell_routes.cpp" "implements: the shell route handlers, answering in the runtime's error"
    "core/velmora-browser-shell/src/panel.cpp" "implements: waits for the runtime's preparation of the panel's app, whose answer carries the runtime's error, and logs a missing manager as the runtime words it"
    "core/velmora-control-runtime/src/nyapp.cpp" "converts: the mini-app commands wait for the runtime's operations and turn each answer into the control error, and word a missing runtime as the runtime words it"
    "core/velmora-control-runtime/src/devtool.cpp" "converts: the developer commands wait for the runtime's restarts and turn each answer into the control error, and word a missing manager as the runtime words it"
    "core/velmora-logic/include/velmora/logic/call/logic_app.h" "implements: the hooks the runtime installs in a logic app (cache clearing, restart, display), answering in its error"
    "core/velmora-logic/src/call/logic_app.cpp" "implements: the restart hook's default, answering as the runtime does"
    "core/velmora-logic/include/velmora/logic/call/script_errors.h" "converts: the runtime's error into the script APIs' error"
    "core/velmora-logic/src/call/script_errors.cpp" "converts: the runtime's error into the script APIs' error"
    "core/velmora-logic/include/velmora/logic/surface/surface.h" "converts: the surface area's wording of the runtime's surface failures, above the call area's general one"
    "core/velmora-logic/src/surface/surface_errors.cpp" "converts: the surface area's wording of the runtime's surface failures, and of the platform's and the surfaces' as the runtime sorts them"
    "core/velmora-logic/src/surface/surface_declared.cpp" "implements: waits for the runtime's preparation and readiness of a declared surface's app, whose answers carry its error"
    "core/velmora-logic/src/surface/surface_open.cpp" "implements: waits for the runtime's opening of a surface, whose answer carries its error"
    "core/velmora-logic/src/surface/surface_app_handles.cpp" "implements: waits for the runtime's showing of an app, whose answer carries its error"
    "core/velmora-logic/src/shell/shell_openers.cpp" "implements: waits for the runtime's showing and reopening of an app, whose answers carry its error, and words them for openApp"
    "core/velmora-logic/src/shell/shell_display.cpp" "implements: answers for the display hook, whose signature carries the runtime's error, when it is missing"
    "core/velmora-logic/src/fs/fs_paths.cpp" "implements: reads the kind of the runtime's answer to a path resolution"
    "core/velmora-logic/src/ui/page_chrome_api.cpp" "converts: the page chrome's wording of the runtime's failures"
    "core/velmora-logic/src/ui/ui_members.h" "implements: waits for a page's answer, which carries the runtime's error"
    "core/velmora-logic/src/ui/ui_toast.cpp" "implements: waits for a page's answer, which carries the runtime's error"
    "core/velmora-logic/src/ui/ui_router.cpp" "implements: settles a navigation with the runtime's answer, which carries its error"
    "core/velmora-shell/include/velmora/shell/menu_execution.h" "implements: the menu's cold restart stands for the runtime's own, with its signature"
    "core/velmora-surface/include/velmora/surface/error.h" "converts: the surface's error carries a failure of the runtime's page layer whole"
    "core/velmora-surface/include/velmora/surface/nyapp_error.h" "converts: the surface's error into the runtime's"
    "core/velmora-surface/src/error.cpp" "converts: the surface's error to and from the runtime's"
    "core/velmora-surface/src/nyapp_surfaces.cpp" "implements: the runtime's surface services"
    "core/velmora/src/host/applink.cpp" "implements: waits for the runtime's preparation of a linked app, whose answer carries its error"
    "core/velmora/src/host/navigation.cpp" "implements: waits for the runtime's preparation and showing of an app, whose answers carry its error"
    "core/velmora/src/host/browser_host.cpp" "converts: the browser's host answers the browser in the browser's error from the runtime's answers"
    "core/velmora/src/host/preference_routes.cpp" "implements: the appearance and display language route handlers, answering in the runtime's error"
    "core/velmora/src/host/settings_destination.cpp" "implements: words a control app page's refusals before it asks the runtime's control app opener as that opener words its own"
    "core/velmora/src/start/cloud_wiring.cpp" "converts: the runtime's answer to draining the apps into the cloud's error"
    "core/velmora/src/start/runtime_wiring.cpp" "implements: the services the runtime calls for logic workers and pages"
    "velmora-cloud-client/cloud-core/src/script_api.cpp" "converts: the runtime's answer to a path resolution into the cloud API's error codes")
