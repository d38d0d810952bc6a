#pragma once

// The product's ties to the cloud client of the running host: the signed-in identity and the
// registry for the app directory, and the cloud functions for the function host service. Each
// looks the cloud client up at every call, so the order in which start-up installs the two
// does not matter, and a host without a cloud server answers as "not initialized". The cloud
// functions are the cloud client's native function API, its failures passed on as they come.

#include <brevon/product_cli/app.h>
#include <brevon/product_cli/function.h>

#include <memory>

namespace brevon::native {

std::shared_ptr<product_cli::app::IdentitySource> cloud_identity_source();
std::shared_ptr<product_cli::app::AppRegistry> cloud_app_registry();
std::shared_ptr<product_cli::function::FunctionsClient> cloud_functions_client();

// Installs all three into their slots.
void tie_cloud_client();

}
