#include <lib/api.h>

int run()
{
    lib::Widget widget;
    widget.used_member();
    widget.locked();
    // A quote in a character literal starts no string: the call after it counts.
    int const quoted = lib::used_after_a_quote('"'); // "
    (void)quoted;
    return lib::used_by_test(1);
}
