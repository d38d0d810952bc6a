// A component's functions: some called, some not.
#include <mutex>
#include <string>

namespace lib {

int used_by_code(int x);
int used_by_test(int x);
int used_by_pointer(int x);
int used_after_a_quote(char c);
// Reported: declared and defined, and named nowhere else.
int dead_free(int x);
// Reported, though a comment names dead_named_in_text() and a text "dead_named_in_text" does.
std::string dead_named_in_text();
// Not reported: named nowhere else, but on the kept list.
void kept_for_a_host();

class Widget {
public:
    void used_member();
    // Reported: a member defined in the source.
    void dead_member(std::string const& name) const;
    // Reported: defined in the class.
    bool dead_inline() const { return m_on; }
    // An object made with an argument is no declaration.
    void locked() const
    {
        std::lock_guard held(m_state.mutex);
    }
    // Kept: one of the overloads is called.
    void overloaded(int);
    void overloaded(std::string const&);

private:
    bool m_on = false;
    struct {
        mutable std::mutex mutex;
    } m_state;
};

// Kept: the JSON library calls it by its own rules.
struct Record {
};
void to_json(std::string& out, Record const& record);

}
