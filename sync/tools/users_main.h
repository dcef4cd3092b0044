// twusers' console main.
#pragma once

// Runs the program on its command words; the exit code: 0 when every user
// was added or changed, 1 when the engine, the converter, the user file or
// any user failed, 3 when the language library cannot be loaded, 255 for
// a refused command line (after the usage text).
int users_main(int argc, char** argv);
