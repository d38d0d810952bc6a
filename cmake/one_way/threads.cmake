# Threads start through base::Thread or base::run_async, each with a name the debugger and the
# crash report show; std::async's threads carry none.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "raw thread")
set(FORM_PATTERNS
    "${B}std::j?thread[ \t]*[({&*,]"
    "${B}std::j?thread[ \t]+[A-Za-z_]"
    "${B}std::j?thread[ \t]*>"
    "${B}std::j?thread[ \t]*\\(\\)"
    "${B}pthread_create[ \t]*\\("
    "${B}std::async[ \t]*\\("
    # GLib's own threads and the task that runs its body on one of them.
    "${B}g_thread_(new|try_new|pool_new)[ \t]*\\("
    "${B}g_task_run_in_thread(_sync)?[ \t]*\\("
    # The type under a name of its own (`using std::thread;`, `using Worker = std::thread;`),
    # whose uses would read as any other type's.
    "${B}using[ \t]+:*std::j?thread([^A-Za-z0-9_:]|$)"
    "=[ \t]*:*std::j?thread([^A-Za-z0-9_:]|$)")
# Below `using std::thread;` the bare name is the raw thread too (not the header's name).
set(FORM_IN_FILES
    "using[ \t]+:*std::j?thread[^A-Za-z0-9_:]" "(^|[^A-Za-z0-9_<:])(j?thread[ \t]*[({&*,>]|j?thread[ \t]+[A-Za-z_])")
set(FORM_EXCEPT "std::thread::(id|hardware_concurrency)")
set(FORM_USE "base::Thread of <velmora/base/thread.h> or base::run_async of <velmora/base/async.h>")
set(FORM_ALLOWED
    "core/velmora-base/src/thread.cpp" "base::Thread itself")
