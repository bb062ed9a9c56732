#include "core/report/batch.h"

// Until the template codes are built the batch listing writes nothing.
void expand_batch_template(const EntryView&) {}
