# Sources compiled on their own instead of in a merged unit: each defines, at file scope, a
# name that another source of its target defines as well (a helper in an anonymous namespace,
# a fixture class, a `using namespace` that makes a later source's names ambiguous). Where the
# two would not clash but overload (file-local functions of one name with other parameters),
# a merged unit could call the other file's: those sources are listed too, as is one that takes
# in the X11 headers, whose macros (None, Status) break the sources after it. A new source that
# defines a file-local name another source of its target has belongs here, or takes a name of
# its own.
set(VELMORA_UNITY_EXCLUDED
    core/velmora-app-context/src/language_tag.cpp
    core/velmora-app-context/src/semver.cpp
    core/velmora-logic/src/device/input_api.cpp
    core/velmora-logic/src/fs/fs_api.cpp
    core/velmora-logic/src/fs/fs_file.cpp
    core/velmora-logic/src/fs/fs_paths.cpp
    core/velmora-logic/src/host/host_notification.cpp
    core/velmora-logic/src/host/host_preferences.cpp
    core/velmora-logic/src/media/media_pick.cpp
    core/velmora-logic/src/surface/surface_url.cpp
    core/velmora-logic/src/transfer/upload_api.cpp
    core/velmora-logic/src/video/video_context.cpp
    core/velmora-logic/src/video/video_events.cpp
    core/velmora-logic/src/video/video_file.cpp
    core/velmora-logic/src/video/video_stream.cpp
    core/velmora-media/src/video_thumbnail.cpp
    core/velmora-nyapp/src/install/store_services.cpp
    core/velmora-nyapp/src/install/update_host.cpp
    core/velmora-nyapp/src/manager/runtime_ops_impl.cpp
    core/velmora-nyapp/src/manager/store_update_checks.cpp
    core/velmora-nyapp/src/package/manifest.cpp
    core/velmora-nyapp/src/package/page_document.cpp
    core/velmora-nyapp/src/package/scheme_handler.cpp
    core/velmora-nyapp/src/pages/page.cpp
    core/velmora-nyapp/src/pages/page_discard.cpp
    core/velmora-nyapp/src/pages/page_host.cpp
    core/velmora-nyapp/src/pages/page_lifecycle.cpp
    core/velmora-nyapp/src/pages/page_open.cpp
    core/velmora-nyapp/src/pages/page_surfaces.cpp
    core/velmora-nyapp/src/pages/view_call.cpp
    core/velmora-nyapp/src/routes/app_navigation_routes.cpp
    core/velmora-nyapp/src/routes/leave.cpp
    core/velmora-nyapp/src/routes/navigation_routes.cpp
    core/velmora-nyapp/src/routes/page_automation.cpp
    core/velmora-nyapp/src/routes/page_dialog_routes.cpp
    core/velmora-nyapp/src/routes/ui_event_delegate.cpp
    core/velmora-nyapp/src/runtime/runtime_bootstrap.cpp
    core/velmora-nyapp/src/store/provider_access.cpp
    core/velmora-nyapp/src/workers/app_runtime_context.cpp
    core/velmora-nyapp/src/workers/app_service.cpp
    core/velmora-nyapp/src/workers/page_work.cpp
    core/velmora-nyapp/src/workers/plugin_logic.cpp
    core/velmora-nyapp/src/workers/worker_pool.cpp
    core/velmora-platform/src/calls/main_thread.cpp
    core/velmora-platform/src/calls/native_call.cpp
    core/velmora-platform/src/host/desktop_services.cpp
    core/velmora-platform/src/host/ui_callbacks.cpp
    core/velmora-script/src/crypto/crypto.cpp
    core/velmora-script/src/engine/functions.cpp
    core/velmora-script/src/engine/globals.cpp
    core/velmora-script/src/engine/strings.cpp
    core/velmora-script/src/engine/values.cpp
    core/velmora-script/src/net/fetch_transfer.cpp
    core/velmora-script/src/platform/kv_storage_script.cpp
    core/velmora-script/src/streams/streams.cpp
    core/velmora-script/src/streams/streams_native_source.cpp
    core/velmora-script/src/streams/streams_native_transform.cpp
    core/velmora-script/src/text/text_encoding.cpp
    core/velmora-script/src/text/url_binding.cpp
    core/velmora-script/src/text/url_record.cpp
    core/velmora-surface/src/open_surface.cpp
    core/velmora-webview/src/gtk/gtk_view.cpp
    core/velmora-webview/src/ingress.cpp
    core/velmora-webview/src/normalizer.cpp
    core/velmora-webview/src/webview.cpp
    core/velmora/src/bridge/bridge_callbacks.cpp
    core/velmora/src/bridge/bridge_links.cpp
    core/velmora/src/bridge/bridge_nyapp_exports.cpp
    core/velmora/src/bridge/bridge_shell_exports.cpp
    core/velmora/src/bridge/bridge_ui_dispatch.cpp
    core/velmora/src/bridge/bridge_webview_exports.cpp
    core/velmora/src/devtool/devtool_config.cpp
    core/velmora/src/start/cloud_wiring.cpp
    fuzz/support/replay_main.cpp
    ui/src/app_ui/surface_switcher.cpp
    ui/src/desktop/share.cpp
    ui/src/gtk/app/app_windows.cpp
    ui/src/gtk/app/start_failure.cpp
    ui/src/gtk/app_ui/surface_ui.cpp
    ui/src/gtk/browser/compact_browser_bar.cpp
    ui/src/gtk/browser/docked_browser.cpp
    ui/src/gtk/desktop/services/desktop_notifications.cpp
    ui/src/gtk/shell/views/control_session_indicator.cpp
    ui/src/gtk/terminal/terminal_pane_view.cpp
    ui/src/nyapp/chrome/tab_bar.cpp
    ui/src/nyapp/media/video_component.cpp
    ui/src/nyapp/sessions/web_view_manager.cpp
    ui/src/shell/shell_persistence.cpp
)

