// The fixed listing formats: the D header and the D, Q, C and V lines.
#pragma once

#include "core/report/entry.h"

/// The three header lines of the D listing.
void print_header();

/// Room for any date text: three numbers of up to 11 characters and two
/// separators (an entry's date never needs more than 9).
inline constexpr int date_text_size = 40;

/// Renders the entry's date by the run's date format into text;
/// a separator of 0 becomes '-' for the rest of the run.
void make_date_text(const EntryView& entry, char* text);

/// Writes the entry's line in the D, Q, C or V format.
void print_listing_line(const EntryView& entry);
