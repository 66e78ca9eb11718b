#pragma once

namespace quillset {

// The program: configuration, logging, the service container, then the GTK
// application with its one window until the event loop ends. A second start
// hands over to the running one and exits 0; a start-up failure exits 101.
int run(int argc, char** argv);

}  // namespace quillset
