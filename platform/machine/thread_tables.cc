#include "platform/machine/thread_tables.h"

namespace {

ThreadTables search_tables;
// A pointer only: nothing for the C library to destroy when a thread ends.
thread_local ThreadTables* own_tables = nullptr;

}  // namespace

ThreadTables& thread_tables() {
    return own_tables != nullptr ? *own_tables : search_tables;
}

void use_thread_tables(ThreadTables* tables) {
    own_tables = tables;
}
