#pragma once

// Starting the application over: the same executable with the same arguments and environment,
// once this run has ended as a quit ends it (windows closed, sessions saved, workers stopped).

#include <string>

namespace brevon {

// Keeps what a new start needs: the arguments, the environment and the signal mask as the
// process was given them, and the name the application holds on the session bus. First thing in
// main, before anything changes them or registers a step to run at exit: the new start runs
// after every such step.
void keep_start(int argc, char** argv, std::string bus_name);

// Asks the application to quit and, once it has ended, to start over. Any thread.
void start_over();

}