# Such sources still share a unit with each other where no two of a unit define a name of one
# spelling at file scope (in their text or in their objects' local symbols) and none brings in a
# namespace or defines a macro for the sources after it: compiled one by one, each read its
# target's headers anew, and the ninety of them took a sixth of the build. A source that comes to
# define a name another of its unit has moves to another unit, or compiles alone.
# velmora_unity_apart_unit(<name> <sources>...): the sources compile as one unit of that name.
set(VELMORA_UNITY_APART_UNITS "")
macro(velmora_unity_apart_unit name)
    list(APPEND VELMORA_UNITY_APART_UNITS ${name})
    set(VELMORA_UNITY_APART_UNIT_${name} ${ARGN})
endmacro()
velmora_unity_apart_unit(velmora-platform-apart-0
    core/velmora-platform/src/calls/native_call.cpp
    core/velmora-platform/src/host/desktop_services.cpp
)
velmora_unity_apart_unit(velmora-script-apart-0
    core/velmora-script/src/crypto/crypto.cpp
    core/velmora-script/src/engine/strings.cpp
    core/velmora-script/src/text/url_record.cpp
)
velmora_unity_apart_unit(velmora-nyapp-apart-0
    core/velmora-nyapp/src/install/store_services.cpp
    core/velmora-nyapp/src/package/page_document.cpp
    core/velmora-nyapp/src/pages/page_discard.cpp
    core/velmora-nyapp/src/pages/page_lifecycle.cpp
    core/velmora-nyapp/src/pages/view_call.cpp
    core/velmora-nyapp/src/store/provider_access.cpp
    core/velmora-nyapp/src/workers/app_runtime_context.cpp
)
velmora_unity_apart_unit(velmora-nyapp-apart-1
    core/velmora-nyapp/src/install/update_host.cpp
    core/velmora-nyapp/src/manager/store_update_checks.cpp
    core/velmora-nyapp/src/package/manifest.cpp
    core/velmora-nyapp/src/pages/page_surfaces.cpp
)
velmora_unity_apart_unit(velmora-nyapp-apart-2
    core/velmora-nyapp/src/manager/runtime_ops_impl.cpp
    core/velmora-nyapp/src/package/scheme_handler.cpp
    core/velmora-nyapp/src/pages/page_open.cpp
    core/velmora-nyapp/src/routes/leave.cpp
)
velmora_unity_apart_unit(velmora-nyapp-apart-3
    core/velmora-nyapp/src/routes/app_navigation_routes.cpp
    core/velmora-nyapp/src/routes/ui_event_delegate.cpp
)
velmora_unity_apart_unit(velmora-nyapp-apart-4
    core/velmora-nyapp/src/routes/navigation_routes.cpp
    core/velmora-nyapp/src/runtime/runtime_bootstrap.cpp
)
velmora_unity_apart_unit(velmora-logic-apart-0
    core/velmora-logic/src/device/input_api.cpp
    core/velmora-logic/src/fs/fs_paths.cpp
    core/velmora-logic/src/video/video_events.cpp
)
velmora_unity_apart_unit(velmora-logic-apart-1
    core/velmora-logic/src/fs/fs_file.cpp
    core/velmora-logic/src/video/video_stream.cpp
)
velmora_unity_apart_unit(velmora-apart-0
    core/velmora/src/bridge/bridge_callbacks.cpp
    core/velmora/src/bridge/bridge_nyapp_exports.cpp
    core/velmora/src/devtool/devtool_config.cpp
)
velmora_unity_apart_unit(velmora-apart-1
    core/velmora/src/bridge/bridge_links.cpp
    core/velmora/src/start/cloud_wiring.cpp
)
velmora_unity_apart_unit(velmora-ui-apart-0
    ui/src/app_ui/surface_switcher.cpp
    ui/src/shell/shell_persistence.cpp
    ui/src/nyapp/chrome/tab_bar.cpp
    ui/src/nyapp/sessions/web_view_manager.cpp
)
velmora_unity_apart_unit(velmora-ui-gtk-apart-0
    ui/src/gtk/app/app_windows.cpp
    ui/src/gtk/browser/compact_browser_bar.cpp
)
velmora_unity_apart_unit(velmora-ui-gtk-apart-1
    ui/src/gtk/browser/docked_browser.cpp
    ui/src/gtk/shell/views/control_session_indicator.cpp
)

