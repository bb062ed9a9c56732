// Standard output as the whole run writes it: the stop after a failed write,
// constant texts with frame characters, and the page prompt.
#pragma once

/// Ends the run at once when a write to standard output has failed, so that
/// nothing more is written after the gap; the exit reports the failure (its
/// error still in errno) and ends with status 0. Called right after output.
void stop_if_output_failed();

/// Writes a constant text whose frame characters are given as the Unicode
/// box-drawing characters of code page 437: as UTF-8 on a console that shows
/// UTF-8, as the code page 437 bytes everywhere else.
void write_frame_text(const char* text);

/// The page prompt: waits for one key, then ends the prompt's line.
void show_page_prompt();
