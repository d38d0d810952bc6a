#pragma once

// The page an approval is asked on. A call that acts on an existing browser tab names the
// tab's site in its approval, describes the element it acts on as the page's outline gives it,
// and is remembered with the origin the tab showed, so that the approved repeat runs only on
// that document: when the tab has moved to another origin since (or the repeat answers no
// question this process asked), the call asks again.

#include <brevon/agent_tools/tools.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevon::agent_tools::approval {

// A tab as it was when looked at.
struct Page {
    std::string tab_id; // as resolved ("current" becomes the tab's id), else as given
    bool found = false;
    std::optional<std::string> url;
    // Which opening of the tab: one closed and opened again under the id is another.
    std::optional<std::uint64_t> instance;
    // The element the call acts on as the outline gave it (an empty object when it gave
    // none), with what that reading found drawn in and beside it ("drawn"); null for a call
    // that binds none. The question names it from this same reading.
    Value element;
    // A drag's target, read and bound alike.
    Value drop_target;
    // The very nodes read (refs the page gave them in that reading) and the document read
    // them in: another node of the same role and name, or the same name in another document,
    // is not what the person approved.
    std::string node;
    std::string drop_node;
    std::string document;
    // A tick aimed at a label apart from its control, which the outline gives no node of its
    // own: the ref of the control it labelled as read, which `element` then is.
    std::string labelled;
    // What the element draws as the page wrote it when read, in short: the act asks again
    // where it is another now.
    std::string print;
    // A choice's options as the page resolved them when asked, each by its label as drawn in
    // the list and its place ([{"label", "index"}]); null for no choice.
    Value choices;
    // A call the question cannot be asked of as it is (a choice by a word that is one option's
    // value and another's label): the error it answers with instead, as code and message.
    std::optional<std::pair<std::string, std::string>> refusal;
    // The element as pictured when the question was asked, taken before any reading of ours ran
    // on the page (so that the page cannot time what it shows to it): the picture, the part of
    // the page it shows and the element's box there, in CSS pixels; the act pictures the same
    // part again and asks again where it shows anything else. Null without an element; why
    // not, where no picture could be had.
    struct Pictured {
        // As the person is shown it, the element framed; as the page draws it, unframed, which
        // is read and compared.
        std::string png;
        std::string plain;
        double x = 0, y = 0, width = 0, height = 0;
        double box_x = 0, box_y = 0, box_width = 0, box_height = 0;
        bool whole_document = false;
        std::string ref;
    };
    std::optional<Pictured> pictured;
    std::string unpictured;
    // The words the picture shows, read from its pixels: in the element's box, and on its line
    // beside it, and just above it; none where the picture was not read.
    std::optional<std::string> read_in, read_beside, read_above;
    // The words it shows where something is drawn over a part of the element (the page's
    // reading gives where), read alike.
    std::optional<std::string> read_part;
    // For each of `choices`, the words it shows in the option's row of a list open on the page;
    // none where the list is closed or the row was not read.
    std::vector<std::optional<std::string>> read_choices;
};

// The tab the control parameters act on, when they name an existing one; none for a call that
// acts on no tab (a new page).
std::optional<std::string> tab_of(Value const& params);
// Reads the tab through the browser control methods.
Page look(std::string const& tab);
// What the binding compares: the origin of an http(s) or other hierarchical URL
// ("scheme://host[:port]", default ports dropped), else the whole URL; empty without a URL.
std::string document_key(std::optional<std::string> const& url);
// Still the same opening of the tab showing the same origin.
bool same_document(Page const& asked, Page const& now);

// Reads the element an approved click, fill, type, choice, upload, tick, hover or drag is bound
// to into the page (a drag's target too, a tick's control for a label apart from it); `explain`
// then names it from that reading.
void bind(Page& page, std::string_view method, Value const& params);
// What the page checks in the turn that runs an approved call of this method: the tab's
// opening, the document's origin (its URL when it has none) and the bound element; null for
// a method that takes no such check or a page that was not found.
Value expect_of(Page const& page, std::string_view method);

// Adds what the approval shows of the page the call acts on to its detail, its values and its
// page member: the site first, then the element(s) by role, the words drawn in or beside them
// and the name the page gave them where that is other words, the text typed (masked in a
// password field), a cookie's value and site, the site an open leads to and the tab it
// replaces.
void explain(ApprovalAction& approval, std::string_view method, Value const& params, Page const& page);

// Adds a picture of the bound element as painted to the approval: the part of the view round
// its box, the box framed (of the whole document where the box lies outside the view).
void picture(ApprovalAction& approval, Page const& page);
// Pictures the element a call acts on (`params`' target), before `bind` reads the page; then,
// once bound, reads the words the picture shows where the question quotes them (in the element,
// or beside a control that holds none).
void shoot(Page& page, std::string_view method, Value const& params);
void read_pictured(Page& page);

// Pictures the element an approved call acts on again, just before it acts, as the question
// pictured it: why the person would now see something else (it moved, is drawn no more, or its
// picture differs beyond a pixel's noise from the one they were asked about), which asks again;
// none where it shows the same, or the question had no picture. Its words are not read.
std::optional<std::string> pictured_otherwise(Page const& asked);

// Adds where an open that makes a new page leads to its detail, first, and to its values.
void explain_new_page(ApprovalAction& approval, Value const& params);

// The questions asked and not yet answered, one per call (caller, tool, arguments), bounded
// in number and age. `take` hands back and forgets the newest one that matches.
void remember(std::optional<std::string> const& caller, std::string_view tool, Value const& args, Page page);
std::optional<Page> take(std::optional<std::string> const& caller, std::string_view tool, Value const& args);

}
