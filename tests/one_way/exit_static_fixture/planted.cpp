// Statics for the exit-statics check's own test: a function-local static with a destructor is
// reported, and so is one whose list line went; a KeptPastExit, a static that needs no
// destructor, a namespace-scope static and a listed static are not.

#include <velmora/base/threads/kept_past_exit.h>

#include <map>
#include <string>

namespace velmora::fixture {

std::string namespace_scope = "made before main";

std::string& destroyed_at_exit()
{
    static std::string text(64, 'x');
    return text;
}

std::map<int, std::string>& listed_with_its_reason()
{
    static std::map<int, std::string> table;
    return table;
}

std::string& kept_past_exit()
{
    static base::KeptPastExit<std::string> text(64, 'x');
    return *text;
}

int& needs_no_destructor()
{
    static int count = 0;
    return count;
}

}
