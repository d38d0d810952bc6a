# What web content controls (an address, a title, a name, a text) is read from the engine in one
# file, which bounds it as it enters: read anywhere else, a page's megabyte address was copied
# whole into the address field, the tab's row, the stores and a log line at every change.
set(FORM_NAME "raw engine value")
set(FORM_PATTERNS
    "(^|[^A-Za-z0-9_])(webkit_web_view_get_uri|webkit_web_view_get_title|webkit_uri_request_get_uri|webkit_uri_response_get_uri|webkit_uri_response_get_suggested_filename|webkit_uri_scheme_request_get_uri|webkit_web_resource_get_uri|webkit_script_dialog_get_message|webkit_hit_test_result_get_(link_uri|link_title|link_label|image_uri|media_uri)|webkit_back_forward_list_item_get_(uri|original_uri|title))[ ]*\\(")
set(FORM_USE "the getters of <velmora/webview/gtk_values.h>, which give a bounded WebValue")
set(FORM_ALLOWED
    "core/velmora-webview/src/gtk/engine_values.cpp" "the boundary itself")
