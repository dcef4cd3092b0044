// twusers: adds synchronization users, or changes their passwords, in the
// consolidated database.

#include "users_main.h"

int main(int argc, char** argv) { return users_main(argc, argv); }
