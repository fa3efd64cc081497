// Starts the program: used by the executables' main functions once they have
// chosen the platform backend. Only argv[0], the program's name, is used:
// the command line changes nothing.
#pragma once

namespace qtfw {
int RunApplication(int argc, char** argv);
}