# The homes of the calls held on the compiled objects (cmake/one_way/symbols.txt) compile on their
# own, so that what a home's object calls is the home's alone.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/one_way/symbols.txt")
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/one_way/symbols.txt" symbol_homes REGEX "^home: ")
foreach(home IN LISTS symbol_homes)
    string(REGEX REPLACE "^home: ([^ |]+).*$" "\\1" home "${home}")
    list(APPEND VELMORA_UNITY_EXCLUDED "${home}")
endforeach()
list(REMOVE_DUPLICATES VELMORA_UNITY_EXCLUDED)

# The directories this configuration added (the tests' and fuzz targets' only when they are
# built).
set(added_directories "${PROJECT_SOURCE_DIR}")
set(pending "${PROJECT_SOURCE_DIR}")
while(pending)
    list(POP_FRONT pending directory)
    get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND added_directories ${children})
    list(APPEND pending ${children})
endwhile()

foreach(source IN LISTS VELMORA_UNITY_EXCLUDED)
    # The property belongs to the directory that made the source's target: the nearest one up
    # with a CMakeLists.txt.
    get_filename_component(directory "${PROJECT_SOURCE_DIR}/${source}" DIRECTORY)
    while(NOT EXISTS "${directory}/CMakeLists.txt")
        get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
    set(directory_of_${source} "${directory}")
    if(directory IN_LIST added_directories)
        set_source_files_properties("${PROJECT_SOURCE_DIR}/${source}" DIRECTORY "${directory}"
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endforeach()

# The units of sources kept apart from the rest: a merged unit of their own, in a Unity folder as
# the build's own merged units are (scripts/check-symbols.py reads what a unit includes from it),
# compiled in place of the sources, which stay the target's for the checks that read its sources.
foreach(unit IN LISTS VELMORA_UNITY_APART_UNITS)
    set(content "/* generated by cmake/UnityExclusions.cmake */\n")
    set(unit_target "")
    foreach(source IN LISTS VELMORA_UNITY_APART_UNIT_${unit})
        if(NOT source IN_LIST VELMORA_UNITY_EXCLUDED)
            message(FATAL_ERROR "${source} of the unit ${unit} is not a source kept apart")
        endif()
        set(directory "${directory_of_${source}}")
        if(NOT directory IN_LIST added_directories)
            continue()
        endif()
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        set(owner "")
        foreach(target IN LISTS targets)
            get_target_property(sources ${target} SOURCES)
            if("${PROJECT_SOURCE_DIR}/${source}" IN_LIST sources)
                set(owner ${target})
            endif()
        endforeach()
        if(NOT owner OR (unit_target AND NOT owner STREQUAL unit_target))
            message(FATAL_ERROR "${source} of the unit ${unit} is not a source of the unit's one target")
        endif()
        set(unit_target ${owner})
        set_source_files_properties("${PROJECT_SOURCE_DIR}/${source}" DIRECTORY "${directory}"
            PROPERTIES HEADER_FILE_ONLY ON)
        string(APPEND content "\n#include \"${PROJECT_SOURCE_DIR}/${source}\"\n")
    endforeach()
    if(unit_target)
        get_target_property(binary_dir ${unit_target} BINARY_DIR)
        set(output "${binary_dir}/unity-apart/Unity/${unit}.cxx")
        file(CONFIGURE OUTPUT "${output}" CONTENT "${content}" @ONLY)
        target_sources(${unit_target} PRIVATE "${output}")
        set_source_files_properties("${output}" TARGET_DIRECTORY ${unit_target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endforeach()
