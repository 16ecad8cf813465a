// pasrun: checks a script of either Pascal dialect or prints its syntax tree.
#include <iostream>
#include <string>
#include <vector>

#include "scripting/pascal/tool/pasrun.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tarvik::pascal::RunPasrun(args, std::cout, std::cerr);
}
