# Components that include another they do not link, each with its reason
# (cmake/check_component_includes.cmake): triples of the including component, the included one
# and why it builds without declaring it.
set(INCLUDES_ALLOWED)
