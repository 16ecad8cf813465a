// pasrun: checks a script of either Pascal dialect or prints its syntax tree.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "scripting/pascal/tool/pasrun.h"

int main(int argc, char** argv) {
    // The user's locale, as a server started from a shell has it: the interpreter's number and
    // date texts must not depend on it.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tarvik::pascal::RunPasrun(args, std::cout, std::cerr);
}
