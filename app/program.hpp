// The DOS program's entry: start-up, the self-test and the main loop. Leaves
// only through pc::exit_program (the standard exit).
#pragma once

[[noreturn]] void program_main();
