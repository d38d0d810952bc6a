# A store meets a damaged file one way: base::set_aside_damaged or base::keep_damaged_copy set it
# aside under a name never overwritten, note the copy for the person and give the store its log
# line. Stores that moved or copied their files aside by hand each told of it, or forgot to, in
# a way of their own.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "set-aside copy")
set(FORM_PATTERNS "${B}(move_aside|copy_aside)[ \t]*\\(")
set(FORM_USE "base::set_aside_damaged or base::keep_damaged_copy (velmora/base/files/atomic_file.h)")
set(FORM_ALLOWED
    "core/velmora-base/src/atomic_file.cpp" "the copies themselves and the shared step over them"
    "core/velmora-base/include/velmora/base/files/atomic_file.h" "their declarations"
    "core/velmora-browser-shell/src/bookmarks.cpp" "the bookmarks' log line names the copy in words its readers look for")
