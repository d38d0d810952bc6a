#pragma once

#include <filesystem>

namespace brevon {

// For tests that drive the real application through its window: runs the steps of a JSON file
// (an array) one after the other on the main thread, each retried until it holds or 20 seconds
// pass, and logs "UI step {n} done: ..." for each, then "UI steps finished", or "UI step {n}
// failed: ..." and stops. Steps:
//   {"eval": script, "expect": value}  the current page's script answers the value (JSON)
//   {"eval": script, "in": name, "expect": value}  the same in the page shown inside the named
//                                      widget
//   {"click": name}                    clicks the visible button of the window named so
//   {"typeInto": name, "text": text}   types the text into the named field and presses Enter
//   {"click row": name, "label": text} clicks the button inside the named widget showing the label
//   {"browserDiscard": seconds, "expect"?: n}  the shell's browser discards the background tabs
//                                      idle that long (n of them, 1 by default)
//   {"browserDiscarded": n}            the shell's browser holds n tabs without a web view
//   {"key": name}                      presses the named key in the main window
//   {"toast": title or null}           a toast with that title is on screen (null: none is)
//   {"dialog": button label}           clicks that button of the dialog on screen
//   {"menu item": label}               activates the entry so labelled of the menu on screen
//   {"header": "title #RRGGBB"}        the window's header shows that title on that background
//   {"labels": name, "expect": [texts]} the visible widget so named shows these label texts
//   {"shown": name, "expect": bool}    a widget so named is (or no such widget is) on screen
//   {"pull": points}                   a touchpad pull that drags the shown page down so far
//   {"accelerator": "<Control>q"}      presses the shortcut in the main window
//   {"openPanel": {"panel", "app", "path"?}}  the core opens the app in that panel (once); holds
//                                      when the panel's card is on screen
//   {"surface": {"id", "page" or "url", "kind"?, "role"?, "position"?, "modal"?, "dismiss"?}}  the current
//                                      mini-app opens one of its pages as a surface, a window
//                                      unless "kind" is "overlay" (a "float" or an "aside" at
//                                      "position"), with a close button, modal when asked and
//                                      dismissed by a click outside when "dismiss" is "tapOutside"
//   {"statusActivator": id}            clicks the declared activator's status-bar item
//   {"promote": app}                   the core moves the app from its aside into the main area,
//                                      as an aside tab dropped on the sidebar asks
//   {"demote": app, "edge"?: edge}     the core moves the app from the main area into an aside
//                                      at the edge ("right" by default), as a drop on the main
//                                      area's edge asks
//   {"mapped": name, "expect": bool}   the named widget is (not) on screen
//   {"fullscreen": panel id, "expect": bool}  the shell window's panel covers the main area
//   {"webView": name, "expect"?: bool} the named widget is on screen with a web view shown in it
//   {"width": name, "expect": points}  the named widget is on screen that wide
//   {"drag": name, "by": [dx, dy]}     drags the named widget with the pointer (once)
//   {"press": name, "button"?: "secondary"}  clicks the named widget with the pointer (the
//                                      secondary button: a right click)
//   {"moveWindow": [x, y, w, h]}       moves and resizes the main window as a user would; holds
//                                      once the window is there
//   {"windowFrame": [x, y, w, h]}      the main window has that position and size
//   {"sizeClass": "compact"}           the core's layout plan names that width class and the
//                                      shell window applied it
//   {"colour": name, "property": css, "expect": "rgb(r,g,b)"}  the named widget's style gives
//                                      that colour for the property ("color", "background-color")
//   {"updateReady": info}              the core's host update notice with that information; holds
//                                      when the user interface answers that it showed it
//   {"wait": seconds}                  holds once that time has passed
//   {"status_item": bool}              the status-bar item is (or is not) on screen
//   {"close": "main"}                  closes the main window as its close button would
//   {"terminal": surface, "action", "params"?, "contains": text}  a host command for the
//                                      terminal surface, answered with a text holding the text
//   {"count": name, "expect": n}       so many widgets so named are on screen
//   {"enter": name, "text": text}      types the text into the shown entry so named and presses
//                                      Enter
//   {"control": method, "params"?, "contains": text}  a control request dispatched in process
//                                      answers a response line holding the text
void run_ui_steps(std::filesystem::path file);

}
