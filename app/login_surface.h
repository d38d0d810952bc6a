#pragma once

namespace brevon {

// The cloud sign-in surface: a window with a web view on the service's sign-in page. The page's
// navigation to the app's redirect address is caught by the web view's navigation policy and
// never loaded; its address is the sign-in's result. Closing the window ends the sign-in.
void install_login_surface();

}
