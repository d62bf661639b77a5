#pragma once

namespace corvana_arena_client_lib {

// The application: start-up in its fixed order, then the shell's event loop. Answers the exit code.
int run(int argc, char** argv);

}  // namespace corvana_arena_client_lib
