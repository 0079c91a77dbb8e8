#pragma once

namespace sorvanta_lib {

// The program's entry: assembles the window shell and runs its event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace sorvanta_lib
