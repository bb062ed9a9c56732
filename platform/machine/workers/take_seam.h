// A seam for the tests: the read-ahead tells it of each directory the search
// takes from it. The library's own (take_seam.cc) does nothing; a test that
// defines it counts them.
#pragma once

void ahead_taken();
