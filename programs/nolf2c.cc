// nolf2c: the PVX program. Its platform layer sees host names as they are.
#include "core/run/main_sequence.h"
#include "platform/machine/machine.h"

int main(int argc, char** argv) {
    machine_start(NameForm::long_names);
    run_main(argc, argv);
}
