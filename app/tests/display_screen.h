#pragma once

#include <string>

// The main screen of the test's display as the toolkit reports it to a mini-app:
// "<width>x<height>@<scale>", in logical pixels; empty when no display opens.
std::string display_main_screen();
