/*
 * Hands the command line to `run` and exits with its result.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return corvana_arena_client_lib::run(argc, argv); }
