/*
 * Hands the process arguments to the shell and returns its exit code.
 */
#include "shell/start.hpp"

int main(int argc, char** argv) { return vostrel::shell::run(argc, argv); }
