// nolf: the DOS program. Its platform layer sees the machine in 8.3 names.
#include "core/run/main_sequence.h"
#include "platform/machine/machine.h"

int main(int argc, char** argv) {
    machine_start(NameForm::short_names);
    run_main(argc, argv);
}
