/*
 * Gives the header's functions and members their bodies; used_member() calls used_by_code() and
 * overloaded(), while used_by_pointer() is named by a constant that takes its address.
 */
#include <lib/api.h>

namespace lib {

int used_by_code(int x) { return x + 1; }
int used_by_test(int x) { return x + 2; }
int used_by_pointer(int x) { return x + 3; }
int used_after_a_quote(char c) { return c; }
int dead_free(int x) { return x + 4; }

std::string dead_named_in_text()
{
    return "dead_named_in_text";
}

// used_by_code() returns an int, so overload resolution picks overloaded(int).
void Widget::used_member() { overloaded(used_by_code(1)); }

void Widget::dead_member(std::string const& name) const
{
    (void)name;
}

void Widget::overloaded(int) { }
void Widget::overloaded(std::string const&) { }

void to_json(std::string& out, Record const&) { out = "{}"; }

void kept_for_a_host() { }

int (*const kept)(int) = &used_by_pointer;

}
