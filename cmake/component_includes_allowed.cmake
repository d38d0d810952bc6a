# Components that include another they do not link, each with its reason
# (cmake/check_component_includes.cmake): triples of the including component, the included one
# and why it builds without declaring it.
set(INCLUDES_ALLOWED
    velmora-ui-gtk velmora "linked only through velmora-ui"
    velmora-ui-gtk velmora-platform "linked only through velmora-media"
    velmora-ui-gtk velmora-base "linked only through velmora-media"
    velmora-ui-gtk velmora-log "linked only through velmora-transfer"
    velmora-ui-gtk velmora-browser "linked only through velmora-ui"
    velmora-ui-gtk velmora-webview "linked only through velmora-webview-gtk"
    velmora-ui-gtk velmora-app-context "linked only through velmora-ui"
    velmora-ui-gtk velmora-json "linked only through velmora-media"
    velmora-ui-gtk velmora-shell "linked only through velmora-ui")
